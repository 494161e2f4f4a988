#include <gtest/gtest.h>

#include "audio/BeatGrid.h"
#include "audio/StartPlan.h"

#include <cmath>
#include <memory>

namespace
{
// 120 BPM, 4/4, bar lines every 2 s from 0.
kv::BeatGrid steadyGrid()
{
    return kv::BeatGrid::uniform (120.0, 0.0, 20.0, 4);
}

// 120 BPM, 4/4, first bar line at 1.0 s: beats at 0 and 0.5 s are a pick-up.
kv::BeatGrid pickUpGrid()
{
    return kv::BeatGrid::uniform (120.0, 1.0, 20.0, 4);
}

// 90 BPM, 3/4, bar lines every 2 s from 0.
kv::BeatGrid waltzGrid()
{
    return kv::BeatGrid::uniform (90.0, 0.0, 20.0, 3);
}

kv::BeatGrid oneBeatGrid()
{
    kv::BeatGrid grid;
    grid.beats = {1.0};
    grid.update();
    return grid;
}
} // namespace

TEST (StartPlan, PlanTable)
{
    const auto steady = steadyGrid();
    const auto pickUp = pickUpGrid();
    const auto waltz = waltzGrid();
    const auto oneBeat = oneBeatGrid();

    struct Case
    {
        const char* what;
        const kv::BeatGrid* grid;
        double t, songStart;
        bool snap, countInOn;
        int bars;
        kv::MidSong midSong;
        double preRoll;
        double playFrom, countInFrom, barTime;
        juce::int64 downbeat;
        bool countIn;
    };

    const Case cases[] = {
        {"count-in off", &steady, 5.3, 0.0, false, false, 2, kv::MidSong::barStart, 1.0, 5.3, 5.3, 5.3, 0,
         false},
        {"no grid, pre-roll", nullptr, 5.0, 0.0, false, true, 1, kv::MidSong::barStart, 2.0, 5.0, 3.0, 5.0, 0,
         false},
        {"no grid, negative pre-roll", nullptr, 5.0, 0.0, false, true, 1, kv::MidSong::barStart, -1.0, 5.0,
         5.0, 5.0, 0, false},
        {"one beat is no grid", &oneBeat, 5.0, 0.0, false, true, 1, kv::MidSong::barStart, 1.5, 5.0, 3.5, 5.0,
         0, false},
        {"count-in off ignores pre-roll", nullptr, 5.0, 0.0, false, false, 1, kv::MidSong::barStart, 2.0, 5.0,
         5.0, 5.0, 0, false},
        {"at the song start", &steady, 0.0, 0.0, false, true, 1, kv::MidSong::barStart, 0.0, 0.0, -2.0, 0.0,
         0, true},
        {"pick-up under the count-in", &pickUp, 0.2, 0.2, false, true, 1, kv::MidSong::barStart, 0.0, 0.2,
         -1.0, 1.0, 2, true},
        {"within 50 ms after the song start", &steady, 3.04, 3.0, false, true, 1, kv::MidSong::noCountIn, 0.0,
         3.04, 2.0, 4.0, 8, true},
        {"snap to the next bar line", &steady, 5.0, 0.0, true, true, 1, kv::MidSong::noCountIn, 0.0, 5.0, 4.0,
         6.0, 12, true},
        {"bar start, 50 ms before a bar line", &steady, 7.95, 0.0, false, true, 1, kv::MidSong::barStart, 0.0,
         8.0, 6.0, 8.0, 16, true},
        {"bar start, mid-bar", &steady, 5.0, 0.0, false, true, 1, kv::MidSong::barStart, 0.0, 4.0, 2.0, 4.0,
         8, true},
        {"next downbeat, mid-bar", &steady, 5.0, 0.0, false, true, 1, kv::MidSong::nextDownbeat, 0.0, 6.0,
         4.0, 6.0, 12, true},
        {"next downbeat, 50 ms before a bar line", &steady, 7.95, 0.0, false, true, 1,
         kv::MidSong::nextDownbeat, 0.0, 8.0, 6.0, 8.0, 16, true},
        {"no count-in, mid-bar", &steady, 5.0, 0.0, false, true, 1, kv::MidSong::noCountIn, 3.0, 5.0, 5.0,
         5.0, 0, false},
        {"0 bars count as 1", &steady, 5.0, 0.0, false, true, 0, kv::MidSong::barStart, 0.0, 4.0, 2.0, 4.0, 8,
         true},
        {"3 bars", &steady, 9.0, 0.0, false, true, 3, kv::MidSong::barStart, 0.0, 8.0, 2.0, 8.0, 16, true},
        {"9 bars count as 4", &steady, 5.0, 0.0, false, true, 9, kv::MidSong::barStart, 0.0, 4.0, -4.0, 4.0,
         8, true},
        {"3/4 bar start", &waltz, 3.0, 0.0, false, true, 1, kv::MidSong::barStart, 0.0, 2.0, 0.0, 2.0, 3,
         true},
        {"3/4 two bars from the song start", &waltz, 0.0, 0.0, false, true, 2, kv::MidSong::barStart, 0.0,
         0.0, -4.0, 0.0, 0, true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto plan =
            kv::planStart (c.grid, c.t, c.songStart, c.snap, c.countInOn, c.bars, c.midSong, c.preRoll);
        EXPECT_NEAR (plan.playFrom, c.playFrom, 1e-9);
        EXPECT_NEAR (plan.countInFrom, c.countInFrom, 1e-9);
        EXPECT_NEAR (plan.barTime, c.barTime, 1e-9);
        EXPECT_EQ (plan.downbeat, c.downbeat);
        EXPECT_EQ (plan.countIn, c.countIn);
    }
}

TEST (StartPlan, MidSongAsStoredInt)
{
    const auto grid = steadyGrid();
    for (int stored : {0, 1, 2, 7, -1})
    {
        SCOPED_TRACE (stored);
        const auto expectedRule = (stored == 1 || stored == 2) ? (kv::MidSong)stored : kv::MidSong::barStart;
        const auto fromInt = kv::planStart (&grid, 5.0, 0.0, false, true, 1, stored, 0.0);
        const auto fromEnum = kv::planStart (&grid, 5.0, 0.0, false, true, 1, expectedRule, 0.0);
        EXPECT_EQ (fromInt.playFrom, fromEnum.playFrom);
        EXPECT_EQ (fromInt.countInFrom, fromEnum.countInFrom);
        EXPECT_EQ (fromInt.countIn, fromEnum.countIn);
    }
}

TEST (StartPlan, BarBeatTable)
{
    const auto steady = steadyGrid();
    const auto pickUp = pickUpGrid();
    const kv::BeatGrid empty;

    struct Case
    {
        const char* what;
        const kv::BeatGrid* grid;
        double t, songStart;
        juce::int64 bar;
        int beat;
        double fraction;
    };

    const Case cases[] = {
        {"the first downbeat", &steady, 0.0, 0.0, 1, 1, 0.0},
        {"half way through beat 2", &steady, 0.75, 0.0, 1, 2, 0.5},
        {"bar 2", &steady, 2.0, 0.0, 2, 1, 0.0},
        {"a hair before bar 2", &steady, 2.0 - 1e-8, 0.0, 2, 1, 0.0},
        {"last beat before the song", &steady, -0.5, 0.0, 0, 4, 0.0},
        {"bar 0", &steady, -2.0, 0.0, 0, 1, 0.0},
        {"bar -1", &steady, -2.25, 0.0, -1, 4, 0.5},
        {"pick-up at the song start", &pickUp, 0.2, 0.2, 0, 3, 0.4},
        {"first downbeat after a pick-up", &pickUp, 1.0, 0.2, 1, 1, 0.0},
        {"song start moved past a bar line", &steady, 3.0, 1.0, 1, 3, 0.0},
        {"no beats", &empty, 12.3, 0.0, 1, 1, 0.0},
        // A time rounded down to whole samples, or a beat stored with fewer
        // decimals than the time, lies a little before the beat: still that beat.
        {"bar 3 a sample early at 44.1 kHz", &steady, std::floor (4.0 * 44100.0 - 0.5) / 44100.0, 0.0, 3, 1,
         0.0},
        {"beat 4 of bar 2, 50 microseconds early", &steady, 3.5 - 0.00005, 0.0, 2, 4, 0.0},
        {"a whole 5 ms before bar 2 is still bar 1", &steady, 1.995, 0.0, 1, 4, 0.99},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto where = kv::barBeatAt (*c.grid, c.t, c.songStart);
        EXPECT_EQ (where.bar, c.bar);
        EXPECT_EQ (where.beat, c.beat);
        EXPECT_NEAR (where.fraction, c.fraction, 1e-6);
    }
}
