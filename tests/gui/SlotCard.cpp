#include "UiTestSupport.h"
#include "main/MainLayout.h"
#include "plugins/gui/SlotCard.h"
#include "ui/Palette.h"

using namespace kv;
using namespace kv::uitest;

namespace
{
class SlotCardTest : public LookFixture
{
};

constexpr int cardWidth = 132, cardHeight = 186;

/** Shows the buttons as the main screen does for a state, then sizes the card. */
void show (SlotCard& card, const SlotCard::State& state)
{
    card.state = state;
    const bool plain = !state.empty && !state.loading && !state.missing && state.notice.isEmpty();
    card.openButton.setVisible (plain);
    card.bypassButton.setVisible (plain);
    card.presetButton.setVisible (plain && state.hasPrograms);
    card.bypassButton.setToggleState (state.bypassed, juce::dontSendNotification);
    card.presetButton.setButtonText ((state.program.isEmpty() ? juce::String ("Preset") : state.program) +
                                     juce::String::fromUTF8 (" \xe2\x96\xbe"));
    card.setSize (cardWidth, cardHeight);
}

SlotCard::State loaded()
{
    SlotCard::State s;
    s.empty = false;
    s.name = "ZamComp";
    s.maker = "Damien Zammit";
    s.detail = juce::String::fromUTF8 ("VST3 \xc2\xb7 ST");
    return s;
}

struct Face
{
    const char* name;
    SlotCard::State state;
};

std::vector<Face> faces()
{
    std::vector<Face> list;
    list.push_back ({"empty", {}});
    auto loading = loaded();
    loading.loading = true;
    loading.detail = {};
    list.push_back ({"loading", loading});
    auto withPrograms = loaded();
    withPrograms.hasPrograms = true;
    withPrograms.program = "Gentle";
    list.push_back ({"loaded", withPrograms});
    auto bypassed = loaded();
    bypassed.bypassed = true;
    list.push_back ({"bypassed", bypassed});
    auto missing = loaded();
    missing.missing = true;
    missing.detail = {};
    list.push_back ({"missing", missing});
    auto failed = loaded();
    failed.failed = true;
    failed.notice = "Plugin error while processing audio. Bypassed. Click the name to reload it.";
    list.push_back ({"failed", failed});
    auto notLoaded = loaded();
    notLoaded.detail = {};
    notLoaded.notice = "The plugin didn't start.";
    list.push_back ({"not-loaded", notLoaded});
    auto pedals = loaded();
    pedals.name = "Quillstomp";
    pedals.detail = juce::String::fromUTF8 ("BUILT-IN \xc2\xb7 ST");
    pedals.chips = {"CMP", "DRV", "MOD", "DLY"};
    pedals.chipsOn = 0b1101;
    list.push_back ({"chips", pedals});
    return list;
}

/** Any pixel of a rectangle within tolerance of a colour. */
bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance = 6)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                return true;
    return false;
}

const juce::Rectangle<int> badgeArea{10, 97, 80, 15};

/** Some pixel of the area is drawn in rust (warm: red well above blue). */
bool hasRust (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getRed() - c.getBlue() > 80)
                return true;
        }
    return false;
}

/** Some pixel of the area is drawn in a dark neutral grey (inkSoft, not cream). */
bool hasSoftInk (const juce::Image& image, juce::Rectangle<int> area)
{
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = image.getPixelAt (x, y);
            if (c.getRed() + c.getGreen() + c.getBlue() < 450 && c.getRed() - c.getBlue() < 40)
                return true;
        }
    return false;
}
} // namespace

TEST_F (SlotCardTest, FacesPaintTheirBadgesAndNotices)
{
    for (const auto& face : faces())
    {
        SlotCard card (1);
        show (card, face.state);
        const auto image = render (card);
        keepPicture (image, juce::String ("SlotCard-") + face.name);
        const auto name = juce::String (face.name);

        if (name == "empty")
        {
            EXPECT_FALSE (anyPixel (image, {20, 150, 90, 20}, palette::cream, 2))
                << "no body on an empty card";
            EXPECT_TRUE (anyPixel (image, {0, 0, cardWidth, 4}, palette::line, 30)) << "dashed outline";
            EXPECT_TRUE (anyPixel (image, {40, 99, 50, 14}, palette::inkFaint, 40)) << "Add plugin";
            continue;
        }
        EXPECT_TRUE (pixelIs (image, 60, 182, palette::cream)) << face.name;
        EXPECT_TRUE (anyPixel (image, {10, 8, 10, 12}, palette::rust, 40)) << face.name << ": slot number";

        const bool rustBadge = face.state.missing || face.state.notice.isNotEmpty();
        const bool softBadge = !rustBadge && !face.state.loading;
        EXPECT_EQ (hasRust (image, badgeArea), rustBadge) << face.name;
        EXPECT_EQ (hasSoftInk (image, badgeArea), softBadge) << face.name;
        const bool lowerText = face.state.missing || face.state.notice.isNotEmpty();
        EXPECT_EQ (anyPixel (image, {10, 120, 100, 10}, palette::inkSoft, 60), lowerText) << face.name;
    }
}

// A notice cut short loses what it says to do ("click the name", "remove it").
TEST_F (SlotCardTest, EveryNoticeTheMainScreenGivesShowsWhole)
{
    juce::StringArray notices{stuckNotice(), "The plugin didn't start. Restart Korvalint to try it again."};
    for (const auto* doing : {"processing audio", "opening its window", "restoring its settings",
                              "getting ready to play", "resetting after invalid audio", "saving its settings",
                              "listing its presets", "changing its preset", "reporting its latency"})
        notices.add (failedNotice (doing));
    for (const auto why :
         {HeldBackPlugins::Why::loading, HeldBackPlugins::Why::crashed, HeldBackPlugins::Why::stuck})
        for (const bool lastRun : {true, false})
            notices.add (heldBackText ({"id", why, "showing its window", lastRun}));
    for (const auto& notice : notices)
        EXPECT_TRUE (SlotCard::noticeFits (notice, cardWidth)) << notice;

    // The check sees a cut: the stuck notice as it was.
    EXPECT_FALSE (SlotCard::noticeFits (
        "The plugin stopped responding while processing audio. Remove it, or quit Korvalint.", cardWidth));
}

TEST_F (SlotCardTest, ChipsSitInARowOfLeds)
{
    SlotCard card (0);
    show (card, faces().back().state);
    const float xs[] = {10, 38, 66, 94};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (card.chipArea (i), juce::Rectangle<int> ((int)xs[i], 70, 28, 27)) << i;
    const auto image = render (card);
    const juce::Colour lit (0xfff2c23a);
    const auto dark = lit.interpolatedWith (juce::Colour (0xff4a463f), 0.78f);
    for (int i = 0; i < 4; ++i)
    {
        const bool on = (0b1101 >> i) & 1;
        EXPECT_TRUE (pixelIs (image, xs[i] + 14.0f, 80.0f, on ? lit : dark, 4)) << "chip " << i;
    }

    SCOPED_TRACE ("a loading card shows no chips and no badge");
    auto state = card.state;
    state.loading = true;
    show (card, state);
    EXPECT_TRUE (card.chipArea (0).isEmpty());
    const auto loadingImage = render (card);
    EXPECT_FALSE (anyPixel (loadingImage, {20, 76, 100, 8}, lit, 10));
}

TEST_F (SlotCardTest, NameAreaGrowsForALongNameWithoutPresetButton)
{
    SlotCard card (0);
    auto state = loaded();
    state.name = "A Remarkably Long Plug-in Name That Wraps";
    show (card, state);
    EXPECT_EQ (card.nameArea(), juce::Rectangle<int> (5, 24, 122, 48));
    state.hasPrograms = true;
    show (card, state);
    EXPECT_EQ (card.nameArea(), juce::Rectangle<int> (5, 24, 122, 24)) << "the preset button keeps one line";
    state = loaded();
    show (card, state);
    EXPECT_EQ (card.nameArea(), juce::Rectangle<int> (5, 24, 122, 24));
    show (card, {});
    EXPECT_TRUE (card.nameArea().isEmpty());
    keepPicture (render (card), "SlotCard-empty-plain");
}

TEST_F (SlotCardTest, ClicksReachTheRightCallback)
{
    struct Calls
    {
        int add = 0, remove = 0, menu = 0, choose = 0, chip = -1;
    };
    const auto wire = [] (SlotCard& card, Calls& calls)
    {
        card.onAdd = [&calls] { ++calls.add; };
        card.onRemove = [&calls] { ++calls.remove; };
        card.onMenu = [&calls] { ++calls.menu; };
        card.onChoose = [&calls] { ++calls.choose; };
        card.onChip = [&calls] (int c) { calls.chip = c; };
    };
    const auto click = [] (SlotCard& card, juce::Point<float> at, juce::ModifierKeys mods = leftButton,
                           juce::Point<float> downAt = {-1.0f, -1.0f})
    {
        card.mouseDown (mouse (card, downAt.x < 0 ? at : downAt, mods));
        card.mouseUp (mouse (card, at, mods, downAt));
    };

    SlotCard empty (0);
    Calls e;
    wire (empty, e);
    show (empty, {});
    click (empty, {120, 170});
    click (empty, {60, 60}, rightButton);
    EXPECT_EQ (e.add, 1) << "a left click anywhere adds; a right click does nothing";
    EXPECT_EQ (e.menu, 0);

    SlotCard card (2);
    Calls c;
    wire (card, c);
    show (card, faces().back().state);
    click (card, {60, 35});
    EXPECT_EQ (c.choose, 1) << "name";
    click (card, {118, 12});
    EXPECT_EQ (c.remove, 1) << "remove square";
    click (card, {40, 80});
    EXPECT_EQ (c.chip, 1) << "second chip";
    click (card, {60, 35}, rightButton);
    EXPECT_EQ (c.menu, 1);
    EXPECT_EQ (c.choose, 1) << "a right click is no click";
    click (card, {60, 35}, ctrlLeft);
    EXPECT_EQ (c.menu, 2) << "ctrl-click opens the menu as well";

    SCOPED_TRACE ("4 units of movement is a click, 5 is nothing");
    click (card, {64, 35}, leftButton, {60, 35});
    EXPECT_EQ (c.choose, 2);
    click (card, {65, 35}, leftButton, {60, 35});
    EXPECT_EQ (c.choose, 2);

    SCOPED_TRACE ("a loading card only listens to its remove square");
    auto state = card.state;
    state.loading = true;
    show (card, state);
    click (card, {60, 35});
    click (card, {118, 12});
    EXPECT_EQ (c.choose, 2);
    EXPECT_EQ (c.remove, 2);
}

TEST_F (SlotCardTest, DragStartsAfterSixUnitsInsideADragContainer)
{
    struct Host : juce::Component, juce::DragAndDropContainer
    {
    } host;
    SlotCard card (1);
    host.setSize (400, 300);
    host.addAndMakeVisible (card);
    show (card, loaded());
    int chosen = 0;
    card.onChoose = [&chosen] { ++chosen; };

    card.mouseDown (mouse (card, {60, 35}, leftButton));
    card.mouseDrag (mouse (card, {65, 35}, leftButton, {60, 35}));
    EXPECT_FALSE (card.dragging);
    card.mouseDrag (mouse (card, {66, 35}, leftButton, {60, 35}));
    EXPECT_TRUE (card.dragging);
    card.mouseUp (mouse (card, {66, 35}, leftButton, {60, 35}));
    EXPECT_FALSE (card.dragging);
    EXPECT_EQ (chosen, 0) << "the end of a drag is no click";

    SCOPED_TRACE ("an empty card cannot be dragged");
    show (card, {});
    card.mouseDown (mouse (card, {60, 35}, leftButton));
    card.mouseDrag (mouse (card, {80, 35}, leftButton, {60, 35}));
    EXPECT_FALSE (card.dragging);
}

TEST_F (SlotCardTest, DropsFromOtherCardsMoveSlots)
{
    SlotCard card (3);
    show (card, {});
    std::pair<int, int> moved{-1, -1};
    card.onMove = [&moved] (int from, int to) { moved = {from, to}; };
    juce::Component source;
    const auto details = [&source] (const juce::String& text)
    { return juce::DragAndDropTarget::SourceDetails (text, &source, {}); };
    EXPECT_TRUE (card.isInterestedInDragSource (details ("slot:1"))) << "empty cards accept drops";
    EXPECT_FALSE (card.isInterestedInDragSource (details ("slot:3"))) << "not onto itself";
    EXPECT_FALSE (card.isInterestedInDragSource (details ("file:1")));
    card.itemDragEnter (details ("slot:1"));
    EXPECT_TRUE (card.dragOver);
    keepPicture (render (card), "SlotCard-empty-dragover");
    card.itemDropped (details ("slot:1"));
    EXPECT_FALSE (card.dragOver);
    EXPECT_EQ (moved, std::make_pair (1, 3));
}

TEST_F (SlotCardTest, BypassButtonReportsTheOppositeState)
{
    SlotCard card (0);
    auto state = loaded();
    show (card, state);
    std::vector<bool> reported;
    card.onBypass = [&reported] (bool b) { reported.push_back (b); };
    card.bypassButton.triggerClick(); // delivered through the message loop
    ASSERT_TRUE (uitest::deliverPosted());
    state.bypassed = true;
    show (card, state);
    card.bypassButton.triggerClick();
    ASSERT_TRUE (uitest::deliverPosted());
    EXPECT_EQ (reported, (std::vector<bool>{true, false}));
    EXPECT_TRUE (card.bypassButton.getToggleState()) << "the button never toggles itself";
    EXPECT_EQ (card.bypassButton.getName(), "bypass");
}
