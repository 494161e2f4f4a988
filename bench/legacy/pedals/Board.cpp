// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

#include "bench/legacy/pedals/Board.h"

namespace
{
enum Param
{
    compOn,
    compSustain,
    compLevel,
    driveOn,
    driveDrive,
    driveTone,
    driveLevel,
    driveMode,
    modOn,
    modMode,
    modRate,
    modDepth,
    delayOn,
    delaySync,
    delayNote,
    delayTime,
    delayMix,
    delayRepeats,
};

constexpr int compPedal = 0, drivePedal = 1, modPedal = 2, delayPedal = 3;
constexpr int onParams[::qs::numPedals] = {compOn, driveOn, modOn, delayOn};

constexpr double attackSeconds = 0.004, releaseSeconds = 0.15;
constexpr double pedalFadeSeconds = 0.01, orderFadeSeconds = 0.012;
constexpr double lineSeconds = 2.5, longestDelaySeconds = 2.4, glideSeconds = 0.08;
constexpr double toneHz = 4500.0, lowCutHz = 90.0;
constexpr float longestSyncedMs = 2400.0f;
// A missing or implausible tempo counts as 120 BPM.
constexpr float slowestBpm = 20.0f, fastestBpm = 400.0f, fallbackBeatMs = 500.0f;
constexpr float maxFeedback = 0.85f;

int modeIndex (float value) noexcept
{
    return juce::jlimit (0, 2, juce::roundToInt (value));
}
} // namespace

namespace legacy::qs
{
Board::Board (QuillstompProcessor& parameterSource) : source (parameterSource)
{
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = source.apvts.getRawParameterValue (QuillstompProcessor::parameterIds[i]);
}

void Board::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    comp.attackCoef = (float)std::exp (-1.0 / (attackSeconds * sampleRate));
    comp.releaseCoef = (float)std::exp (-1.0 / (releaseSeconds * sampleRate));
    comp.envelopeDb = 0.0f;

    drive.prepare (sampleRate, samplesPerBlock);
    mod.prepare (sampleRate);

    echo.sampleRate = sampleRate;
    for (auto& r : echo.rings)
        r.resize (lineSeconds, sampleRate);
    echo.glide = (float)std::exp (-1.0 / (glideSeconds * sampleRate));
    for (int k = 0; k < 2; ++k)
    {
        echo.tone[k].setCorner (toneHz, sampleRate);
        echo.lowCut[k].setCorner (lowCutHz, sampleRate);
    }
    echo.clear();

    for (auto& f : fades)
        f.step = (float)(1.0 / (pedalFadeSeconds * sampleRate));

    orderStep = (float)(1.0 / (orderFadeSeconds * sampleRate));
    currentOrder = source.requestedOrder.load();
    orderGain = 1.0f;
    orderFading = false;

    applyPedals (true);
    prepared = true;
}

void Board::applyPedals (bool snap) noexcept
{
    const auto value = [this] (Param p) { return raw[(size_t)p]->load (std::memory_order_relaxed); };

    const float sustain = value (compSustain) * 0.1f;
    comp.thresholdDb = -12.0f - 26.0f * sustain;
    comp.ratio = 2.5f + 5.5f * sustain;
    comp.makeupDb = value (compLevel) - 0.55f * comp.thresholdDb * (1.0f - 1.0f / comp.ratio);

    // A mode change of a sounding pedal cross-fades in its processing; a
    // silent one switches at once.
    const auto setMode =
        [snap] (int wanted, int& mode, int& targetMode, float& modeFade, const dsp::Fade& fade)
    {
        targetMode = wanted;
        if (snap || (!fade.on && fade.level <= 0.0f))
        {
            mode = wanted;
            modeFade = 1.0f;
        }
    };

    setMode (modeIndex (value (driveMode)), drive.mode, drive.targetMode, drive.modeFade, fades[drivePedal]);
    drive.amount = value (driveDrive) * 0.1f;
    drive.tone = value (driveTone) * 0.1f;
    drive.levelDb = value (driveLevel);
    drive.configure();

    setMode (modeIndex (value (modMode)), mod.mode, mod.targetMode, mod.modeFade, fades[modPedal]);
    mod.increment = (double)value (modRate) / mod.sampleRate;
    mod.depth = value (modDepth) * 0.1f;

    const float bpm = 0.0f;

    float ms = value (delayTime);
    if (value (delaySync) > 0.5f)
    {
        const float beatMs = bpm > slowestBpm && bpm < fastestBpm ? 60000.0f / bpm : fallbackBeatMs;
        const int note = juce::jlimit (0, (int)::qs::notes.size() - 1, juce::roundToInt (value (delayNote)));
        ms = std::min (longestSyncedMs, beatMs * (float)::qs::notes[(size_t)note].beats);
    }

    echo.mix = 0.01f * value (delayMix);
    echo.feedback = 0.1f * value (delayRepeats) * maxFeedback;
    echo.targetDelay = juce::jlimit (1.0f, (float)(longestDelaySeconds * echo.sampleRate),
                                     (float)(ms * 0.001 * echo.sampleRate));
    if (snap)
        echo.delay = echo.targetDelay;

    for (int p = 0; p < ::qs::numPedals; ++p)
    {
        auto& f = fades[(size_t)p];
        f.on = value ((Param)onParams[p]) > 0.5f;
        if (snap)
            f.level = f.on ? 1.0f : 0.0f;
    }
}

void Board::processBlock (juce::AudioBuffer<float>& buffer)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int outs = 2;
    if (n == 0 || outs == 0 || !prepared || buffer.getNumChannels() == 0)
        return;

    applyPedals (false);

    const int order = source.requestedOrder.load();
    if (order != currentOrder)
        orderFading = true;

    const int channelCount = std::min ({outs, 2, buffer.getNumChannels()});
    auto* const* channels = buffer.getArrayOfWritePointers();
    for (int slot = 0; slot < ::qs::numPedals; ++slot)
        runPedal (QuillstompProcessor::pedalInSlot (currentOrder, slot), channels, channelCount, n);

    if (orderFading)
    {
        for (int i = 0; i < n; ++i)
        {
            orderGain = std::max (0.0f, orderGain - orderStep);
            for (int c = 0; c < channelCount; ++c)
                channels[c][i] *= orderGain;
        }
        if (orderGain <= 0.0f)
        {
            currentOrder = order;
            orderFading = false;
        }
    }
    else if (orderGain < 1.0f)
    {
        for (int i = 0; i < n; ++i)
        {
            orderGain = std::min (1.0f, orderGain + orderStep);
            for (int c = 0; c < channelCount; ++c)
                channels[c][i] *= orderGain;
        }
    }
}

void Board::runPedal (int pedal, float* const* channels, int numChannels, int numSamples) noexcept
{
    if (!juce::isPositiveAndBelow (pedal, ::qs::numPedals) || fades[(size_t)pedal].silent())
        return;

    switch (pedal)
    {
    case compPedal:
        runComp (channels, numChannels, numSamples);
        break;
    case drivePedal:
        drive.process (channels, numChannels, numSamples, fades[drivePedal]);
        break;
    case modPedal:
        mod.process (channels, numChannels, numSamples, fades[modPedal]);
        break;
    default:
        runEcho (channels, numChannels, numSamples);
        break;
    }
}

void Board::runComp (float* const* channels, int numChannels, int numSamples) noexcept
{
    auto& fade = fades[compPedal];
    for (int i = 0; i < numSamples; ++i)
    {
        fade.advance();
        float peak = 0.0f;
        for (int c = 0; c < numChannels; ++c)
            peak = std::max (peak, std::abs (channels[c][i]));
        const float g = comp.gainFor (peak);
        const float blended = fade.level * (g - 1.0f) + 1.0f;
        for (int c = 0; c < numChannels; ++c)
            channels[c][i] *= blended;
    }
}

void Board::runEcho (float* const* channels, int numChannels, int numSamples) noexcept
{
    auto& fade = fades[delayPedal];
    for (int i = 0; i < numSamples; ++i)
    {
        fade.advance();
        echo.delay = echo.targetDelay + (echo.delay - echo.targetDelay) * echo.glide;
        for (int c = 0; c < numChannels; ++c)
        {
            auto& ring = echo.rings[(size_t)c];
            const float x = channels[c][i];
            const double position = (double)ring.write - (double)echo.delay;
            const double floorPosition = std::floor (position);
            const int j = (int)floorPosition;
            const float t = (float)(position - floorPosition);
            const float a = ring.at (j), b = ring.at (j + 1);
            const float r = a + (b - a) * t;
            const float u = echo.tone[(size_t)c].process (r);
            const float l = echo.lowCut[(size_t)c].process (u);
            float v = x * fade.level + (u - l) * echo.feedback;
            if (std::abs (v) > 1.0f)
                v = std::tanh (v);
            ring.push (v);
            channels[c][i] = x + echo.mix * fade.level * r;
        }
    }

    if (fade.silent())
        echo.clear();
}
} // namespace legacy::qs
