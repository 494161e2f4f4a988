// A plug-in that never comes back from its processing, on a real audio
// thread: the engine plays through a JACK server with its dummy back end,
// and the plug-in is the test fixture built in the tree, loaded through the
// real VST3 host, told to hang by its trigger file. The main screen keeps
// answering, says which plug-in stopped responding and finishes the user's
// changes once the plug-in returns; device changes, which would wait for
// the audio thread, are refused meanwhile.
#include "main/DeviceMenus.h"
#include "main/MainComponent.h"
#include "main/MainLayout.h"
#include "panels/MessageDialog.h"
#include "panels/SettingsDialog.h"
#include "ui/Overlay.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

// Last: it brings in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv
{
using programtest::runTool;

namespace
{
constexpr int faultySlot = 3;
// A change that can't get the chain's lock is held after lockWaitMs (300 ms);
// this leaves room for a loaded machine while staying well short of the watchdog.
constexpr double removeBoundMs = 30000.0;
// Past this, the plug-in is let go by the test's own watchdog, so that a
// main screen that waits for the audio thread fails the test instead of
// hanging it.
constexpr int watchdogMs = 60000;

void spin (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        spin();
    }
    return true;
}

juce::PluginDescription faultyPass()
{
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, KV_FAULTY_BUNDLE);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

/** The main screen on a JACK device with the fixture playing in faultySlot. */
std::unique_ptr<MainComponent> screenWithFaultyPass (const juce::File& data,
                                                     const juce::PluginDescription& description)
{
    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, data});
    main->setSize (920, 552);
    auto& dm = main->engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    if (dm.getCurrentAudioDevice() == nullptr)
        return nullptr;
    dm.addAudioCallback (&main->engine);
    main->engine.deviceOpen = true;
    main->addPlugin (faultySlot, description, {}, false);
    if (!waitFor ([&] { return !main->engine.chain.slots[faultySlot].pending; }))
        return nullptr;
    return main;
}

void closeDevice (MainComponent& main)
{
    auto& dm = main.engine.deviceManager;
    dm.removeAudioCallback (&main.engine);
    dm.closeAudioDevice();
    main.engine.deviceOpen = false;
}

/** Writes "pass" into the trigger file when it fires, unless cancelled first. */
class Watchdog
{
public:
    explicit Watchdog (juce::File triggerFile) : trigger (std::move (triggerFile))
    {
        thread = std::thread (
            [this]
            {
                for (int waited = 0; waited < watchdogMs && !cancelled.load(); waited += 10)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                if (!cancelled.load())
                {
                    fired = true;
                    trigger.replaceWithText ("pass");
                }
            });
    }

    ~Watchdog()
    {
        cancelled = true;
        thread.join();
    }

    std::atomic<bool> fired{false};

private:
    juce::File trigger;
    std::atomic<bool> cancelled{false};
    std::thread thread;
};
} // namespace

TEST (StuckPlugin, TheScreenAnswersWhileAPluginHangsAndFinishesTheChangeWhenItReturns)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    test::TempFolder root ("kv-stuck");
    const auto trigger = root["trigger"];
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
    ::setenv ("KV_FAULTY_TRIGGER", trigger.getFullPathName().toRawUTF8(), 1);
    const auto description = faultyPass();
    ASSERT_EQ (description.name, "FaultyPass") << KV_FAULTY_BUNDLE;

    programtest::JackServer jack ("kvh" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
    main->setSize (920, 552);
    auto& engine = main->engine;
    auto& chain = engine.chain;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    dm.addAudioCallback (&engine);
    engine.deviceOpen = true;

    struct Case
    {
        const char* name;
        bool removeWhileStuck;
    };
    for (const auto& c : {Case{"the plug-in returns by itself", false}, Case{"removed while it hangs", true}})
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (trigger.replaceWithText ("pass"));
        main->addPlugin (faultySlot, description, {}, false);
        ASSERT_TRUE (waitFor ([&] { return !chain.slots[faultySlot].pending; }));
        auto* processor = chain.slots[faultySlot].processor.get();
        ASSERT_NE (processor, nullptr) << chain.slots[faultySlot].notice;
        ASSERT_EQ (chain.stages[faultySlot].processor, processor) << "the audio thread runs the plug-in";

        ASSERT_TRUE (trigger.replaceWithText ("hang"));
        auto& card = *main->slotCards[faultySlot];
        ASSERT_TRUE (waitFor ([&] { return card.state.notice == stuckNotice(); }))
            << "the card says the plug-in stopped responding: " << card.state.notice;
        EXPECT_TRUE (card.state.failed);
        EXPECT_EQ (main->stuckProcessor, processor);
        juce::uint32 since = 0;
        EXPECT_EQ (chain.processingNow (since), processor) << "the plug-in still hangs";

        if (c.removeWhileStuck)
        {
            Watchdog watchdog (trigger);
            const auto before = juce::Time::getMillisecondCounterHiRes();
            main->removePlugin (faultySlot);
            const auto took = juce::Time::getMillisecondCounterHiRes() - before;
            EXPECT_LT (took, removeBoundMs) << "the removal waited for the audio thread";
            EXPECT_FALSE (watchdog.fired.load())
                << "the removal waited until the watchdog let the plug-in go";
            EXPECT_TRUE (card.state.empty);
            EXPECT_EQ (chain.slots[faultySlot].processor, nullptr);
            EXPECT_TRUE (chain.hasHeldChange()) << "the stage list still names the plug-in";
            spin (200);
            EXPECT_TRUE (chain.hasHeldChange()) << "applied while the plug-in still hangs";
            EXPECT_EQ (chain.processingNow (since), processor);
        }

        ASSERT_TRUE (trigger.replaceWithText ("pass"));
        ASSERT_TRUE (waitFor ([&] { return !chain.hasHeldChange() && main->stuckProcessor == nullptr; }))
            << "the held change is applied once the plug-in returns";
        // The callback that hung for seconds is no load: over the second in
        // which the load readings would show it, none comes near it.
        float peak = 0.0f;
        for (int waited = 0; waited < 1500; waited += 20)
        {
            peak = std::max (peak, main->loadWatch.recentPeak());
            spin();
        }
        EXPECT_LT (peak, 100.0f) << "the hang was read as a load of " << juce::roundToInt (peak * 100.0f)
                                 << " %";
        EXPECT_NE (card.state.notice, stuckNotice());
        EXPECT_FALSE (chain.slots[faultySlot].stuck);
        if (c.removeWhileStuck)
        {
            EXPECT_EQ (chain.stages[faultySlot].processor, nullptr);
            EXPECT_TRUE (card.state.empty);
        }
        else
        {
            EXPECT_FALSE (card.state.failed) << "a plug-in that came back plays on";
            EXPECT_EQ (chain.stages[faultySlot].processor, processor);
            main->removePlugin (faultySlot);
            EXPECT_FALSE (chain.hasHeldChange());
        }
    }

    closeDevice (*main);
    main.reset();
    ::unsetenv ("KV_FAULTY_TRIGGER");
}

TEST (StuckPlugin, DeviceChangesWhileAPluginHangsAreRefusedWithoutWaitingForIt)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    test::TempFolder root ("kv-stuckdev");
    const auto trigger = root["trigger"];
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
    ::setenv ("KV_FAULTY_TRIGGER", trigger.getFullPathName().toRawUTF8(), 1);
    const auto description = faultyPass();
    ASSERT_EQ (description.name, "FaultyPass") << KV_FAULTY_BUNDLE;
    programtest::JackServer jack ("kvd" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    auto main = screenWithFaultyPass (root["data"], description);
    ASSERT_NE (main, nullptr);
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    auto* device = dm.getCurrentAudioDevice();
    ASSERT_NE (engine.chain.slots[faultySlot].processor, nullptr);
    ASSERT_TRUE (engine.setInput ({0, false}));
    const auto output = engine.getOutput();
    ASSERT_FALSE (engine.getInput().stereo);

    const auto settings = [&]
    {
        if (main->settingsDialog == nullptr)
            main->showSettings (0);
        return dynamic_cast<SettingsDialog*> (main->settingsDialog);
    };
    struct Case
    {
        const char* name;
        std::function<void()> change;
        bool inDialog;
    };
    const Case cases[] = {
        {"device type to ALSA",
         [&]
         {
             auto* dialog = settings();
             for (int i = 0; i < dialog->typeBox.getNumItems(); ++i)
                 if (dialog->typeBox.getItemText (i) == "ALSA")
                     dialog->typeBox.setSelectedItemIndex (i, juce::sendNotificationSync);
         },
         true},
        {"test tone", [&] { settings()->testToneButton.onClick(); }, true},
        {"input chip to a stereo pair", [&] { main->inputMenuChosen (devicemenu::stereoBase); }, false},
        {"output chip to one channel", [&] { main->outputMenuChosen (1); }, false},
    };

    // A song plays when the plug-in stops responding.
    const auto song = root["song.wav"];
    ASSERT_TRUE (test::writeAudioFile (song, test::makeSine (2, 48000.0, 30.0, 220.0, 0.3f), 48000.0));
    main->loadAudioFile (song);
    ASSERT_TRUE (waitFor ([&] { return main->engine.player.song != nullptr && !main->songLoading; }));
    main->transportPlay();
    ASSERT_TRUE (waitFor ([&] { return engine.player.isPlaying.load(); }));

    ASSERT_TRUE (trigger.replaceWithText ("hang"));
    ASSERT_TRUE (waitFor ([&] { return main->stuckProcessor != nullptr; }, 20000))
        << "the plug-in was not seen hanging";
    // Frozen where it was, the song would sound again by itself when the plug-in returns.
    EXPECT_FALSE (engine.player.playRequested.load()) << "the transport still shows it playing";
    EXPECT_EQ (main->waveform.banner, "NO SOUND: FAULTYPASS IS NOT RESPONDING");

    // In its slot, then removed from it: removing it takes it out of the chain,
    // not out of the audio thread, so the sound stays off until it returns.
    struct Phase
    {
        const char* name;
        const char* reason;
        const char* banner;
    };
    for (const auto& phase :
         {Phase{"in its slot",
                "FaultyPass is not responding while processing audio. There is no sound until it "
                "returns or Korvalint quits",
                "NO SOUND: FAULTYPASS IS NOT RESPONDING"},
          Phase{"removed",
                "FaultyPass was removed, but it has not returned from processing audio. There is no "
                "sound until it returns or Korvalint quits",
                "NO SOUND UNTIL FAULTYPASS RETURNS OR YOU QUIT"}})
    {
        SCOPED_TRACE (phase.name);
        if (juce::String (phase.name) == "removed")
        {
            Watchdog watchdog (trigger);
            main->removePlugin (faultySlot);
            ASSERT_FALSE (watchdog.fired.load()) << "the removal waited for the audio thread";
            ASSERT_TRUE (engine.chain.hasHeldChange());
            ASSERT_TRUE (waitFor ([&] { return main->waveform.banner == phase.banner; }, 5000))
                << main->waveform.banner;
        }
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            {
                Watchdog watchdog (trigger);
                const auto before = juce::Time::getMillisecondCounterHiRes();
                c.change();
                const auto took = juce::Time::getMillisecondCounterHiRes() - before;
                EXPECT_LT (took, removeBoundMs) << "the change waited for the audio thread";
                ASSERT_FALSE (watchdog.fired.load())
                    << "the change waited until the watchdog let the plug-in go";
            }
            EXPECT_EQ (dm.getCurrentAudioDevice(), device) << "the device was changed under the plug-in";
            EXPECT_EQ (dm.getCurrentAudioDeviceType(), "JACK");
            EXPECT_FALSE (engine.getInput().stereo);
            EXPECT_EQ (engine.getOutput().stereo, output.stereo);

            const auto reason = phase.reason;
            EXPECT_EQ (main->waveform.banner, phase.banner);
            if (c.inDialog)
            {
                auto* dialog = dynamic_cast<SettingsDialog*> (main->settingsDialog);
                ASSERT_NE (dialog, nullptr);
                EXPECT_EQ (dialog->typeBox.getText(), "JACK") << "the row shows the type that runs";
                EXPECT_TRUE (dialog->statusLabel.getText().contains (reason))
                    << dialog->statusLabel.getText();
                main->closeOverlay();
            }
            else
            {
                auto* host = dynamic_cast<Overlay*> (main->overlay.get());
                auto* message =
                    host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
                ASSERT_NE (message, nullptr) << "nothing tells the user";
                EXPECT_EQ (message->title, "CAN'T CHANGE THE AUDIO DEVICE");
                EXPECT_TRUE (message->message.contains (reason)) << message->message;
                main->closeOverlay();
            }
            ASSERT_TRUE (waitFor ([&] { return main->overlay == nullptr; }));
        }
    }

    // Once the plug-in returns, the same changes run, and the banner goes.
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
    ASSERT_TRUE (waitFor ([&] { return main->stuckProcessor == nullptr; }));
    EXPECT_TRUE (main->waveform.banner.isEmpty()) << main->waveform.banner;
    EXPECT_FALSE (engine.player.isPlaying.load()) << "the song started again by itself";
    main->inputMenuChosen (devicemenu::stereoBase);
    EXPECT_TRUE (engine.getInput().stereo);
    EXPECT_EQ (main->overlay, nullptr);

    closeDevice (*main);
    main.reset();
    ::unsetenv ("KV_FAULTY_TRIGGER");
}
} // namespace kv
