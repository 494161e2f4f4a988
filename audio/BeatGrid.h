#pragma once
#include <juce_core/juce_core.h>
#include <vector>

// Where the beats and bars of a song lie. Beat indices run over the whole time
// line: 0 .. n - 1 are the listed beats, negative indices continue the pattern
// before the first beat at periodBefore spacing and indices from n on continue
// it after the last beat at periodAfter spacing. All times are seconds of the
// song at speed 1 (a playing copy is made with timeScaled).
//
// A small value type: copied freely, shared between threads only as
// std::shared_ptr<const BeatGrid> and never changed once shared. The queries
// allocate nothing and may run on the audio thread.
namespace kv
{
struct BeatGrid
{
    /** Beat times in seconds, ascending. Fewer than two beats count as no grid. */
    std::vector<double> beats;

    /** Index of a beat that is beat 1 of a bar; may lie outside the list. */
    juce::int64 barOffset = 0;

    /** Beats by which the user moved the 1; only describes the move (shiftText). */
    juce::int64 barShift = 0;

    /** Beats per bar, 2..12 after update(). */
    int beatsPerBar = 4;

    /** True for a grid found by the beat analysis, false for a steady or hand-made one. */
    bool detected = false;

    /** Beat period in seconds to use before the first beat; 0 derives it from the first beats. */
    double startPeriod = 0.0;

    /** Derived by update(): beat period in seconds before the first beat. */
    double periodBefore = 0.5;

    /** Derived by update(): beat period in seconds after the last beat. */
    double periodAfter = 0.5;

    /** Derived by update(): lowest tempo in BPM over windows of up to 8 beats (0 without a grid). */
    double minBpm = 0.0;

    /** Derived by update(): highest tempo in BPM over windows of up to 8 beats (0 without a grid). */
    double maxBpm = 0.0;

    /** Clamps beatsPerBar to 2..12 and derives the periods and the tempo range.
        Every builder calls it last; call it after changing fields by hand. Any thread (on an unshared grid).
     */
    void update();

    /** Time in seconds of any beat index, extrapolated outside the list; 0 without beats.
        Constant time; audio thread safe. */
    double beatTime (juce::int64 index) const noexcept;

    /** Fractional beat index at a time in seconds (inverse of beatTime); 0 with fewer than
        two beats. Binary search; audio thread safe. */
    double position (double seconds) const noexcept;

    /** Index of the first bar start at or after a time in seconds (a time a hair before a
        bar start counts as that bar start). Audio thread safe. */
    juce::int64 firstDownbeatAtOrAfter (double seconds) const noexcept;

    /** Local tempo in BPM around a time: eight beats around the beat at that time;
        0 with fewer than two beats. Audio thread safe. */
    double bpmAt (double seconds) const noexcept;

    /** A constant-tempo grid (tempo at least 20 BPM) whose beat at the downbeat time (seconds)
        starts a bar, from the earliest beat not before 0 to one beat past the length (seconds).
        A tempo above 1000 BPM is damage and plays at 20 BPM, like one that is not finite; a
        length that would need millions of beats gives no beats. */
    static BeatGrid uniform (double bpm, double downbeat, double length, int beatsInBar);

    /** The grid at twice the tempo: midpoints inserted, bar offset and shift doubled. */
    BeatGrid doubled() const;

    /** The grid at half the tempo: every second beat kept so that every bar start stays. */
    BeatGrid halved() const;

    /** Describes barShift wrapped into half a bar either way, e.g. "moved 1 beat later";
        empty when there is no shift. */
    juce::String shiftText() const;

    /** Describes on which beat of its bar a song start (seconds) falls:
        "the song starts on the 1", "pick-up: starts on beat N" or "no tempo yet". */
    juce::String startBeatText (double songStart) const;

    /** A copy with every time (beats and a set startPeriod) multiplied by the factor. */
    BeatGrid timeScaled (double factor) const;

    /** Whether beat index k starts a bar (taken modulo beatsPerBar, also for negative k). */
    bool isBarStart (juce::int64 index) const noexcept;
};
} // namespace kv
