// The count-in and click panel on a real player: what each control writes,
// what refresh shows, the dimmed and hidden controls, the texts, pictures.
#include "panels/CountInPanel.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
class CountInPanelTest : public uitest::LookFixture
{
protected:
    std::unique_ptr<CountInPanel> make (int tab)
    {
        auto panel = std::make_unique<CountInPanel> (player, tab);
        panel->setSize (432, player.grid != nullptr ? 318 : 352);
        panel->onChange = [this] { ++changes; };
        return panel;
    }
    Player player;
    int changes = 0;
};
} // namespace

TEST_F (CountInPanelTest, ControlsWriteThePlayer)
{
    auto panel = make (0);
    struct Case
    {
        const char* what;
        std::function<void()> act;
        std::function<bool()> check;
    };
    const Case cases[] = {
        {"2 bars", [&] { panel->barsChoice.buttons[1]->triggerClick(); },
         [&] { return player.countInBars.load() == 2; }},
        {"1 bar", [&] { panel->chooseBars (0); }, [&] { return player.countInBars.load() == 1; }},
        {"next 1", [&] { panel->chooseMidSong (1); },
         [&] { return player.midSong.load() == 1 && panel->midSongOptions[1]->selected; }},
        {"no count-in", [&] { panel->midSongOptions[2]->onClick(); },
         [&] { return player.midSong.load() == 2; }},
        {"pause between loops", [&] { panel->chooseLoopRestart (2); },
         [&] { return player.loopRestart.load() == 2; }},
        {"wait 4 s", [&] { panel->chooseLeadIn (2); }, [&] { return player.preRoll.load() == 4.0f; }},
        {"wait 2 s", [&] { panel->chooseLeadIn (1); }, [&] { return player.preRoll.load() == 2.0f; }},
        {"song start", [&] { panel->chooseClickFrom (1); }, [&] { return player.clickFromSongStart.load(); }},
        {"only the 1", [&] { panel->chooseClickBeats (1); }, [&] { return player.clickOnlyOne.load(); }},
        {"accent off", [&] { panel->accentSwitch.triggerClick(); },
         [&] { return !player.clickAccent.load(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const int before = changes;
        c.act();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_TRUE (c.check());
        EXPECT_EQ (changes, before + 1);
    }

    SCOPED_TRACE ("the level follows the slider at once and reports at the end of a drag");
    const int before = changes;
    panel->volumeSlider.setValue (0.25, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (player.clickVolume.load(), 0.25f);
    EXPECT_EQ (changes, before);
    panel->volumeSlider.onDragEnd();
    EXPECT_EQ (changes, before + 1);
}

TEST_F (CountInPanelTest, RefreshShowsThePlayer)
{
    struct Case
    {
        int bars;
        float preRoll;
        int barsShown, leadInShown;
    };
    const Case cases[] = {{1, 0.0f, 0, 0}, {3, 1.5f, 1, 1}, {4, 3.0f, 1, 2}, {2, 0.9f, 1, 0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.bars << " bars, " << c.preRoll << " s");
        player.countInBars = c.bars;
        player.preRoll = c.preRoll;
        auto panel = make (0);
        EXPECT_EQ (panel->barsChoice.selected, c.barsShown);
        EXPECT_EQ (panel->leadInChoice.selected, c.leadInShown);
    }

    player.countInOn = false;
    auto panel = make (0);
    EXPECT_NEAR (panel->barsChoice.getAlpha(), 0.45f, 0.005f);
    EXPECT_NEAR (panel->midSongOptions[0]->getAlpha(), 0.45f, 0.005f);
    EXPECT_NEAR (panel->leadInChoice.getAlpha(), 0.45f, 0.005f);
    EXPECT_NEAR (panel->volumeSlider.getAlpha(), 0.45f, 0.005f);
    EXPECT_NEAR (panel->loopChoice.getAlpha(), 1.0f, 0.005f);
    panel->showTab (1);
    EXPECT_NEAR (panel->volumeSlider.getAlpha(), 1.0f, 0.005f) << "dimmed on the count-in tab only";
}

TEST_F (CountInPanelTest, TabsGridAndExplanation)
{
    auto panel = make (0);
    EXPECT_TRUE (panel->leadInChoice.isVisible()) << "no grid: the lead-in applies";
    EXPECT_FALSE (panel->clickInfo.isVisible());
    panel->showTab (5);
    EXPECT_EQ (panel->tab, 1);
    EXPECT_TRUE (panel->clickInfo.isVisible());
    EXPECT_FALSE (panel->leadInChoice.isVisible());
    EXPECT_TRUE (panel->clickInfo.getText().startsWith ("No tempo yet"));

    player.setGrid (std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 30.0, 4)));
    panel->chooseClickFrom (0);
    EXPECT_TRUE (panel->clickInfo.getText().contains ("It starts at bar 1"));
    panel->chooseClickFrom (1);
    EXPECT_TRUE (panel->clickInfo.getText().contains ("It clicks from the start of the song"));
    panel->showTab (0);
    EXPECT_FALSE (panel->leadInChoice.isVisible()) << "a grid hides the lead-in";
}

TEST_F (CountInPanelTest, Pictures)
{
    struct Place
    {
        const char* what;
        juce::Rectangle<int> area;
    };
    const auto check = [] (const juce::Image& image, std::initializer_list<Place> places)
    {
        EXPECT_TRUE (uitest::pixelIs (image, 200, 10, palette::head)); // the body
        for (const auto& p : places)
            EXPECT_TRUE (uitest::drawnIn (image, p.area, palette::head)) << p.what;
    };

    auto panel = make (0);
    const auto countIn = uitest::render (*panel);
    uitest::keepPicture (countIn, "CountInPanel-CountIn");
    check (countIn, {{"LENGTH", {16, 40, 60, 26}},
                     {"CLICK", {214, 40, 46, 26}},
                     {"STARTING MID-SONG", {16, 82, 300, 16}},
                     {"LOOP", {16, 248, 200, 16}},
                     {"BETWEEN LOOPS", {16, 270, 118, 26}},
                     {"WITHOUT TEMPO", {16, 304, 118, 26}},
                     {"tabs", panel->tabs.getBounds()},
                     {"bars", panel->barsChoice.getBounds()},
                     {"level", panel->volumeSlider.getBounds()},
                     {"mid-song option 1", panel->midSongOptions[0]->getBounds()},
                     {"mid-song option 2", panel->midSongOptions[1]->getBounds()},
                     {"mid-song option 3", panel->midSongOptions[2]->getBounds()},
                     {"between loops", panel->loopChoice.getBounds()},
                     {"without tempo", panel->leadInChoice.getBounds()}});

    panel->showTab (1);
    const auto click = uitest::render (*panel);
    uitest::keepPicture (click, "CountInPanel-Click");
    check (click, {{"LEVEL", {16, 40, 118, 26}},
                   {"STARTS AT", {16, 82, 118, 26}},
                   {"BEATS", {16, 118, 118, 26}},
                   {"ACCENT ON THE 1", {16, 154, 118, 26}},
                   {"tabs", panel->tabs.getBounds()},
                   {"level", panel->volumeSlider.getBounds()},
                   {"starts at", panel->clickFromChoice.getBounds()},
                   {"beats", panel->clickBeatsChoice.getBounds()},
                   {"accent", panel->accentSwitch.getBounds()},
                   {"explanation", panel->clickInfo.getBounds()}});
}
} // namespace kv
