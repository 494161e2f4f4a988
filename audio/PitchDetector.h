#pragma once

// The tuner's pitch reading. A sliding window of the newest tenth of a second
// of mono input is searched for its period with the YIN method (difference
// function, cumulative mean normalised difference, absolute threshold,
// parabolic refinement); the period becomes a note and a deviation in cents
// against the reference A4 and, for a tuning with strings, against the open
// string it belongs to. A reading stays on display for 700 ms after the last
// successful detection.
//
// Kept free of any window so that it can be tested and measured alone. Message
// thread (the tuner panel's timer); nothing here is shared with other threads.
//
// Speed: the tick runs 30 times a second on the message thread. The difference
// function is the same sum of squared differences, but reached through the
// window's energies and an FFT cross-correlation in double, and input above
// 48 kHz is low-passed and decimated as it arrives; the direct sum took
// several milliseconds per tick even at 44.1 kHz.

#include <juce_audio_basics/juce_audio_basics.h>

#include <optional>
#include <vector>

namespace kv
{
/** One period estimate of a window. */
struct PitchEstimate
{
    double frequency = 0.0;  ///< Hz
    double confidence = 0.0; ///< 1 - the normalised difference at the chosen lag, 0..1
};

/** YIN on the first n samples of x at sr Hz: the pitch when the window holds a
    clear period between about 27 and 1400 Hz (confidence above 0.8), else none.
    Needs n = trunc(0.1 * sr) samples for the whole lag range. Allocates its two
    work arrays. Any thread. */
std::optional<PitchEstimate> detectPitch (const float* x, int n, double sr);

/** The lag of the bottom of the cumulative mean normalised difference dn
    (indices 0 … maxLag + 1) near the whole lag the search chose (2 … maxLag):
    the vertex of a parabola fitted over a span that grows with the lag, or of
    the parabola through the three points around it when the wide fit finds no
    bottom within its span. */
double refineLag (const double* dn, int lag, int maxLag);

/** The tuner's state between ticks: the window and the reading on display. */
class TunerTracker
{
public:
    /** Reading on display for this long after the last detection, ms. */
    static constexpr double holdMs = 700.0;

    /** Reference pitch of A4 in Hz, 430 … 450. */
    double a4 = 440.0;
    /** Row of kv::tunings() in use; 0 is chromatic. */
    int tuningIndex = 0;
    /** String of the previous detection, -1 none: the anchor of the string stickiness. */
    int lastString = -1;
    /** The newest input samples, at most trunc(0.1 * rate). */
    std::vector<float> samples;
    /** A reading is on display. */
    bool hasPitch = false;
    /** MIDI note of the reading (A4 = 69). */
    int note = 0;
    /** Deviation of the reading from `note`, cents (positive = sharp). */
    double cents = 0.0;
    /** Detected frequency in Hz (not smoothed). */
    double frequency = 0.0;
    /** String of the tuning the reading belongs to, -1 in chromatic mode. */
    int stringIndex = -1;
    /** Millisecond counter time until which the reading stays. */
    double holdUntilMs = 0.0;

    /** Window length in samples for a detection rate in Hz. */
    static int windowLength (double sr) noexcept;

    /** Whole-number factor by which input at sr Hz is decimated to at most 48 kHz. */
    static int decimationFor (double sr) noexcept;

    /** Rate in Hz the window holds for input at sr Hz. */
    static double detectionRate (double sr) noexcept { return sr / decimationFor (sr); }

    /** Appends input samples at sr Hz (decimated when above 48 kHz) and keeps
        the newest window length of them. A new rate starts a new window. */
    void append (const float* input, int count, double sr);

    /** Takes every sample ready in the FIFO over buffer (at most two blocks) into
        the window and publishes the read position. The tuner FIFO's only reader. */
    void drain (juce::AbstractFifo& fifo, const std::vector<float>& buffer, double sr);

    /** Detects on the window and updates the reading; then ends an expired hold.
        nowMs is the millisecond counter at this tick. */
    void analyse (double sr, double nowMs);

    /** Forgets the reading and the string anchor (a new tuning was chosen). */
    void clearReading() noexcept;

    /** Turns a detected frequency into note, cents and string and stores the reading. */
    void store (double frequency, double nowMs);

private:
    void decimateInto (const float* input, int count);

    double inputRate = 0.0;     // rate the window was filled at
    int decimation = 1;         // input samples per window sample
    std::vector<float> lowPass; // anti-alias filter taps
    std::vector<float> pending; // input not yet consumed by the filter
};
} // namespace kv
