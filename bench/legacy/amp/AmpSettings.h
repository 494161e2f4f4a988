#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// The amplifier's sound settings as the DSP takes them, and the linear ramp
// by which their changes reach the sound.

namespace legacy::ks
{
/** One complete sound of the amplifier, in DSP units. */
struct Settings
{
    /** 0 guitar, 1 bass. */
    int instrument = 0;
    /** Model index within the instrument's list. */
    int model = 0;
    /** Gain 0..1. */
    float gain = 0.5f;
    /** Tone 0..1. */
    float tone = 0.5f;
    /** Output volume in dB. */
    float volume = 0.0f;
    /** Room send amount (guitar) or compressor amount (bass), 0..1. */
    float effect = 0.0f;
    /** The cabinet filters are in the path. */
    bool cabinet = true;
};

/** A value that glides to its target in a fixed number of samples. Real-time safe. */
struct LinearRamp
{
    float current = 0.0f;
    float target = 0.0f;
    float step = 0.0f;
    int remaining = 0;
    /** Samples a glide takes; set when the processor is prepared. */
    int length = 1;

    /** Starts a glide when the value differs from the stored target. */
    void setTarget (float value) noexcept
    {
        if (value == target)
            return;
        target = value;
        remaining = length;
        step = (target - current) / (float)length;
    }

    /** Jumps to the value with no glide. */
    void snap (float value) noexcept
    {
        current = target = value;
        remaining = 0;
        step = 0.0f;
    }

    /** Advances one sample and returns the new value. */
    float next() noexcept
    {
        if (remaining > 0)
        {
            current += step;
            if (--remaining == 0)
                current = target;
        }
        return current;
    }

    /** Advances n samples at once and returns the new value. */
    float skip (int n) noexcept
    {
        if (remaining <= 0)
            return current;
        if (remaining <= n)
        {
            current = target;
            remaining = 0;
        }
        else
        {
            current += step * (float)n;
            remaining -= n;
        }
        return current;
    }
};
} // namespace legacy::ks
