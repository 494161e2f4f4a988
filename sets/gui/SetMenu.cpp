#include "sets/gui/SetMenu.h"
#include "main/MainComponent.h"
#include "platform/DesktopOpen.h"
#include "sets/SetDisplay.h"
#include "sets/SetMenuIds.h"

namespace kv
{
namespace
{
const juce::Rectangle<int> namePromptArea{230, 140, 460, 196};
const juce::Rectangle<int> deleteDialogArea{230, 150, 460, 200};
constexpr int deleteButton = 1;
} // namespace

juce::PopupMenu buildSetMenu (const juce::Array<juce::File>& files, const SetList& set,
                              const juce::File& setFile)
{
    // The open set is found as the file system compares names: on Linux "Gig" and "gig" are
    // two sets, and only the open one is ticked.
    juce::PopupMenu open;
    for (int i = 0; i < files.size(); ++i)
        open.addItem (setmenu::openId (i), files[i].getFileNameWithoutExtension(), true,
                      setFile != juce::File() && files[i] == setFile);

    juce::PopupMenu pauses;
    for (const int seconds : setMenuPauses)
        pauses.addItem (setmenu::pauseId (seconds), juce::String (seconds) + " s", true,
                        seconds == set.pause);

    juce::PopupMenu menu;
    menu.addItem (setmenu::newSet, "New set" + setEllipsis);
    menu.addSubMenu ("Open set", open, !files.isEmpty());
    menu.addItem (setmenu::rename, "Rename" + setEllipsis, set.name.isNotEmpty());
    menu.addItem (setmenu::deleteSet, "Delete set" + setEllipsis,
                  setFile != juce::File() && setFile.existsAsFile());
    menu.addSeparator();
    menu.addItem (setmenu::addSongs, "Add songs" + setEllipsis);
    menu.addSubMenu ("Pause between songs: " + juce::String (set.pause) + " s", pauses);
    menu.addSeparator();
    menu.addItem (setmenu::showFolder, "Show sets folder");
    return menu;
}

//==============================================================================
void MainComponent::showSetMenu()
{
    const auto files = listSetFilesSorted (setsFolderInUse());
    buildSetMenu (files, setList, setFile)
        .showMenuAsync (
            juce::PopupMenu::Options().withTargetComponent (&setMenuButton).withParentComponent (this),
            [this, weak = std::weak_ptr<bool> (alive), files] (int id)
            {
                if (weak.lock() != nullptr)
                    setMenuChosen (id, files);
            });
}

void MainComponent::setMenuChosen (int id, const juce::Array<juce::File>& files)
{
    if (id == setmenu::newSet)
    {
        showSetNamePrompt ("NEW SET", uniqueSetName ("New set").value_or ("New set"),
                           [this] (const juce::String& name) { newSet (name); });
    }
    else if (id == setmenu::rename)
    {
        showSetNamePrompt ("RENAME SET", setList.name,
                           [this] (const juce::String& name) { renameSet (name); });
    }
    else if (id == setmenu::deleteSet)
    {
        confirmDeleteSet();
    }
    else if (id == setmenu::addSongs)
    {
        chooseSongsForSet();
    }
    else if (id == setmenu::showFolder)
    {
        const auto folder = setsFolderInUse();
        folder.createDirectory();
        if (openDocument)
            openDocument (folder);
        else
            platform::openWithDesktop (folder);
    }
    else if (const auto position = setmenu::openPosition (id, files.size()))
    {
        openSet (files[*position]);
    }
    else if (const auto pause = setmenu::pauseOf (id))
    {
        setList.pause = *pause;
        setSongChanged();
    }
}

void MainComponent::showSetNamePrompt (const juce::String& title, const juce::String& initialName,
                                       std::function<void (const juce::String&)> action)
{
    auto dialog = std::make_unique<NameDialog> (
        title, initialName, "Sets are saved automatically with every change.", "OK", nullptr);
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), namePromptArea, true, false);
    // The dialog goes with the overlay, so both answers close it on the next
    // turn of the loop, and the action runs after that: an action that shows a
    // message of its own keeps it.
    dialogPtr->onOk = [this, serial = overlaySerial, action] (const juce::String& name)
    {
        later (
            [this, serial, action, name]
            {
                closeOverlayIfStill (serial);
                action (name);
            });
    };
    dialogPtr->onCancel = [this, serial = overlaySerial]
    { later ([this, serial] { closeOverlayIfStill (serial); }); };
}

void MainComponent::confirmDeleteSet()
{
    auto dialog = std::make_unique<MessageDialog> (
        "DELETE SET", "Delete the set " + setList.name + "? The audio files and projects stay.",
        juce::StringArray{"CANCEL", "DELETE"});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), deleteDialogArea, true, false);
    dialogPtr->onButton = [this, serial = overlaySerial] (int button)
    {
        later (
            [this, serial, button]
            {
                closeOverlayIfStill (serial);
                if (button == deleteButton)
                    deleteOpenSet();
            });
    };
}
} // namespace kv
