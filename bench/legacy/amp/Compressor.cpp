// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

#include "bench/legacy/amp/Compressor.h"

#include <algorithm>
#include <cmath>

namespace legacy::ks
{
namespace
{
constexpr double amountRampSeconds = 0.05;
constexpr double sideChainHz = 40.0;
constexpr double sideChainQ = 0.707;
constexpr double shapeSeconds = 2.0;
constexpr double averageSeconds = 0.6;
constexpr double envelopeSeconds = 0.05;
constexpr float deepestReductionDb = -18.0f;
constexpr float maxMakeUpDb = 15.0f;
// The release time is sr·(r² + 0.08): 80 ms fresh, 1.08 s after long reduction.
constexpr float fastestRelease = 0.08f;
constexpr float releaseShapeFullDb = -6.0f;
// Below this many dB under the threshold the make-up average holds still.
constexpr float averageWindowDb = 20.0f;
constexpr float tiny = 1e-9f;

float coefficientFor (double seconds, double rate)
{
    return (float)(1.0 - std::exp (-1.0 / (seconds * rate)));
}
} // namespace

void Compressor::prepare (double sampleRate) noexcept
{
    rate = sampleRate;
    amount.length = std::max (1, (int)(amountRampSeconds * sampleRate));
    amount.snap (0.0f);
    shapeCoefficient = coefficientFor (shapeSeconds, sampleRate);
    averageCoefficient = coefficientFor (averageSeconds, sampleRate);
    envelopeCoefficient = coefficientFor (envelopeSeconds, sampleRate);
    sideChain.setHighPass (sampleRate, sideChainHz, sideChainQ);
    cachedAmount = -1.0f;
    clear();
}

void Compressor::clear() noexcept
{
    sideChain.reset();
    reduction = releaseShape = slowAverage = envelope = 0.0f;
    meterValue = 0.0f;
}

Compressor::Curve Compressor::curveFor (float a, double sampleRate) noexcept
{
    const float rest = 1.0f - a;
    Curve c;
    c.threshold = -10.0f - 20.0f * (1.0f - rest * rest);
    c.ratio = 1.6f + 5.4f * a * a;
    c.knee = 12.0f - 6.0f * a;
    c.attack = coefficientFor (0.012 - 0.008 * (double)a, sampleRate);
    return c;
}

float Compressor::staticGain (float over, float ratio, float knee) noexcept
{
    const float k = 1.0f / ratio - 1.0f;
    float g;
    if (over <= -knee / 2.0f)
        g = 0.0f;
    else if (over >= knee / 2.0f)
        g = over * k;
    else
    {
        const float into = over + knee / 2.0f;
        g = k * into * into / (2.0f * knee);
    }
    return std::max (g, deepestReductionDb);
}

void Compressor::process (float* samples, int n) noexcept
{
    float deepest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = amount.next();
        if (a != cachedAmount)
        {
            cachedAmount = a;
            curve = curveFor (a, rate);
        }

        if (a <= 0.0f)
        {
            if (reduction != 0.0f || slowAverage != 0.0f)
                clear();
            continue;
        }

        const float x = samples[i];
        const float v = sideChain.process (x);
        const float levelDb = 20.0f * std::log10 (std::abs (v) + tiny);
        const float g = staticGain (levelDb - curve.threshold, curve.ratio, curve.knee);

        if (reduction > g)
            reduction += (g - reduction) * curve.attack;
        else
            reduction +=
                (g - reduction) *
                (float)(1.0 -
                        std::exp (-1.0 / (rate * (double)(releaseShape * releaseShape + fastestRelease))));

        releaseShape += (std::min (reduction / releaseShapeFullDb, 1.0f) - releaseShape) * shapeCoefficient;

        envelope += (std::abs (v) - envelope) * envelopeCoefficient;
        if (20.0f * std::log10 (envelope + tiny) > curve.threshold - averageWindowDb)
            slowAverage += (reduction - slowAverage) * averageCoefficient;

        const float makeUp = std::min (-0.9f * slowAverage, maxMakeUpDb);
        const float mix = std::min (20.0f * a, 1.0f);
        samples[i] = x * std::pow (10.0f, mix * (reduction + makeUp) / 20.0f);
        deepest = std::min (deepest, reduction);
    }
    meterValue = deepest;
}
} // namespace legacy::ks
