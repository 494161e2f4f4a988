// The set bar: its segments and time texts as tables, its press, drag and
// release handling through the real handlers, and what it paints.
#include "UiTestSupport.h"
#include "sets/gui/SetBar.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
using uitest::leftButton;
using uitest::mouse;

SetSong songOf (double length)
{
    SetSong s;
    s.settings.file = "/nowhere/song.wav";
    s.settings.songStart = 0.0;
    s.settings.countInOn = false;
    s.length = length;
    return s;
}

SetList setOf (std::initializer_list<double> lengths, int pause = 0)
{
    SetList set;
    set.name = "Bar";
    set.pause = pause;
    for (const double l : lengths)
        set.songs.push_back (songOf (l));
    return set;
}

class SetBarTest : public uitest::LookFixture
{
protected:
    void show (const SetList& set, int current, double progress = 0.0, double elapsed = 0.0)
    {
        bar.display.list = &set;
        bar.display.current = current;
        bar.display.progress = progress;
        bar.display.elapsed = elapsed;
        bar.setSize (252, 28);
        bar.onSeek = [this] (int i, double f) { seeks.push_back ({i, f}); };
        bar.onPlay = [this] (int i) { plays.push_back (i); };
        bar.onTimeMode = [this] (int m) { modes.push_back (m); };
    }
    void press (float x) { bar.mouseDown (mouse (bar, {x, 14.0f}, leftButton)); }
    void drag (float from, float to) { bar.mouseDrag (mouse (bar, {to, 14.0f}, leftButton, {from, 14.0f})); }
    void release (float from, float to) { bar.mouseUp (mouse (bar, {to, 14.0f}, {}, {from, 14.0f})); }
    void click (float x)
    {
        press (x);
        release (x, x);
    }

    SetBar bar;
    std::vector<std::pair<int, double>> seeks;
    std::vector<int> plays, modes;
};
} // namespace

TEST (SetBarRules, TimeTextRoundsAndNeverWrapsIntoHours)
{
    const std::pair<double, const char*> cases[] = {{5.0, "0:05"},    {225.0, "3:45"}, {4503.0, "75:03"},
                                                    {-3.0, "0:00"},   {59.5, "1:00"},  {0.49, "0:00"},
                                                    {3600.0, "60:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ (fmtTime (seconds), text) << seconds;
}

TEST (SetBarRules, SegmentsShareTheTrackByPlayingTime)
{
    struct Case
    {
        const char* what;
        SetList set;
        std::vector<setbar::Segment> expected;
    };
    const float third = (150.0f - 4.0f) / 3.0f;
    const Case cases[] = {
        {"one song fills the track", setOf ({100.0}), {{0.0f, 150.0f}}},
        {"equal songs with gaps of 2",
         setOf ({60.0, 60.0, 60.0}),
         {{0.0f, third}, {third + 2.0f, third}, {2.0f * third + 4.0f, third}}},
        {"a very short song keeps 2 units",
         setOf ({1000.0, 1.0}),
         {{0.0f, 1.0f / 1001.0f * 148.0f * 1000.0f}, {148.0f * 1000.0f / 1001.0f + 2.0f, 2.0f}}},
        {"a song not measured counts as 1 s", setOf ({0.0, 1.0}), {{0.0f, 74.0f}, {76.0f, 74.0f}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto got = setbar::segmentsOf (c.set);
        ASSERT_EQ (got.size(), c.expected.size());
        for (size_t i = 0; i < got.size(); ++i)
        {
            EXPECT_NEAR (got[i].x, c.expected[i].x, 1e-3) << i;
            EXPECT_NEAR (got[i].width, c.expected[i].width, 1e-3) << i;
        }
    }

    SCOPED_TRACE ("39 equal songs run on under the time display");
    SetList many;
    for (int i = 0; i < 39; ++i)
        many.songs.push_back (songOf (100.0));
    const auto segs = setbar::segmentsOf (many);
    EXPECT_FLOAT_EQ (segs.back().width, 2.0f);
    EXPECT_GT (segs.back().x + segs.back().width, 150.0f);
    EXPECT_EQ (setbar::segmentAt (segs, 154, nullptr), 38);
    EXPECT_EQ (setbar::segmentAt (segs, 155, nullptr), -1);
}

TEST (SetBarRules, PointsFindTheirSegment)
{
    // Two songs of 100 s: segments [0, 74) and [76, 150).
    const auto segs = setbar::segmentsOf (setOf ({100.0, 100.0}));
    struct Case
    {
        int x;
        int index;
        double fraction;
    };
    const Case cases[] = {
        {-10, 0, 0.0},  {0, 0, 0.0},    {37, 0, 0.5},  {74, 0, 1.0}, // the gap's first unit
        {75, 1, 0.0},   {113, 1, 0.5},  {154, 1, 1.0},               // past the track, before the display
        {155, -1, 0.0}, {200, -1, 0.0},
    };
    for (const auto& c : cases)
    {
        double f = -1.0;
        EXPECT_EQ (setbar::segmentAt (segs, c.x, &f), c.index) << c.x;
        if (c.index >= 0)
        {
            EXPECT_NEAR (f, c.fraction, 1e-9) << c.x;
        }
    }
    EXPECT_EQ (setbar::segmentAt ({}, 10, nullptr), -1);

    // A drag from the current song (1 of 3) seeks within it, to its start left of it, to
    // its end right of it and over the time display.
    const auto three = setbar::segmentsOf (setOf ({100.0, 100.0, 100.0}));
    const std::pair<int, double> drags[] = {
        {-20, 0.0}, {10, 0.0}, {three[1].x + three[1].width / 4.0f, 0.25}, {140, 1.0}, {200, 1.0}};
    for (const auto& [x, f] : drags)
        EXPECT_NEAR (setbar::dragFraction (three, 1, x), f, 0.03) << x;
}

TEST (SetBarRules, TimeDisplayModes)
{
    const auto now = juce::Time (2026, 11, 16, 21, 50, 10);
    struct Case
    {
        int mode;
        double elapsed, total;
        const char *label, *value;
    };
    const Case cases[] = {
        {0, 65.0, 1200.0, "SET", "1:05 / 20:00"}, {1, 65.0, 1200.0, "LEFT", "18:55"},
        {1, 1300.0, 1200.0, "LEFT", "0:00"},      {2, 0.0, 1200.0, "ENDS", "22:10"},
        {2, 1300.0, 1200.0, "ENDS", "21:50"}, // finished: the present time
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (setbar::timeLabel (c.mode), c.label);
        EXPECT_EQ (setbar::timeValue (c.mode, c.elapsed, c.total, now), c.value)
            << c.mode << " " << c.elapsed;
    }
}

TEST_F (SetBarTest, PressAndDragInTheCurrentSongSeek)
{
    const auto set = setOf ({100.0, 100.0, 100.0});
    show (set, 1);
    const auto segs = setbar::segmentsOf (set);
    const float middle = segs[1].x + segs[1].width / 2.0f;

    press (middle);
    ASSERT_EQ (seeks.size(), 1u);
    EXPECT_EQ (seeks[0].first, 1);
    EXPECT_NEAR (seeks[0].second, 0.5, 0.02);
    EXPECT_TRUE (bar.seeking);

    drag (middle, 230.0f); // onto the time display: the end
    drag (middle, -5.0f);  // past the first song: the start
    ASSERT_EQ (seeks.size(), 3u);
    EXPECT_EQ (seeks[1], std::make_pair (1, 1.0));
    EXPECT_EQ (seeks[2], std::make_pair (1, 0.0));

    release (middle, 230.0f); // a seek's release neither plays nor cycles the time
    EXPECT_FALSE (bar.seeking);
    EXPECT_TRUE (plays.empty());
    EXPECT_TRUE (modes.empty());
    EXPECT_EQ (bar.timeMode, 0);
}

TEST_F (SetBarTest, ClicksPlayTheSongUnderTheReleaseAndCycleTheTime)
{
    const auto set = setOf ({100.0, 100.0, 100.0});
    show (set, 1);
    const auto segs = setbar::segmentsOf (set);

    click (segs[2].x + 3.0f);
    EXPECT_EQ (plays, std::vector<int> ({2}));
    EXPECT_TRUE (seeks.empty()) << "a press on another song does not seek";

    press (segs[0].x + 3.0f);
    bar.mouseDrag (mouse (bar, {segs[2].x + 3.0f, 14.0f}, leftButton, {segs[0].x + 3.0f, 14.0f}));
    release (segs[0].x + 3.0f, segs[2].x + 3.0f);
    EXPECT_EQ (plays, std::vector<int> ({2, 2})) << "the release point decides";

    for (const int expected : {1, 2, 0})
    {
        click (200.0f);
        EXPECT_EQ (bar.timeMode, expected);
    }
    EXPECT_EQ (modes, std::vector<int> ({1, 2, 0}));

    press (segs[0].x + 3.0f);
    release (segs[0].x + 3.0f, 200.0f); // a drag that ends on the display
    EXPECT_EQ (bar.timeMode, 0);
    EXPECT_EQ (modes.size(), 3u);
}

TEST_F (SetBarTest, AnEmptySetDrawsAndDoesNothing)
{
    const SetList empty;
    show (empty, -1);
    click (10.0f);
    click (200.0f);
    EXPECT_TRUE (plays.empty());
    EXPECT_TRUE (modes.empty());
    EXPECT_TRUE (seeks.empty());
    const auto image = uitest::render (bar);
    for (int x = 0; x < bar.getWidth(); x += 5)
        EXPECT_EQ (image.getPixelAt (x, 14).getAlpha(), 0) << x;
}

TEST_F (SetBarTest, PaintsPlayedCurrentAndComingSongs)
{
    const auto set = setOf ({100.0, 100.0, 100.0, 100.0}, 2);
    show (set, 1, 0.5, 150.0);
    bar.clock = [] { return juce::Time (2026, 11, 16, 20, 0, 0); };
    const auto segs = setbar::segmentsOf (set);
    auto image = uitest::render (bar);
    uitest::keepPicture (image, "SetBar-song2-half");

    EXPECT_TRUE (uitest::pixelIs (image, segs[0].x + 10.0f, 14, juce::Colour (0xff9fb9b5)));
    EXPECT_TRUE (uitest::pixelIs (image, segs[1].x + 4.0f, 14, palette::teal));
    EXPECT_TRUE (uitest::pixelIs (image, segs[1].x + segs[1].width - 4.0f, 14, palette::panelDark));
    EXPECT_TRUE (uitest::pixelIs (image, segs[3].x + 10.0f, 14, palette::panelDark));
    EXPECT_EQ (image.getPixelAt (5, 3).getAlpha(), 0) << "segments are 8 high";

    bool textShown = false;
    for (int x = setbar::timeX; x < bar.getWidth() && !textShown; ++x)
        textShown = image.getPixelAt (x, 14).getAlpha() > 0;
    EXPECT_TRUE (textShown);

    for (const int mode : {1, 2})
    {
        bar.timeMode = mode;
        uitest::keepPicture (uitest::render (bar), "SetBar-mode" + juce::String (mode));
    }
}
} // namespace kv
