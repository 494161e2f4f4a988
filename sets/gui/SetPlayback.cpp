// Playing the open set: making a song current (loaded with its settings or
// reused), its sound, the pause before it starts, auto-next at a song's end,
// decoding the next song ahead, and keeping the stored settings in step with
// what the user changes while a set song is loaded. Message thread; the
// preload runs on the set pool.
#include "app/AppLog.h"
#include "main/MainComponent.h"

namespace kv
{
namespace
{
constexpr double sameSpeed = 1.0e-6;
constexpr double sameLength = 0.01;
constexpr double syncIntervalMs = 1000.0;
constexpr double sameRate = 0.5;

double songDuration (const Song& song)
{
    return song.sampleRate > 0 ? (double)song.audio.getNumSamples() / song.sampleRate : 0.0;
}
} // namespace

bool MainComponent::isSetSongLoaded (int index) const
{
    if (index < 0 || index >= (int)setList.songs.size() || songLoading)
        return false;
    const auto& song = engine.player.song;
    // As the file system compares: on Linux "Intro.wav" and "intro.wav" are two songs.
    const auto& path = setList.songs[(size_t)index].settings.file;
    return song != nullptr && juce::File::isAbsolutePath (path) && song->file == juce::File (path);
}

std::shared_ptr<const BeatGrid>
MainComponent::toPlayerGrid (const std::shared_ptr<const BeatGrid>& grid) const
{
    if (grid == nullptr || std::abs (appliedSpeed - 1.0) < 1.0e-9)
        return grid;
    return std::make_shared<const BeatGrid> (grid->timeScaled (1.0 / appliedSpeed));
}

bool MainComponent::setIsPlaying() const
{
    return engine.player.playRequested.load() || setPending >= 0;
}

//==============================================================================
void MainComponent::playSetSong (int index, bool play, double pause, bool practise)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    if (!isSetSongLoaded (index) &&
        refusedWhileRecording (juce::File (setList.songs[(size_t)index].settings.file).getFileName()))
    {
        // The set waits where it is: the take being recorded belongs to the song playing.
        setPending = -1;
        setRunning = false;
        updateSetView (true);
        return;
    }
    syncSetFromPlayer();

    const auto& song = setList.songs[(size_t)index];
    const juce::File file =
        juce::File::isAbsolutePath (song.settings.file) ? juce::File (song.settings.file) : juce::File();
    const bool missing = file == juce::File() || !file.existsAsFile();
    // A device or a pipe named in a set file would block the decoder for good,
    // and a file no reader takes would only fail after unloading the song.
    const auto refusal =
        missing || isSetSongLoaded (index) ? juce::String() : songFileRefusal (file, audioFormats);
    if (missing || refusal.isNotEmpty())
    {
        // The song is current all the same: next and previous go on from it,
        // instead of trying it again for ever.
        engine.player.stop();
        setRunning = false;
        setPending = -1;
        setCur = index;
        settings->setValue ("setCur", setCur);
        if (missing)
        {
            const auto path = song.settings.file;
            showMessage ("WHERE IS THE AUDIO FILE?",
                         "Korvalint can't find " + path.fromLastOccurrenceOf ("/", false, false) +
                             ". It used to be in " + path.upToLastOccurrenceOf ("/", false, false) + ".");
        }
        else
        {
            applog::write ("Set: song " + juce::String (index + 1) + " refused: " + refusal);
            showMessage ("CAN'T LOAD THE FILE", refusal);
        }
        updateSetView (true);
        setView.strip.scrollToShow (index);
        updateTransport();
        updatePlaybackMode();
        return;
    }

    applog::write ("Set: song " + juce::String (index + 1) + " " + file.getFileNameWithoutExtension() +
                   (play ? " (play)" : ""));

    auto use = song.settings;
    use.loop = false;
    use.position = std::max (use.songStart, 0.0);
    if (!practise)
        use.returnOnStop = false;
    setOverridesReturn = !practise;

    setCur = index;
    auto& player = engine.player;
    if (isSetSongLoaded (index) && std::abs (song.settings.speed - appliedSpeed) < sameSpeed &&
        std::abs (song.settings.pitch - appliedSemitones) < sameSpeed)
    {
        player.stop();
        player.loop = false;
        player.returnOnStop = use.returnOnStop;
        player.countInOn = use.countInOn;
        player.countInBars = use.countInBars;
        if (use.grid != nullptr)
            applyGrid (toPlayerGrid (use.grid));
        if (use.songStart >= 0.0)
            player.songStart = use.songStart / appliedSpeed;
        player.stop();
        updateTransport();
        if (song.sound.isNotEmpty())
            applySound (song.sound);
    }
    else
    {
        // The song's sound comes with the song: should the file fail halfway
        // through, the sound in use stays with the song that stays.
        std::function<void()> withSound;
        if (song.sound.isNotEmpty())
            withSound = [this, sound = song.sound] { applySound (sound); };
        loadAudioFile (file, use, std::move (withSound));
    }

    setPending = play ? index : -1;
    setPendingAtMs = setClockMs() + std::max (pause, 0.0) * 1000.0;
    if (play)
        setRunning = true;

    setView.strip.scrollToShow (index);
    settings->setValue ("setCur", setCur);
    updatePlaybackMode();
}

void MainComponent::playLoadedSetSong()
{
    // A loop the user practised on the song tab would hold the song for ever and
    // auto-next would never come; its points stay for the next practice.
    engine.player.loop = false;
    engine.player.play();
    updateTransport();
}

void MainComponent::setSongLoadFailed()
{
    // The failed song never counts as loaded, so its start would wait for
    // ever behind the "GET READY" band.
    if (setPending < 0 || isSetSongLoaded (setPending))
        return;
    applog::write ("Set: song " + juce::String (setPending + 1) + " failed to load; the set stops");
    setPending = -1;
    setRunning = false;
    updateSetView (true);
}

void MainComponent::practiseSetSong (int index)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    setRunning = false;
    setPending = -1;
    engine.player.pause();
    if (index == setCur && isSetSongLoaded (index))
    {
        engine.player.returnOnStop = setList.songs[(size_t)index].settings.returnOnStop;
        setOverridesReturn = false;
    }
    else
    {
        playSetSong (index, false, 0.0, true);
    }
    updateTransport();
    setTab = false;
    settings->setValue ("setTab", false);
    updatePlaybackMode();
}

void MainComponent::setPlayPause()
{
    if (setList.songs.empty())
        return;
    auto& player = engine.player;
    if (isSetSongLoaded (setCur))
    {
        player.returnOnStop = false;
        setOverridesReturn = true;
    }
    if (setIsPlaying())
    {
        player.pause();
        setPending = -1;
    }
    else
    {
        const int c = juce::jlimit (0, (int)setList.songs.size() - 1, setCur);
        if (c == setCur && isSetSongLoaded (c))
        {
            setRunning = true;
            playLoadedSetSong();
        }
        else
        {
            playSetSong (c, true, 0.0, false);
        }
    }
    updateSetView (true);
}

void MainComponent::syncSetFromPlayer()
{
    if (setCur < 0 || !isSetSongLoaded (setCur))
        return;
    auto& song = setList.songs[(size_t)setCur];

    auto candidate = currentPlaybackSettings();
    candidate.position = 0.0;
    candidate.loop = false;
    if (setOverridesReturn)
        candidate.returnOnStop = song.settings.returnOnStop;

    bool changed = false;
    if (playbackKey (candidate) != playbackKey (song.settings))
    {
        song.settings = candidate;
        changed = true;
    }
    if (const auto& loaded = engine.player.song; loaded != nullptr)
    {
        const double length = songDuration (*loaded) * appliedSpeed;
        if (std::abs (length - song.length) > sameLength)
        {
            song.length = length;
            changed = true;
        }
    }
    if (!changed)
        return;
    ++setChangeCount;
    saveSet();
    updateSetView (true);
    repaintSetHeader();
}

void MainComponent::applySound (const juce::String& name)
{
    const auto file = childFileNamed (projectSaveFolder(), projectFileFor (name).getFileName());
    const auto project = Project::load (file);
    if (!project.has_value())
    {
        applog::write ("Set: sound not found: " + name);
        return;
    }
    applog::write ("Set: sound " + name);
    const int applyingBefore = applyingProject;
    ++applyingProject;

    for (int i = 0; i < Chain::numSlots; ++i)
    {
        const auto& stored = project->slots[(size_t)i];
        auto& slot = engine.chain.slots[(size_t)i];
        if (!stored.used)
        {
            if (slot.processor != nullptr || slot.missing || slot.pending || slot.notice.isNotEmpty())
                removePlugin (i);
            continue;
        }

        std::optional<juce::PluginDescription> found;
        if (catalog != nullptr)
            found = catalog->find (stored.description);
        const auto chosen = found.value_or (stored.description);
        if (slot.processor != nullptr &&
            slot.description.createIdentifierString() == chosen.createIdentifierString())
        {
            // The same plug-in stays: only its settings and bypass change.
            if (stored.state.getSize() > 0)
                engine.chain.guarded (
                    i, "restoring its settings",
                    [&stored] (juce::AudioProcessor& p)
                    { p.setStateInformation (stored.state.getData(), (int)stored.state.getSize()); });
            slot.bypass = stored.bypass;
        }
        else if (found.has_value())
        {
            addPlugin (i, *found, stored.state, stored.bypass, stored.description.createIdentifierString());
        }
        else
        {
            if (slot.processor != nullptr)
                closeWindow (slot.processor.get());
            ++slotGeneration[(size_t)i];
            engine.chain.setMissing (i, stored.description, stored.state);
            slot.bypass = stored.bypass;
        }
    }

    projectName = name;
    updateProjectButton();
    refreshCards();
    sessionDirty = true;
    applyingProject = applyingBefore;
}

//==============================================================================
void MainComponent::seekSetSong (int index, double fraction)
{
    if (index != setCur || !isSetSongLoaded (index))
        return;
    const auto& song = setList.songs[(size_t)index];
    const double start = std::max (song.settings.songStart, 0.0);
    const double speed = appliedSpeed > 0.0 ? appliedSpeed : 1.0;
    engine.player.seek ((std::max (song.length - start, 0.0) * juce::jlimit (0.0, 1.0, fraction) + start) /
                        speed);
    updateSetView (true);
}

void MainComponent::moveSetSong (int from, int to)
{
    const int n = (int)setList.songs.size();
    if (from < 0 || from >= n || to < 0 || to >= n || from == to)
        return;
    auto moved = std::move (setList.songs[(size_t)from]);
    setList.songs.erase (setList.songs.begin() + from);
    setList.songs.insert (setList.songs.begin() + to, std::move (moved));

    const auto remap = [from, to] (int x)
    {
        if (x == from)
            return to;
        if (from < x && x <= to)
            return x - 1;
        if (to <= x && x < from)
            return x + 1;
        return x;
    };
    setCur = remap (setCur);
    setPending = remap (setPending);

    settings->setValue ("setCur", setCur);
    ++setChangeCount;
    saveSet();
    updateSetView (true);
    repaintSetHeader();
    updatePlaybackMode();
}

void MainComponent::previousSetSong()
{
    const int n = (int)setList.songs.size();
    if (n == 0)
        return;
    playSetSong (setCur <= 0 ? 0 : std::min (setCur - 1, n - 1), setIsPlaying(), 0.0, false);
}

void MainComponent::nextSetSong()
{
    const int n = (int)setList.songs.size();
    if (n == 0)
        return;
    playSetSong (std::min (setCur < 0 ? 0 : setCur + 1, n - 1), setIsPlaying(), 0.0, false);
}

void MainComponent::stopSet()
{
    engine.player.stop();
    setPending = -1;
    setRunning = false;
    updateSetView (true);
}

void MainComponent::toggleSetAutoNext()
{
    setAutoNext = !setAutoNext;
    settings->setValue ("setAutoNext", setAutoNext);
    setView.autoNextButton.setToggleState (setAutoNext, juce::dontSendNotification);
    setView.autoNextChip.setToggleState (setAutoNext, juce::dontSendNotification);
}

void MainComponent::wireSetView()
{
    auto& strip = setView.strip;
    strip.onPlay = [this] (int i) { playSetSong (i, true, 0.0, false); };
    strip.onOpen = [this] (int i, juce::Rectangle<int>) { showSetSongPanel (i); };
    strip.onSound = [this, &strip] (int i, juce::Rectangle<int> chip)
    { showSoundMenu (i, chip + strip.getPosition() + setView.getPosition()); };
    strip.onMove = [this] (int from, int to) { moveSetSong (from, to); };
    strip.onAdd = [this] { chooseSongsForSet(); };
    strip.onSeek = [this] (int i, double f) { seekSetSong (i, f); };

    setView.bar.onPlay = [this] (int i) { playSetSong (i, setIsPlaying(), 0.0, false); };
    setView.bar.onSeek = [this] (int i, double f) { seekSetSong (i, f); };
    setView.bar.onTimeMode = [this] (int mode) { settings->setValue ("setTimeMode", mode); };

    setView.prevButton.onClick = [this] { previousSetSong(); };
    setView.nextButton.onClick = [this] { nextSetSong(); };
    setView.playButton.onClick = [this] { setPlayPause(); };
    setView.stopButton.onClick = [this] { stopSet(); };
    setView.autoNextButton.onClick = [this] { toggleSetAutoNext(); };
    setView.autoNextChip.onClick = [this] { toggleSetAutoNext(); };
    setView.practiseButton.onClick = [this] { practiseSetSong (std::max (setCur, 0)); };
}

//==============================================================================
void MainComponent::serviceSet()
{
    auto& player = engine.player;
    const int n = (int)setList.songs.size();

    const int ended = player.songEnded.load();
    if (ended != setEndCountSeen)
    {
        setEndCountSeen = ended;
        if (setRunning && isSetSongLoaded (setCur))
        {
            const auto& song = setList.songs[(size_t)setCur];
            if (!setAutoNext || song.stopAfter || setCur + 1 >= n)
                setRunning = false;
            else
                playSetSong (setCur + 1, true, song.pauseAfter >= 0 ? song.pauseAfter : setList.pause, false);
        }
    }

    const double now = setClockMs();
    if (setPending >= 0 && now >= setPendingAtMs && isSetSongLoaded (setPending))
    {
        bool pluginLoading = false;
        for (const auto& slot : engine.chain.slots)
            pluginLoading = pluginLoading || slot.pending;
        if (!pluginLoading)
        {
            setPending = -1;
            playLoadedSetSong();
        }
    }

    if (setRunning && setCur + 1 < n && !preloadBusy)
    {
        const auto& next = setList.songs[(size_t)setCur + 1].settings.file;
        const double rate = engine.sampleRate;
        const juce::File nextFile = juce::File::isAbsolutePath (next) ? juce::File (next) : juce::File();
        if ((next != preloadPath || std::abs (rate - preloadRate) > sameRate) && nextFile != juce::File() &&
            isRegularFile (nextFile))
        {
            preloadBusy = true;
            preloadSong = nullptr;
            setPool.addJob (
                [this, weak = std::weak_ptr<bool> (alive), cancel = setCancel, nextFile, next, rate,
                 formats = jobFormats]
                {
                    if (cancel->load())
                        return;
                    juce::String error;
                    auto song = loadSong (nextFile, *formats, rate, error);
                    juce::MessageManager::callAsync (
                        [this, weak, song, next, rate]
                        {
                            if (weak.lock() == nullptr)
                                return;
                            preloadBusy = false;
                            preloadSong = song;
                            preloadPath = next;
                            preloadRate = rate;
                        });
                });
        }
    }

    if (now - lastSetSyncMs > syncIntervalMs)
    {
        lastSetSyncMs = now;
        syncSetFromPlayer();
        if (!setTab && backToSetButton.isVisible() != isSetSongLoaded (setCur))
            updatePlaybackMode();
    }

    if (setTab)
        updateSetView (false);
}
} // namespace kv
