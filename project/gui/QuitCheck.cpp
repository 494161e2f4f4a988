// A quit from the window checks first that the user's work is on disk. Saves that
// fail (a full disk, a folder that can't be written) keep the work in memory until
// a later try; a quit would lose it, so the user is told what and may go back to
// make room.
#include "app/AppLog.h"
#include "main/MainComponent.h"

namespace kv
{
namespace
{
juce::String placeOf (const juce::File& file)
{
    return file.getFileName() + " in " + file.getParentDirectory().getFullPathName();
}
} // namespace

juce::StringArray MainComponent::unsavedWork() const
{
    juce::StringArray unsaved;
    if (takeKeepFailing)
        unsaved.add ("the take (" + placeOf (sessionTakeFile()) + ")");
    if (sessionSaveFailing)
        unsaved.add ("the session (" + placeOf (options.dataFolder.getChildFile ("session.korvalint")) + ")");
    if (setSaveFailing)
        unsaved.add ("the set " + setList.name +
                     (setFile != juce::File() ? " (" + placeOf (setFile) + ")" : juce::String()));
    if (settingsSaveFailing && settings != nullptr)
        unsaved.add ("the settings (" + placeOf (settings->getFile()) + ")");
    return unsaved;
}

void MainComponent::askToQuit (std::function<void()> quit)
{
    // The same saves the quit makes, tried now so that the answer is about this moment: a
    // disk the user has just made room on saves, and one that has run full since is named.
    // A take still recording is left to the quit, which stops it first.
    syncSetFromPlayer();
    if (setSaveFailing)
        saveSet();
    if (!takeKeepPending && engine.take.state.load() != 1)
        keepTakeAtQuit();
    saveSession();
    saveSettings();

    const auto unsaved = unsavedWork();
    if (unsaved.isEmpty())
    {
        quit();
        return;
    }
    applog::write ("Quit asked while these can't be saved: " + unsaved.joinIntoString ("; "));
    auto dialog = std::make_unique<MessageDialog> (
        "QUIT WITHOUT SAVING?",
        "Korvalint can't save " + unsaved.joinIntoString (", ") +
            ". Go back, make room on the disk or let Korvalint write to the folder, and it is saved at "
            "the next try. If you quit now, these changes are lost.",
        juce::StringArray{"QUIT ANYWAY", "GO BACK"});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), {170, 110, 580, 290}, true, false);
    dialogPtr->onButton = [this, serial = overlaySerial, quit = std::move (quit)] (int button)
    {
        later (
            [this, serial, button, quit]
            {
                closeOverlayIfStill (serial);
                if (button == 0)
                {
                    applog::write ("Quitting without saving, as asked");
                    quit();
                }
            });
    };
}
} // namespace kv
