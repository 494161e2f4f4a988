#include "UiTestSupport.h"
#include "ui/TimeText.h"
#include "ui/Waveform.h"

using namespace kv;
using namespace kv::uitest;
using Zone = Waveform::Zone;
using Drag = Waveform::Drag;
using Snap = Waveform::Snap;

namespace
{
constexpr double songSeconds = 40.0;

// A song whose loudness swells and falls, so the waveform has a shape.
std::shared_ptr<Song> makeTestSong (double seconds = songSeconds, double rate = 8000.0)
{
    const int n = (int)(seconds * rate);
    juce::AudioBuffer<float> audio (1, n);
    juce::Random random (7);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const float envelope = (float)(0.3 + 0.6 * std::abs (std::sin (t * 0.35)));
        audio.setSample (0, i, envelope * (random.nextFloat() * 2.0f - 1.0f));
    }
    return makeSong (std::move (audio), rate, juce::File(), rate);
}

// 120 BPM in 4/4 with bar 1 at 0 s: bar n starts at 2 (n - 1) seconds.
std::shared_ptr<const BeatGrid> makeGrid (int beatsInBar = 4)
{
    return std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, songSeconds, beatsInBar));
}

class WaveformTest : public LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        wave.setSize (600, 120);
        wave.setSong (makeTestSong());
        wave.grid = makeGrid();
        // The owner writes the loop back, as the main screen does.
        wave.onLoopChange = [this] (double s, double e)
        {
            loops.push_back ({s, e});
            wave.loopStart = s;
            wave.loopEnd = e;
        };
        wave.onSeek = [this] (double t) { seeks.push_back (t); };
    }

    // Leftmost and rightmost column with a pixel of the colour in the box; empty when none.
    static juce::Range<int> columnsOf (const juce::Image& image, juce::Colour c, juce::Rectangle<int> box,
                                       int tolerance = 2)
    {
        int lo = -1, hi = -1;
        for (int x = box.getX(); x < box.getRight(); ++x)
            for (int y = box.getY(); y < box.getBottom(); ++y)
                if (near (image.getPixelAt (x, y), c, tolerance))
                {
                    if (lo < 0)
                        lo = x;
                    hi = x + 1;
                    break;
                }
        return lo < 0 ? juce::Range<int>() : juce::Range<int> (lo, hi);
    }

    float xAt (double t) const
    {
        return (float)(wave.getWidth() * (t - wave.viewStart) / (wave.viewEnd - wave.viewStart));
    }

    void layout() { render (wave); }

    void press (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        downAt = at;
        wave.mouseDown (mouse (wave, at, mods));
    }
    void dragTo (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        wave.mouseDrag (mouse (wave, at, mods, downAt));
    }
    void release (juce::Point<float> at, juce::ModifierKeys mods = leftButton)
    {
        wave.mouseUp (mouse (wave, at, mods, downAt));
    }

    Waveform wave;
    std::vector<std::pair<double, double>> loops;
    std::vector<double> seeks;
    juce::Point<float> downAt;
};
} // namespace

TEST (TimeTexts, ClockAndFormat)
{
    const std::tuple<double, bool, const char*> clocks[] = {
        {65.26, true, "1:05.3"}, {65.26, false, "1:05"},  {-3.0, false, "0:00"},
        {-3.0, true, "0:00.0"},  {0.0, true, "0:00.0"},   {59.96, true, "1:00.0"},
        {59.96, false, "0:59"},  {600.0, false, "10:00"}, {3725.04, true, "62:05.0"},
    };
    for (const auto& [t, precise, text] : clocks)
        EXPECT_EQ (clockText (t, precise), text) << t << (precise ? " precise" : "");

    const std::pair<double, const char*> times[] = {
        {0.0, "0:00"}, {61.9, "1:01"}, {3600.0, "60:00"}, {59.99, "0:59"}, {-5.0, "0:00"},
    };
    for (const auto& [t, text] : times)
        EXPECT_EQ (formatTime (t), text) << t;
}

TEST (WaveformTexts, BarTextTable)
{
    const auto grid = BeatGrid::uniform (120.0, 0.0, songSeconds, 4);
    const std::tuple<double, bool, const char*> cases[] = {
        {16.0, true, "8"},         // the end of a loop on the downbeat of bar 9
        {8.0 + 0.005, false, "5"}, // 1 % of a beat after bar 5
        {8.0 + 0.025, false, "5.1"}, {9.0, false, "5.3"}, {9.0, true, "5.2"},
        {16.0 + 0.005, true, "8"},  // a hair after the bar line still closes bar 8
        {8.0 + 0.025, true, "5.1"}, // 5 % of a beat into bar 5 ends on its first beat
        {8.0, false, "5"},           {-4.0, false, "-1"}, {-2.0, false, "0"},
    };
    for (const auto& [t, isEnd, text] : cases)
        EXPECT_EQ (Waveform::barText (grid, t, 0.0, isEnd), text) << t << (isEnd ? " end" : "");

    // Bars count from the first downbeat at or after the song start.
    EXPECT_EQ (Waveform::barText (grid, 8.0, 1.0, false), "4");
}

TEST_F (WaveformTest, LengthTextTable)
{
    const std::tuple<double, double, const char*, bool> cases[] = {
        {8.0, 12.0, "2 BARS", false}, {8.0, 12.5, "2 BARS + 1 BEAT", true}, {8.0, 8.75, "1.5 BEATS", true},
        {8.0, 10.0, "1 BAR", false},  {8.0, 11.0, "1 BAR + 2 BEATS", true}, {8.0, 8.5, "1 BEAT", true},
        {8.0, 9.99, "1 BAR", false},
    };
    for (const auto& [s, e, text, inexact] : cases)
    {
        wave.loopStart = s;
        wave.loopEnd = e;
        bool flag = !inexact;
        EXPECT_EQ (wave.lengthText (flag), text) << s << ".." << e;
        EXPECT_EQ (flag, inexact) << s << ".." << e;
    }
    wave.grid = nullptr;
    wave.loopStart = 3.0;
    wave.loopEnd = 15.34;
    bool flag = true;
    EXPECT_EQ (wave.lengthText (flag), "12.3 s");
    EXPECT_FALSE (flag);

    // A grid of one beat counts as none.
    auto lonely = std::make_shared<BeatGrid>();
    lonely->beats = {1.0};
    wave.grid = lonely;
    EXPECT_EQ (wave.lengthText (flag), "12.3 s");
}

TEST_F (WaveformTest, EdgeTexts)
{
    wave.snap = Snap::bars;
    EXPECT_EQ (wave.edgeText (8.0, false), "bar 5");
    EXPECT_EQ (wave.edgeText (9.0, false), "5.3");
    wave.snap = Snap::free;
    EXPECT_EQ (wave.edgeText (9.0, false), juce::String::fromUTF8 ("5.3 \xc2\xb7 0:09.0"));
    wave.grid = nullptr;
    EXPECT_EQ (wave.edgeText (9.0, false), "0:09.0");
}

TEST_F (WaveformTest, ViewRangeRules)
{
    EXPECT_EQ (wave.viewStart, 0.0);
    EXPECT_EQ (wave.viewEnd, songSeconds);

    // With a grid the shortest view is 8 beats (4 s at 120 BPM) from the beat nearest the centre.
    wave.setView (10.0, 0.1);
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, 4.0);
    EXPECT_DOUBLE_EQ (wave.viewStart, 10.0);
    wave.grid = nullptr;
    wave.setView (10.0, 0.1);
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, 2.0);

    // Never wider than the song, never outside it.
    wave.setView (-5.0, 100.0);
    EXPECT_EQ (wave.viewStart, 0.0);
    EXPECT_EQ (wave.viewEnd, songSeconds);
    wave.setView (35.0, 10.0);
    EXPECT_DOUBLE_EQ (wave.viewStart, 30.0);
    EXPECT_DOUBLE_EQ (wave.viewEnd, songSeconds);

    // A paint puts a view that reaches past the song (or is reversed) back to the whole song.
    for (const auto& [start, end] : {std::pair (5.0, 100.0), std::pair (20.0, 20.0), std::pair (30.0, 10.0)})
    {
        wave.viewStart = start;
        wave.viewEnd = end;
        layout();
        EXPECT_EQ (wave.viewStart, 0.0) << start << ".." << end;
        EXPECT_EQ (wave.viewEnd, songSeconds) << start << ".." << end;
    }

    // Fitting the loop: a twelfth of the loop either side without a grid.
    wave.loopStart = 10.0;
    wave.loopEnd = 34.0;
    wave.fitViewToLoop();
    EXPECT_DOUBLE_EQ (wave.viewStart, 8.0);
    EXPECT_DOUBLE_EQ (wave.viewEnd, 36.0);
    wave.loopStart = 1.0;
    wave.loopEnd = 25.0;
    wave.fitViewToLoop();
    EXPECT_DOUBLE_EQ (wave.viewStart, 0.0);
    EXPECT_DOUBLE_EQ (wave.viewEnd, 27.0);
    // One bar either side with a grid.
    wave.grid = makeGrid();
    wave.loopStart = 8.0;
    wave.loopEnd = 16.0;
    wave.fitViewToLoop();
    EXPECT_DOUBLE_EQ (wave.viewStart, 6.0);
    EXPECT_DOUBLE_EQ (wave.viewEnd, 18.0);

    // A song shorter than the shortest view shows whole.
    Waveform shortOne;
    shortOne.setSong (makeTestSong (1.0));
    shortOne.setView (0.2, 0.1);
    EXPECT_DOUBLE_EQ (shortOne.viewStart, 0.0);
    EXPECT_DOUBLE_EQ (shortOne.viewEnd, 1.0);

    // Without a song nothing moves and nothing is hit.
    Waveform empty;
    empty.setView (3.0, 5.0);
    EXPECT_EQ (empty.viewStart, 0.0);
    EXPECT_EQ (empty.viewEnd, 1.0);
    EXPECT_EQ (empty.hitAt ({10, 10}), Zone::none);
    EXPECT_TRUE (empty.openButton.isVisible());
}

TEST_F (WaveformTest, PaintLaysOutHitAreasAndColours)
{
    wave.loopStart = 8.0;
    wave.loopEnd = 16.0;
    wave.loopOn = true;
    wave.playhead = 12.3;
    wave.startTime = 0.0;
    wave.marks = {{20.0, 26.0}};
    wave.startMarkTime = 4.0;
    wave.startMarkText = "BAR 3";
    auto image = render (wave);
    keepPicture (image, "waveform");

    const float xLS = xAt (8.0), xLE = xAt (16.0), xP = xAt (12.3);
    EXPECT_FLOAT_EQ (wave.loopStartTagArea.getX(), xLS);
    EXPECT_FLOAT_EQ (wave.loopEndTagArea.getRight(), xLE);
    EXPECT_EQ (wave.loopStartTagArea.getHeight(), 12.0f);
    EXPECT_FALSE (wave.zoomToggleArea.isEmpty()); // ZOOM LOOP while a loop exists
    EXPECT_TRUE (wave.overviewArea.isEmpty());    // whole song in view
    EXPECT_EQ (wave.zoomInArea, juce::Rectangle<float> (578, 104, 22, 16));
    EXPECT_EQ (wave.zoomOutArea, juce::Rectangle<float> (554, 104, 24, 16));

    // Playhead line, loop edges, marked range, the ruler, the wave outside the loop dimmed.
    EXPECT_TRUE (pixelIs (image, xP, 60, palette::teal));
    EXPECT_TRUE (pixelIs (image, xLS, 60, palette::teal));
    EXPECT_TRUE (pixelIs (image, xAt (23.0), 118.5f,
                          over (palette::panelDark, palette::meterHot.withAlpha ((juce::uint8)0xe6))));
    EXPECT_TRUE (pixelIs (image, xAt (35.1), 3, palette::border));
    const int cy = 12 + 54;
    // Column starts clear of bar and beat lines: played before the loop, not played after it, played inside.
    const int playedX = 3 * 21, restX = 3 * 151;
    EXPECT_TRUE (pixelIs (image, (float)playedX, (float)cy,
                          over (palette::panelDark, scaleAlpha (palette::teal, 0.42f))));
    EXPECT_TRUE (pixelIs (image, (float)restX, (float)cy,
                          over (palette::panelDark, scaleAlpha (palette::waveRest, 0.42f))));
    EXPECT_TRUE (pixelIs (image, 3 * 55, (float)cy, palette::teal));
    EXPECT_TRUE (pixelIs (image, 3 * 62 - 2, (float)cy, palette::teal)); // the playhead line itself
    EXPECT_TRUE (pixelIs (image, 3 * 63, (float)cy, palette::waveRest)); // not yet played

    // Hit zones from that layout.
    struct Case
    {
        juce::Point<float> at;
        int zone;
    };
    const Case cases[] = {
        {{xP + 5, 5}, Zone::playhead},
        {{xP + 7, 60}, Zone::playhead},
        {{xP + 10, 60}, Zone::none},
        {{xLS + 6, 60}, Zone::loopStartHandle},
        {{xLE - 8, 60}, Zone::loopEndHandle},
        {{wave.loopStartTagArea.getRight() + 1, 5}, Zone::loopStartHandle},
        {{590, 110}, Zone::zoomIn},
        {{560, 110}, Zone::zoomOut},
        {wave.zoomToggleArea.getCentre(), Zone::zoomToggle},
        {{300, 60}, Zone::none},
    };
    for (const auto& c : cases)
        EXPECT_EQ (wave.hitAt (c.at), c.zone) << c.at.toString();

    wave.countingIn = true;
    EXPECT_EQ (wave.hitAt ({xP, 60}), Zone::none);
}

TEST_F (WaveformTest, ZoomedPaintWithOverviewAndTip)
{
    wave.loopStart = 8.0;
    wave.loopEnd = 12.5;
    wave.loopOn = true;
    wave.playhead = 9.0;
    wave.setView (6.0, 10.0);
    layout();
    ASSERT_FALSE (wave.overviewArea.isEmpty());
    EXPECT_EQ (wave.overviewArea, juce::Rectangle<float> (0, 108, 554, 12));
    const double q = 554.0 / songSeconds;
    EXPECT_NEAR (wave.viewBoxArea.getX(), 6.0 * q, 1e-3);
    EXPECT_NEAR (wave.viewBoxArea.getWidth(), 10.0 * q, 1e-3);
    EXPECT_EQ (wave.zoomInArea, juce::Rectangle<float> (578, 106, 22, 14));
    EXPECT_EQ (wave.hitAt (wave.viewBoxArea.getCentre()), (int)Zone::viewBox);
    EXPECT_EQ (wave.hitAt ({400, 114}), (int)Zone::overview);

    // Dragging the loop end shows a tip; the inexact length gets a dark pill.
    press ({xAt (12.5), 60});
    EXPECT_EQ (wave.dragging, Drag::loopEnd);
    dragTo ({xAt (13.0), 60});
    auto image = render (wave);
    keepPicture (image, "waveform-zoomed-drag");
    EXPECT_FALSE (wave.tipArea.isEmpty());
    EXPECT_EQ (wave.tipArea.getY(), 17.0f);
    release ({xAt (13.0), 60});
    image = render (wave);
    EXPECT_TRUE (wave.tipArea.isEmpty());
}

TEST_F (WaveformTest, ClicksSeekAndDragsMakeLoops)
{
    layout();
    const float y = 60;

    // A click in the wave seeks to the release point; moving 3 is still a click.
    press ({300, y});
    EXPECT_EQ (wave.dragging, Drag::pressWave);
    dragTo ({303, y});
    EXPECT_EQ (wave.dragging, Drag::pressWave);
    release ({303, y});
    ASSERT_EQ (seeks.size(), 1u);
    EXPECT_NEAR (seeks[0], 303.0 / 600.0 * songSeconds, 1e-9);
    EXPECT_TRUE (loops.empty());

    // Moving 4 units is a drag: it makes a loop instead of seeking.
    press ({300, y});
    dragTo ({304, y});
    EXPECT_EQ (wave.dragging, Drag::newLoop);
    release ({304, y});
    EXPECT_EQ (seeks.size(), 1u);
    EXPECT_EQ (loops.size(), 1u);
    loops.clear();
    wave.loopStart = wave.loopEnd = 0.0;

    // A click in the ruler does not seek.
    press ({300, 5});
    EXPECT_EQ (wave.dragging, Drag::pressRuler);
    release ({300, 5});
    EXPECT_EQ (seeks.size(), 1u);

    // Dragging from bar 5 back to just after bar 3: bars, beats, free.
    struct Case
    {
        juce::ModifierKeys mods;
        double lo, hi;
    };
    const Case cases[] = {
        {leftButton, 4.0, 8.0},
        {shiftLeft, 4.5, 8.0},
        {altLeft, 4.3, 8.0},
        {juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier |
                             juce::ModifierKeys::shiftModifier),
         4.3, 8.0},
    };
    for (const auto& c : cases)
    {
        loops.clear();
        wave.loopStart = wave.loopEnd = 0.0;
        press ({xAt (8.0), y}, c.mods);
        dragTo ({xAt (4.3), y}, c.mods);
        EXPECT_EQ (wave.dragging, Drag::newLoop);
        release ({xAt (4.3), y}, c.mods);
        ASSERT_FALSE (loops.empty());
        EXPECT_NEAR (loops.back().first, c.lo, 1e-9);
        EXPECT_NEAR (loops.back().second, c.hi, 1e-9);
        EXPECT_EQ (wave.dragging, Drag::idle);
    }
    EXPECT_EQ (seeks.size(), 1u);

    // Both ends snapping to one bar line give one bar from it; one beat with Shift.
    loops.clear();
    wave.loopStart = wave.loopEnd = 0.0;
    press ({xAt (8.1), y});
    dragTo ({xAt (8.6), y});
    EXPECT_EQ (loops.back(), (std::pair<double, double> (8.0, 10.0)));
    release ({xAt (8.6), y});
    wave.loopStart = wave.loopEnd = 0.0;
    press ({xAt (8.1), y}, shiftLeft);
    dragTo ({xAt (8.2), y + 5}, shiftLeft);
    EXPECT_EQ (loops.back(), (std::pair<double, double> (8.0, 8.5)));
    release ({xAt (8.2), y + 5}, shiftLeft);
    // Without a grid a collapsed loop is 0.1 s.
    wave.grid = nullptr;
    wave.loopStart = wave.loopEnd = 0.0;
    press ({xAt (20.0), 30});
    dragTo ({xAt (20.0), 36});
    EXPECT_NEAR (loops.back().first, 20.0, 1e-9);
    EXPECT_NEAR (loops.back().second, 20.1, 1e-9);
}

TEST_F (WaveformTest, DraggingLoopEdgesNeverCollapses)
{
    struct Case
    {
        juce::ModifierKeys mods;
        bool withGrid;
        double start;
    };
    const Case cases[] = {
        {leftButton, true, 14.0},
        {shiftLeft, true, 15.5},
        {altLeft, true, 15.9},
        {leftButton, false, 15.9},
    };
    for (const auto& c : cases)
    {
        wave.grid = c.withGrid ? makeGrid() : nullptr;
        wave.loopStart = 8.0;
        wave.loopEnd = 16.0;
        wave.loopOn = true;
        layout();
        press ({xAt (8.0), 60}, c.mods);
        ASSERT_EQ (wave.dragging, Drag::loopStart);
        dragTo ({xAt (17.0), 60}, c.mods);
        EXPECT_NEAR (wave.loopStart, c.start, 1e-9);
        EXPECT_EQ (wave.loopEnd, 16.0);
        release ({xAt (17.0), 60}, c.mods);
    }

    // The end edge snaps to bars and moves with the mouse.
    wave.grid = makeGrid();
    wave.loopStart = 8.0;
    wave.loopEnd = 16.0;
    layout();
    press ({wave.loopEndTagArea.getCentreX(), 5});
    ASSERT_EQ (wave.dragging, Drag::loopEnd);
    dragTo ({xAt (19.2), 60});
    EXPECT_EQ (wave.loopEnd, 20.0);
    dragTo ({xAt (7.0), 60});
    EXPECT_EQ (wave.loopEnd, 10.0);
    dragTo ({xAt (45.0), 60}); // past the end of the song
    EXPECT_LE (wave.loopEnd, songSeconds);
    release ({xAt (45.0), 60});
}

TEST_F (WaveformTest, PlayheadDragSeeksOnRelease)
{
    wave.playhead = 10.0;
    layout();
    press ({xAt (10.0) + 3, 60});
    EXPECT_EQ (wave.dragging, Drag::playhead);
    dragTo ({xAt (22.0), 60});
    EXPECT_TRUE (seeks.empty());
    EXPECT_NEAR (wave.dragTime, 22.0, 1e-9);
    auto image = render (wave);
    keepPicture (image, "waveform-playhead-drag");
    EXPECT_TRUE (pixelIs (image, xAt (22.0), 4, palette::ink, 40)); // dragged head drawn in ink
    release ({xAt (22.0), 60});
    ASSERT_EQ (seeks.size(), 1u);
    EXPECT_NEAR (seeks[0], 22.0, 1e-9);
}

TEST_F (WaveformTest, ContextMenuOnlyWithMarks)
{
    int menus = 0;
    wave.onContextMenu = [&] { ++menus; };
    layout();
    press ({300, 60}, rightButton);
    EXPECT_EQ (menus, 0);
    EXPECT_EQ (wave.dragging, Drag::pressWave);
    release ({300, 60}, rightButton);

    wave.marks = {{1.0, 2.0}};
    seeks.clear();
    press ({300, 60}, rightButton);
    press ({300, 60}, ctrlLeft);
    EXPECT_EQ (menus, 2);
    EXPECT_EQ (wave.dragging, Drag::idle);
    release ({300, 60}, ctrlLeft);
    EXPECT_TRUE (seeks.empty());
}

TEST_F (WaveformTest, ZoomButtonsWheelAndToggle)
{
    wave.loopStart = 8.0;
    wave.loopEnd = 16.0;
    wave.playhead = 10.0;
    layout();

    // The wheel without Ctrl does nothing while the whole song is in view.
    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    wave.mouseWheelMove (mouse (wave, {300, 60}), wheel);
    EXPECT_EQ (wave.viewEnd - wave.viewStart, songSeconds);

    // The + button halves the view around the playhead.
    press (wave.zoomInArea.getCentre());
    EXPECT_EQ (wave.dragging, Drag::idle);
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, 20.0);
    EXPECT_DOUBLE_EQ (wave.viewStart, 5.0);
    EXPECT_TRUE (wave.followPlayhead);
    layout();
    press (wave.zoomOutArea.getCentre());
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, songSeconds);
    layout();
    press (wave.zoomOutArea.getCentre()); // not zoomed in: nothing
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, songSeconds);

    // Ctrl and the wheel zoom around the mouse; never below two bars.
    const juce::ModifierKeys ctrl (juce::ModifierKeys::ctrlModifier);
    wave.mouseWheelMove (mouse (wave, {150, 60}, ctrl), wheel);
    const double len = songSeconds * std::exp (-2.5 * 0.5);
    EXPECT_NEAR (wave.viewEnd - wave.viewStart, len, 1e-9);
    EXPECT_NEAR (wave.viewStart, 10.0 - 10.0 / songSeconds * len, 1e-9); // 10 s stays under x = 150
    wheel.deltaY = 5.0f;
    wave.mouseWheelMove (mouse (wave, {150, 60}, ctrl), wheel);
    EXPECT_NEAR (wave.viewEnd - wave.viewStart, 4.0, 1e-9);

    // The plain wheel scrolls once zoomed in, and stops following the playhead.
    const double before = wave.viewStart;
    wheel.deltaY = -0.5f;
    wave.mouseWheelMove (mouse (wave, {150, 60}), wheel);
    EXPECT_NEAR (wave.viewStart, before + 0.6 * 0.5 * 4.0, 1e-9);
    EXPECT_FALSE (wave.followPlayhead);
    wheel.deltaX = 1.0f; // the larger of the two deltas wins
    wave.mouseWheelMove (mouse (wave, {150, 60}), wheel);
    EXPECT_NEAR (wave.viewStart, before + 1.2 - 2.4, 1e-9);

    // FULL SONG, then ZOOM LOOP, which keeps the loop in view after a drag.
    layout();
    EXPECT_EQ (wave.tooltipAt (wave.zoomToggleArea.getCentre().toInt()), "Whole song");
    press (wave.zoomToggleArea.getCentre());
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, songSeconds);
    layout();
    EXPECT_EQ (wave.tooltipAt (wave.zoomToggleArea.getCentre().toInt()),
               juce::String::fromUTF8 ("Zoom into the loop \xc2\xb7 or double-click the ruler"));
    press (wave.zoomToggleArea.getCentre());
    EXPECT_TRUE (wave.fitToLoop);
    EXPECT_DOUBLE_EQ (wave.viewStart, 6.0);
    EXPECT_DOUBLE_EQ (wave.viewEnd, 18.0);
    layout();
    press ({xAt (16.0), 60});
    ASSERT_EQ (wave.dragging, Drag::loopEnd);
    dragTo ({599, 60});
    dragTo ({599, 60}); // the owner might drag further; the view stays until release
    EXPECT_DOUBLE_EQ (wave.viewEnd, 18.0);
    release ({599, 60});
    EXPECT_GE (wave.viewEnd, wave.loopEnd);
    EXPECT_DOUBLE_EQ (wave.viewStart, 6.0);

    // Pinch zooms like Ctrl and the wheel, but not during a count-in.
    layout();
    const double pinchBefore = wave.viewEnd - wave.viewStart;
    wave.mouseMagnify (mouse (wave, {300, 60}), 2.0f);
    EXPECT_NEAR (wave.viewEnd - wave.viewStart, pinchBefore / 2.0, 1e-9);
    wave.countingIn = true;
    wave.mouseMagnify (mouse (wave, {300, 60}), 0.5f);
    wave.mouseWheelMove (mouse (wave, {300, 60}, ctrl), wheel);
    EXPECT_NEAR (wave.viewEnd - wave.viewStart, pinchBefore / 2.0, 1e-9);
}

TEST_F (WaveformTest, OverviewStripScrolls)
{
    wave.setView (10.0, 8.0);
    layout();
    const double q = wave.overviewArea.getWidth() / songSeconds;

    // Grabbing the box keeps the grabbed point under the mouse.
    const float grabX = (float)(12.0 * q);
    press ({grabX, 114});
    EXPECT_EQ (wave.dragging, Drag::overview);
    EXPECT_NEAR (wave.grabOffset, 2.0, 1e-6);
    EXPECT_FALSE (wave.followPlayhead);
    dragTo ({(float)(20.0 * q), 114});
    EXPECT_NEAR (wave.viewStart, 18.0, 1e-6);
    release ({(float)(20.0 * q), 114});
    EXPECT_TRUE (seeks.empty());

    // Clicking the strip outside the box centres the view there first.
    layout();
    press ({(float)(30.0 * q), 114});
    EXPECT_NEAR (wave.viewStart, 26.0, 1e-6);
    EXPECT_EQ (wave.tooltipAt ({(int)(30.0 * q), 114}), ""); // no tips while dragging
    release ({(float)(30.0 * q), 114});
    EXPECT_EQ (wave.tooltipAt ({(int)(30.0 * q), 114}), "Drag to scroll through the song");
}

TEST_F (WaveformTest, RulerDoubleClickAndTooltips)
{
    wave.loopStart = 8.0;
    wave.loopEnd = 16.0;
    layout();
    const auto ruler = mouse (wave, {300, 5}, leftButton, {300, 5}, 2);
    wave.mouseDoubleClick (ruler);
    EXPECT_TRUE (wave.fitToLoop);
    EXPECT_DOUBLE_EQ (wave.viewStart, 6.0);
    layout();
    wave.mouseDoubleClick (ruler);
    EXPECT_FALSE (wave.fitToLoop);
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, songSeconds);
    wave.mouseDoubleClick (mouse (wave, {300, 60}, leftButton, {300, 60}, 2)); // not in the ruler
    EXPECT_DOUBLE_EQ (wave.viewEnd - wave.viewStart, songSeconds);

    layout();
    EXPECT_EQ (wave.tooltipAt (wave.zoomInArea.getCentre().toInt()),
               juce::String::fromUTF8 ("Zoom in \xc2\xb7 [Ctrl] + scroll"));
    EXPECT_EQ (wave.tooltipAt (wave.zoomOutArea.getCentre().toInt()), "Zoom out");
    EXPECT_EQ (wave.tooltipAt ({300, 60}), "");
    wave.showTips = false;
    EXPECT_EQ (wave.tooltipAt (wave.zoomOutArea.getCentre().toInt()), "");
}

TEST_F (WaveformTest, CountInBannerAndEmptyPictures)
{
    wave.countingIn = true;
    wave.countInBeat = 2;
    wave.thenBarText = "THEN BAR 5";
    auto image = render (wave);
    keepPicture (image, "waveform-countin");
    EXPECT_TRUE (
        pixelIs (image, 5, 60, over (palette::panelDark, palette::head.withAlpha ((juce::uint8)0xdb))));

    // Twelve cells at most and never wider than 74; one or two beats give two cells. The
    // current (last) cell is cream, the ones before it teal, all inside their cells.
    const juce::Rectangle<int> cellBand (0, 0, 600, 100);
    struct Cells
    {
        int beatsPerBar, cells;
    };
    for (const auto c : {Cells{4, 4}, Cells{12, 12}, Cells{16, 12}, Cells{1, 2}, Cells{2, 2}, Cells{3, 3}})
    {
        SCOPED_TRACE (c.beatsPerBar);
        wave.beatsPerBar = c.beatsPerBar;
        wave.countInBeat = c.cells;
        image = render (wave);
        const float w = juce::jmin (560.0f / (float)c.cells, 74.0f);
        const float first = 300.0f - (float)c.cells * w / 2.0f, last = first + (float)(c.cells - 1) * w;
        const auto current = columnsOf (image, palette::cream, cellBand);
        const auto lit = columnsOf (image, palette::teal, cellBand);
        ASSERT_FALSE (current.isEmpty());
        ASSERT_FALSE (lit.isEmpty());
        EXPECT_GE ((float)current.getStart(), last);
        EXPECT_LE ((float)current.getEnd(), last + w);
        EXPECT_GE ((float)lit.getStart(), first);
        EXPECT_LT ((float)lit.getStart(), first + w);
        EXPECT_LE ((float)lit.getEnd(), last);
    }
    wave.beatsPerBar = 4;

    // Before the first beat the cells still show with a grid; without one only GET READY does.
    wave.countInBeat = 0;
    EXPECT_FALSE (columnsOf (render (wave), palette::inkSoft, cellBand).isEmpty());
    wave.grid = nullptr;
    image = render (wave);
    keepPicture (image, "waveform-getready");
    EXPECT_TRUE (columnsOf (image, palette::inkSoft, cellBand).isEmpty());
    EXPECT_FALSE (columnsOf (image, palette::cream, cellBand).isEmpty());

    wave.countingIn = false;
    wave.banner = "PREPARING";
    keepPicture (render (wave), "waveform-banner");

    Waveform empty;
    empty.setSize (600, 120);
    image = render (empty);
    keepPicture (image, "waveform-empty");
    EXPECT_TRUE (empty.openButton.isVisible());
    EXPECT_EQ (empty.openButton.getHeight(), 28);
    EXPECT_EQ (empty.openButton.getY(), 46);
    EXPECT_TRUE (pixelIs (image, 300, 1.5f, palette::line, 60) ||
                 pixelIs (image, 304, 1.5f, palette::line, 60));
    int opened = 0;
    empty.onOpen = [&] { ++opened; };
    empty.openButton.onClick();
    EXPECT_EQ (opened, 1);
    empty.emptyText = "Loading…";
    empty.setSong (nullptr);
    EXPECT_FALSE (empty.openButton.isVisible());
}

TEST_F (WaveformTest, TimeRulerSteps)
{
    // View length, song length, tick spacing and label spacing in pixels on 600 units.
    const std::tuple<double, double, float, float> cases[] = {
        {10.0, songSeconds, 30.0f, 60.0f}, // labels every 1 s, ticks every 0.5 s
        {1200.0, 1200.0, 15.0f, 60.0f},    // 20 minutes: 120 s and 30 s
        {3000.0, 3000.0, 12.0f, 60.0f},    // 50 minutes: 300 s and 60 s
    };
    for (const auto& [view, length, tick, label] : cases)
    {
        SCOPED_TRACE (view);
        wave.setSong (makeTestSong (length, 100.0));
        wave.grid = nullptr;
        wave.setView (0.0, view);
        auto image = render (wave);
        if (view == 10.0)
            keepPicture (image, "waveform-time-ruler");
        EXPECT_TRUE (pixelIs (image, label, 7, palette::inkSoft)); // major tick from y = 6
        EXPECT_TRUE (pixelIs (image, tick, 10, palette::inkSoft)); // minor tick from y = 9
        EXPECT_TRUE (pixelIs (image, tick, 7, palette::border));
        EXPECT_TRUE (pixelIs (image, tick + 1, 10, palette::border));
    }
}

TEST_F (WaveformTest, LoopLengthPill)
{
    wave.loopOn = true;
    wave.loopStart = 8.0;
    wave.loopEnd = 16.0; // 120 units wide
    auto image = render (wave);
    const float B = 120.0f, c = (xAt (8.0) + xAt (16.0)) / 2.0f;
    EXPECT_TRUE (pixelIs (image, c, B - 18.5f, palette::teal, 30));

    wave.loopEnd = 12.5; // an inexact length: dark pill
    image = render (wave);
    keepPicture (image, "waveform-inexact");
    EXPECT_TRUE (pixelIs (image, (xAt (8.0) + xAt (12.5)) / 2.0f, B - 18.5f, palette::head, 30));

    wave.loopEnd = 11.0; // 45 units: no pill
    image = render (wave);
    EXPECT_FALSE (near (image.getPixelAt ((int)((xAt (8.0) + xAt (11.0)) / 2.0f), (int)(B - 18.5f)),
                        palette::head, 30));
    EXPECT_FALSE (near (image.getPixelAt ((int)((xAt (8.0) + xAt (11.0)) / 2.0f), (int)(B - 18.5f)),
                        palette::teal, 30));

    // On a low view the pill would lie under the drag tip: it is left out while the tip shows.
    wave.setSize (600, 60);
    wave.loopStart = 30.0;
    wave.loopEnd = 38.0; // pill centred at 510, the tip left of 570
    image = render (wave);
    EXPECT_TRUE (pixelIs (image, 510, 54, palette::teal, 30));
    press ({xAt (38.0), 30});
    ASSERT_EQ (wave.dragging, Drag::loopEnd);
    dragTo ({xAt (38.0) + 1, 30});
    image = render (wave);
    keepPicture (image, "waveform-tip-over-pill");
    ASSERT_FALSE (wave.tipArea.isEmpty());
    EXPECT_FALSE (pixelIs (image, 510, 54, palette::teal, 30));
    release ({xAt (38.0) + 1, 30});
}

TEST_F (WaveformTest, MarkerAndRulerLabelsGiveWay)
{
    wave.loopOn = true;

    // The START label (song start at 4 s, x = 60) gives way to a loop start within 30 units.
    wave.startTime = 4.0;
    const juce::Rectangle<int> startLabel (63, 15, 32, 10);
    const std::tuple<double, double, bool> starts[] = {
        {0.0, 0.0, true}, {5.0, 9.0, false}, {6.1, 9.0, true}, {2.0, 3.0, true}, {3.2, 9.0, false},
    };
    for (const auto& [s, e, shown] : starts)
    {
        wave.loopStart = s;
        wave.loopEnd = e;
        EXPECT_EQ (columnsOf (render (wave), palette::rust, startLabel).isEmpty(), !shown) << s << ".." << e;
    }

    // The ruler label of bar 13 (x = 360) gives way within 26 units of a loop edge and where
    // it would touch a loop tag.
    wave.startTime = 0.0;
    const juce::Rectangle<int> label13 (362, 0, 14, 11);
    const std::tuple<double, double, bool> labels[] = {
        {0.0, 0.0, true},  {8.0, 24.4, false},  {8.0, 25.8, false},
        {8.0, 30.0, true}, {23.0, 30.0, false}, {21.8, 30.0, true},
    };
    for (const auto& [s, e, shown] : labels)
    {
        wave.loopStart = s;
        wave.loopEnd = e;
        const auto image = render (wave);
        if (s == 8.0 && e == 25.8)
            keepPicture (image, "waveform-label-near-tag");
        EXPECT_EQ (columnsOf (image, palette::ink, label13, 40).isEmpty(), !shown) << s << ".." << e;
    }
}

TEST_F (WaveformTest, BarRulerThinsOutWithZoom)
{
    // 120 BPM in 4/4 on 600 units: bar j (counted from 0) starts at 2 j seconds.
    struct Case
    {
        double length, view;
        int bar;        // a bar that is not every fourth
        int top;        // where its ruler tick starts (0: no tick)
        int lineAlpha;  // its line through the wave (0: none)
        float beatX;    // the first beat after it
        bool beatLines; // whether that beat has its tick
        int fourth;     // a bar that is every fourth: always a line at 0x42
    };
    const Case cases[] = {
        {40.0, 40.0, 1, 9, 0x1a, 38.0f, true, 4},    // 30 units a bar
        {40.0, 10.0, 1, 6, 0x1a, 150.0f, true, 4},   // 120 units
        {200.0, 200.0, 3, 9, 0x1a, 20.0f, false, 4}, // 6 units: no beat lines
        {400.0, 400.0, 6, 9, 0, 19.0f, false, 4},    // 3 units: ticks without lines
        {600.0, 600.0, 6, 0, 0, 13.0f, false, 4},    // 2 units: only every fourth bar
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.length);
        SCOPED_TRACE (c.view);
        wave.setSong (makeTestSong (c.length, 100.0));
        wave.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, c.length, 4));
        wave.playhead = c.length;
        wave.setView (0.0, c.view);
        const auto image = render (wave);
        const float x = (float)(c.bar * 2.0 * 600.0 / c.view) + 0.5f;
        EXPECT_TRUE (pixelIs (image, x, 7, c.top == 6 ? palette::inkSoft : palette::border));
        EXPECT_TRUE (pixelIs (image, x, 10, c.top != 0 ? palette::inkSoft : palette::border));
        const auto line = c.lineAlpha != 0 ? over (palette::panelDark,
                                                   palette::inkSoft.withAlpha ((juce::uint8)c.lineAlpha))
                                           : palette::panelDark;
        EXPECT_TRUE (pixelIs (image, x, 13, line));
        const auto beatTick = over (palette::border, palette::inkSoft.withAlpha ((juce::uint8)0x80));
        EXPECT_TRUE (pixelIs (image, c.beatX + 0.5f, 10, c.beatLines ? beatTick : palette::border));
        const float xf = (float)(c.fourth * 2.0 * 600.0 / c.view) + 0.5f;
        EXPECT_TRUE (pixelIs (image, xf, 13,
                              over (palette::panelDark, palette::inkSoft.withAlpha ((juce::uint8)0x42))));
    }
}
