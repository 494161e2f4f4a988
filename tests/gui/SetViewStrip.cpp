// The song strip: its geometry and drag rules as tables, its gestures through
// the real mouse handlers (click, double-click, drag to reorder, seek, wheel,
// the edge scrolling of a drag), and pictures of what it paints.
#include "UiTestSupport.h"
#include "sets/gui/SongStrip.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
using uitest::leftButton;
using uitest::mouse;

const auto gridOf = uitest::steadyGrid;

SetSong songAt (const juce::File& file, double length)
{
    SetSong s;
    s.settings.file = file.getFullPathName();
    s.settings.songStart = 0.0;
    s.length = length;
    return s;
}

class SongStripTest : public uitest::LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        for (const auto* name : {"Blue Monk.wav", "So What.wav", "Footprints.wav", "Nardis.wav"})
            folder[name].replaceWithText ("not audio; the strip only asks whether it exists");
        strip.setSize (852, 74);
        strip.onPlay = [this] (int i) { log.add ("play " + juce::String (i)); };
        strip.onOpen = [this] (int i, juce::Rectangle<int> r)
        { log.add ("open " + juce::String (i) + " " + r.toString()); };
        strip.onSound = [this] (int i, juce::Rectangle<int> r)
        { log.add ("sound " + juce::String (i) + " " + r.toString()); };
        strip.onMove = [this] (int a, int b)
        { log.add ("move " + juce::String (a) + " " + juce::String (b)); };
        strip.onAdd = [this] { log.add ("add"); };
        strip.onSeek = [this] (int i, double f)
        { log.add ("seek " + juce::String (i) + " " + juce::String (f, 2)); };
    }

    void fill (int songs, int current)
    {
        set.songs.clear();
        const char* names[] = {"Blue Monk.wav", "So What.wav", "Footprints.wav", "Nardis.wav"};
        for (int i = 0; i < songs; ++i)
            set.songs.push_back (songAt (folder[names[i % 4]], 180.0 + 20.0 * i));
        strip.display.list = &set;
        strip.display.current = current;
    }

    void click (juce::Point<float> at)
    {
        strip.mouseDown (mouse (strip, at, leftButton));
        strip.mouseUp (mouse (strip, at, {}, at));
    }
    void dragAlong (juce::Point<float> from, std::initializer_list<float> xs)
    {
        strip.mouseDown (mouse (strip, from, leftButton));
        juce::Point<float> at = from;
        for (const float x : xs)
        {
            at = {x, from.y};
            strip.mouseDrag (mouse (strip, at, leftButton, from));
        }
        strip.mouseUp (mouse (strip, at, {}, from));
    }

    test::TempFolder folder{"kv-strip"};
    SetList set;
    SongStrip strip;
    juce::StringArray log;
};
} // namespace

TEST (SongStripRules, HitTestFindsCardsAndMissesGaps)
{
    struct Case
    {
        float x, y, scroll;
        int songs, expected;
    };
    const Case cases[] = {
        {0.0f, 0.0f, 0.0f, 3, 0},     {131.9f, 71.9f, 0.0f, 3, 0},  {132.5f, 10.0f, 0.0f, 3, -1}, // gap
        {139.9f, 10.0f, 0.0f, 3, -1}, {140.0f, 10.0f, 0.0f, 3, 1},  {10.0f, 72.0f, 0.0f, 3, -1},  // below
        {10.0f, -1.0f, 0.0f, 3, -1},  {430.0f, 10.0f, 0.0f, 3, 3}, // the "Add songs" card
        {570.0f, 10.0f, 0.0f, 3, -1}, {10.0f, 10.0f, 0.0f, 0, 0},  // only "Add songs"
        {-5.0f, 10.0f, 0.0f, 3, -1},  {10.0f, 10.0f, 140.0f, 3, 1}, {0.0f, 10.0f, 133.0f, 3, -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ (songstrip::hitTest (c.x, c.y, c.scroll, c.songs), c.expected)
            << c.x << "," << c.y << " scroll " << c.scroll;
}

TEST (SongStripRules, DragSlotsAndScrolling)
{
    // Slot by the dragged card's left edge, limited to the songs (never the "Add songs" slot).
    const std::tuple<float, int, float, int, int> drops[] = {
        {10.0f, 10, 0.0f, 4, 0},   {79.0f, 10, 0.0f, 4, 0},  {81.0f, 10, 0.0f, 4, 1},
        {300.0f, 10, 0.0f, 4, 2},  {590.0f, 20, 0.0f, 4, 3}, {-90.0f, 10, 0.0f, 4, 0},
        {10.0f, 10, 280.0f, 4, 2}, {500.0f, 0, 0.0f, 0, 0},
    };
    for (const auto& [x, grab, scroll, n, slot] : drops)
        EXPECT_EQ (songstrip::dropSlot (x, grab, scroll, n), slot) << x << " scroll " << scroll;

    EXPECT_EQ (songstrip::maxScroll (10, 852), 10 * 140 + 132 - 852);
    EXPECT_EQ (songstrip::maxScroll (3, 852), 0.0f);

    // Near the ends a drag scrolls by 0.4 per unit inside the 40-unit zone.
    const std::tuple<float, float, float> edges[] = {
        {0.0f, 300.0f, 284.0f},   {-30.0f, 300.0f, 272.0f}, {20.0f, 300.0f, 292.0f},
        {400.0f, 300.0f, 300.0f}, {842.0f, 300.0f, 312.0f}, {0.0f, 10.0f, 0.0f},
        {852.0f, 675.0f, 680.0f},
    };
    for (const auto& [x, scroll, expected] : edges)
        EXPECT_FLOAT_EQ (songstrip::edgeScroll (x, scroll, 852, 680.0f), expected) << x << " from " << scroll;

    const std::tuple<int, float, float> shows[] = {{0, 300.0f, 0.0f},
                                                   {3, 0.0f, 0.0f},
                                                   {6, 0.0f, 6 * 140 + 132 - 852.0f},
                                                   {2, 100.0f, 100.0f},
                                                   {9, 0.0f, 540.0f}};
    for (const auto& [index, scroll, expected] : shows)
        EXPECT_FLOAT_EQ (songstrip::scrollToShow (index, scroll, 852, 680.0f), expected) << index;
}

TEST (SongStripRules, CardTexts)
{
    EXPECT_EQ (songstrip::addCaption (true), juce::String::fromUTF8 ("Add songs\xe2\x80\xa6"));
    EXPECT_EQ (songstrip::addCaption (false), "Add songs");

    const std::pair<int, int> chips[] = {{0, 36}, {25, 36}, {26, 36}, {30, 40}, {52, 62}, {90, 62}};
    for (const auto& [text, chip] : chips)
        EXPECT_EQ (songstrip::soundChipWidth (text), chip) << text;

    // 200 s from 20 s at half speed with a 120 BPM grid: tempo and length at its speed.
    SetSong s;
    s.length = 200.0;
    s.settings.songStart = 20.0;
    s.settings.speed = 0.5;
    s.settings.grid = gridOf (120.0, 4, 200.0);
    EXPECT_EQ (songstrip::infoLine (s), juce::String::fromUTF8 ("60 BPM \xc2\xb7 6:40 \xc2\xb7 50%"));
    s.settings.pitch = -2.0;
    EXPECT_TRUE (songstrip::infoLine (s).endsWith (juce::String::fromUTF8 ("50% \xc2\xb7 \xe2\x88\x92"
                                                                           "2")));
    s.settings.grid = nullptr;
    s.settings.speed = 1.0;
    s.settings.pitch = 0.0;
    EXPECT_EQ (songstrip::infoLine (s), juce::String::fromUTF8 ("No tempo \xc2\xb7 3:20"));

    const std::tuple<bool, int, const char*> counts[] = {
        {true, 1, "1 BAR"}, {true, 2, "2 BARS"}, {false, 2, "OFF"}};
    for (const auto& [on, bars, text] : counts)
    {
        s.settings.countInOn = on;
        s.settings.countInBars = bars;
        EXPECT_EQ (songstrip::countInText (s), text);
    }
}

TEST_F (SongStripTest, ClicksReachTheirCallbacks)
{
    fill (0, -1);
    click ({60.0f, 30.0f});
    EXPECT_EQ (log.joinIntoString ("|"), "add");
    uitest::keepPicture (uitest::render (strip), "SetViewStrip-empty");

    fill (3, 1);
    log.clear();
    set.songs[2].sound = "Clean";
    const auto chip2 = strip.soundArea (2, {280, 0, 132, 72});
    click ({280.0f + 120.0f, 10.0f});                            // gear of card 2
    click (chip2.getCentre().toFloat());                         // its sound chip
    click ({20.0f + 140.0f, 30.0f});                             // body of card 1: nothing
    click ({135.0f, 30.0f});                                     // the gap
    click ({60.0f, 80.0f});                                      // below the cards
    strip.mouseDown (mouse (strip, {20.0f, 30.0f}, leftButton)); // press on 0, release on 1
    strip.mouseUp (mouse (strip, {160.0f, 30.0f}, {}, {20.0f, 30.0f}));
    click ({3.0f * 140.0f + 60.0f, 30.0f}); // "Add songs"
    EXPECT_EQ (log.joinIntoString ("|"), "open 2 280 0 132 72|sound 2 " + chip2.toString() + "|add");
}

TEST_F (SongStripTest, AddCardsPlusStandsClearAboveItsCaption)
{
    for (const int songs : {0, 2})
    {
        fill (songs, -1);
        for (const bool hovered : {false, true})
        {
            strip.hover = hovered ? songs : -1;
            const auto image = uitest::render (strip);
            // Inside the dashed edge, rows holding any ink: the "+" and the caption must be
            // two runs with blank rows between them.
            const int left = songs * 140;
            int runs = 0;
            bool inRun = false;
            for (int y = 4; y < 68; ++y)
            {
                bool ink = false;
                for (int x = left + 6; x < left + 126 && !ink; ++x)
                    ink = image.getPixelAt (x, y).getAlpha() > 40;
                runs += ink && !inRun ? 1 : 0;
                inRun = ink;
            }
            EXPECT_EQ (runs, 2) << songs << " songs, hovered " << hovered;
        }
    }
}

TEST_F (SongStripTest, DoubleClicksPlayExceptOnTheGear)
{
    fill (3, 0);
    for (const auto& at :
         {juce::Point<float> (60.0f, 30.0f), juce::Point<float> (140.0f + 120.0f, 10.0f),
          strip.soundArea (2, {280, 0, 132, 72}).getCentre().toFloat(), juce::Point<float> (135.0f, 30.0f),
          juce::Point<float> (3.0f * 140.0f + 60.0f, 30.0f)})
        strip.mouseDoubleClick (mouse (strip, at, leftButton, at, 2));
    EXPECT_EQ (log.joinIntoString ("|"), "play 0|play 2");
}

TEST_F (SongStripTest, DraggingACardReordersThroughOnMove)
{
    fill (4, 1);
    // A move shorter than 6 units is a click on the body: nothing.
    dragAlong ({60.0f, 30.0f}, {63.0f, 65.0f});
    EXPECT_FALSE (strip.dragging);
    EXPECT_TRUE (log.isEmpty());

    // Card 0, grabbed 40 units in, dropped with its edge near slot 2.
    strip.mouseDown (mouse (strip, {40.0f, 30.0f}, leftButton));
    strip.mouseDrag (mouse (strip, {200.0f, 30.0f}, leftButton, {40.0f, 30.0f}));
    EXPECT_TRUE (strip.dragging);
    EXPECT_EQ (strip.dragFrom, 0);
    EXPECT_EQ (strip.dragTo, 1);
    EXPECT_TRUE (strip.isTimerRunning());
    strip.mouseDrag (mouse (strip, {330.0f, 30.0f}, leftButton, {40.0f, 30.0f}));
    EXPECT_EQ (strip.dragTo, 2);
    uitest::keepPicture (uitest::render (strip), "SetViewStrip-dragging");
    strip.mouseUp (mouse (strip, {330.0f, 30.0f}, {}, {40.0f, 30.0f}));
    EXPECT_FALSE (strip.dragging);
    EXPECT_EQ (strip.dragFrom, -1);
    EXPECT_FALSE (strip.isTimerRunning());
    EXPECT_EQ (log.joinIntoString ("|"), "move 0 2");

    // Over the "Add songs" card the drop slot is the last song's.
    log.clear();
    dragAlong ({40.0f + 140.0f, 30.0f}, {300.0f, 4.0f * 140.0f + 80.0f});
    EXPECT_EQ (log.joinIntoString ("|"), "move 1 3");

    // Dropped back into its own slot: no move.
    log.clear();
    dragAlong ({40.0f + 280.0f, 30.0f}, {400.0f, 330.0f});
    EXPECT_TRUE (log.isEmpty());
}

TEST_F (SongStripTest, ADragNearTheEdgeScrollsTheStrip)
{
    fill (12, -1);
    strip.scroll = 300.0f;
    const float grabX = 140.0f * 4 - 300.0f + 50.0f; // card 4
    strip.mouseDown (mouse (strip, {grabX, 30.0f}, leftButton));
    strip.mouseDrag (mouse (strip, {0.0f, 30.0f}, leftButton, {grabX, 30.0f}));
    ASSERT_TRUE (strip.dragging);
    for (const float expected : {284.0f, 268.0f, 252.0f})
    {
        strip.timerCallback();
        EXPECT_FLOAT_EQ (strip.scroll, expected);
    }
    strip.mouseDrag (mouse (strip, {20.0f, 30.0f}, leftButton, {grabX, 30.0f}));
    strip.timerCallback();
    EXPECT_FLOAT_EQ (strip.scroll, 244.0f);
    EXPECT_EQ (strip.dragTo, songstrip::dropSlot (20.0f, strip.grabOffset, 244.0f, 12));
    strip.mouseUp (mouse (strip, {20.0f, 30.0f}, {}, {grabX, 30.0f}));
    strip.timerCallback(); // the timer's last tick after the drop stops it
    EXPECT_FALSE (strip.isTimerRunning());
}

TEST_F (SongStripTest, TheCurrentCardsBarSeeks)
{
    fill (3, 1);
    const float left = 140.0f + 8.0f;
    strip.mouseDown (mouse (strip, {left + 29.0f, 66.0f}, leftButton));
    EXPECT_TRUE (strip.seeking);
    strip.mouseDrag (mouse (strip, {left + 87.0f, 66.0f}, leftButton, {left + 29.0f, 66.0f}));
    strip.mouseDrag (mouse (strip, {700.0f, 66.0f}, leftButton, {left + 29.0f, 66.0f}));
    strip.mouseUp (mouse (strip, {700.0f, 66.0f}, {}, {left + 29.0f, 66.0f}));
    EXPECT_FALSE (strip.seeking);
    EXPECT_FALSE (strip.dragging);
    EXPECT_EQ (log.joinIntoString ("|"), "seek 1 0.25|seek 1 0.75|seek 1 1.00");

    // The same place on another card is its body.
    log.clear();
    click ({8.0f + 29.0f, 66.0f});
    EXPECT_TRUE (log.isEmpty());
}

TEST_F (SongStripTest, WheelScrollsWithinTheContent)
{
    fill (10, -1);
    const float most = strip.maxScroll();
    const std::tuple<float, float, float> turns[] = {
        {0.0f, -0.5f, 110.0f}, {0.0f, -100.0f, most}, {0.0f, 100.0f, 0.0f}, {-0.25f, 0.1f, 55.0f}};
    for (const auto& [dx, dy, expected] : turns)
    {
        juce::MouseWheelDetails wheel{dx, dy, false, false, false};
        strip.mouseWheelMove (mouse (strip, {100.0f, 30.0f}), wheel);
        EXPECT_FLOAT_EQ (strip.scroll, expected);
    }
    strip.scrollToShow (0);
    EXPECT_FLOAT_EQ (strip.scroll, 0.0f);
    strip.scrollToShow (10);
    EXPECT_FLOAT_EQ (strip.scroll, most);
}

TEST_F (SongStripTest, PaintsCardsByTheirState)
{
    fill (4, 1);
    set.songs[0].sound = "Crunch";
    set.songs[2].sound = "Gone";
    set.songs[2].settings.grid = gridOf (96.0, 3, 200.0);
    set.songs[2].settings.countInBars = 2;
    set.songs[3].settings.file = folder["missing.wav"].getFullPathName();
    strip.display.progress = 0.5;
    strip.display.missingSounds.add ("Gone");
    strip.hover = 3;
    auto image = uitest::render (strip);
    uitest::keepPicture (image, "SetViewStrip-cards");

    EXPECT_TRUE (uitest::pixelIs (image, 140 + 66, 2, palette::teal)) << "the current card";
    EXPECT_TRUE (uitest::pixelIs (image, 280 + 100, 3, palette::cream)) << "a coming card";
    EXPECT_TRUE (uitest::pixelIs (
        image, 100, 3, uitest::over (palette::cream, palette::panel.withAlpha ((juce::uint8)0x73))))
        << "a played card is veiled";
    EXPECT_TRUE (uitest::pixelIs (image, 140 + 8 + 20, 67, juce::Colour (0xffe7c08a)))
        << "progress, played half";
    EXPECT_FALSE (uitest::pixelIs (image, 140 + 8 + 100, 67, juce::Colour (0xffe7c08a)))
        << "progress, half to go";

    // A sound whose project is gone is drawn in rust.
    const auto chip = strip.soundArea (2, {280, 0, 132, 72});
    bool rust = false;
    for (int x = chip.getX(); x < chip.getRight() && !rust; ++x)
        rust = uitest::near (image.getPixelAt (x, chip.getY()), palette::rust, 24);
    EXPECT_TRUE (rust);

    strip.display.analysing.add (set.songs[1].settings.file);
    uitest::keepPicture (uitest::render (strip), "SetViewStrip-analysing");
}
} // namespace kv
