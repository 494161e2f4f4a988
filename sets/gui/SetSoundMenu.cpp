#include "sets/gui/SetSoundMenu.h"
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "platform/AtomicReplace.h"
#include "sets/SetDisplay.h"
#include "sets/gui/SetSongPanel.h"
#include "ui/Overlay.h"

#include <algorithm>

namespace kv
{
namespace
{
const juce::Rectangle<int> saveSoundArea{230, 140, 460, 196};
const juce::String projectPattern ("*.korvalint");
} // namespace

juce::File soundProjectFile (const juce::File& folder, const juce::String& name)
{
    return childFileNamed (folder, projectFileFor (name).getFileName());
}

juce::Array<juce::File> listSoundProjects (const juce::File& folder)
{
    return listFilesByName (folder, projectPattern);
}

juce::PopupMenu buildSoundMenu (const juce::Array<juce::File>& projects, const SetSong& song)
{
    juce::PopupMenu menu;
    menu.addSectionHeader ("SOUND FOR " +
                           juce::File (song.settings.file).getFileNameWithoutExtension().toUpperCase());
    menu.addItem (soundmenu::keep, "Keep sound (no change)", true, song.sound.isEmpty());
    menu.addSeparator();
    for (int j = 0; j < projects.size(); ++j)
    {
        const auto name = projects[j].getFileNameWithoutExtension();
        menu.addItem (soundmenu::firstProject + j, name, true, name == song.sound);
    }
    if (projects.isEmpty())
        menu.addItem (soundmenu::noProjects, "No saved projects yet", false);
    menu.addSeparator();
    menu.addItem (soundmenu::saveCurrent, "Save current sound as" + setEllipsis);
    return menu;
}

//==============================================================================
void MainComponent::showSoundMenu (int index, juce::Rectangle<int> area)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    const auto projects = listSoundProjects (projectSaveFolder());
    buildSoundMenu (projects, setList.songs[(size_t)index])
        .showMenuAsync (juce::PopupMenu::Options().withParentComponent (this).withTargetScreenArea (
                            localAreaToGlobal (area)),
                        [this, weak = std::weak_ptr<bool> (alive), projects, index] (int id)
                        {
                            if (weak.lock() != nullptr)
                                soundMenuChosen (index, id, projects);
                        });
}

void MainComponent::soundMenuChosen (int index, int id, const juce::Array<juce::File>& projects)
{
    if (id == soundmenu::keep)
        setSetSongSound (index, {});
    else if (id >= soundmenu::firstProject && id - soundmenu::firstProject < projects.size())
        setSetSongSound (index, projects[id - soundmenu::firstProject].getFileNameWithoutExtension());
    else if (id == soundmenu::saveCurrent)
        showSaveSoundDialog (index);
}

void MainComponent::showSaveSoundDialog (int index)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    const auto folder = projectSaveFolder();
    const auto initial =
        projectName.isNotEmpty()
            ? projectName
            : juce::File (setList.songs[(size_t)index].settings.file).getFileNameWithoutExtension();
    auto dialog = std::make_unique<NameDialog> (
        "SAVE SOUND", initial,
        "The plugins with their settings, saved as a project. Songs with this sound load it when they start.",
        "SAVE",
        [folder] (const juce::String& name) { return soundProjectFile (folder, name).existsAsFile(); });
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), saveSoundArea, true, false);
    dialogPtr->onCancel = [this, serial = overlaySerial]
    { later ([this, serial] { closeOverlayIfStill (serial); }); };
    dialogPtr->onOk = [this, serial = overlaySerial, folder, index] (const juce::String& name)
    {
        // Everything after the click runs on the next turn of the loop: both
        // the closing and a failure message replace the dialog, which must not
        // go while its own button is still being handled.
        later ([this, serial, folder, index, name] { saveSetSongSound (serial, folder, index, name); });
    };
}

void MainComponent::saveSetSongSound (int dialogSerial, const juce::File& folder, int index,
                                      const juce::String& name)
{
    const auto file = soundProjectFile (folder, name);
    if (!soundReplacing (file, captureProject (false)).save (file))
    {
        const auto refusal = platform::failedWriteText (file);
        applog::write ("Sound: couldn't save " + file.getFullPathName() + ": " + refusal);
        // The message answers the dialog, so it takes the dialog's place.
        closeOverlayIfStill (dialogSerial);
        showMessage ("CAN'T SAVE", "Korvalint couldn't write " + refusal + ".");
        return;
    }
    projectName = file.getFileNameWithoutExtension();
    updateProjectButton();
    closeOverlayIfStill (dialogSerial);
    setSetSongSound (index, projectName);
}

void MainComponent::setSetSongSound (int index, const juce::String& name)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    setList.songs[(size_t)index].sound = name;
    if (name.isNotEmpty() && index == setCur && isSetSongLoaded (index))
        applySound (name);
    if (auto* host = dynamic_cast<Overlay*> (overlay.get()))
        if (auto* panel = dynamic_cast<SetSongPanel*> (host->content.get()))
            panel->setSound (name, false);
    setSongChanged();
}
} // namespace kv
