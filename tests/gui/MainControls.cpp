// The transport, loop, click, panel, tuner, take and mix controls of a real
// main screen (no audio device) driven through their handlers: what reaches
// the player, the engine, the settings file and the session-changed flag.
#include "audio/Tunings.h"
#include "main/MainComponent.h"
#include "panels/CountInPanel.h"
#include "panels/SpeedKeyPanel.h"
#include "panels/TempoPanel.h"
#include "panels/TunerPanel.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
constexpr double rate = 48000.0;

class MainControls : public ::testing::Test
{
protected:
    void SetUp() override
    {
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
    }
    void TearDown() override { main.reset(); }

    Player& player() { return main->engine.player; }

    // A song straight into the player, as the song road leaves it.
    void giveSong (double seconds)
    {
        player().setSong (
            makeSong (test::makeSine (1, rate, seconds, 220.0, 0.3f), rate, juce::File(), rate));
        player().loopStart = 0.0;
        player().loopEnd = 0.0;
        main->sessionDirty = false;
    }

    void giveGrid (double bpm)
    {
        main->applyGrid (std::make_shared<const BeatGrid> (BeatGrid::uniform (bpm, 0.5, 10.0, 4)));
        main->sessionDirty = false;
    }

    // Runs what the audio thread would: the queued commands and one short block.
    void renderBlock()
    {
        juce::AudioBuffer<float> out (3, 64);
        std::vector<juce::int64> positions (64);
        std::vector<float> gains (64);
        player().render (out, positions.data(), gains.data(), 64);
    }

    template<typename Panel> Panel* shown()
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<Panel*> (host->content.get()) : nullptr;
    }

    void settle() { EXPECT_TRUE (uitest::deliverPosted()); }

    juce::PropertiesFile& settings() { return *main->settings; }

    test::TempFolder folder{"kv-controls"};
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (MainControls, LoopButton)
{
    {
        SCOPED_TRACE ("without a song nothing changes and the session stays clean");
        main->toggleLoop();
        EXPECT_FALSE (player().loop.load());
        EXPECT_FALSE (main->sessionDirty);
    }

    giveSong (10.0);
    {
        SCOPED_TRACE ("an empty loop becomes the whole song and switches on");
        main->toggleLoop();
        EXPECT_TRUE (player().loop.load());
        EXPECT_DOUBLE_EQ (player().loopStart.load(), 0.0);
        EXPECT_DOUBLE_EQ (player().loopEnd.load(), 10.0);
        EXPECT_TRUE (main->sessionDirty);
    }
    {
        SCOPED_TRACE ("a loop that is on with an almost empty range turns off with the whole song");
        player().loopStart = 4.0;
        player().loopEnd = 4.05;
        main->toggleLoop();
        EXPECT_FALSE (player().loop.load());
        EXPECT_DOUBLE_EQ (player().loopEnd.load(), 10.0);
    }
    {
        SCOPED_TRACE ("a real range is kept when switching");
        player().loopStart = 2.0;
        player().loopEnd = 3.0;
        main->toggleLoop();
        EXPECT_TRUE (player().loop.load());
        EXPECT_DOUBLE_EQ (player().loopStart.load(), 2.0);
        EXPECT_DOUBLE_EQ (player().loopEnd.load(), 3.0);
    }
}

TEST_F (MainControls, LoopDrags)
{
    giveSong (10.0);
    struct Case
    {
        double start, end;
        bool taken;
        double storedStart;
    };
    // 0.7 + 0.1 - 0.7 comes out below 0.1 in doubles: the waveform's shortest
    // loop must still count.
    ASSERT_LT ((0.7 + Waveform::minimumLoopSeconds) - 0.7, 0.1);
    const Case cases[] = {
        {1.0, 1.09, false, 0.0},  {0.7, 0.7 + Waveform::minimumLoopSeconds, true, 0.7},
        {2.0, 2.1, true, 2.0},    {-1.0, 1.5, true, 0.0},
        {-1.0, 0.05, false, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.start << " .. " << c.end);
        player().loop = false;
        player().loopStart = 0.0;
        player().loopEnd = 0.0;
        main->sessionDirty = false;
        main->loopChanged (c.start, c.end);
        EXPECT_EQ (player().loop.load(), c.taken);
        EXPECT_EQ (main->sessionDirty, c.taken);
        if (c.taken)
        {
            EXPECT_DOUBLE_EQ (player().loopStart.load(), c.storedStart);
            EXPECT_DOUBLE_EQ (player().loopEnd.load(), c.end);
        }
        else
        {
            EXPECT_DOUBLE_EQ (player().loopEnd.load(), 0.0);
        }
    }
}

TEST_F (MainControls, TransportButtonsAndSeek)
{
    giveSong (10.0);
    main->transportPlay();
    EXPECT_TRUE (player().playRequested.load());
    main->transportPlay();
    EXPECT_FALSE (player().playRequested.load());
    main->transportPlay();
    main->transportStop();
    EXPECT_FALSE (player().playRequested.load());
    renderBlock();

    main->seekTo (2.0);
    renderBlock();
    EXPECT_EQ (player().shownPosition.load(), (juce::int64) (2.0 * rate));
    main->seekTo (-3.0);
    renderBlock();
    EXPECT_EQ (player().shownPosition.load(), 0);
    EXPECT_FALSE (main->sessionDirty);
}

TEST_F (MainControls, ClickIsASettingCountInAndReturnArePracticeSettings)
{
    giveSong (10.0);
    const bool clickWas = player().clickOn.load();
    main->toggleClick();
    EXPECT_NE (player().clickOn.load(), clickWas);
    EXPECT_EQ (settings().getBoolValue ("clickOn", clickWas), !clickWas);
    for (auto* key : {"clickFromSongStart", "clickOnlyOne", "clickAccent"})
        EXPECT_TRUE (settings().containsKey (key)) << key;
    EXPECT_FALSE (main->sessionDirty);

    settings().removeValue ("countInOn");
    const bool countInWas = player().countInOn.load();
    main->toggleCountIn();
    EXPECT_NE (player().countInOn.load(), countInWas);
    EXPECT_TRUE (main->sessionDirty);
    EXPECT_FALSE (settings().containsKey ("countInOn"));

    main->sessionDirty = false;
    const bool returnWas = player().returnOnStop.load();
    main->toggleReturn();
    EXPECT_NE (player().returnOnStop.load(), returnWas);
    EXPECT_TRUE (main->sessionDirty);

    player().clickAccent = false;
    player().clickOnlyOne = true;
    main->saveClickSettings();
    EXPECT_FALSE (settings().getBoolValue ("clickAccent", true));
    EXPECT_TRUE (settings().getBoolValue ("clickOnlyOne", false));
}

TEST_F (MainControls, TunerOpensPausedWithStoredSettingsAndCloses)
{
    giveSong (10.0);
    settings().setValue ("tunerTuning", "no-such-tuning");
    main->tunerA4 = 455.0;
    main->transportPlay();

    main->toggleTuner();
    auto* tuner = shown<TunerPanel>();
    ASSERT_NE (tuner, nullptr);
    EXPECT_FALSE (player().playRequested.load());
    EXPECT_EQ (tuner->tracker.tuningIndex, 0);
    EXPECT_DOUBLE_EQ (tuner->tracker.a4, 450.0);
    EXPECT_EQ (tuner->getBounds(), juce::Rectangle<int> (240, 128, 440, 296));
    EXPECT_TRUE (main->tunerOpen);
    EXPECT_TRUE (main->engine.tunerActive.load());
    EXPECT_TRUE (main->tunerButton.getToggleState());

    uitest::keepPicture (uitest::render (*main), "MainControls-TunerOpen", 1);

    tuner->stepA4 (-1);
    EXPECT_DOUBLE_EQ (main->tunerA4, 449.0);
    EXPECT_DOUBLE_EQ (settings().getDoubleValue ("tunerA4"), 449.0);
    tuner->toggleMute();
    EXPECT_TRUE (main->tunerMute);
    EXPECT_TRUE (main->engine.tunerMute.load());
    EXPECT_TRUE (settings().getBoolValue ("tunerMute", false));
    const int drop = tuningIndexForId ("g6-drop-d");
    const int row = drop > 0 ? drop : 1;
    tuner->chooseTuning (row + 1);
    EXPECT_EQ (settings().getValue ("tunerTuning"), juce::String (tunings()[(size_t)row].id));

    tuner->closeButton.triggerClick();
    settle();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_FALSE (main->tunerOpen);
    EXPECT_FALSE (main->engine.tunerActive.load());
    EXPECT_FALSE (main->tunerButton.getToggleState());
    EXPECT_FALSE (player().playRequested.load()); // closing does not resume

    main->toggleTuner();
    ASSERT_NE (shown<TunerPanel>(), nullptr);
    EXPECT_EQ (shown<TunerPanel>()->tracker.tuningIndex, row);
    main->toggleTuner();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_FALSE (main->engine.tunerActive.load());
}

TEST_F (MainControls, TakeSteps)
{
    auto& take = main->engine.take;
    main->cycleTake();
    EXPECT_EQ (take.state.load(), 0) << "no song, no take";

    giveSong (4.0);
    main->cycleTake();
    EXPECT_EQ (take.state.load(), 1);
    ASSERT_NE (take.data, nullptr);
    EXPECT_EQ (take.data->length, (juce::int64) (4.0 * rate));
    EXPECT_TRUE (take.resetRequest.load());

    const int passes = take.passes.load();
    main->cycleTake();
    EXPECT_EQ (take.state.load(), 0) << "nothing recorded: back to off, not TAKE";
    EXPECT_EQ (take.passes.load(), passes + 1);

    const auto* kept = take.data.get();
    main->cycleTake();
    EXPECT_EQ (take.data.get(), kept) << "a second pass records into the same take";
    take.hasRecording = true;
    main->cycleTake();
    EXPECT_EQ (take.state.load(), 2);
    EXPECT_EQ (main->takeButton.state, 2);
    main->cycleTake();
    EXPECT_EQ (take.state.load(), 0);

    giveSong (5.0); // another length, as after a speed change
    main->cycleTake();
    ASSERT_NE (take.data, nullptr);
    EXPECT_EQ (take.data->length, (juce::int64) (5.0 * rate));
    EXPECT_FALSE (take.hasRecording.load());

    take.hasRecording = true;
    const int version = take.version.load();
    main->clearTake();
    EXPECT_EQ (take.state.load(), 1) << "clearing while recording records on into a fresh take";
    ASSERT_NE (take.data, nullptr);
    EXPECT_FALSE (take.hasRecording.load());
    EXPECT_GT (take.version.load(), version);

    take.state = 2;
    take.hasRecording = true;
    main->clearTake();
    EXPECT_EQ (take.state.load(), 0);
    EXPECT_EQ (take.data, nullptr);
}

TEST_F (MainControls, TakeMenuItems)
{
    auto enabled = [this]
    {
        juce::StringArray items;
        const auto menu = main->takeMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            items.add (juce::String (it.getItem().itemID) + (it.getItem().isEnabled ? "+" : "-"));
        return items.joinIntoString (" ");
    };
    EXPECT_EQ (enabled(), "1- 2-") << "nothing recorded yet";
    main->engine.take.hasRecording = true;
    EXPECT_EQ (enabled(), "1+ 2+");
    main->exportBusy = true;
    EXPECT_EQ (enabled(), "1+ 2-") << "an export is running";
    main->exportBusy = false;
}

TEST_F (MainControls, MuteBlendAndLevel)
{
    main->toggleMute();
    EXPECT_TRUE (main->engine.inputMute.load());
    EXPECT_TRUE (main->muteButton.getToggleState());
    main->toggleMute();
    EXPECT_FALSE (main->engine.inputMute.load());
    EXPECT_FALSE (main->sessionDirty);

    const double before = juce::Time::getMillisecondCounterHiRes();
    main->blendChanged (-0.4f);
    EXPECT_FLOAT_EQ (main->engine.blend.load(), -0.4f);
    EXPECT_GE (main->mixHoldUntilMs, before + 1200.0);
    EXPECT_TRUE (main->sessionDirty);

    main->blendGesture (true);
    EXPECT_TRUE (main->mixDragging);
    main->blendGesture (false);
    EXPECT_FALSE (main->mixDragging);

    main->sessionDirty = false;
    main->mixHoldUntilMs = 0.0;
    main->levelChanged (0.3f);
    EXPECT_FLOAT_EQ (main->engine.out.load(), 0.3f);
    EXPECT_TRUE (main->sessionDirty);
    EXPECT_EQ (main->mixHoldUntilMs, 0.0) << "the level shows no value hold";
}

TEST_F (MainControls, SpeedKeyPanelHookUp)
{
    main->showSpeedKeyPanel();
    EXPECT_EQ (main->overlay, nullptr) << "no song, no panel";

    giveSong (10.0);
    giveGrid (120.0);
    main->appliedSpeed = 0.8; // the grid is in the stretched song's time
    main->wantedSpeed = 0.8;
    main->showSpeedKeyPanel();
    auto* panel = shown<SpeedKeyPanel>();
    ASSERT_NE (panel, nullptr);
    uitest::keepPicture (uitest::render (*main), "MainControls-SpeedKeyPanelOpen", 1);
    EXPECT_NEAR (panel->songBpm, 150.0, 0.01);
    EXPECT_DOUBLE_EQ (panel->speed, 0.8);
    const auto chip = main->speedKeyChip.getBounds();
    EXPECT_EQ (panel->getBounds(),
               juce::Rectangle<int> (juce::jlimit (8, 582, chip.getX()), chip.getBottom() + 6, 330, 300));

    const double before = juce::Time::getMillisecondCounterHiRes();
    panel->onChange (0.45, 13.0);
    EXPECT_DOUBLE_EQ (main->wantedSpeed, 0.5);
    EXPECT_DOUBLE_EQ (main->wantedSemitones, 12.5);
    EXPECT_TRUE (main->speedKeyDue);
    EXPECT_GE (main->speedKeyDueMs, before + 350.0);
    EXPECT_LE (main->speedKeyDueMs, juce::Time::getMillisecondCounterHiRes() + 350.0);

    panel->stepSpeed (true, false);
    EXPECT_DOUBLE_EQ (main->wantedSpeed, 0.85);
}

TEST_F (MainControls, CountInAndTempoPanelHookUps)
{
    giveSong (10.0);
    const int right = main->countInSettingsButton.getRight();

    main->showCountInPanel();
    ASSERT_NE (shown<CountInPanel>(), nullptr);
    EXPECT_EQ (shown<CountInPanel>()->getBounds(), juce::Rectangle<int> (right - 432, 214, 432, 352));
    settings().removeValue ("clickAccent");
    shown<CountInPanel>()->chooseBars (1);
    EXPECT_EQ (player().countInBars.load(), 2);
    EXPECT_TRUE (main->sessionDirty);
    EXPECT_TRUE (settings().containsKey ("clickAccent"));

    giveGrid (120.0);
    main->showCountInPanel();
    ASSERT_NE (shown<CountInPanel>(), nullptr);
    EXPECT_EQ (shown<CountInPanel>()->getHeight(), 318);

    main->showTempoPanel();
    uitest::keepPicture (uitest::render (*main), "MainControls-TempoPanelOpen", 1);
    auto* tempo = shown<TempoPanel>();
    ASSERT_NE (tempo, nullptr);
    EXPECT_EQ (tempo->getBounds(), juce::Rectangle<int> (right - 420, 214, 420, 238));
    tempo->doubleTempo();
    ASSERT_NE (player().grid, nullptr);
    EXPECT_NEAR (player().grid->bpmAt (3.0), 240.0, 0.01);
    EXPECT_EQ (main->waveform.grid, player().grid);
    EXPECT_TRUE (main->sessionDirty);
    EXPECT_FALSE (tempo->isAnalysing());

    main->sessionDirty = false;
    player().songStart = 3.0;
    tempo->onAnalyse();
    EXPECT_DOUBLE_EQ (player().songStart.load(), player().song->start);
    EXPECT_EQ (player().grid, nullptr);
    EXPECT_TRUE (main->tempoAnalysing);
    EXPECT_TRUE (tempo->isAnalysing());
    EXPECT_TRUE (main->sessionDirty);
}
} // namespace kv

namespace kv
{
TEST_F (MainControls, SpeedChangesInQuickSuccessionRenderOnce)
{
    giveSong (3.0);
    main->originalSong = player().song;
    main->showSpeedKeyPanel();
    auto* panel = shown<SpeedKeyPanel>();
    ASSERT_NE (panel, nullptr);

    // Three changes in quick succession, each followed by the flushes the 30 Hz timer
    // makes in its first 150 ms. No messages are dispatched meanwhile (the timer would
    // flush too), and no flush is made once 150 ms have passed: on a loaded machine the
    // changes would otherwise no longer be quick, and a render after 350 ms is right.
    const int generation = main->speedKeyGeneration;
    for (int i = 0; i < 3; ++i)
    {
        const auto changed = juce::Time::getMillisecondCounterHiRes();
        panel->stepSpeed (false, false);
        for (int flush = 0; flush < 5 && juce::Time::getMillisecondCounterHiRes() < changed + 150.0; ++flush)
        {
            main->flushSpeedKey();
            juce::Thread::sleep (30);
        }
        EXPECT_EQ (main->speedKeyGeneration, generation) << "not due before 350 ms after the last change";
    }
    EXPECT_DOUBLE_EQ (main->wantedSpeed, 0.85);

    const auto end = juce::Time::getMillisecondCounterHiRes() + 20000.0;
    while ((main->speedKeyDue || main->speedKeyBusy) && juce::Time::getMillisecondCounterHiRes() < end)
    {
        main->flushSpeedKey();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    EXPECT_EQ (main->speedKeyGeneration, generation + 1);
    EXPECT_DOUBLE_EQ (main->appliedSpeed, 0.85);
    ASSERT_NE (player().song, nullptr);
    EXPECT_NEAR (player().song->audio.getNumSamples() / rate, 3.0 / 0.85, 0.05);
}
} // namespace kv
