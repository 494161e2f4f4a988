// The main screen's device handling on a real audio server: a JACK server
// with its dummy back end ends under the running program and comes back,
// at other rates too. The program says that its device stopped and opens it
// again by itself, so that the sound comes back without a restart.
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

// Last: it brings in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv
{
using programtest::runTool;

namespace
{
bool waitFor (const std::function<bool()>& condition, int timeoutMs = programtest::patienceMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}

bool running (juce::AudioDeviceManager& dm)
{
    auto* device = dm.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

juce::String logText (const juce::File& stateFolder)
{
    const auto logs = stateFolder.findChildFiles (juce::File::findFiles, true, "Korvalint.log");
    return logs.isEmpty() ? juce::String() : logs[0].loadFileAsString();
}
} // namespace

TEST (MainDevicesJack, AServerThatEndsIsReportedAndItsRestartBringsTheSoundBackByItself)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";

    test::TempFolder root ("kv-main-jack");
    ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    programtest::JackServer jack ("kvm" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_TRUE (running (dm));
    // As the main screen's own start-up wires its device.
    dm.addAudioCallback (&engine);
    dm.addChangeListener (&engine);
    engine.deviceOpen = true;
    engine.changeListenerCallback (&dm);

    const auto songFile = root["tone.wav"];
    ASSERT_TRUE (test::writeAudioFile (songFile, test::makeSine (2, 48000.0, 20.0, 440.0, 0.5f), 48000.0));
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return !main->songLoading && engine.player.song != nullptr; }));

    struct Restart
    {
        int rate, period;
    };
    for (const auto& restart : {Restart{44100, 512}, Restart{96000, 256}})
    {
        SCOPED_TRACE (restart.rate);
        main->closeOverlay();
        jack.stop();
        ASSERT_TRUE (waitFor ([&] { return main->stoppedDevice.has_value(); })) << "the stop went unnoticed";
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        auto* message = host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
        ASSERT_NE (message, nullptr) << "nothing tells the user";
        EXPECT_EQ (message->title, "AUDIO DEVICE STOPPED");
        // The first time the user answers it; the second time it is left up, and the
        // device's return takes it away.
        const bool answered = restart.rate == 44100;
        if (answered)
        {
            message->buttons[0]->triggerClick();
            ASSERT_TRUE (waitFor ([&] { return main->overlay == nullptr; }));
        }

        ASSERT_TRUE (jack.start (restart.rate, restart.period)) << "the JACK server did not start again";
        ASSERT_TRUE (waitFor (
            [&]
            {
                return running (dm) && dm.getCurrentAudioDevice()->getCurrentSampleRate() == restart.rate &&
                       !main->stoppedDevice.has_value();
            }))
            << "the device was not opened again; last device line: " << main->lastDeviceLine;
        EXPECT_EQ (engine.sampleRate.load(), (double)restart.rate);
        EXPECT_EQ (engine.maxBlock.load(), restart.period);
        EXPECT_TRUE (main->lastDeviceLine.startsWith ("Audio device: JACK / system, " +
                                                      juce::String (restart.rate) + " Hz"))
            << main->lastDeviceLine;
        if (!answered)
        {
            EXPECT_TRUE (waitFor ([&] { return main->overlay == nullptr; }))
                << "the stop message stays after the device runs again";
        }
        const auto ports = runTool ({"jack_lsp"});
        EXPECT_TRUE (ports.contains ("Korvalint:out_1")) << ports;
        EXPECT_TRUE (ports.contains ("Korvalint:in_1")) << ports;

        // Play works again: the song, reloaded at the new rate, moves on.
        ASSERT_TRUE (waitFor ([&] { return !main->songLoading && engine.player.song != nullptr; }));
        EXPECT_EQ (engine.player.song->sampleRate, (double)restart.rate);
        main->transportPlay();
        const auto from = engine.player.shownPosition.load();
        EXPECT_TRUE (waitFor ([&] { return engine.player.shownPosition.load() > from + restart.rate / 4; }))
            << "the song does not move";
        main->transportStop();
    }

    main.reset();
    applog::endRun();
    const auto log = logText (root["state"]);
    EXPECT_TRUE (log.contains ("Audio device stopped: JACK / system")) << log;
    EXPECT_TRUE (log.contains ("Audio device running again: JACK / system")) << log;
}
} // namespace kv
