// The message and name dialogs driven through their handlers with the
// message loop running, and painted into pictures.
#include "panels/MessageDialog.h"
#include "panels/NameDialog.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
class Dialogs : public uitest::LookFixture
{
protected:
    void spin (int ms = 50)
    {
        // Whatever was posted before (a click, a change) is delivered, however late.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        EXPECT_TRUE (uitest::deliverPosted());
    }

    // A window to put a dialog on screen, so the field can take the focus.
    std::unique_ptr<juce::Component> onScreen (juce::Component& dialog, int w, int h)
    {
        auto window = std::make_unique<juce::Component>();
        window->setSize (w + 40, h + 40);
        window->addAndMakeVisible (dialog);
        dialog.setBounds (20, 20, w, h);
        window->addToDesktop (juce::ComponentPeer::windowIsTemporary);
        window->setVisible (true);
        return window;
    }
};
} // namespace

TEST_F (Dialogs, MessageButtonsRunRightToLeftWithTheLastAccented)
{
    struct Case
    {
        juce::StringArray labels;
        const char* picture;
    };
    const Case cases[] = {{{"OK"}, "message-one-button"},
                          {{"DON'T SEND", "LATER", "SEND REPORT"}, "message-three-buttons"}};
    for (const auto& c : cases)
    {
        MessageDialog dialog ("CAN'T LOAD THE FILE", "The file is not an audio file this program can read.",
                              c.labels);
        dialog.setSize (460, 200);
        ASSERT_EQ (dialog.buttons.size(), c.labels.size());

        const auto* last = dialog.buttons.getLast();
        EXPECT_EQ (last->getRight(), 460 - 22);
        EXPECT_EQ (last->getY(), 200 - 48);
        EXPECT_EQ (last->getHeight(), 30);
        EXPECT_EQ (last->getProperties()["style"].toString(), "accent");
        for (int i = 0; i + 1 < dialog.buttons.size(); ++i)
        {
            EXPECT_EQ (dialog.buttons[i]->getProperties()["style"].toString(), "chip");
            EXPECT_EQ (dialog.buttons[i]->getRight() + 8, dialog.buttons[i + 1]->getX()) << "button " << i;
        }
        if (c.labels.size() == 1)
        {
            EXPECT_EQ (last->getWidth(), 90) << "a short label still gets 60 + 30";
        }

        int pressed = -1;
        dialog.onButton = [&pressed] (int index) { pressed = index; };
        for (int i = 0; i < dialog.buttons.size(); ++i)
        {
            dialog.buttons[i]->triggerClick();
            spin();
            EXPECT_EQ (pressed, i);
        }
        uitest::keepPicture (uitest::render (dialog), c.picture);
    }
}

TEST_F (Dialogs, NameDialogTurnsOkIntoReplaceForATakenName)
{
    const juce::StringArray taken{"Crunch"};
    NameDialog dialog ("SAVE SOUND", "", "The plugins with their settings, saved as a project.", "SAVE",
                       [&taken] (const juce::String& name) { return taken.contains (name); });
    dialog.setSize (460, 196);
    EXPECT_EQ (dialog.okButton.getButtonText(), "SAVE");

    struct Step
    {
        const char* text;
        const char* ok;
    };
    const Step steps[] = {{"Crunch", "REPLACE"},
                          {"  Crunch  ", "REPLACE"},
                          {"Crunchy", "SAVE"},
                          {"Crunch", "REPLACE"},
                          {"   ", "SAVE"}};
    for (const auto& s : steps)
    {
        dialog.editor.setText (s.text, true); // as typing does, the change arrives asynchronously
        spin();
        EXPECT_EQ (dialog.okButton.getButtonText(), s.ok) << "'" << s.text << "'";
    }
    dialog.editor.setText ("Crunch", true);
    spin();
    uitest::keepPicture (uitest::render (dialog), "name-dialog-replace");

    EXPECT_EQ (dialog.editor.getBounds(), juce::Rectangle<int> (100, 58, 460 - 122, 30));
    EXPECT_EQ (dialog.okButton.getBounds(), juce::Rectangle<int> (460 - 122, 196 - 48, 100, 30));
    EXPECT_EQ (dialog.cancelButton.getBounds(), juce::Rectangle<int> (460 - 122 - 108, 196 - 48, 100, 30));

    NameDialog free ("NEW SET", "", "Sets are saved automatically with every change.", "OK", {});
    free.editor.setText ("Crunch", true);
    spin();
    EXPECT_EQ (free.okButton.getButtonText(), "OK") << "without a test no name is taken";
}

TEST_F (Dialogs, NameDialogReportsTrimmedNamesAndRefocusesOnBlankOnes)
{
    NameDialog dialog ("NEW SET", "  Gig  ", "Sets are saved automatically with every change.", "OK", {});
    auto window = onScreen (dialog, 460, 196);
    spin (200);
    EXPECT_TRUE (dialog.editor.hasKeyboardFocus (true)) << "the field takes the focus once shown";
    EXPECT_EQ (dialog.editor.getHighlightedText(), "  Gig  ") << "with its text selected";

    juce::StringArray reported;
    int cancels = 0;
    dialog.onOk = [&reported] (const juce::String& name) { reported.add (name); };
    dialog.onCancel = [&cancels] { ++cancels; };

    // Return acts as a click on OK, after the key handler has returned.
    dialog.editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    EXPECT_TRUE (reported.isEmpty());
    spin();
    EXPECT_EQ (reported, juce::StringArray{"Gig"});

    dialog.editor.setText ("   ", true);
    spin();
    dialog.cancelButton.grabKeyboardFocus();
    dialog.okButton.triggerClick();
    spin();
    EXPECT_EQ (reported.size(), 1) << "a blank name is never reported";
    EXPECT_TRUE (dialog.editor.hasKeyboardFocus (true)) << "the field is focused again";
    EXPECT_EQ (dialog.okButton.getButtonText(), "OK");

    dialog.editor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    spin();
    EXPECT_EQ (reported.size(), 1);

    dialog.cancelButton.triggerClick();
    spin();
    EXPECT_EQ (cancels, 1);
    EXPECT_EQ (reported.size(), 1);
    window->removeChildComponent (&dialog);
}
} // namespace kv
