#pragma once

// The modulation pedal: flanger, chorus or phaser on one oscillator, the
// right channel a quarter cycle ahead of the left for width. A change of type
// cross-fades through the dry signal and starts the new type from empty
// lines; the delay-line types fade their wet signal in only once their line
// holds enough signal, so a cleared line never sounds as a gap.

#include "pedals/PedalDsp.h"

namespace qs::dsp
{
struct Mod
{
    double sampleRate = 44100.0;
    double phase = 0.0;     ///< cycles, 0 <= phase < 1
    double increment = 0.0; ///< cycles per sample
    float depth = 0.4f;
    float age = 0.0f; ///< samples since the lines were cleared, held at a million
    int mode = 1;
    int targetMode = 1;
    float modeFade = 1.0f;
    float modeStep = 0.0f;
    std::array<Ring, 2> rings;
    float allpass[2][6]{};
    float feedback[2]{};

    /** Lines for 30 ms at the rate, everything cleared. Message thread (allocates). */
    void prepare (double rate);

    /** Empty lines and all-passes, the oscillator at phase 0. Audio thread. */
    void clear() noexcept;

    /** Runs the pedal in place over n samples of c (1 or 2) channels, blended
        by the fade, which it advances once per sample. Audio thread. */
    void process (float* const* channels, int c, int n, Fade& fade) noexcept;

private:
    double phaserSweepLog = 0.0;
    float phaserSweepLogF = 0.0f, phaserCapHz = 0.0f, piOverRate = 0.0f;
    float processSample (float x, int channel, double offset, double lfo, float w) noexcept;
    float readCubic (const Ring& r, double position) const noexcept;
};
} // namespace qs::dsp
