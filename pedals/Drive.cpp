#include "pedals/Drive.h"

#include "platform/TargetClones.h"

#include <juce_dsp/juce_dsp.h>

namespace qs::dsp
{
namespace
{
constexpr int boostMode = 0, overdriveMode = 1, distortionMode = 2;
constexpr int oversamplingFactor = 4;
// The oversampling filters: transition width (share of the rate) and
// stop-band level (dB) of the up- and the down-sampling filter of each stage.
constexpr float firstWidthUp = 0.05f, firstStopBandUp = -90.0f, firstWidthDown = 0.06f,
                firstStopBandDown = -75.0f;
constexpr float secondWidthUp = 0.1f, secondStopBandUp = -80.0f, secondWidthDown = 0.12f,
                secondStopBandDown = -65.0f;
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

// The design's all-pass coefficients, the direct path's first and then the
// delayed path's after its pure delay, as JUCE's oversampler orders them.
template<size_t N> void designHalfBand (std::array<float, N>& coefficients, float width, float stopBand)
{
    auto structure =
        juce::dsp::FilterDesign<float>::designIIRLowpassHalfBandPolyphaseAllpassMethod (width, stopBand);
    juce::Array<float> all;
    for (int i = 0; i < structure.directPath.size(); ++i)
        all.add (structure.directPath.getObjectPointer (i)->coefficients[0]);
    for (int i = 1; i < structure.delayedPath.size(); ++i)
        all.add (structure.delayedPath.getObjectPointer (i)->coefficients[0]);
    jassert (all.size() == (int)N);
    for (size_t k = 0; k < N; ++k)
        coefficients[k] = k < (size_t)all.size() ? all[(int)k] : 0.0f;
}

// Small states are flushed to zero after each block, as JUCE's oversampler
// does, so that a silent input ends in exact silence.
void snapToZero (float& x) noexcept
{
    if (!(x < -1.0e-8f || x > 1.0e-8f))
        x = 0.0f;
}

// One all-pass section: y = a·x + s, s' = x - a·y.
inline float allPass (float a, float x, float& s) noexcept
{
    const float y = a * x + s;
    s = x - a * y;
    return y;
}
} // namespace

template<int DirectUp, int DelayedUp, int DirectDown, int DelayedDown>
void HalfBand<DirectUp, DelayedUp, DirectDown, DelayedDown>::design (float widthUp, float stopBandUp,
                                                                     float widthDown, float stopBandDown)
{
    designHalfBand (upCoefficients, widthUp, stopBandUp);
    designHalfBand (downCoefficients, widthDown, stopBandDown);
    reset();
}

template<int DirectUp, int DelayedUp, int DirectDown, int DelayedDown>
void HalfBand<DirectUp, DelayedUp, DirectDown, DelayedDown>::reset() noexcept
{
    for (int k = 0; k < 2; ++k)
    {
        std::fill (std::begin (upState[k]), std::end (upState[k]), 0.0f);
        std::fill (std::begin (downState[k]), std::end (downState[k]), 0.0f);
        held[k] = 0.0f;
    }
}

template<int DirectUp, int DelayedUp, int DirectDown, int DelayedDown>
inline __attribute__ ((always_inline)) void
HalfBand<DirectUp, DelayedUp, DirectDown, DelayedDown>::up (const float* in0, const float* in1, float* out0,
                                                            float* out1, int n) noexcept
{
    // Coefficients and states in locals, so that they stay in registers.
    float a[numUp], s0[numUp], s1[numUp];
    for (int k = 0; k < numUp; ++k)
    {
        a[k] = upCoefficients[(size_t)k];
        s0[k] = upState[0][k];
        s1[k] = upState[1][k];
    }
    for (int i = 0; i < n; ++i)
    {
        float x0 = in0[i], x1 = in1[i];
        for (int k = 0; k < DirectUp; ++k)
        {
            x0 = allPass (a[k], x0, s0[k]);
            x1 = allPass (a[k], x1, s1[k]);
        }
        float y0 = in0[i], y1 = in1[i];
        for (int k = DirectUp; k < numUp; ++k)
        {
            y0 = allPass (a[k], y0, s0[k]);
            y1 = allPass (a[k], y1, s1[k]);
        }
        out0[2 * i] = x0;
        out1[2 * i] = x1;
        out0[2 * i + 1] = y0;
        out1[2 * i + 1] = y1;
    }
    for (int k = 0; k < numUp; ++k)
    {
        snapToZero (s0[k]);
        snapToZero (s1[k]);
        upState[0][k] = s0[k];
        upState[1][k] = s1[k];
    }
}

template<int DirectUp, int DelayedUp, int DirectDown, int DelayedDown>
inline __attribute__ ((always_inline)) void
HalfBand<DirectUp, DelayedUp, DirectDown, DelayedDown>::down (const float* in0, const float* in1, float* out0,
                                                              float* out1, int n) noexcept
{
    float a[numDown], s0[numDown], s1[numDown];
    for (int k = 0; k < numDown; ++k)
    {
        a[k] = downCoefficients[(size_t)k];
        s0[k] = downState[0][k];
        s1[k] = downState[1][k];
    }
    float h0 = held[0], h1 = held[1];
    for (int i = 0; i < n; ++i)
    {
        float x0 = in0[2 * i], x1 = in1[2 * i];
        for (int k = 0; k < DirectDown; ++k)
        {
            x0 = allPass (a[k], x0, s0[k]);
            x1 = allPass (a[k], x1, s1[k]);
        }
        float y0 = in0[2 * i + 1], y1 = in1[2 * i + 1];
        for (int k = DirectDown; k < numDown; ++k)
        {
            y0 = allPass (a[k], y0, s0[k]);
            y1 = allPass (a[k], y1, s1[k]);
        }
        out0[i] = (h0 + x0) * 0.5f;
        out1[i] = (h1 + x1) * 0.5f;
        h0 = y0;
        h1 = y1;
    }
    held[0] = h0;
    held[1] = h1;
    for (int k = 0; k < numDown; ++k)
    {
        snapToZero (s0[k]);
        snapToZero (s1[k]);
        downState[0][k] = s0[k];
        downState[1][k] = s1[k];
    }
}

const float Drive::compDb[3][11] = {
    {0.2f, -0.3f, -0.8f, -1.4f, -1.8f, -2.3f, -2.7f, -3.0f, -3.3f, -3.6f, -3.7f},
    {-14.1f, -15.3f, -16.3f, -17.2f, -17.8f, -18.3f, -18.7f, -18.9f, -19.0f, -19.0f, -18.9f},
    {-18.6f, -19.3f, -19.7f, -20.0f, -20.1f, -20.1f, -20.0f, -19.8f, -19.6f, -19.4f, -19.1f},
};

void Drive::prepare (double rate, int samplesPerBlock)
{
    sampleRate = rate;
    maxChunk = std::max (32, samplesPerBlock);

    firstStage.design (firstWidthUp, firstStopBandUp, firstWidthDown, firstStopBandDown);
    secondStage.design (secondWidthUp, secondStopBandUp, secondWidthDown, secondStopBandDown);
    scratch.assign ((size_t)(2 * 7 * maxChunk), 0.0f);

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
    firstStage.reset();
    secondStage.reset();
    for (auto* bank : {&pre, &clip, &bandHigh, &bandLow, &toneA, &toneB, &post, &dc})
        for (auto& f : *bank)
            f.state = 0.0f;
}

namespace
{
// A one-pole low-pass over a run of samples in place, for both channels in
// the same loop, with the states in locals (the samples might otherwise alias them).
inline __attribute__ ((always_inline)) void lowPassPair (OnePole& f0, OnePole& f1, float* u0, float* u1,
                                                         int n) noexcept
{
    float z0 = f0.state, z1 = f1.state;
    const float c0 = f0.coef, c1 = f1.coef;
    for (int i = 0; i < n; ++i)
    {
        z0 = u0[i] + (z0 - u0[i]) * c0;
        z1 = u1[i] + (z1 - u1[i]) * c1;
        u0[i] = z0;
        u1[i] = z1;
    }
    f0.state = z0;
    f1.state = z1;
}

// The output filters, the trim and the blend with the dry signal for C channels.
template<int C>
inline __attribute__ ((always_inline)) void
finish (float* const* channels, const float* const* wet, int start, int len, std::array<OnePole, 2>& post,
        std::array<OnePole, 2>& toneA, std::array<OnePole, 2>& toneB, std::array<OnePole, 2>& dc,
        float outGain, Fade& fade, float& modeFade, float modeStep, bool modeSettled) noexcept
{
    OnePole p[C], a[C], b[C], d[C];
    for (int k = 0; k < C; ++k)
    {
        p[k] = post[(size_t)k];
        a[k] = toneA[(size_t)k];
        b[k] = toneB[(size_t)k];
        d[k] = dc[(size_t)k];
    }
    Fade f = fade;
    float m = modeFade;
    for (int i = 0; i < len; ++i)
    {
        f.advance();
        m = modeSettled ? std::min (1.0f, m + modeStep) : std::max (0.0f, m - modeStep);
        const float w = f.level * m;
        for (int k = 0; k < C; ++k)
        {
            float& x = channels[k][start + i];
            const float q = a[k].process (p[k].process (wet[k][i]));
            const float r = b[k].process (q);
            const float e = d[k].process (r);
            const float out = (r - e) * outGain;
            x = x + (out - x) * w;
        }
    }
    fade = f;
    modeFade = m;
    for (int k = 0; k < C; ++k)
    {
        post[(size_t)k] = p[k];
        toneA[(size_t)k] = a[k];
        toneB[(size_t)k] = b[k];
        dc[(size_t)k] = d[k];
    }
}
} // namespace

KV_HOT_CLONES void Drive::process (float* const* channels, int c, int n, Fade& fade) noexcept
{
    if (scratch.empty() || c < 1)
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
            float* s = base (k);
            float z = pre[(size_t)k].state;
            const float coef = pre[(size_t)k].coef;
            for (int i = 0; i < len; ++i)
            {
                const float x = source[i];
                z = x + (z - x) * coef;
                s[i] = (lowGain * z + (x - z)) * preGain;
            }
            pre[(size_t)k].state = z;
        }

        firstStage.up (base (0), base (1), twice (0), twice (1), len);
        secondStage.up (twice (0), twice (1), fourTimes (0), fourTimes (1), 2 * len);

        // The recursive filters run both channels in one loop; the curves in
        // passes of their own, which the compiler can vectorise.
        const int upLength = oversamplingFactor * len;
        float* u0 = fourTimes (0);
        float* u1 = fourTimes (1);
        lowPassPair (clip[0], clip[1], u0, u1, upLength);
        for (float* u : {u0, u1})
        {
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
            }
        }
        if (mode != boostMode && mode != overdriveMode)
        {
            // The band between the two corners: a high one-pole's output less
            // a low one-pole's of it.
            float h0 = bandHigh[0].state, h1 = bandHigh[1].state, l0 = bandLow[0].state,
                  l1 = bandLow[1].state;
            const float ch0 = bandHigh[0].coef, ch1 = bandHigh[1].coef, cl0 = bandLow[0].coef,
                        cl1 = bandLow[1].coef;
            for (int i = 0; i < upLength; ++i)
            {
                h0 = u0[i] + (h0 - u0[i]) * ch0;
                h1 = u1[i] + (h1 - u1[i]) * ch1;
                l0 = h0 + (l0 - h0) * cl0;
                l1 = h1 + (l1 - h1) * cl1;
                u0[i] = (h0 - l0) * stageGain;
                u1[i] = (h1 - l1) * stageGain;
            }
            bandHigh[0].state = h0;
            bandHigh[1].state = h1;
            bandLow[0].state = l0;
            bandLow[1].state = l1;
            for (float* u : {u0, u1})
                for (int i = 0; i < upLength; ++i)
                    u[i] = fastTanh (u[i]);
        }

        secondStage.down (u0, u1, twice (0), twice (1), 2 * len);
        firstStage.down (twice (0), twice (1), base (0), base (1), len);

        const float* wet[2] = {base (0), base (1)};
        if (c == 1)
            finish<1> (channels, wet, start, len, post, toneA, toneB, dc, outGain, fade, modeFade, modeStep,
                       targetMode == mode);
        else
            finish<2> (channels, wet, start, len, post, toneA, toneB, dc, outGain, fade, modeFade, modeStep,
                       targetMode == mode);
    }
}
} // namespace qs::dsp
