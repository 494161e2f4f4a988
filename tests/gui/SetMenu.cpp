// The set menu: its items, ids, ticks and enabled states as the folder and
// the open set make them, and its handler on a real main screen (new, rename,
// delete through their dialogs, open, pause), with set files in a temporary
// data folder and the Trash under a temporary home.
#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "sets/SetMenuIds.h"
#include "sets/gui/SetMenu.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>
#include <set>

namespace kv
{
namespace
{
juce::String u (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// One line per item: "id text [x] (off)", "> submenu (off)", "---"; submenus' items indented.
void addLines (const juce::PopupMenu& menu, juce::StringArray& out, const juce::String& indent)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            out.add (indent + "---");
        else if (item.subMenu != nullptr)
        {
            out.add (indent + "> " + item.text + (item.isEnabled ? "" : " (off)"));
            addLines (*item.subMenu, out, indent + "  ");
        }
        else
            out.add (indent + juce::String (item.itemID) + " " + item.text + (item.isTicked ? " [x]" : "") +
                     (item.isEnabled ? "" : " (off)"));
    }
}

juce::StringArray lines (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    addLines (menu, out, {});
    return out;
}

void spin (int ms = 40)
{
    // Whatever was posted before (a click, a change) is delivered, however late.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    EXPECT_TRUE (uitest::deliverPosted());
}

class SetMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_DATA_HOME", folder["share"].getFullPathName().toRawUTF8(), 1);
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        sets = main->setsFolderInUse();
    }
    void TearDown() override { main.reset(); }

    template<typename T> T* shown() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<T*> (host->content.get()) : nullptr;
    }

    juce::File writeSet (const juce::String& name, int pause = 2)
    {
        SetList set;
        set.name = name;
        set.pause = pause;
        const auto file = setFileIn (sets, name);
        EXPECT_TRUE (writeSetFile (set, file));
        return file;
    }

    void answerName (const juce::String& name)
    {
        auto* dialog = shown<NameDialog>();
        ASSERT_NE (dialog, nullptr);
        dialog->editor.setText (name, true);
        dialog->okButton.triggerClick();
        spin();
    }

    test::TempFolder folder{"kv-setmenu"};
    std::unique_ptr<MainComponent> main;
    juce::File sets;
};
} // namespace

TEST (SetMenuItems, FollowTheFolderAndTheOpenSet)
{
    test::TempFolder folder{"kv-setmenu-items"};
    SetList set;
    const juce::StringArray none{u ("1 New set\xe2\x80\xa6"),
                                 "> Open set (off)",
                                 u ("2 Rename\xe2\x80\xa6 (off)"),
                                 u ("3 Delete set\xe2\x80\xa6 (off)"),
                                 "---",
                                 u ("4 Add songs\xe2\x80\xa6"),
                                 "> Pause between songs: 2 s",
                                 "  200 0 s",
                                 "  202 2 s [x]",
                                 "  205 5 s",
                                 "  210 10 s",
                                 "---",
                                 "5 Show sets folder"};
    EXPECT_EQ (lines (buildSetMenu ({}, set, {})).joinIntoString ("\n"), none.joinIntoString ("\n"));

    for (const auto* name : {"Set 10", "set 2", "Set 1"})
        writeSetFile ({}, setFileIn (folder.get(), name));
    folder["Sub.korvalintset"].createDirectory(); // a folder with the extension is no set
    folder["notes.txt"].replaceWithText ("x");
    set.name = "Set 2";
    set.pause = 5;
    const auto files = listSetFilesSorted (folder.get());
    // A path that differs in letter case names another file here.
    const auto open = folder.get().getChildFile ("SET 2.korvalintset");
    const auto got = lines (buildSetMenu (files, set, folder["set 2.korvalintset"]));
    const juce::StringArray expected{u ("1 New set\xe2\x80\xa6"),
                                     "> Open set",
                                     "  1000 Set 1",
                                     "  1001 set 2 [x]",
                                     "  1002 Set 10",
                                     u ("2 Rename\xe2\x80\xa6"),
                                     u ("3 Delete set\xe2\x80\xa6"),
                                     "---",
                                     u ("4 Add songs\xe2\x80\xa6"),
                                     "> Pause between songs: 5 s",
                                     "  200 0 s",
                                     "  202 2 s",
                                     "  205 5 s [x]",
                                     "  210 10 s",
                                     "---",
                                     "5 Show sets folder"};
    EXPECT_EQ (got.joinIntoString ("\n"), expected.joinIntoString ("\n"));
    EXPECT_TRUE (lines (buildSetMenu (files, set, open)).contains ("  1001 set 2"));
    // A set file that is gone can't be deleted.
    EXPECT_TRUE (lines (buildSetMenu (files, set, folder["gone.korvalintset"]))
                     .contains (u ("3 Delete set\xe2\x80\xa6 (off)")));
}

TEST (SetMenuItems, OpenIdsNeverMeetPauseIdsHoweverManySets)
{
    juce::Array<juce::File> files;
    for (int i = 0; i < 400; ++i)
        files.add (juce::File ("/sets/Set " + juce::String (i) + ".korvalintset"));
    std::set<int> ids;
    int count = 0;
    const auto menu = buildSetMenu (files, {}, {});
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
        if (!it.getItem().isSeparator && it.getItem().subMenu == nullptr)
        {
            ids.insert (it.getItem().itemID);
            ++count;
        }
    EXPECT_EQ ((int)ids.size(), count) << "every item has an id of its own";
    for (const int seconds : setMenuPauses)
    {
        EXPECT_FALSE (setmenu::openPosition (setmenu::pauseId (seconds), files.size()).has_value())
            << seconds;
        EXPECT_EQ (setmenu::pauseOf (setmenu::pauseId (seconds)), seconds);
    }
    EXPECT_EQ (setmenu::openPosition (setmenu::openId (399), files.size()), 399);
    EXPECT_FALSE (setmenu::pauseOf (setmenu::openId (10)).has_value());
}

TEST_F (SetMenuTest, PauseChoiceIsStoredAndTicked)
{
    main->newSet ("Gig");
    main->setMenuChosen (setmenu::pauseId (5), {});
    EXPECT_EQ (main->setList.pause, 5);
    const auto reread = readSetFile (main->setFile);
    ASSERT_TRUE (reread.has_value());
    EXPECT_EQ (reread->pause, 5);
    const auto menu = lines (buildSetMenu ({}, main->setList, main->setFile));
    EXPECT_TRUE (menu.contains ("> Pause between songs: 5 s"));
    EXPECT_TRUE (menu.contains ("  205 5 s [x]"));
}

TEST_F (SetMenuTest, NewSetAsksForANameAndSavesAtOnce)
{
    writeSet ("New set");
    main->setMenuChosen (setmenu::newSet, {});
    auto* dialog = shown<NameDialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "NEW SET");
    EXPECT_EQ (dialog->editor.getText(), "New set 2");
    EXPECT_EQ (dialog->okButton.getButtonText(), "OK");
    EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (230, 140, 460, 196));
    answerName ("Sunday");
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_EQ (main->setList.name, "Sunday");
    EXPECT_TRUE (setFileIn (sets, "Sunday").existsAsFile());

    // Cancelled: nothing changes.
    main->setMenuChosen (setmenu::newSet, {});
    ASSERT_NE (shown<NameDialog>(), nullptr);
    shown<NameDialog>()->cancelButton.triggerClick();
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_EQ (main->setList.name, "Sunday");
}

TEST_F (SetMenuTest, RenameMovesTheFileOrRefusesATakenName)
{
    writeSet ("Other");
    main->newSet ("Friday");
    const auto old = main->setFile;
    main->setMenuChosen (setmenu::rename, {});
    ASSERT_NE (shown<NameDialog>(), nullptr);
    EXPECT_EQ (shown<NameDialog>()->title, "RENAME SET");
    EXPECT_EQ (shown<NameDialog>()->editor.getText(), "Friday");
    answerName ("Other");
    auto* message = shown<MessageDialog>();
    ASSERT_NE (message, nullptr) << "the refusal shows after the prompt closed";
    EXPECT_EQ (message->title, "NAME IN USE");
    EXPECT_EQ (message->message, "There is already a set called Other.");
    EXPECT_EQ (main->setList.name, "Friday");
    main->closeOverlay();

    main->setMenuChosen (setmenu::rename, {});
    answerName ("Saturday");
    EXPECT_EQ (main->setList.name, "Saturday");
    EXPECT_FALSE (old.exists());
    EXPECT_EQ (main->setFile, setFileIn (sets, "Saturday"));
    EXPECT_EQ (readSetFile (main->setFile)->name, "Saturday");
    EXPECT_EQ (main->setMenuButton.getButtonText(), "Saturday");
}

TEST_F (SetMenuTest, DeleteAsksFirstAndMovesTheSetToTheTrash)
{
    const auto other = writeSet ("Other");
    main->newSet ("Doomed");
    const auto doomed = main->setFile;
    ASSERT_TRUE (doomed.existsAsFile());

    main->setMenuChosen (setmenu::deleteSet, {});
    auto* dialog = shown<MessageDialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "DELETE SET");
    EXPECT_EQ (dialog->message, "Delete the set Doomed? The audio files and projects stay.");
    ASSERT_EQ (dialog->buttons.size(), 2);
    dialog->buttons[0]->triggerClick(); // CANCEL
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_TRUE (doomed.existsAsFile());

    main->setMenuChosen (setmenu::deleteSet, {});
    ASSERT_NE (shown<MessageDialog>(), nullptr);
    shown<MessageDialog>()->buttons[1]->triggerClick(); // DELETE
    spin();
    EXPECT_FALSE (doomed.exists());
    EXPECT_TRUE (folder["share/Trash/files/Doomed.korvalintset"].existsAsFile());
    EXPECT_EQ (main->setFile, other) << "the other set is opened";
    EXPECT_EQ (main->setList.name, "Other");
}

TEST_F (SetMenuTest, OpenItemsOpenTheListedFileAndOtherIdsDoNothing)
{
    for (int i = 0; i < 120; ++i)
        writeSet ("Set " + juce::String (i), i % 60);
    const auto files = listSetFilesSorted (sets);
    ASSERT_EQ (files.size(), 120);
    main->setMenuChosen (setmenu::openId (101), files);
    EXPECT_EQ (main->setFile, files[101]);
    EXPECT_EQ (main->setList.name, "Set 101");

    // With more than 100 sets a pause item still sets the pause.
    main->setMenuChosen (setmenu::pauseId (10), files);
    EXPECT_EQ (main->setFile, files[101]);
    EXPECT_EQ (main->setList.pause, 10);

    for (const int id : {0, 6, 99, 150, setmenu::openId (120)})
        main->setMenuChosen (id, files);
    EXPECT_EQ (main->setFile, files[101]);
    EXPECT_EQ (main->setList.pause, 10);
    EXPECT_EQ (main->overlay, nullptr);
}

TEST_F (SetMenuTest, OnlyTheOpenSetIsTickedWhenNamesDifferInLetterCase)
{
    // Two files on this file system, whose names differ only in letter case.
    const auto lower = writeSet ("friday gig tp");
    main->newSet ("Friday Gig TP");
    const auto upper = main->setFile;
    ASSERT_NE (upper, lower);
    ASSERT_TRUE (upper.existsAsFile());

    const auto ticked = [this]
    {
        juce::StringArray names;
        for (const auto& line :
             lines (buildSetMenu (listSetFilesSorted (sets), main->setList, main->setFile)))
            if (line.startsWith ("  1") && line.endsWith (" [x]"))
                names.add (line.trim().fromFirstOccurrenceOf (" ", false, false));
        return names.joinIntoString (" | ");
    };
    EXPECT_EQ (ticked(), "Friday Gig TP [x]");

    // Opening the other one from the menu moves the tick to it.
    const auto files = listSetFilesSorted (sets);
    ASSERT_EQ (files.size(), 2);
    const int other = files.indexOf (lower);
    ASSERT_GE (other, 0);
    main->setMenuChosen (setmenu::openId (other), files);
    ASSERT_EQ (main->setFile, lower);
    EXPECT_EQ (ticked(), "friday gig tp [x]");
}

TEST_F (SetMenuTest, ShowFolderMakesTheFolderAndHandsItToTheDesktop)
{
    sets.deleteRecursively();
    juce::Array<juce::File> opened;
    main->openDocument = [&opened] (const juce::File& f)
    {
        opened.add (f);
        return true;
    };
    main->setMenuChosen (setmenu::showFolder, {});
    EXPECT_TRUE (sets.isDirectory());
    EXPECT_EQ (opened, juce::Array<juce::File> ({sets}));
}
} // namespace kv
