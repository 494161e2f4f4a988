// A quit from the window checks first that the user's work is on disk. Saves that
// fail (a full disk, a folder that can't be written) keep the work in memory until
// a later try; a quit would lose it, so the user is told what and may go back to
// make room.
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "platform/AtomicReplace.h"

namespace kv
{
namespace
{
// The file as the failed write found it: through a link, the folder that refused, and why.
juce::String placeOf (const juce::File& file)
{
    return platform::failedWriteText (file);
}
} // namespace

juce::StringArray MainComponent::unsavedWork() const
{
    juce::StringArray unsaved;
    if (takeKeepFailing)
        unsaved.add ("the take, " + placeOf (sessionTakeFile()));
    if (sessionSaveFailing)
        unsaved.add ("the session, " + placeOf (options.dataFolder.getChildFile ("session.korvalint")));
    if (setSaveFailing)
        unsaved.add ("the set " + setList.name +
                     (setFile != juce::File() ? ", " + placeOf (setFile) : juce::String()));
    if (settingsSaveFailing && settings != nullptr)
        unsaved.add ("the settings, " + placeOf (settings->getFile()));
    return unsaved;
}

void MainComponent::askToQuit (std::function<void()> quit)
{
    // The same saves the quit makes, tried now so that the answer is about this moment: a
    // disk the user has just made room on saves, and one that has run full since is named.
    // A take still recording is written as far as it goes: the quit stops it and writes it
    // again, but a take that can't be written now is named before QUIT ANYWAY loses it.
    syncSetFromPlayer();
    if (setSaveFailing)
        saveSet();
    if (!takeKeepPending)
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
        "Korvalint can't save " + unsaved.joinIntoString ("; ") +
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
