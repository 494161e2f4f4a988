// The sound menu of a set song: its items from the saved projects, and its
// handler on a real main screen (keep, choose, save the current sound, a save
// that fails), with the projects in a temporary data folder.
#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "sets/gui/SetSongPanel.h"
#include "sets/gui/SetSoundMenu.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace kv
{
namespace
{
juce::String u (const char* text)
{
    return juce::String::fromUTF8 (text);
}

juce::StringArray lines (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSeparator)
            out.add ("---");
        else if (item.isSectionHeader)
            out.add ("# " + item.text);
        else
            out.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " [x]" : "") +
                     (item.isEnabled ? "" : " (off)"));
    }
    return out;
}

void spin (int ms = 40)
{
    // Whatever was posted before (a click, a change) is delivered, however late.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    EXPECT_TRUE (uitest::deliverPosted());
}

class SetSoundMenuTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        projects = main->projectSaveFolder();
        main->newSet ("Sounds");
        for (const auto* name : {"So What.wav", "Nardis.wav"})
        {
            SetSong s;
            s.settings.file = folder[name].getFullPathName();
            main->setList.songs.push_back (s);
        }
        main->saveSet();
    }
    void TearDown() override { main.reset(); }

    template<typename T> T* shown() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<T*> (host->content.get()) : nullptr;
    }

    void saveProject (const juce::String& name)
    {
        ASSERT_TRUE (Project().save (projects.getChildFile (name + ".korvalint")));
    }

    juce::String storedSound (int index) const
    {
        const auto set = readSetFile (main->setFile);
        return set.has_value() ? set->songs[(size_t)index].sound : "<unreadable>";
    }

    test::TempFolder folder{"kv-soundmenu"};
    std::unique_ptr<MainComponent> main;
    juce::File projects;
};
} // namespace

TEST_F (SetSoundMenuTest, ItemsListTheSavedProjects)
{
    SetSong song;
    song.settings.file = "/songs/blue monk.wav";
    const juce::StringArray empty{"# SOUND FOR BLUE MONK",
                                  "1 Keep sound (no change) [x]",
                                  "---",
                                  "-1 No saved projects yet (off)",
                                  "---",
                                  u ("2 Save current sound as\xe2\x80\xa6")};
    EXPECT_EQ (lines (buildSoundMenu (listSoundProjects (projects), song)).joinIntoString ("\n"),
               empty.joinIntoString ("\n"));

    for (const auto* name : {"Tone 10", "tone 2", "Clean"})
        saveProject (name);
    projects.getChildFile ("Folder.korvalint").createDirectory();
    projects.getChildFile ("Gig.korvalintset").replaceWithText ("<KORVALINTSET/>");
    projects.getChildFile ("Clean.take.flac").replaceWithText ("x");
    song.sound = "tone 2";
    const juce::StringArray listed{"# SOUND FOR BLUE MONK",
                                   "1 Keep sound (no change)",
                                   "---",
                                   "100 Clean",
                                   "101 tone 2 [x]",
                                   "102 Tone 10",
                                   "---",
                                   u ("2 Save current sound as\xe2\x80\xa6")};
    EXPECT_EQ (lines (buildSoundMenu (listSoundProjects (projects), song)).joinIntoString ("\n"),
               listed.joinIntoString ("\n"));
    song.sound = "Tone 2"; // ticked only when the name is the same exactly
    EXPECT_FALSE (
        lines (buildSoundMenu (listSoundProjects (projects), song)).joinIntoString ("\n").contains ("[x]"));
}

TEST_F (SetSoundMenuTest, ChoicesSetTheSongsSoundAndSaveTheSet)
{
    for (const auto* name : {"Clean", "Crunch"})
        saveProject (name);
    const auto list = listSoundProjects (projects);
    const int before = main->setChangeCount;

    main->soundMenuChosen (1, 101, list);
    EXPECT_EQ (main->setList.songs[1].sound, "Crunch");
    EXPECT_EQ (storedSound (1), "Crunch");
    EXPECT_EQ (main->setChangeCount, before + 1);
    EXPECT_EQ (main->projectName, "") << "choosing a sound for a song that is not loaded loads nothing";

    main->soundMenuChosen (1, 1, list);
    EXPECT_EQ (main->setList.songs[1].sound, "");
    EXPECT_EQ (storedSound (1), "");

    for (const int id : {0, -1, 102, 3})
        main->soundMenuChosen (0, id, list);
    main->soundMenuChosen (5, 100, list); // a song that is gone
    EXPECT_EQ (main->setList.songs[0].sound, "");
    EXPECT_EQ (main->setChangeCount, before + 2);

    // An open song panel shows the new sound.
    main->showSetSongPanel (0);
    ASSERT_NE (shown<SetSongPanel>(), nullptr);
    main->soundMenuChosen (0, 100, list);
    ASSERT_NE (shown<SetSongPanel>(), nullptr) << "the panel stays open";
    EXPECT_EQ (shown<SetSongPanel>()->soundButton.getButtonText(), u ("Clean  \xe2\x96\xbe"));
}

TEST_F (SetSoundMenuTest, SavingTheCurrentSoundMakesAProjectAndGivesItToTheSong)
{
    main->soundMenuChosen (0, 2, {});
    auto* dialog = shown<NameDialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "SAVE SOUND");
    EXPECT_EQ (dialog->editor.getText(), "So What") << "without a project, the song's name";
    EXPECT_EQ (dialog->okButton.getButtonText(), "SAVE");
    dialog->editor.setText ("Live rig", true);
    dialog->okButton.triggerClick();
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_TRUE (projects.getChildFile ("Live rig.korvalint").existsAsFile());
    EXPECT_EQ (main->projectName, "Live rig");
    EXPECT_EQ (main->setList.songs[0].sound, "Live rig");
    EXPECT_EQ (storedSound (0), "Live rig");

    // Next time the project's name is offered, and its taken name turns OK into REPLACE.
    main->soundMenuChosen (1, 2, {});
    dialog = shown<NameDialog>();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->editor.getText(), "Live rig");
    EXPECT_EQ (dialog->okButton.getButtonText(), "REPLACE");
    dialog->cancelButton.triggerClick();
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_EQ (main->setList.songs[1].sound, "");
}

TEST_F (SetSoundMenuTest, AFailedSaveIsShownAndChangesNothing)
{
    projects.deleteRecursively();
    projects.replaceWithText ("a file where the projects folder should be");
    main->soundMenuChosen (0, 2, {});
    ASSERT_NE (shown<NameDialog>(), nullptr);
    shown<NameDialog>()->editor.setText ("Nowhere", true);
    shown<NameDialog>()->okButton.triggerClick();
    spin();
    auto* message = shown<MessageDialog>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "CAN'T SAVE");
    EXPECT_EQ (message->message, "Korvalint couldn't write Nowhere.korvalint in " +
                                     projects.getFullPathName() + " (" +
                                     juce::String (std::strerror (ENOTDIR)) + ").");
    EXPECT_EQ (main->setList.songs[0].sound, "");
    EXPECT_EQ (main->projectName, "");
}
} // namespace kv
