#include "sets/SetDisplay.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double progressTolerance = 0.002;
constexpr double elapsedTolerance = 0.25;
constexpr double standingTolerance = 0.05;
constexpr double fallbackBeatSeconds = 0.5;

bool validIndex (const SetList* list, int i)
{
    return list != nullptr && i >= 0 && i < (int)list->songs.size();
}
} // namespace

double setElapsed (const SetDisplayInput& in)
{
    if (!validIndex (in.list, in.current))
        return 0.0;

    const auto& song = in.list->songs[(size_t)in.current];
    const double base = in.list->startOf (in.current);

    if (in.current == in.pending)
        return std::max (base - std::max ((in.pendingAtMs - in.nowMs) / 1000.0, 0.0), 0.0);

    if (!in.loaded)
        return base;

    const double speed = in.appliedSpeed > 0.0 ? in.appliedSpeed : 1.0;
    const double start = std::max (song.settings.songStart, 0.0) / speed;
    const bool atStart = in.position <= start + standingTolerance;

    // The count-in before the song's start (the player's start: the first sound when the
    // song has none of its own) is the first part of its playing time. A count-in into the
    // middle of the song stands at the place it leads to, so the set time stays with the
    // song there instead of falling back to the song's beginning.
    const bool intoTheStart = in.position <= std::max (start, in.playerSongStart) + standingTolerance;
    if (in.countingIn && (intoTheStart || in.countInOverSong))
    {
        const double tempo = song.bpm() * song.settings.speed;
        const double beatLength = tempo > 0.0 ? 60.0 / tempo : fallbackBeatSeconds;
        return base + (std::max (in.countInBeat, 1) - 1) * beatLength;
    }

    // A song standing at its start has not begun, so its count-in is not counted yet.
    if (!in.playerPlaying && atStart)
        return base;
    return base + song.countInSeconds() + std::max (in.position - start, 0.0);
}

int thenBarNumber (const BeatGrid& grid, juce::int64 plannedDownbeat, double playerSongStart)
{
    const auto beats = plannedDownbeat - grid.firstDownbeatAtOrAfter (playerSongStart - 0.08);
    const auto perBar = (juce::int64)std::max (grid.beatsPerBar, 1);
    // Floored also below zero: one beat before the first downbeat is bar 0.
    auto bar = beats / perBar;
    if (beats % perBar != 0 && beats < 0)
        --bar;
    return (int)(bar + 1);
}

SetDisplay makeSetDisplay (const SetDisplayInput& in)
{
    SetDisplay d;
    d.list = in.list;
    d.current = in.current;
    d.analysing = in.analysing;
    d.missingSounds = in.missingSounds;

    const bool current = validIndex (in.list, in.current);
    const bool loaded = current && in.loaded;
    d.pending = validIndex (in.list, in.pending);

    if (loaded)
    {
        const auto& song = in.list->songs[(size_t)in.current];
        const double start = std::max (song.settings.songStart, 0.0);
        d.progress = juce::jlimit (
            0.0, 1.0, (in.position * in.appliedSpeed - start) / std::max (song.length - start, 0.001));
        d.countingIn = in.countingIn;
        d.pickUp = in.countingIn && in.countInOverSong;
        d.beat = in.countInBeat;
        if (in.playerGrid != nullptr)
        {
            d.beatsPerBar = in.playerGrid->beatsPerBar;
            if (in.countingIn && in.playerGrid->beats.size() >= 2)
                d.thenBar = "THEN BAR " + juce::String (thenBarNumber (*in.playerGrid, in.plannedDownbeat,
                                                                       in.playerSongStart));
        }
    }

    d.playing = in.pending >= 0 || (loaded && in.playerPlaying);
    d.elapsed = setElapsed (in);

    if (d.pending)
        d.getReady = "GET READY" + setSeparator +
                     juce::File (in.list->songs[(size_t)in.pending].settings.file)
                         .getFileNameWithoutExtension()
                         .toUpperCase();
    return d;
}

bool setDisplayMoved (const SetDisplay& last, const SetDisplay& next)
{
    return last.current != next.current || last.playing != next.playing ||
           std::abs (last.progress - next.progress) > progressTolerance ||
           std::abs (last.elapsed - next.elapsed) > elapsedTolerance || last.analysing != next.analysing ||
           last.countingIn != next.countingIn || last.beat != next.beat || last.pending != next.pending ||
           last.pickUp != next.pickUp || last.thenBar != next.thenBar;
}

juce::String backToSetText (int current, int count, const juce::String& setName)
{
    return juce::String::fromUTF8 ("\xe2\x97\x80  SET") + setSeparator + juce::String (current + 1) + "/" +
           juce::String (count) + "  " + setName;
}
} // namespace kv
