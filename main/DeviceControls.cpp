// The main screen's side of the audio device: the input and output chips'
// menus, the settings dialog and what follows every device change.
#include "app/AppLog.h"
#include "audio/DeviceProbe.h"
#include "audio/DeviceRecovery.h"
#include "main/DeviceMenus.h"
#include "main/MainComponent.h"
#include "platform/BuiltinAudio.h"
#include "platform/DeviceThreadCancel.h"

#include <unistd.h>

namespace kv
{
namespace
{
// The input panel's header row, where the mute button sits.
constexpr int inputHeaderHeight = 32;

const juce::Rectangle<int> settingsArea{170, 26, 580, 500};
const juce::Rectangle<int> messageArea{230, 150, 460, 200};
// A missing device is looked for this often: each look is one connection
// attempt, short enough for the message thread.
constexpr double stoppedDeviceRetryMs = 2000.0;
const juce::String refusedTitle = "CAN'T CHANGE THE AUDIO DEVICE";
const juce::String stoppedTitle = "AUDIO DEVICE STOPPED";
const juce::String missingTitle = "AUDIO DEVICE MISSING";
const juce::String hangingTitle = "AUDIO DEVICE LEFT OUT";
// An open device counts as stopped once it has called back less than an
// eighth as often as its buffer size asks for, for this long and for this
// many of its buffers, whichever is longer: a busy machine delays callbacks,
// it doesn't stop them.
constexpr double silentMinMs = 3000.0;
constexpr double silentPeriods = 50.0;
constexpr double runningShare = 0.125;

juce::StringArray channelNames (juce::AudioDeviceManager& dm, bool input)
{
    auto* device = dm.getCurrentAudioDevice();
    if (device == nullptr)
        return {};
    return input ? device->getInputChannelNames() : device->getOutputChannelNames();
}
} // namespace

void MainComponent::showInputMenu()
{
    auto menu = devicemenu::inputMenu (channelNames (engine.deviceManager, true), engine.getInput());
    menu.showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&inputPick).withParentComponent (this),
        [this, weak = std::weak_ptr<bool> (alive)] (int id)
        {
            if (weak.lock() != nullptr)
                inputMenuChosen (id);
        });
}

void MainComponent::showOutputMenu()
{
    auto menu = devicemenu::outputMenu (channelNames (engine.deviceManager, false), engine.getOutput());
    menu.showMenuAsync (
        juce::PopupMenu::Options().withTargetComponent (&outputPick).withParentComponent (this),
        [this, weak = std::weak_ptr<bool> (alive)] (int id)
        {
            if (weak.lock() != nullptr)
                outputMenuChosen (id);
        });
}

void MainComponent::inputMenuChosen (int id)
{
    bool done = true;
    if (id >= 1 && id < devicemenu::stereoBase)
        done = engine.setInput ({id - 1, false});
    else if (id >= devicemenu::stereoBase && id < devicemenu::settings)
        done = engine.setInput ({id - devicemenu::stereoBase, true});
    else if (id == devicemenu::settings)
        showSettings (0);

    if (!done)
        showMessage (refusedTitle, deviceChangeRefused());
    // Also after a dismissed menu: the chip may show a stale choice.
    updateInputPick();
    sessionDirty = true;
}

void MainComponent::outputMenuChosen (int id)
{
    bool done = true;
    if (id >= 1 && id < devicemenu::stereoBase)
        done = engine.setOutput ({id - 1, false});
    else if (id >= devicemenu::stereoBase && id < devicemenu::settings)
        done = engine.setOutput ({id - devicemenu::stereoBase, true});
    else if (id == devicemenu::settings)
        showSettings (0);

    if (!done)
        showMessage (refusedTitle, deviceChangeRefused());
    updateOutputPick();
    sessionDirty = true;
}

void MainComponent::showSettings (int tab)
{
    auto dialog = std::make_unique<SettingsDialog> (engine.deviceManager, keys, globalKeys, tab);
    auto* dialogPtr = dialog.get();

    dialogPtr->onChanged = [this]
    {
        saveSettings();
        updateTips();
    };
    dialogPtr->onGlobal = [this, dialogPtr] (bool flag)
    {
        // Where it can't run, the switch goes back off.
        if (!setGlobalKeys (flag))
            dialogPtr->keyPage.globalToggle.setToggleState (globalKeys, juce::dontSendNotification);
    };
    dialogPtr->latencyText = [this]
    { return devicemenu::latencyText (engine.deviceManager.getCurrentAudioDevice()); };
    dialogPtr->changeDevice = [this] (const std::function<void()>& change) { return changeDevice (change); };
    dialogPtr->deviceStopped = [this] { return deviceStopped(); };
    dialogPtr->timerCallback();

    showOverlay (std::move (dialog), settingsArea, true, false);
    settingsDialog = dialogPtr;

    const int serial = overlaySerial;
    const auto done = [this, serial]
    {
        saveSettings();
        later ([this, serial] { closeOverlayIfStill (serial); });
    };
    dialogPtr->onClose = done;
    if (auto* host = dynamic_cast<Overlay*> (overlay.get()))
        host->onDismiss = done;
}

void MainComponent::deviceChanged()
{
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    const auto line = devicemenu::deviceLine (device);
    if (line != lastDeviceLine)
    {
        lastDeviceLine = line;
        applog::write (line);
    }
    checkDeviceStopped();
    if (device != nullptr)
    {
        const auto input = engine.getInput();
        keptInput = Project::Input{input.first, input.stereo};
    }

    checkFeedbackRisk();

    updateInputPick();
    updateOutputPick();
    updateFooter();

    // A song is decoded at the device rate; at another rate it would play at
    // the wrong speed and pitch, so it is loaded again with its practice settings
    // and its take, which may be nowhere else yet (not exported, not yet kept
    // with the session). A song still loading loads again once in (applySong).
    if (const auto song = engine.player.song;
        song != nullptr && !songLoading && std::abs (song->sampleRate - engine.sampleRate) > 0.5)
    {
        std::function<void()> then;
        if (engine.take.hasRecording.load())
            then = [this, take = std::make_shared<const Take::Snapshot> (engine.take.snapshot()),
                    rate = song->sampleRate] { carryTake (take, rate); };
        loadAudioFile (song->file, currentPlaybackSettings(), std::move (then));
    }

    refreshCards();
}

bool MainComponent::deviceStopped()
{
    return (silentSinceStart >= 0 && silentSinceStart == engine.deviceStarts.load()) ||
           devicerecovery::deviceStopped (engine.deviceManager);
}

void MainComponent::watchCallbacks (double nowMs)
{
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    const auto count = engine.callbacks.load();
    const int starts = engine.deviceStarts.load();
    const auto moved = count - seenCallbacks;
    const double elapsedMs = nowMs - callbacksWatchedMs;
    seenCallbacks = count;
    callbacksWatchedMs = nowMs;
    if (starts != seenStarts)
    {
        seenStarts = starts;
        silentSinceStart = -1;
        callbacksMovedMs = nowMs;
        return;
    }
    const bool calledBackSinceStart = count != engine.callbacksAtStart.load();

    const bool open = engine.deviceOpen && device != nullptr && device->isOpen() && device->isPlaying() &&
                      device->getCurrentSampleRate() > 0.0;
    const double periodMs =
        open ? 1000.0 * juce::jmax (1, device->getCurrentBufferSizeSamples()) / device->getCurrentSampleRate()
             : 1.0;
    juce::uint32 since = 0;
    // A callback inside a plug-in is a plug-in that hangs, which the chain reports.
    const bool inPlugin = engine.chain.processingNow (since) != nullptr;
    if (!open || inPlugin || (double)moved >= juce::jmax (1.0, runningShare * elapsedMs / periodMs))
    {
        callbacksMovedMs = nowMs;
        // Back by itself.
        if (silentSinceStart >= 0 && moved > 0)
        {
            silentSinceStart = -1;
            checkDeviceStopped();
        }
        return;
    }
    // A device that never called back since it started is left to its own ways.
    if (!calledBackSinceStart || silentSinceStart >= 0 ||
        nowMs - callbacksMovedMs < juce::jmax (silentMinMs, silentPeriods * periodMs))
        return;
    silentSinceStart = starts;
    checkDeviceStopped();
}

void MainComponent::leaveDeviceStuckInIo (int waitMs)
{
    // A thread inside a plug-in holds the device's callback lock, which
    // leaving the device takes: that is the chain's case, not this one.
    juce::uint32 since = 0;
    if (engine.chain.processingNow (since) != nullptr || deviceClosesSafely (waitMs))
        return;
    if (engine.deviceManager.leaveCurrentDevice())
        applog::write ("Audio device left unclosed: its thread hangs inside a read or write");
}

bool MainComponent::deviceClosesSafely (int waitMs) const
{
    auto* device = engine.deviceManager.getCurrentAudioDevice();
    if (device == nullptr || !device->isOpen())
        return true;
    const auto count = engine.callbacks.load();
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + waitMs;
    for (;;)
    {
        // A device that calls back runs, and its close ends its thread as usual.
        if (engine.callbacks.load() != count)
            return true;
        const int thread = platform::audioDeviceThread();
        if (thread == 0 || platform::restsBetweenCycles (thread))
            return true;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::Thread::sleep (10);
    }
}

void MainComponent::checkDeviceStopped()
{
    auto& dm = engine.deviceManager;
    auto* device = dm.getCurrentAudioDevice();
    if (!deviceStopped())
    {
        // Any running device, the old one back or another chosen, ends the search.
        if (device != nullptr && stoppedDevice != std::nullopt)
        {
            applog::write ("Audio device running again: " + device->getTypeName() + " / " +
                           device->getName());
            stoppedDevice.reset();
            withdrawMessage (stoppedTitle);
            withdrawMessage (missingTitle);
        }
        return;
    }
    if (stoppedDevice != std::nullopt)
        return;
    noteStoppedDevice (dm.getAudioDeviceSetup(), device->getTypeName(), device->getName(), false);
}

void MainComponent::noteStoppedDevice (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                       const juce::String& typeName, const juce::String& deviceName,
                                       bool missing)
{
    // Frozen where it was, it would sound again by itself when the device is back.
    transportStop();
    stoppedDevice = setup;
    stoppedDeviceType = typeName;
    const auto name = typeName + " / " + deviceName;
    applog::write ((missing ? "Audio device missing: " : "Audio device stopped: ") + name +
                   "; trying it again every " +
                   juce::String (juce::roundToInt (stoppedDeviceRetryMs / 1000.0)) + " s");

    if (quitting->load())
        return;
    // Waits behind a dialog (the settings, say) and is withdrawn if the device runs again first.
    const auto dash = juce::String::fromUTF8 ("\xe2\x80\x93");
    const auto chevron = juce::String::fromUTF8 ("\xe2\x80\xba");
    const auto choose = dash + " or choose another in gear " + chevron + " Audio settings.";
    if (missing)
        showMessage (missingTitle, "The audio device " + name +
                                       " that Korvalint used last time is not there, so there is no sound. "
                                       "Korvalint opens it by itself when it appears " +
                                       choose);
    else
        showMessage (stoppedTitle, "The audio device " + name +
                                       " stopped, so there is no sound. Korvalint opens it again by itself "
                                       "when it is back " +
                                       choose);
}

void MainComponent::noteHangingDevice (const juce::String& typeName, const juce::String& deviceName)
{
    hangingDeviceTypes.addIfNotAlreadyThere (typeName);
    const auto name = deviceName.isEmpty() ? typeName : typeName + " / " + deviceName;
    const auto seconds = juce::String (deviceprobe::hangMs / 1000);
    const auto lock = "/dev/shm/jack_db-" + juce::String ((int)::getuid());
    applog::write ("Audio device left out: " + name + "; opening it did not finish within " + seconds +
                   " s (tried in a child process)");
    if (quitting->load())
        return;
    const auto dash = juce::String::fromUTF8 ("\xe2\x80\x93");
    const auto chevron = juce::String::fromUTF8 ("\xe2\x80\xba");
    showMessage (hangingTitle,
                 "Opening the audio device " + name + " did not finish within " + seconds +
                     " s, so Korvalint leaves it out for now " + dash + " choose another in gear " + chevron +
                     " Audio settings. A JACK program ended while it connected can leave JACK's lock in " +
                     lock +
                     " taken: end every JACK program and the JACK server, remove that folder and start "
                     "the server again; the device is then offered in the audio settings again.");
}

void MainComponent::watchDevice (double nowMs)
{
    if (auto* dialog = dynamic_cast<SettingsDialog*> (settingsDialog);
        dialog != nullptr && stuckProcessor == nullptr)
        dialog->clearRefusal();
    watchCallbacks (nowMs);
    retryStoppedDevice (nowMs);
}

void MainComponent::retryStoppedDevice (double nowMs)
{
    if (stoppedDevice == std::nullopt || nowMs - stoppedDeviceTriedMs < stoppedDeviceRetryMs)
        return;
    stoppedDeviceTriedMs = nowMs;
    auto& dm = engine.deviceManager;
    // Another type chosen meanwhile: its devices are the user's choice now.
    if (dm.getCurrentAudioDeviceType() != stoppedDeviceType)
        return;
    // A device chosen meanwhile that runs ends the search in deviceChanged.
    if (dm.getCurrentAudioDevice() != nullptr && !deviceStopped())
        return;
    // Closing a device pulls its handles from under a thread still inside a
    // read or write, and the ALSA library then crashes on that thread.
    leaveDeviceStuckInIo (0);
    // Refused while a plug-in keeps the audio thread: tried again later.
    engine.changeDevice ([&] { devicerecovery::reopenDevice (dm, *stoppedDevice); });
}

juce::String MainComponent::changeDevice (const std::function<void()>& change)
{
    if (deviceStopped())
        leaveDeviceStuckInIo (0);
    return engine.changeDevice (change) ? juce::String() : deviceChangeRefused();
}

juce::String MainComponent::deviceChangeRefused()
{
    const auto name = stuckDescription.name.isNotEmpty() ? stuckDescription.name : juce::String ("A plugin");
    if (stuckPluginRemoved())
    {
        // Removing it took it out of the chain, not out of the audio thread:
        // nothing the user can do in the program brings the sound back.
        applog::write ("Audio device change refused: " + name + " (removed) still keeps the audio thread");
        return name + " was removed, but it has not returned from processing audio. There is no sound "
                      "until it returns or Korvalint quits, and the audio device can't change until then.";
    }
    applog::write ("Audio device change refused: " + name + " keeps the audio thread");
    return name + " is not responding while processing audio. There is no sound until it returns or "
                  "Korvalint quits, and the audio device can't change until then. Remove the plugin, so "
                  "that it doesn't play again when it returns, or quit Korvalint.";
}

void MainComponent::checkFeedbackRisk()
{
    auto& dm = engine.deviceManager;
    const auto setup = dm.getAudioDeviceSetup();
    const bool risk = dm.getCurrentAudioDevice() != nullptr &&
                      builtinaudio::isBuiltIn (setup.inputDeviceName, true) &&
                      builtinaudio::isBuiltIn (setup.outputDeviceName, false);
    if (!risk)
    {
        feedbackGuardDevices.clear();
        return;
    }

    const auto pair = setup.inputDeviceName + " / " + setup.outputDeviceName;
    if (pair == feedbackGuardDevices)
        return;
    feedbackGuardDevices = pair;

    engine.inputMute = true;
    muteButton.setToggleState (true, juce::dontSendNotification);
    updateTips();
    repaint (layout::inputPanel.withHeight (inputHeaderHeight));
    applog::write ("Built-in mic and speakers (" + pair + "): input muted to avoid feedback");

    if (overlay != nullptr)
        return;

    auto dialog = std::make_unique<MessageDialog> (
        "BUILT-IN MIC AND SPEAKERS",
        juce::String::fromUTF8 (
            "Your input is muted to avoid feedback. Use headphones \xe2\x80\x93 or unmute with M "
            "(the little button under the input meter) if you know what you are doing."),
        juce::StringArray{"UNMUTE", "KEEP MUTED"});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), messageArea, true, false);
    dialogPtr->onButton = [this, serial = overlaySerial] (int index)
    {
        later (
            [this, serial, index]
            {
                closeOverlayIfStill (serial);
                if (index != 0)
                    return;
                engine.inputMute = false;
                muteButton.setToggleState (false, juce::dontSendNotification);
                updateTips();
                repaint (layout::inputPanel.withHeight (inputHeaderHeight));
            });
    };
}
} // namespace kv
