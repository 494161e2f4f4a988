// The set song panel on a real main screen (no audio device): where it opens,
// what its choices write into the set, the set file and the loaded song, and
// removing and practising a song from it.
#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "sets/gui/SetSongPanel.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
void spin (int ms = 40)
{
    // Whatever was posted before (a click, a change) is delivered, however late.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    EXPECT_TRUE (uitest::deliverPosted());
}

class SetSongPanelMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Array<juce::File> files;
        for (const auto* name : {"One.wav", "Two.wav", "Three.wav"})
        {
            files.add (folder[name]);
            ASSERT_TRUE (test::writeAudioFile (files.getLast(), test::makeSine (2, 48000.0, 3.0, 330.0, 0.3f),
                                               48000.0));
        }
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        main->newSet ("Panel");
        main->addSongsToSet (files);
        for (auto& song : main->setList.songs)
            song.settings.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 3.0, 4));
        main->showSetTab (true);
    }
    void TearDown() override { main.reset(); }

    SetSongPanel* panel() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<SetSongPanel*> (host->content.get()) : nullptr;
    }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return uitest::runLoopUntil (condition, timeoutMs);
    }

    const SetSong& stored (int index) const
    {
        reread = readSetFile (main->setFile);
        return reread->songs[(size_t)index];
    }

    test::TempFolder folder{"kv-songpanel"};
    std::unique_ptr<MainComponent> main;
    mutable std::optional<SetList> reread;
};
} // namespace

TEST_F (SetSongPanelMain, OpensUnderItsCardInsideThePlayPanel)
{
    main->showSetSongPanel (7);
    EXPECT_EQ (main->overlay, nullptr) << "no such song";
    main->showSetSongPanel (1);
    ASSERT_NE (panel(), nullptr);
    EXPECT_EQ (panel()->getBounds(), juce::Rectangle<int> (20 + 14 + 140, 96 + 8 + 76, 300, 366));
    auto* host = dynamic_cast<Overlay*> (main->overlay.get());
    EXPECT_FALSE (host->dim);
    EXPECT_TRUE (host->closeOnClickOutside);
    main->setView.strip.scroll = 100.0f;
    main->showSetSongPanel (0);
    EXPECT_EQ (panel()->getX(), 24);
}

TEST_F (SetSongPanelMain, ChoicesAreWrittenIntoTheSetAndItsFile)
{
    main->showSetSongPanel (2);
    ASSERT_NE (panel(), nullptr);
    const int changes = main->setChangeCount;

    panel()->countInChoice.buttons[2]->triggerClick();
    spin();
    EXPECT_TRUE (stored (2).settings.countInOn);
    EXPECT_EQ (stored (2).settings.countInBars, 2);
    panel()->countInChoice.buttons[0]->triggerClick();
    spin();
    EXPECT_FALSE (stored (2).settings.countInOn);
    EXPECT_EQ (stored (2).settings.countInBars, 2) << "OFF keeps the bar count";
    panel()->countInChoice.buttons[1]->triggerClick();
    spin();
    EXPECT_EQ (stored (2).settings.countInBars, 1);

    panel()->afterChoice.buttons[1]->triggerClick();
    panel()->pauseChoice.buttons[3]->triggerClick();
    spin();
    EXPECT_TRUE (stored (2).stopAfter);
    EXPECT_EQ (stored (2).pauseAfter, 10);
    panel()->pauseChoice.buttons[0]->triggerClick();
    spin();
    EXPECT_EQ (stored (2).pauseAfter, -1) << "the set's own pause";

    const auto before = main->setList.songs[2].settings.grid;
    panel()->halfButton.triggerClick();
    spin();
    EXPECT_NE (main->setList.songs[2].settings.grid, before) << "a new grid; the old one stays as it was";
    EXPECT_NEAR (main->setList.songs[2].bpm(), 60.0, 0.01);
    EXPECT_EQ (panel()->tempoText, "60 BPM");
    EXPECT_NEAR (before->bpmAt (1.0), 120.0, 0.01);
    panel()->meterChoice.buttons[2]->triggerClick();
    panel()->shiftLaterButton.triggerClick();
    spin();
    EXPECT_EQ (stored (2).settings.grid->beatsPerBar, 6);
    EXPECT_EQ (main->setList.songs[2].settings.grid->barShift, 1);
    EXPECT_GE (main->setChangeCount, changes + 9);
    EXPECT_NE (panel(), nullptr) << "the panel stays open";
}

TEST_F (SetSongPanelMain, ALoadedSongTakesTheChangesToo)
{
    main->playSetSong (0, false, 0.0, false);
    ASSERT_TRUE (waitFor ([this] { return main->isSetSongLoaded (0); }));
    main->showSetSongPanel (0);
    ASSERT_NE (panel(), nullptr);
    panel()->countInChoice.buttons[2]->triggerClick();
    spin();
    EXPECT_TRUE (main->engine.player.countInOn.load());
    EXPECT_EQ (main->engine.player.countInBars.load(), 2);
    panel()->doubleButton.triggerClick();
    spin();
    ASSERT_NE (main->engine.player.grid, nullptr);
    EXPECT_NEAR (main->engine.player.grid->bpmAt (1.0), main->setList.songs[0].bpm(), 0.01);
    EXPECT_NEAR (main->setList.songs[0].bpm(), 240.0, 0.01);
}

TEST_F (SetSongPanelMain, ASlowedSongGetsItsEditedGridInPlayingTime)
{
    main->setList.songs[1].settings.speed = 0.8;
    main->playSetSong (1, false, 0.0, false);
    ASSERT_TRUE (waitFor ([this] { return main->isSetSongLoaded (1) && !main->speedKeyBusy; }));
    ASSERT_NEAR (main->appliedSpeed, 0.8, 1e-9);
    main->showSetSongPanel (1);
    ASSERT_NE (panel(), nullptr);
    panel()->halfButton.triggerClick();
    spin();
    // The set keeps the grid at speed 1; the player gets it stretched by 1 / 0.8.
    EXPECT_NEAR (main->setList.songs[1].settings.grid->bpmAt (1.0), 60.0, 0.01);
    ASSERT_NE (main->engine.player.grid, nullptr);
    EXPECT_NEAR (main->engine.player.grid->bpmAt (1.0), 48.0, 0.01);
    EXPECT_EQ (panel()->tempoText, "48 BPM");
}

TEST_F (SetSongPanelMain, RemovingKeepsTheCurrentSongOrStopsIt)
{
    main->setCur = 2;
    main->setPending = 2;
    main->showSetSongPanel (0);
    panel()->removeButton.triggerClick();
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    ASSERT_EQ (main->setList.songs.size(), 2u);
    EXPECT_EQ (main->setCur, 1);
    EXPECT_EQ (main->setPending, 1) << "the pending start moves with its song";
    EXPECT_EQ (readSetFile (main->setFile)->songs.size(), 2u);

    main->setRunning = true;
    main->showSetSongPanel (1);
    panel()->removeButton.triggerClick();
    spin();
    EXPECT_EQ (main->setCur, -1);
    EXPECT_EQ (main->setPending, -1);
    EXPECT_FALSE (main->setRunning);
    EXPECT_EQ (main->setList.songs.size(), 1u);
}

TEST_F (SetSongPanelMain, PractiseGoesToTheSongTab)
{
    main->showSetSongPanel (1);
    panel()->practiseButton.triggerClick();
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_FALSE (main->setTab);
    EXPECT_EQ (main->setCur, 1);
    EXPECT_TRUE (main->waveform.isVisible());
}
} // namespace kv
