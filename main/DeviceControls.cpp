// The main screen's side of the audio device: the input and output chips'
// menus, the settings dialog and what follows every device change.
#include "app/AppLog.h"
#include "audio/DeviceRecovery.h"
#include "main/DeviceMenus.h"
#include "main/MainComponent.h"
#include "platform/BuiltinAudio.h"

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
    if (id >= 1 && id < devicemenu::stereoBase)
        engine.setInput ({id - 1, false});
    else if (id >= devicemenu::stereoBase && id < devicemenu::settings)
        engine.setInput ({id - devicemenu::stereoBase, true});
    else if (id == devicemenu::settings)
        showSettings (0);

    // Also after a dismissed menu: the chip may show a stale choice.
    updateInputPick();
    sessionDirty = true;
}

void MainComponent::outputMenuChosen (int id)
{
    if (id >= 1 && id < devicemenu::stereoBase)
        engine.setOutput ({id - 1, false});
    else if (id >= devicemenu::stereoBase && id < devicemenu::settings)
        engine.setOutput ({id - devicemenu::stereoBase, true});
    else if (id == devicemenu::settings)
        showSettings (0);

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
    // the wrong speed and pitch, so it is loaded again with its practice settings.
    if (const auto song = engine.player.song;
        song != nullptr && !songLoading && std::abs (song->sampleRate - engine.sampleRate) > 0.5)
        loadAudioFile (song->file, currentPlaybackSettings());

    refreshCards();
}

void MainComponent::checkDeviceStopped()
{
    auto& dm = engine.deviceManager;
    auto* device = dm.getCurrentAudioDevice();
    if (!devicerecovery::deviceStopped (dm))
    {
        // Any running device, the old one back or another chosen, ends the search.
        if (device != nullptr && stoppedDevice != std::nullopt)
        {
            applog::write ("Audio device running again: " + device->getTypeName() + " / " +
                           device->getName());
            stoppedDevice.reset();
        }
        return;
    }
    if (stoppedDevice != std::nullopt)
        return;

    stoppedDevice = dm.getAudioDeviceSetup();
    stoppedDeviceType = device->getTypeName();
    const auto name = device->getTypeName() + " / " + device->getName();
    applog::write ("Audio device stopped: " + name + "; trying it again every " +
                   juce::String (juce::roundToInt (stoppedDeviceRetryMs / 1000.0)) + " s");

    // As the feedback warning, it never covers another dialog.
    if (overlay != nullptr || quitting->load())
        return;
    const auto dash = juce::String::fromUTF8 ("\xe2\x80\x93");
    const auto chevron = juce::String::fromUTF8 ("\xe2\x80\xba");
    showMessage ("AUDIO DEVICE STOPPED",
                 "The audio device " + name +
                     " stopped, so there is no sound. Korvalint opens it again by itself "
                     "when it is back " +
                     dash + " or choose another in gear " + chevron + " Audio settings.");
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
    if (dm.getCurrentAudioDevice() != nullptr && !devicerecovery::deviceStopped (dm))
        return;
    devicerecovery::reopenDevice (dm, *stoppedDevice);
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
