// The project workflow of the main screen: applying a project (the session
// too), the missing-song question, the save dialog and its save, and the
// project menu with stepping through the saved projects.
#include "amp/Builtin.h"
#include "app/AppLog.h"
#include "audio/TakeFile.h"
#include "main/MainComponent.h"
#include "panels/SaveDialog.h"
#include "project/gui/ProjectMenu.h"
#include "platform/AtomicReplace.h"
#include "platform/DesktopOpen.h"
#include "platform/Folders.h"
#include "ui/TimeText.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv
{
namespace
{
const juce::Rectangle<int> messageArea{230, 150, 460, 200};
constexpr int saveDialogHeightWithTake = 288;
constexpr int saveDialogHeight = 262;
constexpr double summaryTempoAfterSeconds = 5.0;
const juce::String enDash = juce::String::fromUTF8 (" \xe2\x80\x93 ");

// A temporary sibling that the final file replaces by a rename once everything is on disk.
juce::File stagingFileFor (const juce::File& file)
{
    return childFileNamed (file.getParentDirectory(), file.getFileName() + ".new");
}

// A failed write of the staged take, told under the name the take was to have.
juce::String failedTakeText (const juce::File& staged, const juce::File& take)
{
    const auto text = platform::failedWriteText (staged);
    const auto prefix = staged.getFileName() + " in ";
    return text.startsWith (prefix) ? take.getFileName() + " in " + text.substring (prefix.length()) : text;
}
} // namespace

//==============================================================================
void MainComponent::applyProject (const Project& project, const juce::String& name, bool quiet)
{
    applog::write ("Applying project " + (name.isEmpty() ? juce::String ("(unnamed)") : name.quoted()));
    closeOverlay();

    closeAllWindows();
    for (auto& g : slotGeneration)
        ++g;
    engine.chain.clearAll();

    const int applyingBefore = applyingProject;
    ++applyingProject;

    for (int i = 0; i < Chain::numSlots; ++i)
    {
        const auto& stored = project.slots[(size_t)i];
        if (!stored.used)
            continue;
        auto& slot = engine.chain.slots[(size_t)i];
        // The catalogue knows what is installed now (also under another format or in a moved
        // bundle). A plug-in it can't find stays a missing slot with its state, so saving keeps
        // it, whether or not the last run was loading it; only an installed one is held back.
        std::optional<juce::PluginDescription> found;
        if (catalog != nullptr)
            found = catalog->find (stored.description);
        // The catalogue's list may predate a bundle removed since.
        if (found.has_value() && pluginUninstalled (*found))
            found.reset();
        if (!found.has_value())
        {
            engine.chain.setMissing (i, stored.description, stored.state);
            slot.bypass = stored.bypass;
            continue;
        }
        addPlugin (i, *found, stored.state, stored.bypass, stored.description.createIdentifierString());
    }

    if (project.hasInput)
        keptInput = project.input;
    if (project.hasInput && engine.deviceOpen)
    {
        if (auto* device = engine.deviceManager.getCurrentAudioDevice())
        {
            const int channels = device->getInputChannelNames().size();
            const auto now = engine.getInput();
            if (project.input.first >= 0 &&
                channels >= project.input.first + (project.input.stereo ? 1 : 0) + 1 &&
                (now.first != project.input.first || now.stereo != project.input.stereo))
                engine.setInput ({project.input.first, project.input.stereo});
        }
    }

    // An edited file may hold anything; the engine only ever gets values in range.
    const float blend = juce::jlimit (-1.0f, 1.0f, std::isfinite (project.blend) ? project.blend : 0.0f);
    const float out = juce::jlimit (0.0f, 1.0f, std::isfinite (project.out) ? project.out : 0.75f);
    engine.blend = blend;
    engine.out = out;
    for (auto [knob, value] : {std::pair<Knob*, float>{&blendKnob, blend}, {&levelKnob, out}})
        if (knob->value != value)
        {
            knob->value = value;
            knob->repaint();
        }

    if (project.hasPlayback)
    {
        missingSessionSong.reset();
        const auto& settings = project.playback;
        const juce::File file = settings.file.isNotEmpty() && juce::File::isAbsolutePath (settings.file)
                                    ? juce::File (settings.file)
                                    : juce::File();
        if (file == juce::File() || !file.existsAsFile())
        {
            if (!quiet)
            {
                showMissingSong (settings);
            }
            else
            {
                // Nobody is asked at a quiet restore, but the song is not dropped: a
                // music folder renamed or a drive not mounted brings it back later.
                applog::write ("Song not found: " + settings.file + " (its settings are kept)");
                missingSessionSong = settings;
            }
        }
        else
        {
            // At a quiet restore the session keeps the song's settings and take
            // until it has loaded: a file that fails to decode costs neither.
            if (quiet)
                missingSessionSong = settings;
            loadAudioFile (file, settings);
        }
    }

    projectName = name;
    updateProjectButton();
    updateInputPick();
    refreshCards();
    updateTransport();
    sessionDirty = true;
    applyingProject = applyingBefore;
}

bool MainComponent::holdBack (int slot, const juce::PluginDescription& found, const juce::String& storedId,
                              const juce::MemoryBlock& state, bool bypass)
{
    const auto foundId = found.createIdentifierString();
    const auto* held = heldBack.find (foundId, storedId);
    if (held == nullptr || found.pluginFormatName == "Built-in")
        return false;
    if (held->id != foundId)
    {
        // Entered under the identifier it had when it was loaded (a bundle moved
        // since): kept under today's, which choosing it again or removing it uses.
        auto entry = *held;
        heldBack.forget (entry.id);
        entry.id = foundId;
        heldBack.entries.push_back (entry);
        held = &heldBack.entries.back();
        storeHeldBack();
    }
    applog::write ("Slot " + juce::String (slot + 1) + ": not loading " + found.name + " (" +
                   HeldBackPlugins::reason (*held) + ")");
    // Not missing: the picker offers it again in this slot, with the kept
    // state, and saving keeps both.
    auto& s = engine.chain.slots[(size_t)slot];
    engine.chain.setMissing (slot, found, state);
    s.missing = false;
    s.bypass = bypass;
    s.notice = heldBackText (*held);
    heldBackNames.addIfNotAlreadyThere (found.name);
    return true;
}

void MainComponent::showMissingSong (const PlaybackSettings& settings)
{
    const auto path = settings.file;
    const auto fileName = path.fromLastOccurrenceOf ("/", false, false);
    const auto folder = path.upToLastOccurrenceOf ("/", false, false);
    auto dialog = std::make_unique<MessageDialog> (
        "WHERE IS THE AUDIO FILE?", "Korvalint can't find " + fileName + ". It used to be in " + folder + ".",
        juce::StringArray{"SKIP", "LOCATE" + ellipsis});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), messageArea, true, false);
    dialogPtr->onButton = [this, settings] (int answer)
    {
        later (
            [this, settings, answer]
            {
                closeOverlay();
                if (answer != 1)
                    return;
                chooseAudioFile (
                    [this, settings] (const juce::File& chosen)
                    {
                        auto kept = settings;
                        kept.file = chosen.getFullPathName();
                        loadPickedSong (chosen, kept);
                    });
            });
    };
}

//==============================================================================
juce::File MainComponent::projectSaveFolder() const
{
    return options.normalRun ? platform::projectsFolder() : options.dataFolder.getChildFile ("Projects");
}

juce::String MainComponent::songSummary() const
{
    const auto& player = engine.player;
    if (player.song == nullptr)
        return {};
    auto summary = player.song->file.getFileName();
    if (player.loop && player.loopStart < player.loopEnd)
        summary << ", loop " << formatTime (player.loopStart) << enDash << formatTime (player.loopEnd);
    if (player.grid != nullptr && player.grid->beats.size() >= 2)
        summary << ", " << juce::roundToInt (player.grid->bpmAt (player.songStart + summaryTempoAfterSeconds))
                << " BPM";
    summary << ", count-in ";
    if (player.countInOn)
        summary << player.countInBars << (player.countInBars == 1 ? " bar" : " bars");
    else
        summary << "off";
    return summary;
}

SaveTakeInfo MainComponent::saveTakeInfo() const
{
    SaveTakeInfo info;
    auto song = engine.player.song;
    if (song == nullptr || !engine.take.hasRecording)
        return info;
    const auto ranges = engine.take.ranges (song->sampleRate);
    if (ranges.empty())
        return info;
    info.takeSeconds = ranges.back().second - ranges.front().first;
    info.songSeconds = (double)song->audio.getNumSamples() / song->sampleRate;
    info.exportKind = (TakeExport)juce::jlimit (0, 2, settings->getIntValue ("takeExport", 0));
    info.exportWhole = settings->getBoolValue ("takeExportWhole", false);
    info.includeTake = includeTake;
    return info;
}

void MainComponent::showSaveDialog (bool takeTab)
{
    const auto info = saveTakeInfo();
    auto dialog =
        std::make_unique<SaveDialog> (projectName.isEmpty() ? juce::String ("New project") : projectName,
                                      includePlayback, songSummary(), info, takeTab);
    const auto folder = projectSaveFolder();
    dialog->fileForName = [folder] (const juce::String& name)
    { return childFileNamed (folder, projectFileFor (name).getFileName()); };
    dialog->updateSaveButton();
    dialog->onSave = [this] (const juce::String& name, bool withPlayback, bool withTake)
    { saveProject (name, withPlayback, withTake); };
    dialog->onClose = [this] { later ([this] { closeOverlay(); }); };
    dialog->onExport = [this] (int kind, bool whole) { startTakeExport (kind, whole); };
    const int height = info.takeSeconds >= 0.0 ? saveDialogHeightWithTake : saveDialogHeight;
    showOverlay (std::move (dialog), {190, 120, 540, height}, true, false);
}

void MainComponent::saveProject (const juce::String& name, bool withPlayback, bool withTake)
{
    auto& take = engine.take;
    includePlayback = withPlayback;
    if (take.hasRecording)
        includeTake = withTake;

    const auto folder = projectSaveFolder();
    const auto file = childFileNamed (folder, projectFileFor (name).getFileName());
    const auto takeFile = takeFileFor (file);
    auto project = captureProject (withPlayback);
    auto song = engine.player.song;

    // The take is staged beside its final name and moved there only once the
    // project itself is on disk, so a failed save leaves the old pair alone.
    const auto stagedTake = stagingFileFor (takeFile);
    bool takeStaged = false;
    const bool takeGoes = song != nullptr && withTake && project.hasPlayback && take.hasRecording && !setTab;
    if (takeGoes)
    {
        std::optional<TakeRef> ref;
        folder.createDirectory();
        stagedTake.deleteFile();
        if (sessionTake.has_value() && !takeKeepPending && takeRestoresPending < 1 &&
            keptTakeVersion == takeStamp() && platform::copyFileAtomically (sessionTakeFile(), stagedTake))
        {
            ref = *sessionTake;
            ref->file = takeFile.getFileName();
            ref->path = {};
        }
        if (!ref)
        {
            const auto snapshot = take.snapshot();
            if (!snapshot.ranges.empty() && snapshot.songLength > 0 &&
                writeTakeFile (stagedTake, snapshot.audio, song->sampleRate))
                ref = makeTakeRef (snapshot, song->sampleRate, takeFile.getFileName());
        }
        if (!ref)
        {
            stagedTake.deleteFile();
            applog::write ("Project: couldn't write its take " + takeFile.getFullPathName() + ": " +
                           failedTakeText (stagedTake, takeFile));
            // Nothing of the project was written either: someone told only of the take
            // could quit believing the project safe.
            answerInMessage ("CAN'T SAVE THE PROJECT", "Korvalint couldn't write its take, " +
                                                           failedTakeText (stagedTake, takeFile) +
                                                           ". The project " + name + " was not saved.");
            return;
        }
        ref->mode = take.state.load() != 0 ? 2 : 0;
        project.playback.take = ref;
        takeStaged = true;
    }

    if (!project.save (file))
    {
        stagedTake.deleteFile();
        applog::write ("Project: couldn't save " + file.getFullPathName() + ": " +
                       platform::failedWriteText (file));
        answerInMessage ("CAN'T SAVE THE PROJECT", "Korvalint couldn't write " +
                                                       platform::failedWriteText (file) + ". The project " +
                                                       name + " was not saved.");
        return;
    }
    bool takeLost = false;
    juce::String takeLostReason;
    if (takeStaged)
    {
        // rename(2) replaces the old take in one step; moving would delete it first.
        if (std::rename (stagedTake.getFullPathName().toRawUTF8(), takeFile.getFullPathName().toRawUTF8()) !=
            0)
        {
            takeLostReason = std::strerror (errno);
            stagedTake.deleteFile();
            applog::write ("Project: its take couldn't be moved to " + takeFile.getFullPathName() + " (" +
                           takeLostReason + ")");
            // The project on disk names a take that isn't there, or the last
            // save's take: it is written again without one. Should even that
            // fail, the old take goes, so the project never plays another take.
            takeLost = true;
            project.playback.take.reset();
            if (!project.save (file))
            {
                applog::write ("Project: couldn't save " + file.getFullPathName() +
                               " without its take: " + platform::failedWriteText (file));
                takeFile.deleteFile();
            }
        }
    }
    else if (takeFile.existsAsFile())
    {
        takeFile.deleteFile();
    }

    applog::write ("Project saved: " + file.getFileName() +
                   (project.playback.take.has_value() ? " with take" : ""));
    projectName = file.getFileNameWithoutExtension();
    updateProjectButton();
    saveSettings();
    if (takeLost)
        answerInMessage ("CAN'T SAVE THE TAKE", "Korvalint couldn't write " + takeFile.getFileName() +
                                                    " in " + takeFile.getParentDirectory().getFullPathName() +
                                                    " (" + takeLostReason +
                                                    "). The project is saved without its take.");
    else
        later ([this] { closeOverlay(); });
}

//==============================================================================
juce::PopupMenu buildProjectMenu (const juce::Array<juce::File>& projects, const juce::String& currentName)
{
    juce::PopupMenu menu;
    for (int i = 0; i < projects.size(); ++i)
    {
        const auto n = projects[i].getFileNameWithoutExtension();
        menu.addItem (projectMenuFirstProject + i, n, true, n == currentName);
    }
    if (projects.isEmpty())
        menu.addItem (-1, "No saved projects yet", false);
    menu.addSeparator();
    menu.addItem (projectMenuSaveAs, "Save as" + ellipsis);
    menu.addItem (projectMenuNew, "New project (empty)");
    menu.addItem (projectMenuShowFolder, "Show projects folder");
    return menu;
}

void MainComponent::showProjectMenu()
{
    const auto projects = listProjects();
    buildProjectMenu (projects, projectName)
        .showMenuAsync (
            juce::PopupMenu::Options().withTargetComponent (&projectButton).withParentComponent (this),
            [this, weak = std::weak_ptr<bool> (alive), projects] (int result)
            {
                if (weak.lock() != nullptr)
                    projectMenuChosen (result, projects);
            });
}

void MainComponent::projectMenuChosen (int result, const juce::Array<juce::File>& projects)
{
    if (result >= projectMenuFirstProject && result - projectMenuFirstProject < projects.size())
    {
        loadProjectFile (projects[result - projectMenuFirstProject]);
    }
    else if (result == projectMenuSaveAs)
    {
        showSaveDialog (false);
    }
    else if (result == projectMenuNew)
    {
        Project empty;
        empty.blend = engine.blend;
        empty.out = engine.out;
        applyProject (empty, {}, true);
    }
    else if (result == projectMenuShowFolder)
    {
        const auto folder = platform::projectsFolder();
        folder.createDirectory();
        platform::openWithDesktop (folder);
    }
}

void MainComponent::stepProject (int direction)
{
    const auto projects = listProjects();
    const int n = projects.size();
    if (n == 0)
        return;
    int found = -1;
    for (int i = 0; i < n; ++i)
        if (projects[i].getFileNameWithoutExtension() == projectName)
            found = i;
    const int target = found >= 0 ? ((found + direction) % n + n) % n : (direction < 1 ? n - 1 : 0);
    loadProjectFile (projects[target]);
}
} // namespace kv
