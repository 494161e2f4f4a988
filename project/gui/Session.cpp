// The session: the working state captured as a project and saved by itself,
// and the session take kept beside it in step with the take and brought back
// onto its song at the next start.
#include "app/AppLog.h"
#include "audio/TakeFile.h"
#include "main/MainComponent.h"
#include "platform/AtomicReplace.h"
#include "project/TakeRestore.h"

#include <utility>

namespace kv
{
namespace
{
constexpr double takeSettleMs = 500.0;
constexpr int blinkPeriodMs = 1000;
constexpr int blinkOnMs = 600;
constexpr int takeAreaTop = 180, takeAreaBottom = 208;
constexpr int takeInsteadBandHeight = 32;
// Far longer than any audio callback of a working device.
constexpr double recordingStopWaitMs = 2000.0;

const juce::String sessionFileName = "session.korvalint";
} // namespace

//==============================================================================
Project MainComponent::captureProject (bool withPlayback) const
{
    Project p;
    const auto& chain = engine.chain;
    for (int i = 0; i < Chain::numSlots; ++i)
    {
        const auto& slot = chain.slots[(size_t)i];
        if (slot.processor == nullptr && !slot.missing && !slot.pending && slot.notice.isEmpty())
            continue;
        auto& out = p.slots[(size_t)i];
        out.used = true;
        out.description = slot.description;
        out.state = chain.getState (i);
        out.bypass = slot.bypass;
    }
    // Without a device the engine has no input to report: the stored choice
    // stays as it was, for the next run with the interface.
    if (engine.deviceOpen && engine.deviceManager.getCurrentAudioDevice() != nullptr)
    {
        p.hasInput = true;
        const auto input = engine.getInput();
        p.input = {input.first, input.stereo};
    }
    else if (keptInput.has_value())
    {
        p.hasInput = true;
        p.input = *keptInput;
    }
    p.blend = engine.blend;
    p.out = engine.out;
    if (withPlayback && engine.player.song != nullptr)
    {
        p.hasPlayback = true;
        p.playback = currentPlaybackSettings();
    }
    return p;
}

PlaybackSettings MainComponent::currentPlaybackSettings() const
{
    PlaybackSettings s;
    const auto& player = engine.player;
    const double speed = appliedSpeed;
    s.speed = speed;
    s.pitch = appliedSemitones;
    if (player.song == nullptr)
        return s;
    s.file = player.song->file.getFullPathName();
    s.loop = player.loop;
    s.loopStart = player.loopStart * speed;
    s.loopEnd = player.loopEnd * speed;
    s.songStart = player.songStart * speed;
    if (player.grid != nullptr)
        s.grid = std::abs (speed - 1.0) <= 1e-9
                     ? player.grid
                     : std::make_shared<const BeatGrid> (player.grid->timeScaled (speed));
    s.countInOn = player.countInOn;
    s.countInBars = player.countInBars;
    s.midSong = (MidSong)player.midSong.load();
    s.loopRestart = player.loopRestart;
    s.loopPause = player.loopPause;
    s.preRoll = player.preRoll;
    s.click = player.clickVolume;
    s.returnOnStop = player.returnOnStop;
    s.position = (double)player.shownPosition.load() / juce::jmax (1.0, player.sharedRate.load()) * speed;
    return s;
}

juce::File MainComponent::sessionTakeFile() const
{
    return takeFileFor (options.dataFolder.getChildFile (sessionFileName));
}

juce::int64 MainComponent::takeStamp() const
{
    return ((juce::int64)engine.take.version.load() << 32) |
           (juce::int64) (juce::uint32)engine.take.passes.load();
}

bool MainComponent::saveSession()
{
    auto p = captureProject (true);
    if (songLoading && !p.hasPlayback && !missingSessionSong.has_value())
    {
        // The song still loading has not reached the player yet, but with no song
        // before it, it is the session's song: it is kept with the settings it is
        // being loaded with. Its take stays only when it is the session's own take.
        // A song loaded before stays the session's song until the new one is in.
        p.hasPlayback = true;
        p.playback = loadingSettings;
        if (const auto& take = p.playback.take;
            take.has_value() &&
            (!juce::File::isAbsolutePath (take->path) || juce::File (take->path) != sessionTakeFile()))
            p.playback.take.reset();
    }
    else if (p.hasPlayback && sessionTake.has_value() &&
             (takeRestoresPending > 0 || keptTakeVersion == takeStamp() ||
              keptTakeInstalls == engine.take.installs))
    {
        // A take recorded on since its keep is that take with more over it: the file
        // kept is named until the newer one is, so a crash meanwhile loses only the new pass.
        p.playback.take = sessionTake;
        if (takeRestoresPending < 1)
            p.playback.take->mode = engine.take.state.load() != 0 ? 2 : 0;
    }
    else if (!p.hasPlayback && missingSessionSong.has_value())
    {
        // The song's file was missing at start (a drive not mounted): its settings
        // and take stay in the session for the day the file is back.
        p.hasPlayback = true;
        p.playback = *missingSessionSong;
    }
    const auto file = options.dataFolder.getChildFile (sessionFileName);
    // A failed save stays due, so the next tick tries again.
    if (!p.save (file))
    {
        applog::write ("Session: couldn't save " + file.getFullPathName() + ": " +
                       platform::failedWriteText (file));
        lastSessionSaveMs = juce::Time::getMillisecondCounterHiRes();
        if (!sessionSaveFailing)
            showAutoSaveFailure ("CAN'T SAVE THE SESSION", file);
        sessionSaveFailing = true;
        return false;
    }
    sessionSaveFailing = false;
    sessionDirty = false;
    lastSessionSaveMs = juce::Time::getMillisecondCounterHiRes();
    return true;
}

//==============================================================================
void MainComponent::updateTake()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    auto& take = engine.take;
    auto& chain = engine.chain;

    int latency = 0;
    for (const auto& slot : chain.slots)
        if (slot.processor != nullptr && !slot.bypass)
            latency += std::max (0, slot.processor->getLatencySamples());
    take.pluginLatency = latency;

    if ((options.normalRun || keepTakeAlways) && !takeKeepPending && takeRestoresPending < 1)
    {
        const auto stamp = takeStamp();
        if (stamp != seenTakeVersion)
        {
            seenTakeVersion = stamp;
            takeChangedMs = now;
        }
        if (stamp != keptTakeVersion && take.state.load() != 1 && now - takeChangedMs >= takeSettleMs)
        {
            auto song = engine.player.song;
            if (song != nullptr && take.hasRecording && !take.sampleRanges().empty())
            {
                // After a failed keep the take waits for the autosave's next try, not for every tick.
                if (!takeKeepFailing)
                    keepSessionTake (song->sampleRate);
            }
            else
            {
                if (sessionTake.has_value())
                {
                    // The session stops naming the file before the file goes: a kill in
                    // between leaves a file nothing names, never a session naming a lost file.
                    sessionTake.reset();
                    sessionDirty = true;
                    saveSession();
                    sessionTakeFile().deleteFile();
                }
                keptTakeVersion = stamp;
                takeKeepFailing = false;
            }
        }
    }

    const int mode = take.state.load();
    if (takeButton.state != mode)
    {
        takeButton.state = mode;
        takeButton.repaint();
    }
    const bool blink = (juce::Time::getMillisecondCounter() % blinkPeriodMs) < blinkOnMs;
    if (takeButton.lit != blink)
    {
        takeButton.lit = blink;
        if (takeButton.state == 1)
            takeButton.repaint();
    }
    // A take begun while another song loads would go as soon as that song is in.
    takeButton.setEnabled (engine.player.song != nullptr && (!songLoading || mode == 1));

    if (take.version.load() != drawnTakeVersion)
    {
        drawnTakeVersion = take.version.load();
        std::vector<std::pair<double, double>> marks;
        if (engine.player.song != nullptr)
            marks = take.ranges (engine.player.song->sampleRate);
        waveform.marks = std::move (marks);
        waveform.repaint();
    }

    const bool showClear = take.hasRecording && !setTab;
    if (showClear != clearTakeShown || mode != shownTakeMode)
    {
        clearTakeShown = showClear;
        shownTakeMode = mode;
        takeButton.setVisible (!setTab);
        clearTakeButton.setVisible (showClear);
        updateTips();
        const int left = returnButton.getRight(), right = tempoButton.getX();
        repaint (left, takeAreaTop, std::max (0, right - left), takeAreaBottom - takeAreaTop);
    }

    const bool instead = mode == 2 && engine.player.isPlaying.load() && !tunerOpen;
    if (instead != takeInsteadShown)
    {
        takeInsteadShown = instead;
        repaint (layout::inputPanel.withHeight (takeInsteadBandHeight));
    }
}

void MainComponent::keepSessionTake (double songRate)
{
    takeKeepPending = true;
    const auto file = sessionTakeFile();
    auto snapshot = std::make_shared<Take::Snapshot> (engine.take.snapshot());
    const auto ref = makeTakeRef (*snapshot, songRate, file.getFileName());
    const auto stamp = takeStamp();
    const int installs = engine.take.installs;
    auto outcome = std::make_shared<KeepOutcome>();
    outcome->stamp = stamp;
    outcome->ref = ref;
    lastKeep = outcome;

    takePool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), snapshot, file, ref, stamp, outcome, songRate, installs]
        {
            const bool ok = writeTakeFile (file, snapshot->audio, songRate);
            outcome->ok = ok;
            outcome->done = true;
            juce::MessageManager::callAsync (
                [this, weak, ok, ref, stamp, file, installs]
                {
                    if (weak.lock() == nullptr)
                        return;
                    takeKeepPending = false;
                    sessionDirty = true;
                    if (ok)
                    {
                        keptTakeVersion = stamp;
                        keptTakeInstalls = installs;
                        sessionTake = ref;
                        takeKeepFailing = false;
                        // The session names its take at once, not at the next autosave up to
                        // 15 s later: a crash or a power cut in between would leave the take's
                        // file on disk and a session without it (or naming its last pass's ranges).
                        saveSession();
                        return;
                    }
                    // The take stays due (its stamp is not taken as kept): the autosave and the
                    // quit try again. A failed write leaves the file as last kept, so the session
                    // goes on naming that while the take in memory is the same take.
                    applog::write ("Take: couldn't save it with the session: " +
                                   platform::failedWriteText (file));
                    if (!takeKeepFailing)
                        showAutoSaveFailure ("CAN'T SAVE THE TAKE", file);
                    takeKeepFailing = true;
                });
        });
}

void MainComponent::keepTakeAtQuit()
{
    if (takeRestoresPending >= 1)
        return;
    const auto stamp = takeStamp();

    // A keep job that finished while the pool drained has its result still in
    // the message queue; its file is the take as it is now, so it is not written twice.
    // A keep that failed is no keep: the take is written once more below.
    if (lastKeep != nullptr && lastKeep->done && lastKeep->stamp == stamp && lastKeep->ok)
    {
        sessionTake = lastKeep->ref;
        keptTakeVersion = stamp;
        keptTakeInstalls = engine.take.installs;
        takeKeepPending = false;
        takeKeepFailing = false;
        return;
    }
    if (!takeKeepPending && stamp == keptTakeVersion)
        return;

    const auto snapshot = engine.take.snapshot();
    auto song = engine.player.song;
    takeKeepPending = false;
    if (song != nullptr && !snapshot.ranges.empty() && snapshot.songLength > 0)
    {
        const auto file = sessionTakeFile();
        if (!writeTakeFile (file, snapshot.audio, song->sampleRate))
        {
            takeKeepFailing = true;
            applog::write ("Take: couldn't save it with the session at quit: " +
                           platform::failedWriteText (file));
            return;
        }
        sessionTake = makeTakeRef (snapshot, song->sampleRate, file.getFileName());
        keptTakeInstalls = engine.take.installs;
    }
    else
    {
        sessionTake.reset();
    }
    keptTakeVersion = stamp;
    takeKeepFailing = false;
}

void MainComponent::stopRecordingForQuit()
{
    auto& take = engine.take;
    int recording = 1;
    if (!take.state.compare_exchange_strong (recording, take.hasRecording.load() ? 2 : 0))
        return;
    applog::write ("Take: recording stopped for quitting");
    if (!engine.deviceOpen)
        return;
    // The device's callback runs under this lock: once it has been free, no block that
    // still saw REC is being written. Bounded, since a plug-in may hang in the callback.
    auto& callbackLock = engine.deviceManager.getAudioCallbackLock();
    const auto until = juce::Time::getMillisecondCounterHiRes() + recordingStopWaitMs;
    while (!callbackLock.tryEnter())
    {
        if (juce::Time::getMillisecondCounterHiRes() > until)
        {
            applog::write ("Take: the audio callback did not return; the take may miss its last block");
            return;
        }
        juce::Thread::sleep (1);
    }
    callbackLock.exit();
}

void MainComponent::restoreTake (const TakeRef& ref, std::shared_ptr<Song> song, int generation)
{
    const juce::File file (ref.path);
    if (ref.path.isEmpty() || !file.exists() || file.isDirectory())
    {
        applog::write ("Take not found: " + ref.file);
        return;
    }
    const bool isSession = ref.path.equalsIgnoreCase (sessionTakeFile().getFullPathName());
    ++takeRestoresPending;
    if (isSession)
        sessionTake = ref;

    takePool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), ref, song, generation, isSession]
        {
            std::shared_ptr<Take::Snapshot> fitted;
            if (song != nullptr)
                if (auto s =
                        readTakeForSong (ref, song->sampleRate, (juce::int64)song->audio.getNumSamples()))
                    fitted = std::make_shared<Take::Snapshot> (std::move (*s));
            juce::MessageManager::callAsync (
                [this, weak, fitted, song, generation, isSession]
                {
                    if (weak.lock() == nullptr)
                        return;
                    --takeRestoresPending;
                    bool restored = false;
                    if (fitted != nullptr && generation == songGeneration && engine.player.song == song &&
                        song != nullptr)
                        restored = installTakeSnapshot (engine.take, *fitted, fitted->songLength);
                    applog::write (restored ? "Take restored" : "Take not restored (doesn't fit the song)");
                    if (isSession)
                    {
                        if (restored)
                        {
                            keptTakeVersion = seenTakeVersion = takeStamp();
                            keptTakeInstalls = engine.take.installs;
                        }
                        else
                            sessionTake.reset();
                    }
                    sessionDirty = true;
                    updateTake();
                });
        });
}

void MainComponent::carryTake (std::shared_ptr<const Take::Snapshot> take, double takeRate)
{
    auto song = engine.player.song;
    if (take == nullptr || song == nullptr)
        return;
    // Until it is back, the session keeps naming the take file it has.
    ++takeRestoresPending;
    const int generation = songGeneration;
    takePool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), take, takeRate, song, generation]
        {
            std::shared_ptr<const Take::Snapshot> fitted;
            if (auto s =
                    fitTake (*take, takeRate, song->sampleRate, (juce::int64)song->audio.getNumSamples()))
                fitted = std::make_shared<const Take::Snapshot> (std::move (*s));
            juce::MessageManager::callAsync (
                [this, weak, fitted, song, generation]
                {
                    if (weak.lock() == nullptr)
                        return;
                    --takeRestoresPending;
                    // A take recorded on the new song meanwhile is the user's newer work.
                    const bool restored = fitted != nullptr && generation == songGeneration &&
                                          engine.player.song == song && !engine.take.hasRecording.load() &&
                                          engine.take.state.load() == 0 &&
                                          installTakeSnapshot (engine.take, *fitted, fitted->songLength);
                    applog::write (restored ? "Take carried over to the new device rate"
                                            : "Take not carried over to the new device rate");
                    sessionDirty = true;
                    updateTake();
                });
        });
}
} // namespace kv
