#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// The bass compressor in front of the amp. One amount (0..1) sets threshold,
// ratio, knee and attack together; the release lengthens after sustained
// reduction, and a slow average of the reduction sets the make-up gain.

#include "bench/legacy/amp/AmpSettings.h"
#include "bench/legacy/amp/Biquad.h"

namespace legacy::ks
{
/** See the file comment. prepare() on the message thread; the rest is real-time safe. */
class Compressor
{
public:
    /** Sets the rate, the amount ramp's length (50 ms) and the fixed coefficients; clears. */
    void prepare (double sampleRate) noexcept;

    /** Clears the reduction, averages, side-chain filter and meter; the amount ramp stays. */
    void clear() noexcept;

    /** Compresses n samples in place, advancing the amount ramp per sample;
        afterwards meter() holds the chunk's deepest reduction. */
    void process (float* samples, int n) noexcept;

    /** Deepest gain reduction of the last chunk in dB (0 or negative). */
    float meter() const noexcept { return meterValue; }

    /** The static curve's parameters derived from an amount. */
    struct Curve
    {
        float threshold, ratio, knee, attack;
    };
    static Curve curveFor (float amount, double sampleRate) noexcept;

    /** Static gain change in dB for a level `over` dB above the threshold. */
    static float staticGain (float over, float ratio, float knee) noexcept;

    LinearRamp amount;

private:
    double rate = 48000.0;
    float reduction = 0.0f;
    float releaseShape = 0.0f;
    float slowAverage = 0.0f;
    float envelope = 0.0f;
    float cachedAmount = -1.0f;
    Curve curve{0.0f, 1.0f, 0.0f, 1.0f};
    float shapeCoefficient = 0.0f, averageCoefficient = 0.0f, envelopeCoefficient = 0.0f;
    Biquad sideChain;
    float meterValue = 0.0f;
};
} // namespace legacy::ks
