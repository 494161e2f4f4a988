#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// Second-order filter sections of the amplifier: coefficients from the Audio
// EQ Cookbook computed in double precision, the filter itself in float.

namespace legacy::ks
{
/** A biquad in transposed direct form II. The identity until coefficients are set. */
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;

    /** One sample. Real-time safe. */
    float process (float x) noexcept
    {
        const float y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    /** True for the identity, which may be skipped (its state stays 0). */
    bool isIdentity() const noexcept
    {
        return b0 == 1.0f && b1 == 0.0f && b2 == 0.0f && a1 == 0.0f && a2 == 0.0f;
    }

    /** Clears the state; coefficients stay. */
    void reset() noexcept { s1 = s2 = 0.0f; }

    /** Passes the signal unchanged. */
    void setIdentity() noexcept;
    /** Butterworth-style high-pass at hz with quality q, at the given rate. */
    void setHighPass (double rate, double hz, double q) noexcept;
    /** Low-pass at hz with quality q. */
    void setLowPass (double rate, double hz, double q) noexcept;
    /** Peak of gainDb at hz with quality q. */
    void setPeak (double rate, double hz, double q, double gainDb) noexcept;
    /** Low shelf of gainDb at hz with slope 1. */
    void setLowShelf (double rate, double hz, double gainDb) noexcept;
    /** High shelf of gainDb at hz with slope 1. */
    void setHighShelf (double rate, double hz, double gainDb) noexcept;

    /** Magnitude of the response at hz, for tests and displays. */
    double magnitudeAt (double rate, double hz) const noexcept;

private:
    void set (double nb0, double nb1, double nb2, double na0, double na1, double na2) noexcept;
};

/** Coefficient of a one-pole low-pass l += (x - l)·c at hz: 1 - exp(-2π·hz / rate). */
float onePoleCoefficient (double rate, double hz) noexcept;
} // namespace legacy::ks
