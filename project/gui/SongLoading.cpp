// The road of a song from its file to the player: loading on the song pool,
// applying the result with its practice settings, the beat grid and tempo
// detection, the re-render after a speed or key change, and the ways a user
// brings files in (drop, chooser, song file menu, project files).
#include "app/AppLog.h"
#include "audio/BeatAnalysis.h"
#include "audio/SpeedKey.h"
#include "main/MainComponent.h"
#include "project/SongRules.h"
#include "sets/SetList.h"

namespace kv
{
namespace
{
constexpr double noticeMs = 4000.0;

double songSeconds (const Song& song)
{
    return song.sampleRate > 0 ? (double)song.audio.getNumSamples() / song.sampleRate : 0.0;
}

// A file dropped behind a dialog that waits for an answer would change what
// the dialog is about (a save would name the new song under the old one's
// description). Pop-over panels close on a click outside and pass the keys.
bool dialogWaits (const juce::Component* overlay, bool overlayPassesKeys)
{
    return (overlay != nullptr && !overlayPassesKeys) ||
           juce::Component::getCurrentlyModalComponent() != nullptr;
}
} // namespace

//==============================================================================
void MainComponent::loadAudioFile (const juce::File& file, std::optional<PlaybackSettings> stored,
                                   std::function<void()> onLoaded, const juce::String& failNote)
{
    applog::write ("Loading song: " + file.getFileName());

    const int generation = ++songGeneration;
    // Ends the tempo detection of the song loaded now, which would hold the one
    // pool thread; should the new song fail, it starts again.
    songCancel->store (true);
    songCancel = std::make_shared<std::atomic<bool>> (false);
    songLoading = true;
    loadingSettings = stored.value_or (PlaybackSettings{});
    loadingSettings.file = file.getFullPathName();
    loadThen = std::move (onLoaded);
    loadFailNote = failNote;
    loadingRate = engine.sampleRate;

    // The song loaded now stays, with its take, grid and settings, until the new
    // one has decoded: a file that fails halfway through costs the user nothing.
    auto& player = engine.player;
    player.pause();

    const auto setEmptyText = [this] (const juce::String& text)
    {
        if (waveform.song != nullptr)
        {
            if (waveform.banner.isEmpty() || waveform.banner == loadingBanner)
            {
                loadingBanner = text.toUpperCase();
                waveform.banner = loadingBanner;
                waveform.repaint();
            }
            return;
        }
        waveform.emptyText = text;
        waveform.openButton.setVisible (waveform.song == nullptr && waveform.emptyText.isEmpty());
        waveform.repaint();
    };
    setEmptyText ("Loading " + file.getFileName() + ellipsis);

    if (player.song == nullptr && fileButton.getButtonText() != file.getFileName())
    {
        fileButton.setButtonText (file.getFileName());
        fileButton.repaint();
        resized();
    }

    // A pipe or a device named like a song is refused here and now: nothing
    // reads from it, and no later load waits behind it.
    if (!isRegularFile (file))
    {
        applySong (nullptr, "Can't read " + file.getFileName(), stored, generation, nullptr);
        return;
    }

    const double speed = stored ? stored->speed : 1.0;
    const double pitch = stored ? stored->pitch : 0.0;
    const bool neutral = songrules::isNeutral (speed, pitch);
    const double rate = engine.sampleRate;

    if (preloadSong != nullptr && preloadPath == file.getFullPathName() &&
        std::abs (preloadRate - rate) < 0.5)
    {
        auto preloaded = std::move (preloadSong);
        preloadSong = nullptr;
        preloadPath = {};
        if (neutral)
        {
            applySong (preloaded, {}, stored, generation, preloaded);
            return;
        }
        setEmptyText ("Preparing " + file.getFileName() + ellipsis);
        songPool.addJob (
            [this, weak = std::weak_ptr<bool> (alive), preloaded, speed, pitch, stored, generation,
             stop = quitting]
            {
                std::shared_ptr<Song> stretched = stretchSong (*preloaded, speed, pitch, stop.get());
                juce::MessageManager::callAsync (
                    [this, weak, stretched, preloaded, stored, generation]
                    {
                        if (weak.lock() != nullptr)
                            applySong (stretched, {}, stored, generation, preloaded);
                    });
            });
        return;
    }

    songPool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), file, rate, stored, generation, speed, pitch, neutral,
         formats = jobFormats, stop = quitting]
        {
            juce::String message;
            auto decoded = loadSong (file, *formats, rate, message);
            auto result = decoded;
            if (decoded != nullptr && !neutral && !stop->load())
                result = stretchSong (*decoded, speed, pitch, stop.get());
            juce::MessageManager::callAsync (
                [this, weak, result, decoded, message, stored, generation]
                {
                    if (weak.lock() != nullptr)
                        applySong (result, message, stored, generation, decoded);
                });
        });
}

void MainComponent::loadPickedSong (const juce::File& file, std::optional<PlaybackSettings> settings)
{
    if (refusedWhileRecording (file.getFileName()))
        return;
    // A file that can't even be opened as a song is refused before a load
    // begins: the song, loop and speed being practised are not even paused.
    if (const auto refusal = songFileRefusal (file, audioFormats); refusal.isNotEmpty())
    {
        applog::write ("Song refused: " + refusal);
        showMessage ("CAN'T LOAD THE FILE", refusal);
        return;
    }
    loadAudioFile (file, settings);
}

void MainComponent::applySong (std::shared_ptr<Song> song, const juce::String& error,
                               std::optional<PlaybackSettings> stored, int generation,
                               std::shared_ptr<Song> source)
{
    if (generation != songGeneration)
        return;
    // The device changed its rate while the song decoded: at the old rate it would
    // play at the wrong speed and pitch, and no device change is left to load it again.
    if (songLoading && song != nullptr && source != nullptr && engine.sampleRate > 0.0 &&
        std::abs (loadingRate - engine.sampleRate) > 0.5)
    {
        loadAudioFile (source->file, stored, std::exchange (loadThen, {}), std::exchange (loadFailNote, {}));
        return;
    }

    songLoading = false;
    const auto then = std::exchange (loadThen, {});
    const auto failNote = std::exchange (loadFailNote, {});
    waveform.emptyText = {};
    waveform.openButton.setVisible (waveform.song == nullptr);
    if (loadingBanner.isNotEmpty() && waveform.banner == loadingBanner)
        waveform.banner = {};
    loadingBanner = {};
    waveform.repaint();

    auto& player = engine.player;
    if (song == nullptr)
    {
        // Nothing changes but the message: the song loaded before stays with all
        // that belongs to it, and so does a session song still waiting for its file.
        applog::write ("Song failed: " + error);
        const auto shown =
            player.song != nullptr ? player.song->file.getFileName() : juce::String ("No file");
        if (fileButton.getButtonText() != shown)
        {
            fileButton.setButtonText (shown);
            fileButton.repaint();
        }
        resized();
        if (tempoAnalysing)
            startTempoDetection();
        // A speed or key change the load held back is rendered now.
        speedKeyDue = true;
        showMessage ("CAN'T LOAD THE FILE", failNote.isEmpty() ? error : error + " " + failNote);
        setSongLoadFailed();
        updateTransport();
        // The session may have been saved with the song that failed while it loaded.
        sessionDirty = true;
        return;
    }

    const double length = songSeconds (*song);
    const bool cut = song->cut;
    const auto longest = juce::String (juce::roundToInt (longestSongSeconds / 60.0)) + ":00";
    applog::write ("Song loaded: " + juce::String (length, 1) + " s, file " +
                   juce::String (juce::roundToInt (song->sourceRate)) + " Hz, " +
                   juce::String (song->loudness, 1) + " LUFS" +
                   (cut ? ", cut at " + longest + " (the file is longer)" : juce::String()));

    missingSessionSong.reset();
    tempoAnalysing = false;
    if (fileButton.getButtonText() != song->file.getFileName())
    {
        fileButton.setButtonText (song->file.getFileName());
        fileButton.repaint();
        resized();
    }
    player.setSong (song);
    engine.take.reset();
    waveform.setSong (song);
    waveform.openButton.setVisible (false);
    originalSong = source != nullptr ? source : song;

    if (stored)
    {
        appliedSpeed = juce::jlimit (0.5, 1.5, stored->speed);
        appliedSemitones = stored->pitch;
    }
    else
    {
        appliedSpeed = 1.0;
        appliedSemitones = 0.0;
    }
    wantedSpeed = appliedSpeed;
    wantedSemitones = appliedSemitones;

    songrules::addRecentFile (recentFiles, song->file.getFullPathName());

    if (stored)
    {
        const double s = appliedSpeed;
        player.loop = stored->loop;
        player.loopStart = stored->loopStart / s;
        player.loopEnd = juce::jmin (length, stored->loopEnd / s);
        player.countInOn = stored->countInOn;
        player.countInBars = stored->countInBars;
        player.midSong = (int)stored->midSong;
        player.loopRestart = stored->loopRestart;
        player.loopPause = stored->loopPause;
        player.preRoll = stored->preRoll;
        player.clickVolume = stored->click;
        player.returnOnStop = stored->returnOnStop;
        player.songStart =
            stored->songStart >= 0.0 ? juce::jmin (length, stored->songStart / s) : song->start;

        if (auto grid = songrules::playerGrid (*stored, s, length))
        {
            applyGrid (grid);
        }
        else
        {
            applyGrid (nullptr);
            startTempoDetection();
        }

        // Placed at once: without an audio device no callback would ever carry
        // out a seek, and the session would keep 0 instead of the stored place.
        if (stored->position > 0.0)
            player.placeStopped (juce::jmin (length, stored->position / s));

        if (stored->take)
            restoreTake (*stored->take, song, generation);
    }
    else
    {
        player.loop = false;
        player.loopStart = 0.0;
        player.loopEnd = 0.0;
        player.songStart = song->start;
        applyGrid (nullptr);
        if (song->start > 0.0)
            player.placeStopped (song->start);
        startTempoDetection();
    }

    updateTransport();
    sessionDirty = true;
    updateTips();
    if (cut)
        showNotice ("Only the first " + longest + " of the file is loaded");
    if (then)
        then();
}

void MainComponent::applyGrid (std::shared_ptr<const BeatGrid> grid)
{
    engine.player.setGrid (std::move (grid));
    waveform.grid = engine.player.grid;
    waveform.repaint();
    updateTransport();
}

void MainComponent::startTempoDetection()
{
    auto song = engine.player.song;
    if (song == nullptr)
        return;

    tempoAnalysing = true;
    const int generation = songGeneration;
    songPool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), song, generation, cancel = songCancel]
        {
            auto analysis = std::make_shared<BeatAnalysis> (analyseBeats (*song, cancel.get()));
            if (cancel->load())
                return;
            juce::MessageManager::callAsync (
                [this, weak, analysis, generation]
                {
                    if (weak.lock() == nullptr || generation != songGeneration)
                        return;
                    tempoAnalysing = false;
                    if (analysis->grid.beats.size() >= 2)
                        applyGrid (std::make_shared<const BeatGrid> (analysis->grid));
                    updateTransport();
                    sessionDirty = true;
                });
        });
}

void MainComponent::flushSpeedKey()
{
    if (!speedKeyDue || juce::Time::getMillisecondCounterHiRes() < speedKeyDueMs)
        return;
    speedKeyDue = false;

    if (originalSong == nullptr || engine.player.song == nullptr || songLoading ||
        (std::abs (wantedSpeed - appliedSpeed) < 1e-6 &&
         std::abs (wantedSemitones - appliedSemitones) < 1e-6))
    {
        updateTransport();
        return;
    }
    // The take belongs to the speed and key it was recorded at and goes with the change.
    if (const bool agreed = std::exchange (speedKeyClearsTake, false);
        engine.take.hasRecording.load() && !agreed)
    {
        askBeforeSpeedKeyClearsTake();
        return;
    }

    // Only the newest render's result is applied, so the one still running (or
    // waiting for the pool) is ended between its chunks instead of keeping the
    // user waiting for values already replaced.
    speedKeyCancel->store (true);
    speedKeyCancel = std::make_shared<std::atomic<bool>> (false);

    const int generation = ++speedKeyGeneration;
    speedKeyBusy = true;
    const auto banner = "PREPARING" + ellipsis;
    if (waveform.banner != banner)
    {
        waveform.banner = banner;
        waveform.repaint();
    }
    updateTransport();
    applog::write ("Speed & key: " + juce::String (juce::roundToInt (wantedSpeed * 100.0)) + " %, " +
                   juce::String (wantedSemitones, 2) + " semitones");

    speedKeyPool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), unstretched = originalSong, speed = wantedSpeed,
         pitch = wantedSemitones, generation, cancel = speedKeyCancel]
        {
            std::shared_ptr<Song> result = songrules::isNeutral (speed, pitch)
                                               ? unstretched
                                               : stretchSong (*unstretched, speed, pitch, cancel.get());
            juce::MessageManager::callAsync (
                [this, weak, result, unstretched, speed, pitch, generation]
                {
                    if (weak.lock() == nullptr)
                        return;
                    ++(result != nullptr ? speedKeyRendersFinished : speedKeyRendersCancelled);
                    if (generation != speedKeyGeneration)
                        return;
                    speedKeyBusy = false;
                    if (waveform.banner == "PREPARING" + ellipsis)
                    {
                        waveform.banner = {};
                        waveform.repaint();
                    }
                    auto& player = engine.player;
                    if (result != nullptr && !songLoading && player.song != nullptr &&
                        originalSong == unstretched)
                    {
                        const bool wasRequested = player.playRequested;
                        auto settingsNow = currentPlaybackSettings();
                        settingsNow.take.reset();
                        settingsNow.speed = speed;
                        settingsNow.pitch = pitch;
                        applySong (result, {}, settingsNow, ++songGeneration, unstretched);
                        if (wasRequested)
                            player.play();
                    }
                    updateTransport();
                });
        });
}

//==============================================================================
bool MainComponent::isAudioFile (const juce::File& file) const
{
    return audioFormats.findFormatForFileExtension (file.getFileExtension()) != nullptr;
}

bool MainComponent::takeRecording() const
{
    return engine.take.state.load() == 1;
}

bool MainComponent::refusedWhileRecording (const juce::String& what)
{
    if (!takeRecording())
        return false;
    applog::write ("Not loaded while recording: " + what);
    showNotice ("Recording " + juce::String::fromUTF8 ("\xe2\x80\x93") + " " + what + " not loaded");
    return true;
}

void MainComponent::showNotice (const juce::String& text)
{
    noticeText = text.toUpperCase();
    noticeUntilMs = juce::Time::getMillisecondCounterHiRes() + noticeMs;
    if (waveform.banner != noticeText)
    {
        waveform.banner = noticeText;
        waveform.repaint();
    }
}

bool MainComponent::isInterestedInFileDrag (const juce::StringArray& files)
{
    if (dialogWaits (overlay.get(), overlayPassesKeys))
        return false;
    for (const auto& path : files)
    {
        const juce::File file (path);
        // A folder is taken so that the drop can say why nothing came of it.
        if (songrules::isProjectFile (file) || songrules::isSetFile (file) || isAudioFile (file) ||
            file.isDirectory())
            return true;
    }
    return false;
}

void MainComponent::filesDropped (const juce::StringArray& files, int, int)
{
    // The dialog may have opened while the files were dragged in.
    if (dialogWaits (overlay.get(), overlayPassesKeys))
    {
        applog::write ("Drop ignored: a dialog is open");
        return;
    }
    // A song, project or set taken now would end the recording and throw its take away.
    if (takeRecording())
    {
        applog::write ("Drop ignored: recording (" + files.joinIntoString (", ") + ")");
        showNotice ("Recording " + juce::String::fromUTF8 ("\xe2\x80\x93") + " drop not taken");
        return;
    }
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (songrules::isSetFile (file) && !file.isDirectory())
        {
            // The tab first: switching closes any open dialog, which would
            // take the message of a file that is no set with it.
            showSetTab (true);
            openSet (file);
            return;
        }
    }

    if (setTab)
    {
        juce::Array<juce::File> list;
        for (const auto& path : files)
            list.add (juce::File (path));
        addSongsToSet (list);
        return;
    }

    juce::StringArray folders;
    for (const auto& path : files)
    {
        const juce::File file (path);
        if (file.isDirectory())
        {
            folders.add (file.getFileName());
            continue;
        }
        if (songrules::isProjectFile (file))
        {
            loadProjectFile (file);
            return;
        }
        if (isAudioFile (file))
        {
            loadPickedSong (file);
            return;
        }
    }
    if (!folders.isEmpty())
    {
        applog::write ("Drop ignored: folders (" + folders.joinIntoString (", ") + ")");
        showMessage ("CAN'T LOAD A FOLDER",
                     folders.size() == 1
                         ? folders[0] + " is a folder. Drop a song, a project or a set from it."
                         : folders.joinIntoString (", ") +
                               " are folders. Drop a song, a project or a set from one of them.");
    }
}

void MainComponent::chooseAudioFile (std::function<void (const juce::File&)> callback)
{
    auto folder = recentFiles.isEmpty() ? juce::File::getSpecialLocation (juce::File::userMusicDirectory)
                                        : juce::File (recentFiles[0]).getParentDirectory();
    // Many Linux homes have no Music folder; the chooser would then open in
    // the home folder with "Music" typed as the file name.
    if (!folder.isDirectory())
        folder = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    fileChooser =
        std::make_unique<juce::FileChooser> ("Load an audio file", folder, songrules::chooserPatterns);
    fileChooser->launchAsync (
        juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
        [this, weak = std::weak_ptr<bool> (alive), callback] (const juce::FileChooser& chooser)
        {
            if (weak.lock() == nullptr)
                return;
            const auto chosen = chooser.getResult();
            if (chosen.getFullPathName().isNotEmpty() && chosen.existsAsFile())
                callback (chosen);
        });
}

void MainComponent::loadProjectFile (const juce::File& file)
{
    const auto name = file.getFileNameWithoutExtension();
    if (refusedWhileRecording (name))
        return;
    if (auto project = Project::load (file))
    {
        // A project whose song is there opens once that song has loaded: should
        // it fail, the song, take and sound in use stay, and so does the project name.
        const auto& playback = project->playback;
        const juce::File song = project->hasPlayback && juce::File::isAbsolutePath (playback.file)
                                    ? juce::File (playback.file)
                                    : juce::File();
        if (song != juce::File() && song.existsAsFile())
        {
            auto rest = *project;
            rest.hasPlayback = false;
            loadAudioFile (
                song, playback,
                [this, rest, name]
                {
                    applyProject (rest, name, false);
                    saveSettings();
                },
                "The project " + name + " was not opened.");
            return;
        }
        applyProject (*project, name, false);
        saveSettings();
        return;
    }
    showMessage ("CAN'T OPEN THE PROJECT", file.getFileName() + " isn't a Korvalint project.");
}

void MainComponent::showFileMenu()
{
    juce::PopupMenu menu;
    menu.addItem (1, "Load audio file" + ellipsis);
    if (!recentFiles.isEmpty())
    {
        menu.addSectionHeader ("RECENT");
        for (int i = 0; i < recentFiles.size(); ++i)
        {
            const juce::File f (recentFiles[i]);
            menu.addItem (100 + i, f.getFileName(), f.existsAsFile());
        }
    }
    if (engine.player.song != nullptr)
    {
        menu.addSeparator();
        menu.addItem (2, "Close file");
    }

    menu.showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&fileButton).withParentComponent (this),
        [this, weak = std::weak_ptr<bool> (alive)] (int result)
        {
            if (weak.lock() != nullptr)
                fileMenuChosen (result);
        });
}

void MainComponent::fileMenuChosen (int result)
{
    if (result == 1)
        chooseAudioFile ([this] (const juce::File& f) { loadPickedSong (f); });
    else if (result == 2)
        closeSong();
    else if (result >= 100 && result - 100 < recentFiles.size())
        loadPickedSong (juce::File (recentFiles[result - 100]));
}

void MainComponent::closeSong()
{
    // A load still running is dropped with its result: nothing is loading any more.
    songGeneration += 2;
    missingSessionSong.reset();
    songCancel->store (true);
    songCancel = std::make_shared<std::atomic<bool>> (false);
    songLoading = false;
    loadThen = {};
    loadFailNote = {};
    if (loadingBanner.isNotEmpty() && waveform.banner == loadingBanner)
        waveform.banner = {};
    loadingBanner = {};
    tempoAnalysing = false;
    originalSong = nullptr;
    appliedSpeed = wantedSpeed = 1.0;
    appliedSemitones = wantedSemitones = 0.0;

    auto& player = engine.player;
    player.setSong (nullptr);
    engine.take.reset();
    player.songStart = 0.0;

    waveform.emptyText = {};
    waveform.setSong (nullptr);
    waveform.openButton.setVisible (true);
    applyGrid (nullptr);

    if (fileButton.getButtonText() != "No file")
    {
        fileButton.setButtonText ("No file");
        fileButton.repaint();
    }
    resized();
    updateTransport();
    updateTips();
    sessionDirty = true;
}
} // namespace kv
