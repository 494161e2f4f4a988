// The main screen's message boxes (no device, session or set): a message never
// hides another one or a dialog the user is in; it waits behind it and comes
// when that is closed, once however often it was asked for.
#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "panels/MessageDialog.h"
#include "panels/SaveDialog.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
class MainMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screen = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
    }

    void TearDown() override { screen.reset(); }

    juce::Component* content() const
    {
        auto* host = dynamic_cast<Overlay*> (screen->overlay.get());
        return host != nullptr ? host->content.get() : nullptr;
    }

    MessageDialog* message() const { return dynamic_cast<MessageDialog*> (content()); }

    juce::String shownTitle() const { return message() != nullptr ? message()->title : juce::String(); }

    // Runs the message loop until everything posted before has run.
    static bool drain()
    {
        auto done = std::make_shared<bool> (false);
        juce::MessageManager::callAsync ([done] { *done = true; });
        return uitest::runLoopUntil ([done] { return *done; }, 60000);
    }

    // Presses the shown message's OK as the user does, and lets its close run.
    bool pressOk()
    {
        auto* shown = message();
        if (shown == nullptr || shown->buttons.isEmpty())
            return false;
        shown->buttons[0]->triggerClick();
        // The click, the close after it and the waiting message's turn each come on a later turn.
        for (int turn = 0; turn < 3; ++turn)
            if (!drain())
                return false;
        return true;
    }

    test::TempFolder folder{"kv-main-messages"};
    std::unique_ptr<MainComponent> screen;
};
} // namespace

TEST_F (MainMessages, ASecondMessageWaitsForTheFirstAndIsNotQueuedTwice)
{
    screen->showMessage ("CAN'T SAVE THE SET", "The set.");
    screen->showMessage ("CAN'T SAVE THE SETTINGS", "The settings.");
    EXPECT_EQ (shownTitle(), "CAN'T SAVE THE SET") << "the second message hid the first";
    screen->showMessage ("CAN'T SAVE THE SESSION", "The session.");
    // Asked again while shown or waiting (also behind another waiting one): none comes a second time.
    screen->showMessage ("CAN'T SAVE THE SETTINGS", "The settings.");
    screen->showMessage ("CAN'T SAVE THE SESSION", "The session.");
    screen->showMessage ("CAN'T SAVE THE SET", "The set.");
    EXPECT_EQ (screen->waitingMessages.size(), 2u);

    for (const auto* title : {"CAN'T SAVE THE SETTINGS", "CAN'T SAVE THE SESSION"})
    {
        ASSERT_TRUE (pressOk());
        EXPECT_EQ (shownTitle(), title) << "the waiting message did not come in its turn";
    }
    EXPECT_EQ (message()->message, "The session.");
    ASSERT_TRUE (pressOk());
    EXPECT_EQ (screen->overlay, nullptr) << "a message came twice";
}

// What a message finds on the screen: a dialog waits for it like a message does, a panel
// that closes on a click beside it gives way, and a save that fails in its own dialog
// answers there at once.
TEST_F (MainMessages, AMessageWaitsBehindADialogAndReplacesAPanel)
{
    struct Case
    {
        const char* what;
        std::function<void()> open;
        bool messageWaits;
    };
    const Case cases[] = {
        {"the save dialog", [this] { screen->showSaveDialog (false); }, true},
        {"the tuner", [this] { screen->toggleTuner(); }, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.open();
        ASSERT_NE (content(), nullptr);
        auto* opened = content();
        screen->showMessage ("UPDATES", "You have the latest version.");
        if (!c.messageWaits)
        {
            EXPECT_EQ (shownTitle(), "UPDATES");
            EXPECT_FALSE (screen->tunerOpen);
            ASSERT_TRUE (pressOk());
            EXPECT_EQ (screen->overlay, nullptr);
            continue;
        }
        EXPECT_EQ (content(), opened) << "the message hid the dialog";
        screen->closeOverlay();
        ASSERT_TRUE (drain());
        EXPECT_EQ (shownTitle(), "UPDATES");
        ASSERT_TRUE (pressOk());
        EXPECT_EQ (screen->overlay, nullptr);
    }

    // The save dialog's own failure (a folder where the project belongs) takes its place.
    folder["data/Projects/Riff.korvalint/x"].create();
    screen->showSaveDialog (false);
    ASSERT_NE (dynamic_cast<SaveDialog*> (content()), nullptr);
    screen->showMessage ("UPDATES", "You have the latest version.");
    screen->saveProject ("Riff", false, false);
    EXPECT_EQ (shownTitle(), "CAN'T SAVE THE PROJECT");
    // The message that waited behind the dialog comes after it.
    ASSERT_TRUE (pressOk());
    EXPECT_EQ (shownTitle(), "UPDATES");
}
} // namespace kv
