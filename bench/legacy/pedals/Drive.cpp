// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

#include "bench/legacy/pedals/Drive.h"

namespace legacy::qs::dsp
{
namespace
{
constexpr int boostMode = 0, overdriveMode = 1, distortionMode = 2;
constexpr int oversamplingFactor = 4;
constexpr double modeFadeSeconds = 0.01;
constexpr double dcCornerHz = 15.0;
constexpr double bandHighHz = 4000.0, bandLowHz = 120.0;
// Corners are kept below the Nyquist frequency of the rate they run at.
constexpr double cornerCap = 0.45;

// tanh of the bias, so that each curve rests at 0 for silence.
constexpr float overdriveBias = 0.15f, overdriveRest = 0.148885f;
constexpr float distortionBias = 0.1f, distortionRest = 0.099668f;
constexpr float boostInput = 1.25f, boostOutput = 0.8f;

struct ModeShape
{
    float preDb, preDbPerAmount;
    float lowGain;
    double preCorner, clipCorner, toneBase, toneRatio, postCorner;
};

constexpr ModeShape shapes[3] = {
    {0.0f, 15.0f, 1.0f, 320.0, 20000.0, 1200.0, 15.0, 20000.0},
    {20.0f, 22.0f, 0.35f, 320.0, 7000.0, 700.0, 12.0, 20000.0},
    {20.0f, 18.0f, 0.6f, 160.0, 5000.0, 600.0, 9.0, 7000.0},
};
constexpr float stageDb = 8.0f, stageDbPerAmount = 10.0f;

float decibelsToGain (float db) noexcept
{
    return std::pow (10.0f, db / 20.0f);
}
} // namespace

const float Drive::compDb[3][11] = {
    {0.2f, -0.3f, -0.8f, -1.4f, -1.8f, -2.3f, -2.7f, -3.0f, -3.3f, -3.6f, -3.7f},
    {-14.1f, -15.3f, -16.3f, -17.2f, -17.8f, -18.3f, -18.7f, -18.9f, -19.0f, -19.0f, -18.9f},
    {-18.6f, -19.3f, -19.7f, -20.0f, -20.1f, -20.1f, -20.0f, -19.8f, -19.6f, -19.4f, -19.1f},
};

void Drive::prepare (double rate, int samplesPerBlock)
{
    sampleRate = rate;
    maxChunk = std::max (32, samplesPerBlock);

    using Filter = juce::dsp::Oversampling<float>;
    auto fresh = std::make_unique<Filter> (2);
    fresh->addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, 0.05f, -90.0f, 0.06f, -75.0f);
    fresh->addOversamplingStage (Filter::filterHalfBandPolyphaseIIR, 0.1f, -80.0f, 0.12f, -65.0f);
    fresh->initProcessing ((size_t)maxChunk);
    fresh->reset();
    oversampling = std::move (fresh);

    scratch.setSize (2, maxChunk);
    scratch.clear();

    modeStep = (float)(1.0 / (modeFadeSeconds * sampleRate));
    for (auto& f : dc)
        f.setCorner (dcCornerHz, sampleRate);

    configure();
    clearState();
}

void Drive::configure() noexcept
{
    const auto& shape = shapes[juce::jlimit (0, 2, mode)];
    const double sr = sampleRate, osr = oversamplingFactor * sampleRate;

    preGain = decibelsToGain (shape.preDb + shape.preDbPerAmount * amount);
    lowGain = shape.lowGain;
    if (mode == distortionMode)
        stageGain = decibelsToGain (stageDb + stageDbPerAmount * amount);

    const double toneCorner =
        std::min (cornerCap * sr, shape.toneBase * std::pow (shape.toneRatio, (double)tone));
    for (int k = 0; k < 2; ++k)
    {
        pre[k].setCorner (shape.preCorner, sr);
        clip[k].setCorner (std::min (cornerCap * osr, shape.clipCorner), osr);
        bandHigh[k].setCorner (bandHighHz, osr);
        bandLow[k].setCorner (bandLowHz, osr);
        post[k].setCorner (std::min (cornerCap * sr, shape.postCorner), sr);
        toneA[k].setCorner (toneCorner, sr);
        toneB[k].setCorner (toneCorner, sr);
    }

    const float e = juce::jlimit (0.0f, 10.0f, 10.0f * amount);
    const int j = std::min ((int)e, 9);
    const int m = juce::jlimit (0, 2, mode);
    const float trim = compDb[m][j] + (compDb[m][j + 1] - compDb[m][j]) * (e - (float)j);
    outGain = decibelsToGain (trim + levelDb);
}

void Drive::clearState() noexcept
{
    if (oversampling != nullptr)
        oversampling->reset();
    for (auto* bank : {&pre, &clip, &bandHigh, &bandLow, &toneA, &toneB, &post, &dc})
        for (auto& f : *bank)
            f.state = 0.0f;
}

void Drive::process (float* const* channels, int c, int n, Fade& fade) noexcept
{
    if (oversampling == nullptr || c < 1)
        return;

    for (int start = 0; start < n; start += maxChunk)
    {
        if (targetMode != mode && modeFade <= 0.0f)
        {
            mode = targetMode;
            configure();
            clearState();
        }

        const int len = std::min (n - start, maxChunk);
        for (int k = 0; k < 2; ++k)
        {
            const float* source = channels[std::min (k, c - 1)] + start;
            float* s = scratch.getWritePointer (k);
            for (int i = 0; i < len; ++i)
            {
                const float x = source[i];
                const float low = pre[k].process (x);
                s[i] = (lowGain * low + (x - low)) * preGain;
            }
        }

        auto block = juce::dsp::AudioBlock<float> (scratch).getSubBlock (0, (size_t)len);
        auto up = oversampling->processSamplesUp (block);
        const int upLength = (int)up.getNumSamples();
        // The recursive filters run sample by sample; the curves in passes of
        // their own, which the compiler can vectorise.
        for (int k = 0; k < 2; ++k)
        {
            float* u = up.getChannelPointer ((size_t)k);
            for (int i = 0; i < upLength; ++i)
                u[i] = clip[k].process (u[i]);
            if (mode == boostMode)
            {
                for (int i = 0; i < upLength; ++i)
                    u[i] = boostOutput * fastTanh (boostInput * u[i]);
            }
            else if (mode == overdriveMode)
            {
                for (int i = 0; i < upLength; ++i)
                    u[i] = fastTanh (u[i] + overdriveBias) - overdriveRest;
            }
            else
            {
                for (int i = 0; i < upLength; ++i)
                    u[i] = fastTanh (u[i] + distortionBias) - distortionRest;
                for (int i = 0; i < upLength; ++i)
                {
                    const float a = bandHigh[k].process (u[i]);
                    const float b = bandLow[k].process (a);
                    u[i] = (a - b) * stageGain;
                }
                for (int i = 0; i < upLength; ++i)
                    u[i] = fastTanh (u[i]);
            }
        }
        oversampling->processSamplesDown (block);

        for (int i = 0; i < len; ++i)
        {
            fade.advance();
            modeFade = targetMode == mode ? std::min (1.0f, modeFade + modeStep)
                                          : std::max (0.0f, modeFade - modeStep);
            const float w = fade.level * modeFade;
            for (int k = 0; k < c; ++k)
            {
                float& x = channels[k][start + i];
                const float p = post[k].process (scratch.getSample (k, i));
                const float q = toneA[k].process (p);
                const float r = toneB[k].process (q);
                const float d = dc[k].process (r);
                const float out = (r - d) * outGain;
                x = x + (out - x) * w;
            }
        }
    }
}
} // namespace legacy::qs::dsp
