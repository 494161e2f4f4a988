#pragma once

// The drive pedal: boost, overdrive or distortion. A low-frequency tilt and
// gain feed a waveshaper that runs at four times the sample rate (tanh
// aliases badly at the base rate), followed by a two-pole tone low-pass, a DC
// blocker and an output trim that keeps each mode about as loud at every
// drive setting. A change of mode cross-fades through the dry signal.

#include "pedals/PedalDsp.h"

#include <vector>

namespace qs::dsp
{
/** One two-times stage of up- and down-sampling by polyphase all-pass
    half-band filters, both channels in the same loop. Direct and Delayed are
    the numbers of all-pass sections on the two paths of the up and of the
    down filter. The coefficients are those of JUCE's half-band design, and
    the sections compute as JUCE's Oversampling does: the plain x86-64 build
    agrees with it bit for bit, the x86-64-v3 one to rounding (it fuses
    multiply-adds). */
template<int DirectUp, int DelayedUp, int DirectDown, int DelayedDown> struct HalfBand
{
    static constexpr int numUp = DirectUp + DelayedUp, numDown = DirectDown + DelayedDown;
    std::array<float, numUp> upCoefficients{};
    std::array<float, numDown> downCoefficients{};
    float upState[2][numUp]{};
    float downState[2][numDown]{};
    float held[2]{};

    /** Designs both filters for transition widths (share of the rate) and
        stop-band levels (dB). Message thread (allocates). */
    void design (float widthUp, float stopBandUp, float widthDown, float stopBandDown);

    /** Empty filters. Audio thread. */
    void reset() noexcept;

    /** n samples of each channel in, 2n out. Audio thread. */
    void up (const float* in0, const float* in1, float* out0, float* out1, int n) noexcept;

    /** 2n samples of each channel in, n out. Audio thread. */
    void down (const float* in0, const float* in1, float* out0, float* out1, int n) noexcept;
};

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
    /** The first doubling (base rate to twice) and the second (to four times). */
    HalfBand<4, 3, 3, 3> firstStage;
    HalfBand<3, 2, 2, 2> secondStage;
    /** Per channel: maxChunk samples at the base rate, 2·maxChunk at twice and 4·maxChunk at four times it.
     */
    std::vector<float> scratch;
    std::array<OnePole, 2> pre, clip, bandHigh, bandLow, toneA, toneB, post, dc;

    /** Sizes the scratch for blocks of up to samplesPerBlock (at least 32),
        designs the oversampling filters and clears everything. Message thread (allocates). */
    void prepare (double rate, int samplesPerBlock);

    /** Gains and coefficients for mode, amount, tone and levelDb. Any thread, no allocation. */
    void configure() noexcept;

    /** Empties the oversampler and the sixteen filter states. Audio thread. */
    void clearState() noexcept;

    /** Runs the pedal in place over n samples of c (1 or 2) channels, blended
        by the fade, which it advances once per sample. Audio thread. */
    void process (float* const* channels, int c, int n, Fade& fade) noexcept;

private:
    float* base (int channel) noexcept { return scratch.data() + (size_t)(channel * 7 * maxChunk); }
    float* twice (int channel) noexcept { return base (channel) + maxChunk; }
    float* fourTimes (int channel) noexcept { return base (channel) + 3 * maxChunk; }
};
} // namespace qs::dsp
