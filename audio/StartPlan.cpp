#include "audio/StartPlan.h"

#include "audio/BeatGrid.h"

#include <cmath>

namespace kv
{

namespace
{
// A start this close after the song start counts as a start at the song start.
constexpr double songStartTolerance = 0.05;
// A time this close before a bar line counts as that bar line.
constexpr double barLineTolerance = 0.08;
constexpr double indexTolerance = 1e-9;
// A time this close before a beat reads as that beat: more than the rounding of
// a time to whole samples or of a stored beat to its decimals, far less than a
// beat a player could hear.
constexpr double barBeatToleranceSeconds = 0.001;
constexpr int maxCountInBars = 4;

juce::int64 floorMod (juce::int64 value, juce::int64 divisor) noexcept
{
    auto r = value % divisor;
    return r < 0 ? r + divisor : r;
}

bool usable (const BeatGrid* grid) noexcept
{
    return grid != nullptr && grid->beats.size() >= 2;
}
} // namespace

StartPlan planStart (const BeatGrid* grid, double t, double songStart, bool snap, bool countInOn, int bars,
                     MidSong midSong, double preRoll) noexcept
{
    StartPlan plan;
    plan.playFrom = plan.countInFrom = plan.barTime = t;

    if (!countInOn)
        return plan;

    if (!usable (grid))
    {
        plan.countInFrom = t - std::max (preRoll, 0.0);
        return plan;
    }

    const juce::int64 beatsPerBar = std::max (grid->beatsPerBar, 1);

    if (t <= songStart + songStartTolerance || snap)
    {
        // The song audio starts where asked; a pick-up before the first downbeat
        // sounds under the count-in.
        plan.downbeat = grid->firstDownbeatAtOrAfter (t - barLineTolerance);
    }
    else if (midSong == MidSong::noCountIn)
    {
        return plan;
    }
    else if (midSong == MidSong::nextDownbeat)
    {
        plan.downbeat = grid->firstDownbeatAtOrAfter (t - barLineTolerance);
        plan.playFrom = grid->beatTime (plan.downbeat);
    }
    else
    {
        const auto k = (juce::int64)std::floor (grid->position (t + barLineTolerance) + indexTolerance);
        plan.downbeat = k - floorMod (k - grid->barOffset, beatsPerBar);
        plan.playFrom = grid->beatTime (plan.downbeat);
    }

    plan.barTime = grid->beatTime (plan.downbeat);
    plan.countInFrom = grid->beatTime (plan.downbeat - juce::jlimit (1, maxCountInBars, bars) * beatsPerBar);
    plan.countIn = true;
    return plan;
}

StartPlan planStart (const BeatGrid* grid, double t, double songStart, bool snap, bool countInOn, int bars,
                     int midSong, double preRoll) noexcept
{
    const auto rule = (midSong == MidSong::nextDownbeat || midSong == MidSong::noCountIn) ? (MidSong)midSong
                                                                                          : MidSong::barStart;
    return planStart (grid, t, songStart, snap, countInOn, bars, rule, preRoll);
}

BarBeat barBeatAt (const BeatGrid& grid, double t, double songStart) noexcept
{
    const juce::int64 beatsPerBar = std::max (grid.beatsPerBar, 1);
    const bool hasBeats = grid.beats.size() >= 2;
    const double x = hasBeats ? grid.position (t) : 0.0;
    const auto h = (juce::int64)std::floor (hasBeats ? grid.position (t + barBeatToleranceSeconds) : 0.0);
    const auto b = floorMod (h - grid.barOffset, beatsPerBar);
    const auto r = h - b - grid.firstDownbeatAtOrAfter (songStart - barLineTolerance);

    BarBeat result;
    result.bar = (r - floorMod (r, beatsPerBar)) / beatsPerBar + 1;
    result.beat = (int)b + 1;
    result.fraction = std::max (x - (double)h, 0.0);
    return result;
}

} // namespace kv
