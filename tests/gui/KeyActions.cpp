#include "UiTestSupport.h"
#include "app/AppLog.h"
#include "app/KeyMonitor.h"
#include "main/MainComponent.h"
#include "panels/KeyPage.h"
#include "platform/KeyCodes.h"
#include "support/TempFolder.h"

// The key actions and the controls page's learning, driven with strokes on a
// main screen without a device.
using namespace kv;
using namespace kv::uitest;

namespace
{
KeyStroke key (int code, int modifiers = 0, bool repeat = false, const char* characters = "")
{
    return strokeFor ({code, modifiers, characters, repeat});
}

const KeyStroke space = key (49), spaceHeld = key (49, 0, true), letterC = key (8, 0, false, "c"),
                letterP = key (35, 0, false, "p"), letterM = key (46, 0, false, "m"),
                letterR = key (15, 0, false, "r"), escape = key (keycodes::escapeCode),
                shiftEscape = key (keycodes::escapeCode, KeyStroke::shift), leftHeld = key (123, 0, true),
                pageDown = key (121), unbound = key (7, 0, false, "x");

class KeyActions : public LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        ::setenv ("XDG_STATE_HOME", temp["state"].getFullPathName().toRawUTF8(), 1);
        applog::startRun();
        screen = std::make_unique<MainComponent> (MainComponent::Options{false, temp["data"]});
        screen->stopTimer();
        screen->keys = KeyBindings::defaults();
    }

    void TearDown() override
    {
        screen.reset();
        applog::endRun();
        LookFixture::TearDown();
    }

    Player& player() { return screen->engine.player; }

    test::TempFolder temp{"kv-key-actions"};
    std::unique_ptr<MainComponent> screen;
};
} // namespace

TEST_F (KeyActions, DefaultKeysRunTheirActions)
{
    // No monitor in a test run: the handler is called directly.
    EXPECT_EQ (screen->keyMonitor, nullptr);

    ASSERT_FALSE (player().playRequested.load());
    EXPECT_TRUE (screen->handleKey (space));
    EXPECT_TRUE (player().playRequested.load());
    EXPECT_TRUE (screen->handleKey (spaceHeld)) << "a held key is still swallowed";
    EXPECT_TRUE (player().playRequested.load()) << "holding Space toggles once";
    EXPECT_TRUE (screen->handleKey (space));
    EXPECT_FALSE (player().playRequested.load());

    const bool clickBefore = player().clickOn.load();
    EXPECT_TRUE (screen->handleKey (letterC));
    EXPECT_NE (player().clickOn.load(), clickBefore);
    EXPECT_EQ (screen->settings->getBoolValue ("clickOn", clickBefore), !clickBefore);
    EXPECT_FALSE (screen->sessionDirty) << "the click is a setting, not part of the session";

    const bool countInBefore = player().countInOn.load();
    EXPECT_TRUE (screen->handleKey (letterP));
    EXPECT_NE (player().countInOn.load(), countInBefore);
    EXPECT_TRUE (screen->sessionDirty);

    EXPECT_TRUE (screen->handleKey (letterM));
    EXPECT_TRUE (screen->engine.inputMute.load());
    EXPECT_TRUE (screen->muteButton.getToggleState());
    EXPECT_TRUE (screen->handleKey (key (46, 0, true)));
    EXPECT_TRUE (screen->engine.inputMute.load()) << "a held M mutes once";

    EXPECT_TRUE (screen->handleKey (leftHeld)) << "held arrows keep jumping";
    EXPECT_TRUE (screen->handleKey (pageDown)) << "next song with an empty set is still consumed";
    EXPECT_FALSE (screen->handleKey (unbound));
    EXPECT_FALSE (screen->handleKey (key (49, KeyStroke::control))) << "Ctrl+Space is not Space";
}

TEST_F (KeyActions, LearnedAndUnassignedKeys)
{
    auto f5 = key (96);
    screen->keys.assign (KeyBindings::playPause, f5);
    EXPECT_FALSE (screen->handleKey (space)) << "space lost its action";
    EXPECT_TRUE (screen->handleKey (f5));
    EXPECT_TRUE (player().playRequested.load());

    screen->setTab = true;
    const bool muteBefore = screen->engine.inputMute.load();
    EXPECT_TRUE (screen->handleKey (letterR)) << "record on the set tab is consumed";
    EXPECT_EQ (screen->engine.inputMute.load(), muteBefore);
}

TEST_F (KeyActions, OverlaysTunerPickerAndTextFieldsDecide)
{
    // A dimming dialog the user is filling in: no action, the key goes on to the dialog.
    screen->showSaveDialog (false);
    ASSERT_NE (screen->overlay, nullptr);
    EXPECT_FALSE (screen->handleKey (space));
    EXPECT_FALSE (player().playRequested.load());
    screen->closeOverlay();

    // A pop-over without veil lets the actions work while it stays open.
    screen->showOverlay (std::make_unique<juce::Component>(), {10, 10, 100, 100}, false, true);
    ASSERT_TRUE (screen->overlayPassesKeys);
    EXPECT_TRUE (screen->handleKey (space));
    EXPECT_TRUE (player().playRequested.load());

    // With the tuner open, the tuner key is taken and every other key passes untouched.
    screen->tunerOpen = true;
    EXPECT_TRUE (screen->handleKey (key (17, 0, true, "t")));
    EXPECT_TRUE (screen->tunerOpen) << "a held tuner key doesn't close it";
    EXPECT_FALSE (screen->handleKey (space));
    EXPECT_TRUE (player().playRequested.load());
    EXPECT_TRUE (screen->handleKey (key (17, 0, false, "t")));
    EXPECT_FALSE (screen->tunerOpen);
    EXPECT_EQ (screen->overlay, nullptr);

    // Typing into a text field never sets off an action.
    juce::TextEditor field;
    field.setBounds (0, 0, 200, 30);
    field.addToDesktop (0);
    field.setVisible (true);
    field.grabKeyboardFocus();
    if (field.hasKeyboardFocus (false))
    {
        EXPECT_FALSE (screen->handleKey (space));
        EXPECT_TRUE (player().playRequested.load());
    }
    field.giveAwayKeyboardFocus();
    field.removeFromDesktop();
    EXPECT_TRUE (screen->handleKey (space));
    EXPECT_FALSE (player().playRequested.load());
}

// A message that comes up by itself (a save failing one second into a take) leaves the
// transport to the keys, which a player's foot pedal may be sending; the message stays until
// OK. The tuner key would put the tuner in its place unread, so that one waits.
TEST_F (KeyActions, TransportKeysActBehindAMessage)
{
    screen->showMessage ("CAN'T SAVE THE SESSION", "text");
    const auto* shown = screen->overlay.get();
    ASSERT_NE (shown, nullptr);
    const bool countInBefore = player().countInOn.load();
    struct Case
    {
        const char* what;
        KeyStroke stroke;
        std::function<bool()> done;
    };
    const Case cases[] = {
        {"Space plays", space, [this] { return player().playRequested.load(); }},
        {"P switches the count-in", letterP,
         [this, countInBefore] { return player().countInOn.load() != countInBefore; }},
        {"M mutes", letterM, [this] { return screen->engine.inputMute.load(); }},
        {"Space pauses", space, [this] { return !player().playRequested.load(); }},
    };
    for (const auto& c : cases)
    {
        EXPECT_TRUE (screen->handleKey (c.stroke)) << c.what << ": the key went to the message";
        EXPECT_TRUE (c.done()) << c.what;
    }
    EXPECT_EQ (screen->overlay.get(), shown) << "a transport key closed the message";

    EXPECT_FALSE (screen->handleKey (key (17, 0, false, "t")));
    EXPECT_FALSE (screen->tunerOpen);
    EXPECT_EQ (screen->overlay.get(), shown);
}

TEST_F (KeyActions, ControlsPageLearnsThroughTheKeyHandler)
{
    KeyPage page (screen->keys, false);
    page.setBounds (0, 0, 580, 500);
    int changes = 0;
    page.onChanged = [&] { ++changes; };
    screen->settingsDialog = &page;

    const int loopRow = 4, playRow = 0, tunerRow = 9;
    ASSERT_EQ (KeyPage::rowActions[loopRow], KeyBindings::loop);
    ASSERT_EQ (KeyPage::rowActions[tunerRow], KeyBindings::tuner);
    page.rows[loopRow]->learnButton.triggerClick();
    ASSERT_TRUE (deliverPosted());
    ASSERT_EQ (page.learnRow, loopRow);
    EXPECT_EQ (page.rows[loopRow]->keyLabel.getText(), juce::String::fromUTF8 ("Press a key\xe2\x80\xa6"));
    EXPECT_EQ (page.rows[loopRow]->learnButton.getButtonText(), "CANCEL");
    keepPicture (render (page), "KeyPageLearning");

    // A repeat is swallowed and stores nothing; plain Escape cancels without a change.
    EXPECT_TRUE (screen->handleKey (spaceHeld));
    EXPECT_EQ (page.learnRow, loopRow);
    EXPECT_TRUE (screen->handleKey (escape));
    EXPECT_EQ (page.learnRow, -1);
    EXPECT_EQ (changes, 0);
    EXPECT_EQ (screen->keys.toSettingsText(), KeyBindings::defaults().toSettingsText());
    EXPECT_FALSE (player().playRequested.load()) << "learning keys run no action";

    // Shift+Escape is a key like any other.
    page.rows[tunerRow]->learnButton.triggerClick();
    ASSERT_TRUE (deliverPosted());
    EXPECT_TRUE (screen->handleKey (shiftEscape));
    EXPECT_EQ (changes, 1);
    EXPECT_TRUE (screen->keys.strokes[KeyBindings::tuner].sameKey (shiftEscape));
    EXPECT_EQ (page.rows[tunerRow]->keyLabel.getText(), "Shift+Esc");

    // Play / Pause's key bound to the loop leaves Play / Pause without a key.
    page.rows[playRow]->learnButton.triggerClick();
    page.rows[loopRow]->learnButton.triggerClick();
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (page.learnRow, loopRow) << "LEARN on another row moves learning there";
    EXPECT_TRUE (screen->handleKey (space));
    EXPECT_EQ (changes, 2);
    EXPECT_EQ (page.learnRow, -1);
    EXPECT_FALSE (screen->keys.strokes[KeyBindings::playPause].isAssigned());
    EXPECT_EQ (page.rows[playRow]->keyLabel.getText(), "-");
    EXPECT_EQ (page.rows[loopRow]->keyLabel.getText(), "Space");
    keepPicture (render (page), "KeyPageLearned");

    // CANCEL on the learning row ends learning.
    page.rows[playRow]->learnButton.triggerClick();
    page.rows[playRow]->learnButton.triggerClick();
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (page.learnRow, -1);

    screen->settingsDialog = nullptr;
}

TEST_F (KeyActions, ControlsPageLayoutAndJumpStep)
{
    screen->keys.jumpSeconds = 30.0;
    KeyPage page (screen->keys, true);
    page.setBounds (0, 0, 580, 500);
    EXPECT_EQ (page.keyViewport.getBounds(), juce::Rectangle<int> (22, 86, 548, 279));
    EXPECT_EQ (page.jumpBox.getBounds(), juce::Rectangle<int> (370, 369, 110, 23));
    EXPECT_EQ (page.globalToggle.getBounds(), juce::Rectangle<int> (22, 404, 536, 22));
    EXPECT_EQ (page.globalNote.getBounds(), juce::Rectangle<int> (48, 426, 510, 34));
    EXPECT_EQ (page.instrumentToggle.getBounds(), juce::Rectangle<int> (22, 464, 536, 22));
    EXPECT_EQ (page.instrumentNote.getBounds(), juce::Rectangle<int> (48, 486, 510, 14));
    EXPECT_EQ (page.rows[0]->keyLabel.getBounds(), juce::Rectangle<int> (348, 4, 110, 23));
    EXPECT_TRUE (page.globalToggle.getToggleState());
    EXPECT_FALSE (page.instrumentToggle.isEnabled());

    int changes = 0;
    page.onChanged = [&] { ++changes; };
    page.jumpBox.setSelectedId (10);
    ASSERT_TRUE (deliverPosted());
    EXPECT_EQ (screen->keys.jumpSeconds, 10.0);
    EXPECT_EQ (changes, 1);

    bool global = true;
    page.onGlobal = [&] (bool on) { global = on; };
    page.globalToggle.triggerClick();
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (global);

    // Where other apps' keys can't be watched, the note says so and the switch stays off.
    page.setGlobalSupported (false);
    EXPECT_TRUE (page.globalNote.getText().contains ("Not supported here"));
    page.globalToggle.triggerClick();
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (page.globalToggle.getToggleState());
    EXPECT_FALSE (global);
    keepPicture (render (page), "KeyPage");
}

TEST_F (KeyActions, ControlsPageShowsAndKeepsTheStoredJumpStep)
{
    // A step the box doesn't offer (from an edited settings file or an older version) shows as
    // itself in its place among the others and stays stored while the page is used.
    struct Case
    {
        double stored;
        const char* shown;
        const char* items;
    };
    const Case cases[] = {
        {2.5, "2.5 s", "1 s|2 s|2.5 s|3 s|5 s|10 s|15 s"},
        {30.0, "30 s", "1 s|2 s|3 s|5 s|10 s|15 s|30 s"},
        {7.0, "7 s", "1 s|2 s|3 s|5 s|7 s|10 s|15 s"},
        {1.25, "1.25 s", "1 s|1.25 s|2 s|3 s|5 s|10 s|15 s"},
        {10.0, "10 s", "1 s|2 s|3 s|5 s|10 s|15 s"},
        {1.0, "1 s", "1 s|2 s|3 s|5 s|10 s|15 s"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.stored);
        screen->keys.jumpSeconds = c.stored;
        KeyPage page (screen->keys, false);
        page.setBounds (0, 0, 580, 500);
        int changes = 0;
        page.onChanged = [&] { ++changes; };
        juce::StringArray items;
        for (int i = 0; i < page.jumpBox.getNumItems(); ++i)
            items.add (page.jumpBox.getItemText (i));
        EXPECT_EQ (items.joinIntoString ("|"), c.items);
        EXPECT_EQ (page.jumpBox.getText(), c.shown);

        // Touching the page (learning a key, the switch) leaves the step as it is.
        page.rows[0]->learnButton.triggerClick();
        EXPECT_TRUE (uitest::deliverPosted());
        page.cancelLearning();
        page.globalToggle.triggerClick();
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_EQ (screen->keys.jumpSeconds, c.stored);
        EXPECT_EQ (changes, 0);

        // Another step, then the stored one again.
        const int storedIndex = items.indexOf (c.shown);
        page.jumpBox.setSelectedItemIndex (storedIndex == 4 ? 3 : 4);
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_NE (screen->keys.jumpSeconds, c.stored);
        page.jumpBox.setSelectedItemIndex (storedIndex);
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_EQ (screen->keys.jumpSeconds, c.stored);
        EXPECT_EQ (changes, 2);
    }
}

TEST_F (KeyActions, ControlsPageShowsTheBackgroundSwitchOffWhereItCantRun)
{
    // The switch stored on is shown off beside "Not supported here", and on again where it can run.
    KeyPage page (screen->keys, true);
    page.setGlobalSupported (false);
    EXPECT_TRUE (page.globalNote.getText().contains ("Not supported here"));
    EXPECT_FALSE (page.globalToggle.getToggleState());
    page.setGlobalSupported (true);
    EXPECT_TRUE (page.globalToggle.getToggleState());
}

TEST_F (KeyActions, BackgroundSwitchIsKeptOnlyWhereItCanRun)
{
    const bool supported = KeyMonitor::globalSupported();
    EXPECT_EQ (screen->setGlobalKeys (true), supported);
    EXPECT_EQ (screen->globalKeys, supported);
    EXPECT_TRUE (screen->setGlobalKeys (false));
    EXPECT_FALSE (screen->globalKeys);
}
