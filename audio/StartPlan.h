#pragma once

// Where a start of the transport begins: the count-in before a bar line when
// the song has a beat grid, the rules for a start in the middle of the song,
// and the silent pre-roll when there is no grid. Also the bar, beat and
// fraction at a time, for displays. Pure functions, callable on any thread
// (the audio thread plans every start with them; the main screen's timer shows
// where a start would begin).

#include <juce_core/juce_core.h>

namespace kv
{

struct BeatGrid;

/** How a start in the middle of the song is counted in. An unscoped enum on
    purpose: the player keeps it in an int atomic (Player::midSong). */
enum MidSong : int
{
    /** Count in and start at the start of the bar that holds the position. */
    barStart = 0,
    /** Count in to the next bar start, skipping the rest of the bar. */
    nextDownbeat = 1,
    /** Start at once, without a count-in. */
    noCountIn = 2
};

/** A planned start. All times are seconds of the playing song. */
struct StartPlan
{
    /** First time at which song audio sounds. */
    double playFrom = 0.0;

    /** Where the transport begins: the first count-in beat, the pre-roll, or playFrom. */
    double countInFrom = 0.0;

    /** The bar line the count-in leads to (beat clicks may sound from here on). */
    double barTime = 0.0;

    /** Grid index of the downbeat the count-in leads to; 0 without a count-in. */
    juce::int64 downbeat = 0;

    /** A count-in on the grid was planned. */
    bool countIn = false;
};

/** A time expressed in the song's bars. */
struct BarBeat
{
    /** Bar number: the bar holding the first downbeat at or after the song start is 1,
        the one before it 0, then -1, ... */
    juce::int64 bar = 0;

    /** Beat within the bar, 1-based. */
    int beat = 1;

    /** Part of the beat already passed, 0..1. */
    double fraction = 0.0;
};

/** Plans a start at time t (seconds). grid may be null; a grid of fewer than two beats
    counts as none. snap treats t as a bar-aligned start (loop start). bars is used
    clamped to 1..4. preRoll (seconds, negative counts as 0) applies only without a grid.
    With countInOn false the transport starts at t at once. Pure; any thread;
    allocation-free. */
StartPlan planStart (const BeatGrid* grid, double t, double songStart, bool snap, bool countInOn, int bars,
                     MidSong midSong, double preRoll) noexcept;

/** The same, with the mid-song rule as stored in the player's int atomic
    (an unknown value counts as barStart). */
StartPlan planStart (const BeatGrid* grid, double t, double songStart, bool snap, bool countInOn, int bars,
                     int midSong, double preRoll) noexcept;

/** Bar, beat and fraction at time t (seconds), bars counted from the first downbeat
    at or after the song start (seconds). Pure; any thread; allocation-free. */
BarBeat barBeatAt (const BeatGrid& grid, double t, double songStart) noexcept;

} // namespace kv
