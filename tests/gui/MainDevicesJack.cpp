// The main screen's device handling on a real audio server: a JACK server
// with its dummy back end ends under the running program and comes back,
// at other rates too. The program says that its device stopped and opens it
// again by itself, so that the sound comes back without a restart.
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "project/TakeRestore.h"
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

// A JACK server of the test's own, with the run log in the test's folder.
std::unique_ptr<programtest::JackServer> jackWithLog (test::TempFolder& root, const juce::String& name)
{
    ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    return std::make_unique<programtest::JackServer> (name + juce::String (::getpid()));
}

// The main screen on a JACK server at 48000 Hz, wired as its own start-up does.
std::unique_ptr<MainComponent> mainOnJack (const juce::File& dataFolder)
{
    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, dataFolder});
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    dm.addAudioCallback (&engine);
    dm.addChangeListener (&engine);
    engine.deviceOpen = true;
    engine.changeListenerCallback (&dm);
    return main;
}

double rms (const juce::AudioBuffer<float>& audio)
{
    return audio.getNumSamples() > 0 ? (double)audio.getRMSLevel (0, 0, audio.getNumSamples()) : 0.0;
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
    auto jack = jackWithLog (root, "kvm");
    ASSERT_TRUE (jack->ready()) << "the JACK server did not start";

    auto main = mainOnJack (root["data"]);
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    ASSERT_TRUE (running (dm));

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
        jack->stop();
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

        ASSERT_TRUE (jack->start (restart.rate, restart.period)) << "the JACK server did not start again";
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

// A server that comes back at another rate reloads the song at that rate; the take
// recorded on it (not exported, perhaps not yet kept with the session) comes along,
// whether it was played back or still recording when the server ended.
TEST (MainDevicesJack, ATakeSurvivesTheServersReturnAtAnotherRate)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    struct Case
    {
        const char* name;
        bool recordingAtStop;
    };
    for (const auto& c : {Case{"played back", false}, Case{"recording", true}})
    {
        SCOPED_TRACE (c.name);
        test::TempFolder root ("kv-main-jack-take");
        auto jack = jackWithLog (root, "kvt");
        ASSERT_TRUE (jack->ready()) << "the JACK server did not start";

        auto main = mainOnJack (root["data"]);
        main->keepTakeAlways = true;
        auto& engine = main->engine;
        auto& dm = engine.deviceManager;
        ASSERT_TRUE (running (dm));

        const auto songFile = root["tone.wav"];
        ASSERT_TRUE (
            test::writeAudioFile (songFile, test::makeSine (2, 48000.0, 20.0, 440.0, 0.5f), 48000.0));
        main->loadAudioFile (songFile);
        ASSERT_TRUE (waitFor ([&] { return !main->songLoading && engine.player.song != nullptr; }));
        auto& take = engine.take;
        if (c.recordingAtStop)
        {
            main->cycleTake();
            ASSERT_EQ (take.state.load(), 1);
            main->transportPlay();
            ASSERT_TRUE (waitFor (
                [&]
                {
                    const auto r = take.ranges (48000.0);
                    return !r.empty() && r.back().second - r.front().first > 1.0;
                }))
                << "nothing recorded";
        }
        else
        {
            // A take of a 330 Hz tone from 1 s to 3 s, kept with the session.
            Take::Snapshot s;
            s.songLength = engine.player.song->audio.getNumSamples();
            s.offset = 48000;
            s.audio = test::makeSine (1, 48000.0, 2.0, 330.0, 0.4f);
            s.ranges = {{s.offset, s.offset + s.audio.getNumSamples()}};
            s.mode = 2;
            ASSERT_TRUE (installTakeSnapshot (take, s, s.songLength));
            ASSERT_TRUE (waitFor (
                [&] { return main->sessionTake.has_value() && main->keptTakeVersion == main->takeStamp(); }));
            ASSERT_TRUE (main->sessionTakeFile().existsAsFile());
        }

        main->closeOverlay();
        jack->kill();
        ASSERT_TRUE (waitFor ([&] { return main->stoppedDevice.has_value(); })) << "the stop went unnoticed";
        // What was recorded up to the stop; the recording ends with the server.
        const auto before = take.ranges (48000.0);
        ASSERT_FALSE (before.empty());
        ASSERT_TRUE (jack->start (44100, 256)) << "the JACK server did not start again";
        ASSERT_TRUE (waitFor (
            [&]
            {
                return running (dm) && !main->stoppedDevice.has_value() && !main->songLoading &&
                       engine.player.song != nullptr && engine.player.song->sampleRate == 44100.0 &&
                       main->takeRestoresPending == 0;
            }))
            << "the song was not loaded again at the new rate";

        EXPECT_TRUE (take.hasRecording.load()) << "the take is gone with the old rate";
        EXPECT_EQ (take.state.load(), 2) << "the take is not played back";
        const auto after = take.ranges (44100.0);
        ASSERT_EQ (after.size(), before.size());
        // Recorded ranges are kept by blocks of the take, so they move by less than one.
        const double blockSeconds = (double)Take::blockLength / 44100.0;
        for (size_t i = 0; i < after.size(); ++i)
        {
            EXPECT_NEAR (after[i].first, before[i].first, blockSeconds);
            EXPECT_NEAR (after[i].second, before[i].second, blockSeconds);
        }
        if (!c.recordingAtStop)
        {
            EXPECT_NEAR (rms (take.copy (44100 + 4410, 3 * 44100 - 4410)), 0.4 / std::sqrt (2.0), 0.02)
                << "the take's sound did not come along";
        }

        // The session keeps it, at the new rate, for the next start.
        ASSERT_TRUE (waitFor (
            [&]
            {
                return main->sessionTake.has_value() && main->sessionTake->rate == 44100.0 &&
                       main->keptTakeVersion == main->takeStamp() && !main->takeKeepPending;
            }))
            << "the session does not keep the take";
        EXPECT_TRUE (main->sessionTakeFile().existsAsFile());
        ASSERT_TRUE (main->saveSession());
        const auto stored = Project::load (root["data"].getChildFile ("session.korvalint"));
        ASSERT_TRUE (stored.has_value());
        ASSERT_TRUE (stored->playback.take.has_value()) << "the session names no take";
        EXPECT_EQ (stored->playback.take->rate, 44100.0);

        main.reset();
        applog::endRun();
        const auto log = logText (root["state"]);
        EXPECT_TRUE (log.contains ("Take carried over to the new device rate")) << log;
    }
}

// A server that comes back at another rate while a song loads: the song, decoded at
// the old rate, is loaded again at the new one once in, since no device change is
// left to do it.
TEST (MainDevicesJack, ASongLoadingWhileTheRateChangesIsLoadedAgainAtTheNewRate)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    test::TempFolder root ("kv-main-jack-load");
    auto jack = jackWithLog (root, "kvl");
    ASSERT_TRUE (jack->ready()) << "the JACK server did not start";

    auto main = mainOnJack (root["data"]);
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    ASSERT_TRUE (running (dm));

    const auto songFile = root["tone.wav"];
    ASSERT_TRUE (test::writeAudioFile (songFile, test::makeSine (2, 48000.0, 5.0, 440.0, 0.5f), 48000.0));
    // The song pool is held, so the load is still under way when the rate changes.
    juce::WaitableEvent release;
    main->songPool.addJob ([&release] { release.wait (-1); });
    main->loadAudioFile (songFile);

    jack->kill();
    ASSERT_TRUE (waitFor ([&] { return main->stoppedDevice.has_value(); })) << "the stop went unnoticed";
    ASSERT_TRUE (jack->start (44100, 256)) << "the JACK server did not start again";
    ASSERT_TRUE (waitFor ([&] { return running (dm) && !main->stoppedDevice.has_value(); }));
    ASSERT_EQ (engine.sampleRate.load(), 44100.0);
    EXPECT_TRUE (main->songLoading);
    release.signal();

    ASSERT_TRUE (waitFor (
        [&]
        { return !main->songLoading && engine.player.song != nullptr && main->songPool.getNumJobs() == 0; }));
    EXPECT_EQ (engine.player.song->sampleRate, 44100.0) << "the song plays at the wrong speed";
    main.reset();
    applog::endRun();
}
// A take recorded on the song after the device's rate changed is the user's newer work:
// the take carried over from before the change, still being fitted to the new rate
// (the take pool is held, as a loaded machine holds it), does not overwrite it when it
// arrives.
TEST (MainDevicesJack, ATakeRecordedAfterTheRateChangeIsNotOverwrittenByTheOneCarriedOver)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    test::TempFolder root ("kv-main-jack-carry");
    auto jack = jackWithLog (root, "kvc");
    ASSERT_TRUE (jack->ready()) << "the JACK server did not start";

    auto main = mainOnJack (root["data"]);
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    ASSERT_TRUE (running (dm));

    const auto songFile = root["tone.wav"];
    ASSERT_TRUE (test::writeAudioFile (songFile, test::makeSine (2, 48000.0, 20.0, 440.0, 0.5f), 48000.0));
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return !main->songLoading && engine.player.song != nullptr; }));

    // The take before the change: a 330 Hz tone from 1 s to 3 s.
    auto& take = engine.take;
    Take::Snapshot s;
    s.songLength = engine.player.song->audio.getNumSamples();
    s.offset = 48000;
    s.audio = test::makeSine (1, 48000.0, 2.0, 330.0, 0.4f);
    s.ranges = {{s.offset, s.offset + s.audio.getNumSamples()}};
    s.mode = 2;
    ASSERT_TRUE (installTakeSnapshot (take, s, s.songLength));

    // The take pool is held, so the carried take is still on its way when the new one is recorded.
    auto release = std::make_shared<juce::WaitableEvent>();
    const juce::ScopeGuard letGo{[release] { release->signal(); }};
    main->takePool.addJob ([release] { release->wait (-1); });

    main->closeOverlay();
    jack->kill();
    ASSERT_TRUE (waitFor ([&] { return main->stoppedDevice.has_value(); })) << "the stop went unnoticed";
    ASSERT_TRUE (jack->start (44100, 256)) << "the JACK server did not start again";
    ASSERT_TRUE (waitFor (
        [&]
        {
            return running (dm) && !main->stoppedDevice.has_value() && !main->songLoading &&
                   engine.player.song != nullptr && engine.player.song->sampleRate == 44100.0;
        }))
        << "the song was not loaded again at the new rate";
    ASSERT_EQ (main->takeRestoresPending, 1) << "no take is on its way to the new song";

    // A new take, recorded from the song's start (the server's capture is silence).
    main->closeOverlay();
    main->cycleTake();
    ASSERT_EQ (take.state.load(), 1);
    main->transportPlay();
    ASSERT_TRUE (waitFor (
        [&]
        {
            const auto r = take.ranges (44100.0);
            return !r.empty() && r.back().second - r.front().first > 0.5;
        }))
        << "nothing recorded";
    main->cycleTake();
    main->transportStop();
    ASSERT_EQ (take.state.load(), 2);
    const auto recorded = take.ranges (44100.0);
    ASSERT_FALSE (recorded.empty());
    ASSERT_LT (recorded.front().first, 0.5);

    release->signal();
    ASSERT_TRUE (waitFor ([&] { return main->takeRestoresPending == 0; }));

    EXPECT_TRUE (take.hasRecording.load());
    EXPECT_EQ (take.state.load(), 2);
    const auto after = take.ranges (44100.0);
    ASSERT_FALSE (after.empty());
    const double blockSeconds = (double)Take::blockLength / 44100.0;
    EXPECT_NEAR (after.front().first, recorded.front().first, blockSeconds)
        << "the take from before the change took the new one's place";
    EXPECT_NEAR (after.back().second, recorded.back().second, blockSeconds);
    EXPECT_LT (rms (take.copy (44100 + 4410, 3 * 44100 - 4410)), 0.01) << "the old take's sound is in it";

    main.reset();
    applog::endRun();
    const auto log = logText (root["state"]);
    EXPECT_TRUE (log.contains ("Take not carried over to the new device rate")) << log;
}
} // namespace kv
