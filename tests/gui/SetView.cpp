// The set view on its own: its layout, the current song's row, the count-in
// and get-ready band, and pictures of each.
#include "UiTestSupport.h"
#include "sets/gui/SetView.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
const auto gridOf = uitest::steadyGrid;

class SetViewTest : public uitest::LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        for (const auto* name : {"/songs/Blue Monk.wav", "/songs/So What.wav", "/songs/Footprints.wav"})
        {
            SetSong s;
            s.settings.file = name;
            s.settings.songStart = 0.0;
            s.settings.grid = gridOf (120.0, 4, 240.0);
            s.length = 200.0;
            set.songs.push_back (s);
        }
        set.name = "Friday";
        view.setSize (880, 118);
        show (1);
    }

    void show (int current)
    {
        SetDisplay d;
        d.list = &set;
        d.current = current;
        d.progress = 0.5;
        view.display = view.strip.display = view.bar.display = d;
    }

    SetList set;
    SetView view;
};
} // namespace

TEST (SetViewRules, LayoutOfTheTransportRow)
{
    const auto p = setview::place (880);
    EXPECT_EQ (p.strip, juce::Rectangle<int> (14, 8, 852, 74));
    const juce::Rectangle<int> buttons[] = {p.prev, p.play, p.stop, p.next};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (buttons[i], juce::Rectangle<int> (14 + 40 * i, 87, 34, 28)) << i;
    EXPECT_EQ (p.practise, juce::Rectangle<int> (762, 87, 104, 28));
    EXPECT_EQ (p.autoNext, juce::Rectangle<int> (630, 87, 124, 28));
    EXPECT_EQ (p.chip, juce::Rectangle<int> (636, 87, 34, 28));
    EXPECT_EQ (p.bar, juce::Rectangle<int> (366, 87, 252, 28));
}

TEST (SetViewRules, SongTimeAndBeatCells)
{
    // 200 s from 20 s at half speed, half played: 3:00 of 6:00.
    SetSong s;
    s.length = 200.0;
    s.settings.songStart = 20.0;
    s.settings.speed = 0.5;
    EXPECT_EQ (setview::songTimeText (s, 0.5), "3:00 / 6:00");
    s.settings.songStart = -1.0; // no start: from the beginning
    s.settings.speed = 1.0;
    EXPECT_EQ (setview::songTimeText (s, 0.0), "0:00 / 3:20");

    const std::pair<int, int> cells[] = {{1, 2}, {2, 2}, {3, 3}, {7, 7}, {12, 12}, {13, 12}, {40, 12}};
    for (const auto& [beats, expected] : cells)
        EXPECT_EQ (setview::beatCells (beats), expected) << beats;
    EXPECT_FLOAT_EQ (setview::beatCellWidth (852.0f, 4), 74.0f);
    EXPECT_FLOAT_EQ (setview::beatCellWidth (852.0f, 12), (852.0f - 40.0f) / 12.0f);
}

TEST_F (SetViewTest, ChildrenSitInTheirPlaces)
{
    EXPECT_EQ (view.strip.getBounds(), juce::Rectangle<int> (14, 8, 852, 74));
    EXPECT_EQ (view.bar.getBounds(), juce::Rectangle<int> (366, 87, 252, 28));
    EXPECT_EQ (view.songRowBand(), juce::Rectangle<int> (168, 87, 198, 28));
    EXPECT_EQ ((int)view.autoNextButton.getProperties()["padLeft"], 30);
    EXPECT_EQ (view.practiseButton.getButtonText(), juce::String::fromUTF8 ("PRACTISE \xe2\x96\xb8"));
    // Children in their order: strip, bar, the four transport buttons, auto-next, its switch, practise.
    const juce::Component* order[] = {&view.strip,          &view.bar,          &view.prevButton,
                                      &view.playButton,     &view.stopButton,   &view.nextButton,
                                      &view.autoNextButton, &view.autoNextChip, &view.practiseButton};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ (view.getChildComponent (i), order[i]) << i;
}

TEST_F (SetViewTest, PaintsTheCurrentSongsRow)
{
    auto image = uitest::render (view);
    uitest::keepPicture (image, "SetView-current-song");
    // Name and time are drawn between the next button and the bar.
    int inked = 0;
    for (int x = 180; x < 360; ++x)
        inked += image.getPixelAt (x, 101).getAlpha() > 0 ? 1 : 0;
    EXPECT_GT (inked, 10);

    show (-1);
    image = uitest::render (view);
    inked = 0;
    for (int x = 180; x < 360; ++x)
        inked += image.getPixelAt (x, 101).getAlpha() > 0 ? 1 : 0;
    EXPECT_EQ (inked, 0) << "no current song, no row";
}

TEST_F (SetViewTest, CountInAndGetReadyBands)
{
    const auto bandColour = palette::head.withAlpha ((juce::uint8)0xf5);
    struct Case
    {
        const char* picture;
        bool countingIn, pending, pickUp;
        int beat, beatsPerBar;
        juce::String thenBar, getReady;
    };
    const Case cases[] = {
        {"SetView-countin-beat3", true, false, false, 3, 4, "THEN BAR 1", {}},
        {"SetView-countin-pickup", true, false, true, 2, 3, {}, {}},
        {"SetView-countin-13", true, false, false, 1, 13, "THEN BAR 0", {}},
        {"SetView-getready",
         false,
         true,
         false,
         0,
         4,
         {},
         juce::String::fromUTF8 ("GET READY \xc2\xb7 SO WHAT")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.picture);
        view.display.countingIn = c.countingIn;
        view.display.pending = c.pending;
        view.display.pickUp = c.pickUp;
        view.display.beat = c.beat;
        view.display.beatsPerBar = c.beatsPerBar;
        view.display.thenBar = c.thenBar;
        view.display.getReady = c.getReady;
        const auto image = uitest::render (view);
        uitest::keepPicture (image, c.picture);
        EXPECT_TRUE (uitest::pixelIs (image, 860, 40, bandColour)); // nothing of the strip under it
        EXPECT_TRUE (uitest::pixelIs (image, 700, 12, bandColour));
        EXPECT_EQ (image.getPixelAt (20, 84).getAlpha(), 0) << "the band covers the strip only";
    }

    view.display.countingIn = view.display.pending = false;
    EXPECT_EQ (uitest::render (view).getPixelAt (860, 40).getAlpha(), 0) << "no band";
}
} // namespace kv
