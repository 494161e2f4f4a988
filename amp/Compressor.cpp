#include "amp/Compressor.h"

#include "platform/TargetClones.h"

#include <algorithm>
#include <cmath>

namespace ks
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

KV_HOT_CLONES void Compressor::process (float* samples, int n) noexcept
{
    // dB to a gain as an exponential: ln 10 / 20.
    constexpr float decibelsToExponent = 0.115129255f;
    const auto rateF = (float)rate;
    float deepest = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float a = amount.next();
        if (a != cachedAmount)
        {
            cachedAmount = a;
            curve = curveFor (a, rate);
            // Levels compared without a logarithm: where the knee starts and
            // the floor of the make-up average, as linear magnitudes.
            kneeStart = std::pow (10.0f, (curve.threshold - 0.5f * curve.knee) / 20.0f);
            averageFloor = std::pow (10.0f, (curve.threshold - averageWindowDb) / 20.0f);
        }

        if (a <= 0.0f)
        {
            if (reduction != 0.0f || slowAverage != 0.0f)
                clear();
            continue;
        }

        const float x = samples[i];
        const float v = sideChain.process (x);
        const float level = std::abs (v) + tiny;
        // Below the knee the static curve is 0 dB.
        const float g = level > kneeStart ? staticGain (20.0f * std::log10 (level) - curve.threshold,
                                                        curve.ratio, curve.knee)
                                          : 0.0f;

        if (reduction > g)
            reduction += (g - reduction) * curve.attack;
        else
            reduction += (g - reduction) *
                         -std::expm1 (-1.0f / (rateF * (releaseShape * releaseShape + fastestRelease)));

        releaseShape += (std::min (reduction / releaseShapeFullDb, 1.0f) - releaseShape) * shapeCoefficient;

        envelope += (std::abs (v) - envelope) * envelopeCoefficient;
        if (envelope + tiny > averageFloor)
            slowAverage += (reduction - slowAverage) * averageCoefficient;

        const float makeUp = std::min (-0.9f * slowAverage, maxMakeUpDb);
        const float mix = std::min (20.0f * a, 1.0f);
        samples[i] = x * std::exp (mix * (reduction + makeUp) * decibelsToExponent);
        deepest = std::min (deepest, reduction);
    }
    meterValue = deepest;
}
} // namespace ks
