#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// The small building blocks the pedals share, and the state of the two
// simplest pedals (compressor and delay). Everything here is plain data with
// inline per-sample steps; the pedal board's processor runs them in place on
// one or two channels. Nothing allocates except Ring::resize.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace legacy::qs::dsp
{
/** e to the power x for |x| up to about 80, within 1.5e-6 of the true value
    relative. Branch-free, so that loops over it vectorise. */
inline float fastExp (float x) noexcept
{
    // 2^y = 2^n * 2^f with |f| <= 0.5; the polynomial is 2^f's Taylor series.
    const float y = x * 1.44269504f;
    const std::int32_t n = (std::int32_t) (y + 128.5f) - 128;
    const float f = y - (float)n;
    float p = 1.54035304e-4f;
    p = p * f + 1.33335581e-3f;
    p = p * f + 9.61812911e-3f;
    p = p * f + 5.55041087e-2f;
    p = p * f + 2.40226507e-1f;
    p = p * f + 6.93147181e-1f;
    p = p * f + 1.0f;
    const std::int32_t bits = (n + 127) << 23;
    float scale;
    std::memcpy (&scale, &bits, sizeof (scale));
    return p * scale;
}

/** tanh within 1.5e-7 of the true value: a Pade form near 0, the exponential
    form elsewhere. The drive runs it on every oversampled sample, where the
    library's tanh would be its largest cost. */
inline float fastTanh (float x) noexcept
{
    // Beyond 9, tanh is 1 to float precision.
    const float c = std::max (-9.0f, std::min (9.0f, x));
    const float c2 = c * c;
    const float e = fastExp (2.0f * c);
    const bool small = std::abs (c) < 0.6f;
    const float num = small ? c * (135135.0f + c2 * (17325.0f + c2 * (378.0f + c2))) : e - 1.0f;
    const float den = small ? 135135.0f + c2 * (62370.0f + c2 * (3150.0f + 28.0f * c2)) : e + 1.0f;
    return num / den;
}

/** A linear on/off fade of a pedal: level 0..1 moves by step per sample toward on. */
struct Fade
{
    float level = 0.0f;
    float step = 0.0f;
    bool on = false;

    /** One sample further. Audio thread. */
    void advance() noexcept { level = on ? std::min (1.0f, level + step) : std::max (0.0f, level - step); }

    /** Off and silent: the pedal may be skipped. */
    bool silent() const noexcept { return !on && level <= 0.0f; }
};

/** A one-pole low-pass: the output follows the input with the coefficient. */
struct OnePole
{
    float coef = 0.0f;
    float state = 0.0f;

    /** Sets the corner frequency in Hz at a sample rate. */
    void setCorner (double frequency, double sampleRate) noexcept
    {
        coef = (float)std::exp (-2.0 * juce::MathConstants<double>::pi * frequency / sampleRate);
    }

    /** Filters one sample. Audio thread. */
    float process (float x) noexcept
    {
        state = x + (state - x) * coef;
        return state;
    }
};

/** A delay line whose length is a power of two, so that indices wrap with a mask. */
struct Ring
{
    std::vector<float> data;
    int mask = 0;
    int write = 0;

    /** Room for at least the given time; cleared. Message thread (allocates). */
    void resize (double seconds, double sampleRate)
    {
        const auto needed = (juce::int64) (seconds * sampleRate) + 3;
        juce::int64 length = 1;
        while (length <= needed)
            length <<= 1;
        data.assign ((size_t)length, 0.0f);
        mask = (int)length - 1;
        write = 0;
    }

    /** Silence, writing from the start. Audio thread. */
    void clear() noexcept
    {
        std::fill (data.begin(), data.end(), 0.0f);
        write = 0;
    }

    float at (int index) const noexcept { return data[(size_t)(index & mask)]; }

    /** Writes one sample and moves on. Audio thread. */
    void push (float x) noexcept
    {
        data[(size_t)write] = x;
        write = (write + 1) & mask;
    }
};

/** The compressor's settings and its smoothed gain reduction. */
struct Comp
{
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float thresholdDb = 0.0f;
    float ratio = 1.0f;
    float makeupDb = 0.0f;
    float envelopeDb = 0.0f; ///< gain reduction in dB, smoothed

    /** The gain (linear) the compressor applies after a sample of this peak
        magnitude, with the envelope moved one step. Audio thread. */
    float gainFor (float peak) noexcept
    {
        static constexpr float knee = 6.0f;
        const float over = 20.0f * std::log10 (peak + 1.0e-6f) - thresholdDb;
        const float slope = 1.0f - 1.0f / ratio;
        float wanted = 0.0f;
        if (over > knee * 0.5f)
            wanted = over * slope;
        else if (over > -knee * 0.5f)
            wanted = slope * (over + knee * 0.5f) * (over + knee * 0.5f) / (2.0f * knee);
        const float c = wanted > envelopeDb ? attackCoef : releaseCoef;
        envelopeDb = wanted + (envelopeDb - wanted) * c;
        static constexpr float decibelsToExponent = 0.115129255f; // ln 10 / 20
        return std::exp ((makeupDb - envelopeDb) * decibelsToExponent);
    }
};

/** The delay pedal's state: a gliding time over a line per channel, with a
    darker, thinner repeat each time round. */
struct Echo
{
    double sampleRate = 44100.0;
    float delay = 1.0f;       ///< samples in effect
    float targetDelay = 1.0f; ///< samples wanted
    float glide = 0.0f;
    float mix = 0.0f;
    float feedback = 0.0f;
    std::array<Ring, 2> rings;
    std::array<OnePole, 2> tone;
    std::array<OnePole, 2> lowCut;

    /** Empty lines and filters, the time at its target. Audio thread. */
    void clear() noexcept
    {
        for (auto& r : rings)
            r.clear();
        for (auto& f : tone)
            f.state = 0.0f;
        for (auto& f : lowCut)
            f.state = 0.0f;
        delay = targetDelay;
    }
};
} // namespace legacy::qs::dsp
