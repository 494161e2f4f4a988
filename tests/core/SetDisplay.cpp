// The set views' snapshot as a pure function of the set state, the player and
// the clock: progress, elapsed set time through pauses and count-ins, the
// count-in's bar, "GET READY", and when a new snapshot is worth pushing.
#include "sets/SetDisplay.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
// Three songs of 100 s with a set pause of 2; the second starts at 10 s.
SetList threeSongs()
{
    SetList set;
    set.name = "Friday";
    for (int i = 0; i < 3; ++i)
    {
        SetSong s;
        s.settings.file = "/music/song " + juce::String (i + 1) + ".wav";
        s.settings.countInOn = false;
        s.settings.songStart = i == 1 ? 10.0 : 0.0;
        s.length = 100.0;
        set.songs.push_back (s);
    }
    return set;
}

SetDisplayInput inputFor (const SetList& set, int current)
{
    SetDisplayInput in;
    in.list = &set;
    in.current = current;
    in.nowMs = 50000.0;
    return in;
}
} // namespace

TEST (SetDisplay, WithoutACurrentSongNothingMoves)
{
    const auto set = threeSongs();
    auto in = inputFor (set, -1);
    in.loaded = true; // whatever the player holds, no current song means no progress
    in.position = 40.0;
    in.playerPlaying = true;
    const auto d = makeSetDisplay (in);
    EXPECT_EQ (d.list, &set);
    EXPECT_EQ (d.progress, 0.0);
    EXPECT_FALSE (d.playing);
    EXPECT_EQ (d.elapsed, 0.0);
    EXPECT_FALSE (d.pending);
    EXPECT_TRUE (d.getReady.isEmpty());
    EXPECT_EQ (d.beatsPerBar, 4);

    SetDisplay initial;
    EXPECT_EQ (initial.list, nullptr);
    EXPECT_EQ (initial.current, -1);
    EXPECT_EQ (initial.beatsPerBar, 4);
}

TEST (SetDisplay, APendingSongCountsDownItsPause)
{
    const auto set = threeSongs();
    auto in = inputFor (set, 2);
    in.pending = 2;
    in.pendingAtMs = in.nowMs + 4200.0;
    auto d = makeSetDisplay (in);
    EXPECT_NEAR (d.elapsed, set.startOf (2) - 4.2, 1e-9);
    EXPECT_TRUE (d.playing);
    EXPECT_TRUE (d.pending);
    EXPECT_EQ (d.getReady, juce::String::fromUTF8 ("GET READY \xc2\xb7 SONG 3"));

    // The clock moves on: less pause left, never below the song's start.
    in.nowMs += 3000.0;
    EXPECT_NEAR (makeSetDisplay (in).elapsed, set.startOf (2) - 1.2, 1e-9);
    in.nowMs += 60000.0;
    EXPECT_NEAR (makeSetDisplay (in).elapsed, set.startOf (2), 1e-9);

    // Never below 0 at the first song.
    auto first = inputFor (set, 0);
    first.pending = 0;
    first.pendingAtMs = first.nowMs + 9000.0;
    EXPECT_EQ (makeSetDisplay (first).elapsed, 0.0);
}

TEST (SetDisplay, ElapsedTimeThroughStartCountInAndPlaying)
{
    auto set = threeSongs();
    auto& song = set.songs[1];
    song.settings.countInOn = true;
    song.settings.countInBars = 1;
    song.settings.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 120.0, 4));
    const double start = set.startOf (1);

    struct Case
    {
        const char* name;
        bool playing, countingIn;
        int beat;
        double position, appliedSpeed, elapsed;
    };
    const Case cases[] = {
        {"stopped at its start", false, false, 0, 10.0, 1.0, start},
        {"paused just past its start", false, false, 0, 10.04, 1.0, start},
        {"count-in beat 1", true, true, 1, 10.0, 1.0, start},
        {"count-in beat 3 at 120 BPM", true, true, 3, 10.0, 1.0, start + 1.0},
        {"playing 5 s after the start", true, false, 0, 15.0, 1.0, start + 2.0 + 5.0},
        {"paused 5 s after the start", false, false, 0, 15.0, 1.0, start + 2.0 + 5.0},
        // At speed 0.8 the song start of 10 s lies at 12.5 s of player time.
        {"stretched, 5 s played", true, false, 0, 17.5, 0.8, start + 2.0 + 5.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto in = inputFor (set, 1);
        in.loaded = true;
        in.playerPlaying = c.playing;
        in.countingIn = c.countingIn;
        in.countInBeat = c.beat;
        in.position = c.position;
        in.appliedSpeed = c.appliedSpeed;
        EXPECT_NEAR (makeSetDisplay (in).elapsed, c.elapsed, 1e-9);
    }

    // Not loaded: the song's start, whatever the player does.
    auto in = inputFor (set, 1);
    in.position = 50.0;
    in.playerPlaying = true;
    EXPECT_NEAR (makeSetDisplay (in).elapsed, start, 1e-9);
    EXPECT_FALSE (makeSetDisplay (in).playing);
}

TEST (SetDisplay, ACountInStandsAtThePlaceItLeadsTo)
{
    auto set = threeSongs();
    auto& song = set.songs[1];
    song.settings.countInOn = true;
    song.settings.countInBars = 1;
    song.settings.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 120.0, 4));

    // A bar of count-in at 120 BPM is 2 s; `elapsed` is counted from the song's start in the set.
    struct Case
    {
        const char* name;
        double songStart, playerSongStart, position;
        bool overSong;
        int beat;
        double elapsed;
    };
    const Case cases[] = {
        {"into the song start, beat 3", 10.0, 10.0, 10.0, false, 3, 1.0},
        {"a pick-up at the song start, beat 2", 10.0, 10.0, 10.6, true, 2, 0.5},
        {"into the middle, beat 1", 10.0, 10.0, 28.0, false, 1, 2.0 + 18.0},
        {"into the middle, beat 4", 10.0, 10.0, 28.0, false, 4, 2.0 + 18.0},
        // Without a start of its own the song starts at its first sound.
        {"into the first sound, beat 2", -1.0, 0.8, 0.8, false, 2, 0.5},
        {"no start of its own, into the middle", -1.0, 0.8, 16.0, false, 2, 2.0 + 16.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        song.settings.songStart = c.songStart;
        auto in = inputFor (set, 1);
        in.loaded = true;
        in.playerPlaying = true;
        in.countingIn = true;
        in.countInOverSong = c.overSong;
        in.countInBeat = c.beat;
        in.position = c.position;
        in.playerSongStart = c.playerSongStart;
        EXPECT_NEAR (makeSetDisplay (in).elapsed, set.startOf (1) + c.elapsed, 1e-9);
    }
}

TEST (SetDisplay, ProgressWithinTheSong)
{
    auto set = threeSongs();
    struct Case
    {
        const char* name;
        double length, position, speed, progress;
    };
    const Case cases[] = {
        {"halfway", 100.0, 55.0, 1.0, 0.5}, // song start 10: 45 of 90
        {"before the start", 100.0, 2.0, 1.0, 0.0}, {"past the end", 100.0, 150.0, 1.0, 1.0},
        {"stretched", 100.0, 68.75, 0.8, 0.5}, // 55 s of song at 0.8
        {"length unknown", 0.0, 12.0, 1.0, 1.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        set.songs[1].length = c.length;
        auto in = inputFor (set, 1);
        in.loaded = true;
        in.position = c.position;
        in.appliedSpeed = c.speed;
        EXPECT_NEAR (makeSetDisplay (in).progress, c.progress, 1e-9);
    }
}

TEST (SetDisplay, CountInShowsItsBeatAndTheBarItLeadsTo)
{
    const auto set = threeSongs();
    const auto grid = BeatGrid::uniform (120.0, 0.0, 100.0, 4);

    auto in = inputFor (set, 0);
    in.loaded = true;
    in.playerPlaying = true;
    in.countingIn = true;
    in.countInOverSong = true;
    in.countInBeat = 2;
    in.playerGrid = &grid;
    in.playerSongStart = 0.0;
    in.plannedDownbeat = grid.firstDownbeatAtOrAfter (-0.08) + 8; // two bars on
    const auto d = makeSetDisplay (in);
    EXPECT_TRUE (d.countingIn);
    EXPECT_TRUE (d.pickUp);
    EXPECT_EQ (d.beat, 2);
    EXPECT_EQ (d.beatsPerBar, 4);
    EXPECT_EQ (d.thenBar, "THEN BAR 3");

    // Floored below zero too: one beat before the first downbeat is bar 0.
    const auto first = grid.firstDownbeatAtOrAfter (-0.08);
    struct Case
    {
        juce::int64 offset;
        int bar;
    };
    for (const auto& c : {Case{0, 1}, Case{3, 1}, Case{4, 2}, Case{-1, 0}, Case{-4, 0}, Case{-5, -1}})
    {
        SCOPED_TRACE (c.offset);
        EXPECT_EQ (thenBarNumber (grid, first + c.offset, 0.0), c.bar);
    }

    // A grid of fewer than two beats gives no bar.
    BeatGrid one;
    one.beats = {0.5};
    in.playerGrid = &one;
    EXPECT_TRUE (makeSetDisplay (in).thenBar.isEmpty());
}

TEST (SetDisplay, OnlyVisibleChangesArePushed)
{
    const auto set = threeSongs();
    SetDisplay last;
    last.list = &set;
    last.current = 1;
    last.progress = 0.5;
    last.elapsed = 100.0;

    struct Case
    {
        const char* name;
        std::function<void (SetDisplay&)> change;
        bool moved;
    };
    const Case cases[] = {
        {"nothing", [] (SetDisplay&) {}, false},
        {"progress by 0.001", [] (SetDisplay& d) { d.progress += 0.001; }, false},
        {"progress by 0.003", [] (SetDisplay& d) { d.progress += 0.003; }, true},
        {"elapsed by 0.2 s", [] (SetDisplay& d) { d.elapsed += 0.2; }, false},
        {"elapsed by 0.3 s", [] (SetDisplay& d) { d.elapsed += 0.3; }, true},
        {"current", [] (SetDisplay& d) { d.current = 2; }, true},
        {"playing", [] (SetDisplay& d) { d.playing = true; }, true},
        {"analysing", [] (SetDisplay& d) { d.analysing.add ("/a.wav"); }, true},
        {"beat", [] (SetDisplay& d) { d.beat = 2; }, true},
        {"then bar", [] (SetDisplay& d) { d.thenBar = "THEN BAR 2"; }, true},
        {"missing sounds are not compared", [] (SetDisplay& d) { d.missingSounds.add ("X"); }, false},
        {"get ready is not compared", [] (SetDisplay& d) { d.getReady = "GET READY"; }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto next = last;
        c.change (next);
        EXPECT_EQ (setDisplayMoved (last, next), c.moved);
    }
}

TEST (SetDisplay, BackToSetText)
{
    EXPECT_EQ (backToSetText (1, 5, "Friday"),
               juce::String::fromUTF8 ("\xe2\x97\x80  SET \xc2\xb7 2/5  Friday"));
}
} // namespace kv
