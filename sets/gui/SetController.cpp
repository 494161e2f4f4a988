// The main screen's set controller: the open set's file (save, open, new,
// rename, delete), adding songs and their tempo analysis, the set tab switch
// and the snapshot the set views draw.
#include "app/AppLog.h"
#include "audio/BeatAnalysis.h"
#include "main/MainComponent.h"
#include "platform/AtomicReplace.h"
#include "platform/Folders.h"
#include "platform/Trash.h"
#include "project/SongRules.h"
#include "ui/Draw.h"

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <unistd.h>

namespace kv
{
namespace
{
const char* const defaultSetName = "New set";
const char* const songPatterns = "*.wav;*.aif;*.aiff;*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.caf";
constexpr double analysisRate = 48000.0;
// The message dialog holds a few lines; the log has them all.
constexpr int notAddedLinesShown = 4;

// The reasons files were not added, one a line.
juce::String notAddedText (const juce::StringArray& reasons)
{
    juce::StringArray lines;
    for (int i = 0; i < reasons.size() && i < notAddedLinesShown; ++i)
        lines.add (reasons[i]);
    if (reasons.size() > notAddedLinesShown)
        lines.add ("And " + juce::String (reasons.size() - notAddedLinesShown) + " more.");
    return lines.joinIntoString ("\n");
}

// What a link at `to` must hold to name what the link at `from` names; none
// when `from` is no link. A relative link stays relative within its folder.
std::optional<std::string> linkTextFor (const juce::File& from, const juce::File& to)
{
    char text[PATH_MAX];
    const auto n = ::readlink (from.getFullPathName().toRawUTF8(), text, sizeof (text));
    if (n <= 0 || (size_t)n >= sizeof (text))
        return std::nullopt;
    std::string link (text, (size_t)n);
    if (link[0] != '/' && from.getParentDirectory() != to.getParentDirectory())
        link = from.getParentDirectory().getFullPathName().toStdString() + "/" + link;
    return link;
}
} // namespace

//==============================================================================
juce::File MainComponent::setsFolderInUse() const
{
    return options.normalRun ? setsFolder() : options.dataFolder.getChildFile ("Sets");
}

std::optional<juce::String> MainComponent::uniqueSetName (const juce::String& name) const
{
    return uniqueSetNameIn (setsFolderInUse(), name);
}

bool MainComponent::saveSet()
{
    lastSetSaveMs = juce::Time::getMillisecondCounterHiRes();
    if (setFile == juce::File())
    {
        const auto base = setList.name.isNotEmpty() ? setList.name : juce::String (defaultSetName);
        const auto unique = uniqueSetName (base);
        if (!unique.has_value())
        {
            // Every numbered name is taken: writing over one of them would lose that set.
            applog::write ("Set: no free file name for " + base);
            if (!setSaveFailing)
                showMessage ("CAN'T SAVE THE SET",
                             "There are too many sets called " + base + ". Rename this set to keep it.");
            setSaveFailing = true;
            return false;
        }
        setFile = setFileIn (setsFolderInUse(), *unique);
    }

    // A file too long to be read back would lose the whole set at the next
    // open: it is refused before anything is written, the last file stays.
    if (!setFitsFile (setList))
    {
        applog::write ("Set: too long to save (" + juce::String ((int)setList.songs.size()) + " songs)");
        if (!setSaveFailing)
            showMessage ("CAN'T SAVE THE SET", setList.name + " has too many songs to be kept in one set. " +
                                                   "Remove some songs to keep it.");
        setSaveFailing = true;
        return false;
    }

    const bool ok = writeSetFile (setList, setFile);
    settings->setValue ("setFile", setFile.getFullPathName());
    if (!ok)
    {
        applog::write ("Set: can't write " + setFile.getFullPathName() + ": " +
                       platform::failedWriteText (setFile));
        // Shown once until a save works again: the set is saved after every
        // change, and a dialog for each would bury the screen.
        if (!setSaveFailing)
            showMessage ("CAN'T SAVE THE SET", "Korvalint can't write " +
                                                   platform::failedWriteText (setFile) +
                                                   ". Your changes are kept until the next try.");
        setSaveFailing = true;
        return false;
    }
    setSaveFailing = false;
    return true;
}

void MainComponent::openSet (const juce::File& file)
{
    auto read = readSetFile (file);
    if (!read.has_value())
    {
        showMessage ("CAN'T OPEN THE SET", file.getFileName() + " isn't a Korvalint set.");
        return;
    }

    syncSetFromPlayer();
    setList = std::move (*read);
    setFile = file;
    setCur = -1;
    setPending = -1;
    setRunning = false;
    setSaveFailing = false;
    settings->setValue ("setFile", file.getFullPathName());
    applog::write ("Set opened: " + setList.name + " (" + juce::String ((int)setList.songs.size()) +
                   " songs)");

    for (const auto& song : setList.songs)
    {
        const juce::File songFile (song.settings.file);
        if (!song.hasUsableGrid() && juce::File::isAbsolutePath (song.settings.file) &&
            isRegularFile (songFile))
            analyseSetSong (songFile);
    }
    ++setChangeCount;
    updatePlaybackMode();
}

void MainComponent::newSet (const juce::String& name)
{
    syncSetFromPlayer();
    const auto base = name.isNotEmpty() ? name : juce::String (defaultSetName);
    setList = {};
    // With every numbered name taken the set keeps the plain name; its save
    // then fails clearly instead of overwriting that set.
    setList.name = uniqueSetName (base).value_or (base);
    setFile = juce::File();
    setCur = -1;
    setPending = -1;
    setRunning = false;
    saveSet();
    ++setChangeCount;
    updatePlaybackMode();
}

void MainComponent::renameSet (const juce::String& name)
{
    const auto target = setFileIn (setsFolderInUse(), name);
    const bool sameFile = target.getFullPathName().equalsIgnoreCase (setFile.getFullPathName());
    if (!sameFile && target.existsAsFile())
    {
        showMessage ("NAME IN USE", "There is already a set called " + name + ".");
        return;
    }
    // A name that differs only in letter case keeps its file: on a file system
    // that tells cases apart a second file would be left behind.
    if (sameFile)
    {
        setList.name = name;
        ++setChangeCount;
        saveSet();
    }
    else
    {
        // Whole or nothing: the set under its new name is written to its new file
        // first, and only then does the old file go. A failed write leaves the old
        // file and the old name as they were.
        auto renamed = setList;
        renamed.name = name;
        // A set file that is a link (a set kept in a shared folder) stays one: a
        // link of the new name names the same file, which gets the renamed set,
        // so the set and whoever shares it go on seeing one file.
        const auto linkText = linkTextFor (setFile, target);
        juce::String refusal;
        if (linkText.has_value() && ::symlink (linkText->c_str(), target.getFullPathName().toRawUTF8()) != 0)
            refusal = target.getFileName() + " in " + target.getParentDirectory().getFullPathName() + " (" +
                      juce::String (std::strerror (errno)) + ")";
        else if (!writeSetFile (renamed, target))
        {
            refusal = platform::failedWriteText (target);
            if (linkText.has_value() && target.isSymbolicLink())
                target.deleteFile();
        }
        if (refusal.isNotEmpty())
        {
            applog::write ("Set: can't write " + target.getFullPathName() + " to rename " +
                           setList.name.quoted() + ": " + refusal);
            showMessage ("CAN'T RENAME THE SET", "Korvalint can't write " + refusal +
                                                     ". The set keeps the name " + setList.name + ".");
            return;
        }
        // The settings name the new file before the old one goes: a kill in between
        // leaves the old file beside it, never settings naming a file that is gone.
        const auto oldFile = std::exchange (setFile, target);
        applog::write ("Set renamed: " + setList.name + " to " + name);
        setList.name = name;
        settings->setValue ("setFile", setFile.getFullPathName());
        saveSettings();
        if (oldFile.existsAsFile() && !oldFile.deleteFile())
            applog::write ("Set: can't remove " + oldFile.getFullPathName() + " after renaming it");
        // What the last failed save held is in the new file.
        setSaveFailing = false;
        lastSetSaveMs = juce::Time::getMillisecondCounterHiRes();
        ++setChangeCount;
    }
    updateSetView (true);
    repaintSetHeader();
    updatePlaybackMode();
}

void MainComponent::deleteOpenSet()
{
    engine.player.stop();
    setPending = -1;
    setRunning = false;
    updateSetView (true);
    // Nothing may store the current song into the set being deleted: opening
    // the next set syncs the old one first, and would write it back.
    setCur = -1;

    juce::File stuck;
    if (setFile.existsAsFile())
    {
        juce::String error;
        if (!platform::moveToTrash (setFile, error))
        {
            stuck = setFile;
            applog::write ("Set: can't move " + setFile.getFullPathName() + " to the Trash: " + error);
            showMessage ("CAN'T DELETE THE SET",
                         "Korvalint can't move " + setFile.getFileName() + " to the Trash. " + error);
        }
    }
    if (stuck == juce::File())
        applog::write ("Set deleted: " + setList.name);

    // The set that could not be deleted is not opened again in its place: the
    // user asked for it to go. Neither is it kept on screen when the next set
    // can't be read: without its file, the next change would write it again.
    setFile = juce::File();
    for (const auto& file : listSetFiles (setsFolderInUse()))
    {
        if (file == stuck)
            continue;
        if (!readSetFile (file).has_value())
        {
            applog::write ("Set: passing over " + file.getFileName() + ", it isn't a Korvalint set");
            continue;
        }
        openSet (file);
        if (setFile == file)
            return;
    }
    // A new, empty set is for a folder left without sets. While the stuck one
    // is still there it stays open instead of a stray empty set beside it.
    if (stuck != juce::File() && readSetFile (stuck).has_value())
    {
        openSet (stuck);
        if (setFile == stuck)
            return;
    }
    newSet (defaultSetName);
}

//==============================================================================
void MainComponent::chooseSongsForSet()
{
    const auto start =
        recentFiles.isEmpty() ? platform::musicFolder() : juce::File (recentFiles[0]).getParentDirectory();
    fileChooser = std::make_unique<juce::FileChooser> ("Add songs to the set", start, songPatterns);
    fileChooser->launchAsync (juce::FileBrowserComponent::openMode |
                                  juce::FileBrowserComponent::canSelectFiles |
                                  juce::FileBrowserComponent::canSelectMultipleItems,
                              [this, weak = std::weak_ptr<bool> (alive)] (const juce::FileChooser& chooser)
                              {
                                  if (weak.lock() == nullptr)
                                      return;
                                  const auto files = chooser.getResults();
                                  if (!files.isEmpty())
                                      addSongsToSet (files);
                              });
}

void MainComponent::addSongsToSet (const juce::Array<juce::File>& files)
{
    auto& player = engine.player;
    int added = 0;
    juce::StringArray notAdded;
    for (const auto& file : files)
    {
        // Devices and pipes are no songs: reading one would block or never end.
        // Each file left out is named with the reason, in the words playing it would give.
        juce::String refusal;
        if (!file.exists())
            refusal = "Korvalint can't find " + file.getFileName() + ".";
        else if (file.isDirectory())
            refusal = file.getFileName() + " is a folder.";
        else if (!isAudioFile (file))
            refusal = file.getFileName() + " isn't an audio file.";
        else
            refusal = songFileRefusal (file, audioFormats);
        if (refusal.isNotEmpty())
        {
            applog::write ("Set: not added: " + refusal);
            notAdded.add (refusal);
            continue;
        }

        SetSong song;
        song.settings.file = file.getFullPathName();
        if (player.song != nullptr && !songLoading && player.song->file == file)
        {
            song.settings = currentPlaybackSettings();
            song.settings.position = 0.0;
            song.settings.loop = false;
            song.length = (double)player.song->audio.getNumSamples() / player.song->sampleRate * appliedSpeed;
        }
        else if (std::unique_ptr<juce::AudioFormatReader> reader (audioFormats.createReaderFor (file));
                 reader != nullptr && reader->sampleRate > 0.0)
        {
            song.length = (double)reader->lengthInSamples / reader->sampleRate;
        }

        const bool analyse = !song.hasUsableGrid();
        setList.songs.push_back (std::move (song));
        ++added;
        if (analyse)
            analyseSetSong (file);
    }
    if (!notAdded.isEmpty())
        showMessage ("NOT ADDED TO THE SET", notAddedText (notAdded));
    if (added == 0)
        return;

    if (setList.name.isEmpty())
        setList.name = uniqueSetName (defaultSetName).value_or (defaultSetName);
    applog::write ("Set: added " + juce::String (added) + " songs");
    ++setChangeCount;
    saveSet();
    updateSetView (true);
    repaintSetHeader();
    setView.strip.scrollToShow ((int)setList.songs.size());
    updatePlaybackMode();
}

void MainComponent::analyseSetSong (const juce::File& file)
{
    const auto path = file.getFullPathName();
    if (setAnalysing.contains (path))
        return;
    setAnalysing.add (path);

    setPool.addJob (
        [this, weak = std::weak_ptr<bool> (alive), file, path, cancel = setCancel, formats = jobFormats]
        {
            if (cancel->load())
                return;
            juce::String error;
            std::shared_ptr<Song> song;
            if (isRegularFile (file))
                song = loadSong (file, *formats, analysisRate, error);
            std::optional<BeatAnalysis> analysis;
            if (song != nullptr && !cancel->load())
                analysis = analyseBeats (*song, cancel.get());
            if (cancel->load())
                return;
            const double length = song != nullptr && song->sampleRate > 0
                                      ? song->audio.getNumSamples() / song->sampleRate
                                      : 0.0;
            const double start = song != nullptr ? song->start : 0.0;
            juce::MessageManager::callAsync (
                [this, weak, path, analysis = std::move (analysis), length, start]
                {
                    if (weak.lock() == nullptr)
                        return;
                    setAnalysing.removeString (path);
                    bool any = false;
                    for (int i = 0; i < (int)setList.songs.size(); ++i)
                    {
                        auto& song = setList.songs[(size_t)i];
                        if (song.settings.file != path)
                            continue;
                        any = true;
                        if (length > 0.0)
                            song.length = length;
                        if (!song.hasUsableGrid() && analysis.has_value() && analysis->grid.beats.size() >= 2)
                        {
                            song.settings.grid = std::make_shared<const BeatGrid> (analysis->grid);
                            if (song.settings.songStart < 0.0)
                                song.settings.songStart = start;
                            const auto& playerGrid = engine.player.grid;
                            if (isSetSongLoaded (i) &&
                                (playerGrid == nullptr || playerGrid->beats.size() < 2))
                            {
                                applyGrid (toPlayerGrid (song.settings.grid));
                                tempoAnalysing = false;
                            }
                        }
                    }
                    if (any)
                    {
                        ++setChangeCount;
                        saveSet();
                    }
                    updateSetView (true);
                    if (any)
                        repaintSetHeader();
                });
        });
}

//==============================================================================
SetDisplay MainComponent::currentSetDisplay() const
{
    const auto& player = engine.player;
    SetDisplayInput in;
    in.list = &setList;
    in.current = setCur;
    in.pending = setPending;
    in.pendingAtMs = setPendingAtMs;
    in.nowMs = setClockMs();
    in.analysing = setAnalysing;

    const auto projects = projectSaveFolder();
    for (const auto& song : setList.songs)
        if (song.sound.isNotEmpty() && !in.missingSounds.contains (song.sound) &&
            !childFileNamed (projects, projectFileFor (song.sound).getFileName()).existsAsFile())
            in.missingSounds.add (song.sound);

    in.loaded = isSetSongLoaded (setCur);
    if (in.loaded)
    {
        const double rate = player.sharedRate.load();
        in.position = rate > 0.0 ? (double)player.shownPosition.load() / rate : 0.0;
        in.playerPlaying = player.playRequested.load();
        in.countingIn = player.countingIn.load();
        in.countInOverSong = player.countInOverSong.load();
        in.countInBeat = player.countInBeatShown.load();
        in.playerGrid = player.grid.get();
        in.plannedDownbeat = player.plannedDownbeat.load();
        in.playerSongStart = player.songStart.load();
        in.appliedSpeed = appliedSpeed;
    }
    return makeSetDisplay (in);
}

void MainComponent::updateSetView (bool force)
{
    auto next = currentSetDisplay();
    if (!force && setDrawnCount == setChangeCount && !setDisplayMoved (lastSetDisplay, next))
        return;

    const auto& before = setView.display;
    const bool whole = before.list != next.list || before.current != next.current ||
                       before.countingIn != next.countingIn || before.beat != next.beat ||
                       before.pending != next.pending || before.thenBar != next.thenBar ||
                       before.pickUp != next.pickUp;
    const bool listOrCurrent =
        setView.strip.display.list != next.list || setView.strip.display.current != next.current;

    lastSetDisplay = next;
    setDrawnCount = setChangeCount;

    setView.display = next;

    auto& strip = setView.strip;
    strip.display = next;
    const float maxScroll = (float)juce::jmax (0, (int)setList.songs.size() * 140 + 132 - strip.getWidth());
    if (strip.scroll > maxScroll + 0.01f)
    {
        strip.scroll = maxScroll;
        strip.repaint();
    }
    if (listOrCurrent || !strip.dragging)
        strip.repaint();

    setView.bar.display = next;
    setView.bar.repaint();

    const bool hasSongs = !setList.songs.empty();
    for (auto* button : {&setView.prevButton, &setView.playButton, &setView.stopButton, &setView.nextButton})
        button->setEnabled (hasSongs);
    setView.practiseButton.setEnabled (hasSongs);

    if (next.playing)
        setView.playButton.icon = icons::pause();
    else
    {
        juce::Path triangle;
        triangle.addTriangle (0.2f, 0.0f, 0.2f, 1.0f, 1.0f, 0.5f);
        setView.playButton.icon = triangle;
    }
    setView.playButton.setToggleState (next.playing, juce::dontSendNotification);
    setView.playButton.repaint();

    if (whole)
        setView.repaint();
    else
    {
        const int left = setView.nextButton.getRight();
        const int right = setView.bar.getX();
        setView.repaint (juce::Rectangle<int> (left, 87, juce::jmax (0, right - left), 28)
                             .getIntersection (setView.getLocalBounds()));
    }

    setView.autoNextButton.setToggleState (setAutoNext, juce::dontSendNotification);
    setView.autoNextChip.setToggleState (setAutoNext, juce::dontSendNotification);

    if (setTab)
        repaintSetHeader();
}

void MainComponent::repaintSetHeader()
{
    if (setTab)
        repaint (layout::playPanel.withHeight (32).getIntersection (getLocalBounds()));
}

//==============================================================================
void MainComponent::showSetTab (bool show)
{
    if (show)
        syncSetFromPlayer();
    setTab = show;
    settings->setValue ("setTab", show);
    // Closes the tuner, an open panel or dialog and the picker, and refreshes
    // the transport and the footer.
    closeOverlay();
    updatePlaybackMode();
}

void MainComponent::backToSet()
{
    showSetTab (true);
}

void MainComponent::updatePlaybackMode()
{
    const bool song = !setTab;
    for (auto* c : std::initializer_list<juce::Component*>{
             &fileButton, &tempoButton, &countInButton, &clickButton, &countInSettingsButton, &waveform,
             &toStartButton, &playButton, &stopButton, &loopButton, &returnButton})
        c->setVisible (song);
    setView.setVisible (setTab);
    setMenuButton.setVisible (setTab);

    shownTakeMode = -1;
    updateTake();

    const int tab = setTab ? 1 : 0;
    if (tabs.selected != tab)
    {
        tabs.selected = tab;
        tabs.repaint();
    }

    const bool back = song && isSetSongLoaded (setCur);
    backToSetButton.setVisible (back);
    if (back)
    {
        const auto text = backToSetText (setCur, (int)setList.songs.size(), setList.name);
        if (backToSetButton.getButtonText() != text)
        {
            backToSetButton.setButtonText (text);
            backToSetButton.repaint();
        }
    }

    const auto menuText = setList.name.isNotEmpty() ? setList.name : juce::String (defaultSetName);
    if (setMenuButton.getButtonText() != menuText)
    {
        setMenuButton.setButtonText (menuText);
        setMenuButton.repaint();
    }

    resized();
    updateSetView (true);
    repaint (layout::playPanel);
}
} // namespace kv
