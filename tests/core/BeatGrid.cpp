#include "audio/BeatGrid.h"

#include <gtest/gtest.h>
#include <limits>

#include <functional>
#include <variant>

namespace
{
using kv::BeatGrid;

BeatGrid gridOf (std::vector<double> beats, juce::int64 barOffset = 0, int beatsPerBar = 4)
{
    BeatGrid grid;
    grid.beats = std::move (beats);
    grid.barOffset = barOffset;
    grid.beatsPerBar = beatsPerBar;
    grid.update();
    return grid;
}

BeatGrid withShift (juce::int64 shift, int beatsPerBar)
{
    auto grid = gridOf ({0.0, 0.5, 1.0}, 0, beatsPerBar);
    grid.barShift = shift;
    return grid;
}

/** Beats 0.5 s apart from 0 s, barOffset 4: a song start at beat 7 is a pick-up. */
BeatGrid halfSecondBeats()
{
    std::vector<double> beats;
    for (int i = 0; i < 20; ++i)
        beats.push_back (i * 0.5);
    return gridOf (beats, 4);
}

/** Beats with a gentle accelerando, irregular enough to catch an off-by-one in the search. */
std::vector<double> irregularBeats()
{
    std::vector<double> beats;
    double t = 0.3;
    for (int i = 0; i < 30; ++i)
    {
        beats.push_back (t);
        t += 0.6 - 0.004 * i + ((i * 7) % 3) * 0.01;
    }
    return beats;
}

using Numbers = std::vector<double>;
using Value = std::variant<Numbers, juce::String>;

struct Row
{
    const char* what;
    std::function<Value()> actual;
    Value expected;
};

Numbers fields (const BeatGrid& g)
{
    Numbers out = g.beats;
    out.push_back ((double)g.barOffset);
    return out;
}

const std::vector<Row>& rows()
{
    static const std::vector<Row> table = {
        // Empty and one-beat grids
        {"empty: beatTime, position, bpmAt",
         []
         {
             BeatGrid g;
             return Value (Numbers{g.beatTime (5), g.beatTime (-3), g.position (3.0), g.bpmAt (1.0)});
         },
         Numbers{0, 0, 0, 0}},
        {"empty: first downbeat is the smallest k >= 0 on a bar start",
         []
         {
             BeatGrid a;
             a.barOffset = 2;
             BeatGrid b;
             b.barOffset = -3;
             BeatGrid c;
             c.barOffset = 8;
             return Value (Numbers{(double)a.firstDownbeatAtOrAfter (0.3),
                                   (double)b.firstDownbeatAtOrAfter (7.0),
                                   (double)c.firstDownbeatAtOrAfter (0.0)});
         },
         Numbers{2, 1, 0}},
        {"empty: start text", [] { return Value (BeatGrid().startBeatText (1.0)); },
         juce::String ("no tempo yet")},
        {"one beat: tempo range 0, periods keep 0.5",
         []
         {
             auto g = gridOf ({2.0});
             return Value (Numbers{g.minBpm, g.maxBpm, g.periodBefore, g.periodAfter});
         },
         Numbers{0, 0, 0.5, 0.5}},

        // update
        {"update clamps beats per bar",
         [] {
             return Value (
                 Numbers{(double)gridOf ({}, 0, 1).beatsPerBar, (double)gridOf ({}, 0, 20).beatsPerBar});
         },
         Numbers{2, 12}},
        {"update: periods from up to 8 intervals, start period wins before",
         []
         {
             auto g = gridOf ({0.0, 0.5, 1.0, 1.6, 2.2, 2.8, 3.4, 4.0, 4.6, 5.2, 5.8});
             auto s = g;
             s.startPeriod = 0.7;
             s.update();
             return Value (Numbers{g.periodBefore, g.periodAfter, s.periodBefore, s.periodAfter});
         },
         Numbers{4.6 / 8, (5.8 - 1.0) / 8, 0.7, (5.8 - 1.0) / 8}},
        {"update: tempo range over 8-beat windows, step 4",
         []
         {
             // windows start at 0 and 4 (i + 8 < 13): spans 4.0 and 3.6 seconds
             auto g = gridOf ({0, 0.5, 1, 1.5, 2, 2.4, 2.8, 3.2, 4.0, 4.4, 4.8, 5.2, 5.6});
             return Value (Numbers{g.minBpm, g.maxBpm});
         },
         Numbers{8 * 60 / 4.0, 8 * 60 / 3.6}},

        // uniform
        {"uniform(120, 1, 10, 4): 22 beats 0 .. 10.5, barOffset 2",
         []
         {
             auto g = BeatGrid::uniform (120, 1.0, 10.0, 4);
             return Value (Numbers{(double)g.beats.size(), g.beats.front(), g.beats.back(),
                                   g.beats[7] - g.beats[6], (double)g.barOffset, g.detected ? 1.0 : 0.0});
         },
         Numbers{22, 0.0, 10.5, 0.5, 2, 0}},
        {"uniform below 20 BPM plays at 20 BPM",
         [] { return Value (fields (BeatGrid::uniform (10, 0.0, 10.0, 4))); }, Numbers{0, 3, 6, 9, 12, 0}},
        {"uniform clamps beats per bar",
         [] { return Value (Numbers{(double)BeatGrid::uniform (100, 0, 5, 40).beatsPerBar}); }, Numbers{12}},

        // beatTime, position
        {"beatTime extrapolates before and after the list",
         []
         {
             auto g = gridOf ({1.0, 1.5, 2.0, 2.6});
             g.startPeriod = 0.5;
             g.update();
             const auto n = (juce::int64)g.beats.size();
             return Value (Numbers{g.beatTime (-2), g.beatTime (2), g.beatTime (n + 1)});
         },
         Numbers{0.0, 2.0, 2.6 + 2 * (1.6 / 3)}},
        {"position is the inverse of beatTime, outside the list too",
         []
         {
             auto g = gridOf (irregularBeats());
             Numbers out;
             for (double k : {-3.0, 0.0, 4.25, 17.5, 28.0, 29.0, 33.75})
             {
                 const auto i = (juce::int64)std::floor (k);
                 const double t = g.beatTime (i) + (k - i) * (g.beatTime (i + 1) - g.beatTime (i));
                 out.push_back (g.position (t) - k);
             }
             return Value (out);
         },
         Numbers (7, 0.0)},
        {"position of a time that is not a number is 0",
         []
         {
             auto g = gridOf (irregularBeats());
             return Value (Numbers{g.position (std::numeric_limits<double>::quiet_NaN())});
         },
         Numbers{0.0}},

        // doubled, halved, timeScaled
        {"doubled: midpoints, barOffset 1 -> 2",
         [] {
             return Value (fields (gridOf ({0, 1, 2}, 1).doubled()));
         },
         Numbers{0, 0.5, 1, 1.5, 2, 2}},
        {"halved with odd barOffset 3",
         [] {
             return Value (fields (gridOf ({0, 0.5, 1, 1.5, 2}, 3).halved()));
         },
         Numbers{0.5, 1.5, 1}},
        {"halved with even barOffset 2",
         [] {
             return Value (fields (gridOf ({0, 0.5, 1, 1.5, 2}, 2).halved()));
         },
         Numbers{0, 1, 2, 1}},
        {"halved with negative odd barOffset -3 keeps the same bar starts",
         [] {
             return Value (fields (gridOf ({0, 0.5, 1, 1.5, 2}, -3).halved()));
         },
         Numbers{0.5, 1.5, -2}},
        {"doubled and halved scale shift and start period",
         []
         {
             auto g = gridOf ({0, 0.5, 1, 1.5, 2});
             g.barShift = -3;
             g.startPeriod = 0.5;
             auto d = g.doubled();
             auto h = g.halved();
             return Value (Numbers{(double)d.barShift, d.startPeriod, (double)h.barShift, h.startPeriod});
         },
         Numbers{-6, 0.25, -1, 1.0}},
        {"timeScaled scales beats, start period and the derived values",
         []
         {
             auto g = gridOf ({1, 1.5, 2});
             g.startPeriod = 0.4;
             auto s = g.timeScaled (2.0);
             return Value (
                 Numbers{s.beats[0], s.beats[2], s.startPeriod, s.periodBefore, s.periodAfter, s.minBpm});
         },
         Numbers{2, 4, 0.8, 0.8, 1.0, 60}},

        // firstDownbeatAtOrAfter, bpmAt
        {"a time 1e-10 s before a bar start gives that bar start",
         []
         {
             auto g = halfSecondBeats(); // bar starts at 0, 2, 4, ... s (beats 0, 4, 8, ...)
             return Value (Numbers{(double)g.firstDownbeatAtOrAfter (4.0 - 1e-10),
                                   (double)g.firstDownbeatAtOrAfter (4.0 + 1e-6),
                                   (double)g.firstDownbeatAtOrAfter (-3.0),
                                   (double)g.firstDownbeatAtOrAfter (11.0)});
         },
         Numbers{8, 12, -4, 24}},
        {"beats 0.5 s apart: 120 BPM before, inside and after the list",
         []
         {
             auto g = halfSecondBeats();
             return Value (
                 Numbers{g.bpmAt (-5.0), g.bpmAt (0.0), g.bpmAt (4.3), g.bpmAt (9.5), g.bpmAt (30.0)});
         },
         Numbers{120, 120, 120, 120, 120}},

        {"bpmAt on changing beats: eight beats around the beat at the time, extrapolated at the ends",
         []
         {
             const auto b = irregularBeats();
             auto g = gridOf (b);
             const auto expected = [&] (juce::int64 i)
             { return 480.0 / (g.beatTime (i + 4) - g.beatTime (i - 4)); };
             return Value (Numbers{g.bpmAt (b[10] + 0.2) - 480.0 / (b[14] - b[6]),
                                   g.bpmAt (b[11] - 1e-10) - 480.0 / (b[15] - b[7]),
                                   g.bpmAt (b[0] - 0.1) - 480.0 / (b[3] - (b[0] - 5 * g.periodBefore)),
                                   g.bpmAt (b[29] + 0.1) - expected (29)});
         },
         Numbers{0, 0, 0, 0}},

        // texts
        {"shift 4/4 +1", [] { return Value (withShift (1, 4).shiftText()); },
         juce::String ("moved 1 beat later")},
        {"shift 4/4 +2", [] { return Value (withShift (2, 4).shiftText()); },
         juce::String ("moved 2 beats later")},
        {"shift 4/4 +3", [] { return Value (withShift (3, 4).shiftText()); },
         juce::String ("moved 1 beat earlier")},
        {"shift 4/4 -2", [] { return Value (withShift (-2, 4).shiftText()); },
         juce::String ("moved 2 beats later")},
        {"shift 4/4 +4", [] { return Value (withShift (4, 4).shiftText()); }, juce::String()},
        {"shift 6/8 +5", [] { return Value (withShift (5, 6).shiftText()); },
         juce::String ("moved 1 beat earlier")},
        {"shift 3/4 -5", [] { return Value (withShift (-5, 3).shiftText()); },
         juce::String ("moved 1 beat later")},
        {"start on beat 7 with barOffset 4", [] { return Value (halfSecondBeats().startBeatText (3.5)); },
         juce::String ("pick-up: starts on beat 4")},
        {"start on beat 8 with barOffset 4", [] { return Value (halfSecondBeats().startBeatText (4.1)); },
         juce::String ("the song starts on the 1")},
        {"start before the first beat", [] { return Value (halfSecondBeats().startBeatText (-1.0)); },
         juce::String ("pick-up: starts on beat 3")},

        // Damaged or absurd input: finite answers, and uniform always ends
        {"uniform with a tempo that is not finite plays at 20 BPM",
         []
         {
             const double nan = std::numeric_limits<double>::quiet_NaN();
             const double inf = std::numeric_limits<double>::infinity();
             return Value (Numbers{(double)BeatGrid::uniform (nan, 1.0, 10.0, 4).beats.size(),
                                   (double)BeatGrid::uniform (inf, 1.0, 10.0, 4).beats.size(),
                                   (double)BeatGrid::uniform (-inf, 1.0, 10.0, 4).beats.size()});
         },
         Numbers{5, 5, 5}},
        {"uniform with a damaged tempo above 1000 BPM plays at 20 BPM; 1000 BPM is honoured",
         []
         {
             const auto fastest = BeatGrid::uniform (1000, 0.0, 1.0, 4);
             return Value (Numbers{(double)BeatGrid::uniform (1.0e9, 1.0, 10.0, 4).beats.size(),
                                   (double)BeatGrid::uniform (1.0e300, 1.0, 10.0, 4).beats.size(),
                                   (double)fastest.beats.size(), fastest.beats[1]});
         },
         Numbers{5, 5, 18, 0.06}},
        {"uniform over a damaged length gives no beats and does not throw",
         []
         {
             return Value (Numbers{(double)BeatGrid::uniform (300, 0.0, 1.0e9, 4).beats.size(),
                                   (double)BeatGrid::uniform (120, 1.0e6, 1.0e12, 4).beats.size()});
         },
         Numbers{0, 0}},
        {"uniform with a downbeat without a usable phase starts at 0",
         []
         {
             Numbers out;
             for (double downbeat : {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(), 1.0e17, -1.0e17, 1.0e300})
             {
                 const auto g = BeatGrid::uniform (120, downbeat, 10.0, 4);
                 out.insert (out.end(),
                             {(double)g.beats.size(), g.beats.front(), g.beats.back(), (double)g.barOffset});
             }
             return Value (out);
         },
         Numbers{22, 0, 10.5, 0, 22, 0, 10.5, 0, 22, 0, 10.5, 0, 22, 0, 10.5, 0, 22, 0, 10.5, 0}},
        {"uniform with a length that is not finite lists one period",
         [] {
             return Value (fields (BeatGrid::uniform (120, 1.0, std::numeric_limits<double>::infinity(), 4)));
         },
         Numbers{0, 0.5, 2}},
        {"repeated beat times: no division by zero",
         []
         {
             auto g = gridOf ({1, 1, 1});
             auto h = gridOf ({0, 0.5, 0.5, 1.0});
             return Value (Numbers{g.periodBefore, g.periodAfter, g.minBpm, g.maxBpm, g.position (0.5),
                                   g.position (2.0), g.bpmAt (1.0), h.position (0.5), h.position (0.75)});
         },
         Numbers{0, 0, 0, 0, 0, 2, 0, 2, 2.5}},
        {"an infinite start period is derived instead",
         []
         {
             auto g = gridOf ({1.0, 1.5, 2.0});
             g.startPeriod = std::numeric_limits<double>::infinity();
             g.update();
             return Value (Numbers{g.periodBefore, g.beatTime (-2), g.position (0.0)});
         },
         Numbers{0.5, 0.0, -2.0}},
        {"beatsPerBar below 2 on a grid never updated counts every beat as a bar start",
         []
         {
             BeatGrid g;
             g.beats = {0.0, 0.5, 1.0};
             g.beatsPerBar = 0;
             g.barShift = 3;
             return Value (Numbers{(double)g.firstDownbeatAtOrAfter (0.3), g.isBarStart (-7) ? 1.0 : 0.0,
                                   (double)g.shiftText().length()});
         },
         Numbers{1, 1, 0}},
        {"beatsPerBar below 2 on a grid never updated: start text",
         []
         {
             BeatGrid g;
             g.beats = {0.0, 0.5, 1.0};
             g.beatsPerBar = -3;
             return Value (g.startBeatText (0.5));
         },
         juce::String ("the song starts on the 1")},
    };
    return table;
}
} // namespace

TEST (BeatGrid, EdgeCases)
{
    for (const auto& row : rows())
    {
        SCOPED_TRACE (row.what);
        const auto actual = row.actual();
        ASSERT_EQ (actual.index(), row.expected.index());
        if (const auto* text = std::get_if<juce::String> (&row.expected))
        {
            EXPECT_EQ (std::get<juce::String> (actual).toStdString(), text->toStdString());
            continue;
        }
        const auto& want = std::get<Numbers> (row.expected);
        const auto& got = std::get<Numbers> (actual);
        ASSERT_EQ (got.size(), want.size());
        for (size_t i = 0; i < want.size(); ++i)
            EXPECT_NEAR (got[i], want[i], 1e-9) << "value " << i;
    }
}

TEST (BeatGrid, HalvingAndDoublingKeepBarStarts)
{
    for (juce::int64 offset : {-5, -2, 0, 1, 6})
    {
        SCOPED_TRACE (offset);
        std::vector<double> beats;
        for (int i = 0; i < 17; ++i)
            beats.push_back (0.25 + i * 0.45);
        const auto grid = gridOf (beats, offset);
        const auto halved = grid.halved();
        const auto doubled = grid.doubled();
        const auto isListedBarStart = [] (const BeatGrid& g, double t)
        {
            const double p = g.position (t);
            const auto k = (juce::int64)std::llround (p);
            return std::abs (p - (double)k) < 1e-9 && g.isBarStart (k);
        };

        for (juce::int64 k = 0; k < (juce::int64)beats.size(); ++k)
        {
            if (!grid.isBarStart (k))
                continue;
            const double t = grid.beatTime (k);
            EXPECT_NEAR (halved.position (t), std::round (halved.position (t)), 1e-9)
                << "old bar start " << k << " lost";
            EXPECT_TRUE (isListedBarStart (doubled, t)) << "old bar start " << k;
        }
        // Halving keeps four beats per bar, so its bars are two old bars long and each starts on an old one.
        for (juce::int64 h = 0; h < (juce::int64)halved.beats.size(); ++h)
        {
            if (halved.isBarStart (h))
            {
                EXPECT_TRUE (isListedBarStart (grid, halved.beatTime (h))) << "halved bar start " << h;
            }
        }
    }
}
