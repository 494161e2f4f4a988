// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

#include "bench/legacy/pedals/Mod.h"

namespace legacy::qs::dsp
{
namespace
{
constexpr int flangerMode = 0, chorusMode = 1;
constexpr double lineSeconds = 0.03;
constexpr double modeFadeSeconds = 0.01;
constexpr double rampSeconds = 0.005;
constexpr float maxAge = 1000000.0f;
constexpr double rightChannelOffset = 0.25;
constexpr float dryShare = 0.7f;
constexpr int allpassStages = 6;

constexpr double chorusBaseSeconds = 0.007, chorusSweepSeconds = 0.0006, chorusSweepPerDepth = 0.0084;
constexpr double flangerBaseSeconds = 0.0003, flangerSweepSeconds = 0.0004, flangerSweepPerDepth = 0.0056;
constexpr float flangerFeedback = 0.35f, flangerFeedbackPerDepth = 0.5f;
constexpr double phaserLowHz = 200.0, phaserSpan = 3.0, phaserSpanPerDepth = 12.0, phaserCap = 0.4;
constexpr float phaserFeedback = 0.1f, phaserFeedbackPerDepth = 0.6f;

// Keeps a fed-back sum from running away.
float fold (float v) noexcept
{
    return std::abs (v) > 1.0f ? std::tanh (v) : v;
}
} // namespace

void Mod::prepare (double rate)
{
    sampleRate = rate;
    for (auto& r : rings)
        r.resize (lineSeconds, rate);
    modeStep = (float)(1.0 / (modeFadeSeconds * rate));
    clear();
}

void Mod::clear() noexcept
{
    for (auto& r : rings)
        r.clear();
    phase = 0.0;
    age = 0.0f;
    for (auto& stages : allpass)
        std::fill (std::begin (stages), std::end (stages), 0.0f);
    feedback[0] = feedback[1] = 0.0f;
}

float Mod::readCubic (const Ring& r, double position) const noexcept
{
    const double floorPosition = std::floor (position);
    const int j = (int)floorPosition;
    const float t = (float)(position - floorPosition);
    const float ym1 = r.at (j - 1), y0 = r.at (j), y1 = r.at (j + 1), y2 = r.at (j + 2);
    return y0 + t * (0.5f * (y1 - ym1) + t * ((ym1 - 2.5f * y0 + 2.0f * y1 - 0.5f * y2) +
                                              t * (1.5f * (y0 - y1) + 0.5f * (y2 - ym1))));
}

float Mod::processSample (float x, int channel, double offset, float w) noexcept
{
    const double sr = sampleRate;
    auto& ring = rings[(size_t)channel];
    const auto rampFor = [this, sr] (double d)
    { return (float)juce::jlimit (0.0, 1.0, ((double)age - d) / (rampSeconds * sr)); };

    if (mode == chorusMode)
    {
        ring.push (x);
        const double lfo = std::sin (juce::MathConstants<double>::twoPi * (phase + offset));
        const double d =
            sr * (chorusBaseSeconds + (0.5 * lfo + 0.5) * (chorusSweepSeconds + chorusSweepPerDepth * depth));
        const float v = readCubic (ring, (double)ring.write - d);
        return x + w * (dryShare * (x + rampFor (d) * v) - x);
    }

    if (mode == flangerMode)
    {
        double cycle = phase + offset;
        cycle -= std::floor (cycle);
        const double tri = 2.0 * std::abs (cycle - 0.5);
        const double d =
            sr * (flangerBaseSeconds + tri * (flangerSweepSeconds + flangerSweepPerDepth * depth));
        const float v = rampFor (d) * readCubic (ring, (double)ring.write - d);
        ring.push (fold (x + (flangerFeedback + flangerFeedbackPerDepth * depth) * v));
        return x + w * (dryShare * (x + v) - x);
    }

    const double lfo = std::sin (juce::MathConstants<double>::twoPi * (phase + offset));
    const double fc = std::min (phaserCap * sr, phaserLowHz * std::exp (phaserSweepLog * (0.5 * lfo + 0.5)));
    const double g = std::tan (juce::MathConstants<double>::pi * fc / sr);
    const float a = (float)((g - 1.0) / (g + 1.0));
    float u = fold (x + (phaserFeedback + phaserFeedbackPerDepth * depth) * feedback[channel]);
    auto& states = allpass[channel];
    for (int k = 0; k < allpassStages; ++k)
    {
        const float y = a * u + states[k];
        states[k] = u - a * y;
        u = y;
    }
    feedback[channel] = u;
    return x + w * (dryShare * (x + u) - x);
}

void Mod::process (float* const* channels, int c, int n, Fade& fade) noexcept
{
    // The span's power is taken as an exponential of its logarithm, once per block.
    phaserSweepLog = std::log (phaserSpan + phaserSpanPerDepth * (double)depth);
    for (int i = 0; i < n; ++i)
    {
        fade.advance();
        if (targetMode == mode)
            modeFade = std::min (1.0f, modeFade + modeStep);
        else if (modeFade <= 0.0f)
        {
            mode = targetMode;
            clear();
            modeFade = std::min (1.0f, modeFade + modeStep);
        }
        else
            modeFade = std::max (0.0f, modeFade - modeStep);

        age = std::min (maxAge, age + 1.0f);
        const float w = fade.level * modeFade;

        channels[0][i] = processSample (channels[0][i], 0, 0.0, w);
        if (c > 1)
            channels[1][i] = processSample (channels[1][i], 1, rightChannelOffset, w);

        phase += increment;
        if (phase >= 1.0)
            phase -= 1.0;
    }

    if (fade.silent())
        clear();
}
} // namespace legacy::qs::dsp
