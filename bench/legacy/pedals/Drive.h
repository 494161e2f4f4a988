#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// The drive pedal: boost, overdrive or distortion. A low-frequency tilt and
// gain feed a waveshaper that runs at four times the sample rate (tanh
// aliases badly at the base rate), followed by a two-pole tone low-pass, a DC
// blocker and an output trim that keeps each mode about as loud at every
// drive setting. A change of mode cross-fades through the dry signal.

#include "bench/legacy/pedals/PedalDsp.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>

namespace legacy::qs::dsp
{
struct Drive
{
    /** Output trim in dB by mode and by drive setting 0..10. */
    static const float compDb[3][11];

    double sampleRate = 44100.0;
    int maxChunk = 32;
    float amount = 0.0f;
    float tone = 0.5f;
    float levelDb = 0.0f;
    float preGain = 1.0f;
    float lowGain = 1.0f;
    float stageGain = 1.0f;
    float outGain = 1.0f;
    int mode = 1;
    int targetMode = 1;
    float modeFade = 1.0f;
    float modeStep = 0.0f;
    std::unique_ptr<juce::dsp::Oversampling<float>> oversampling;
    juce::AudioBuffer<float> scratch;
    std::array<OnePole, 2> pre, clip, bandHigh, bandLow, toneA, toneB, post, dc;

    /** Sizes the oversampler and scratch for blocks of up to samplesPerBlock
        (at least 32) and clears everything. Message thread (allocates). */
    void prepare (double rate, int samplesPerBlock);

    /** Gains and coefficients for mode, amount, tone and levelDb. Any thread, no allocation. */
    void configure() noexcept;

    /** Empties the oversampler and the sixteen filter states. Audio thread. */
    void clearState() noexcept;

    /** Runs the pedal in place over n samples of c (1 or 2) channels, blended
        by the fade, which it advances once per sample. Audio thread. */
    void process (float* const* channels, int c, int n, Fade& fade) noexcept;
};
} // namespace legacy::qs::dsp
