#pragma once

// The guitar's room reverb: a plate-style tank reverberator (pre-delay, four
// input diffusers, two cross-fed tanks with modulated all-passes, damping
// and decay all-passes, seven output taps per side), scaled from its
// reference rate of 29761 Hz to the device rate.

#include "amp/Biquad.h"

#include <array>
#include <cstddef>
#include <vector>

namespace ks
{
/** See the file comment. prepare() allocates (message thread); process() and reset() are real-time safe. */
class Room
{
public:
    static constexpr double referenceRate = 29761.0;
    static constexpr int numLines = 13;

    /** Sizes and zeroes the delay lines and sets every length, tap and filter for the rate. */
    void prepare (double sampleRate);

    /** Zeroes the lines and every filter, tank and LFO state; sizes stay. */
    void reset() noexcept;

    /** True once prepare() has sized the lines. */
    bool isPrepared() const noexcept { return prepared; }

    /** The tanks' feedback gain, 0.3..0.52. */
    void setDecay (float d) noexcept { decay = d; }

    /** One sample of dry signal in, the wet left and right out (before the send). */
    void process (float in, float& left, float& right) noexcept;

    /** n samples of dry signal in, the wet left and right out (before the send). */
    void process (const float* in, float* left, float* right, int n) noexcept;

    /** A line's delay length and buffer size in samples (for tests). */
    int lengthOf (int line) const noexcept { return lines[(size_t)line].length; }
    int sizeOf (int line) const noexcept { return lines[(size_t)line].size; }
    /** The pre-delay's read distance in samples. */
    int preDelay() const noexcept { return lines[0].length; }
    /** Modulation depth in samples. */
    float excursion() const noexcept { return modulationExcursion; }

private:
    /** A delay line of `size` samples. Its buffer is the next power of two,
        so that positions wrap with a mask rather than a branch; a read never
        reaches further back than `size`, so the values are those of a buffer
        of exactly that size. */
    struct Line
    {
        std::vector<float> buffer;
        int mask = 0;
        int size = 1;
        int write = 0;
        int length = 1;

        float read (int distance) const noexcept { return buffer[(size_t)((write - distance) & mask)]; }
        void push (float v) noexcept
        {
            buffer[(size_t)write] = v;
            write = (write + 1) & mask;
        }
    };

    struct Tap
    {
        int line;
        int distance;
        float sign;
    };

    void step (float in, float& left, float& right) noexcept;
    float diffuse (Line& line, float x, float g) noexcept;
    float modulated (Line& line, float x, float lfo) noexcept;

    double rate = 48000.0;
    bool prepared = false;
    std::array<Line, numLines> lines;
    std::array<Tap, 7> leftTaps{}, rightTaps{};
    float modulationExcursion = 0.0f;
    double phase = 0.0, phaseIncrement = 0.0;
    // The LFO's sine and cosine as a phasor turned by the increment each
    // sample, set from the phase every lfoAnchorSamples so that rounding
    // cannot build up.
    double lfoSine = 0.0, lfoCosine = 1.0, turnSine = 0.0, turnCosine = 1.0;
    int untilAnchor = 0;
    Biquad inputHighPass, outputHighPassLeft, outputHighPassRight;
    float bandwidthCoefficient = 1.0f, bandwidthState = 0.0f;
    float dampingCoefficient = 1.0f, dampingState1 = 0.0f, dampingState2 = 0.0f;
    float tank1Output = 0.0f, tank2Output = 0.0f;
    float decay = 0.3f;
};
} // namespace ks
