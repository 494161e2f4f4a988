// The main screen's device handling against a device type made in the test:
// the channel menus' results, the settings dialog in the overlay, and the
// handler that follows every device change (log line, the built-in mic and
// speaker guard, the song reloaded at a new rate).
#include "UiTestSupport.h"
#include "main/DeviceMenus.h"
#include "main/MainComponent.h"
#include "panels/MessageDialog.h"
#include "platform/BuiltinAudio.h"
#include "support/FakeAudioDevice.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kv
{
namespace
{
const juce::String builtIn = "HDA Intel PCH, ALC892 Analog";
const juce::String usb = "USB Audio CODEC, USB Audio";

class MainDevices : public ::testing::Test
{
protected:
    void SetUp() override
    {
        builtinaudio::setCardLister (
            []
            {
                return std::vector<builtinaudio::Card>{
                    {0, "PCH", "HDA-Intel", "HDA Intel PCH", true, true},
                    {1, "CODEC", "USB-Audio", "USB Audio CODEC", true, true}};
            });
        specs->push_back (
            {builtIn, {"Mic L", "Mic R"}, {"Speaker L", "Speaker R"}, {44100.0, 48000.0}, {256, 512}});
        specs->push_back ({usb, {"Input 1", "Input 2"}, {"Out 1", "Out 2"}, {44100.0, 48000.0}, {256, 512}});

        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        auto& dm = main->engine.deviceManager;
        dm.addAudioDeviceType (std::make_unique<test::FakeAudioDeviceType> (specs));
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        preferred.inputDeviceName = usb;
        preferred.outputDeviceName = usb;
        preferred.sampleRate = 48000.0;
        preferred.bufferSize = 512;
        dm.initialise (2, 2, nullptr, false, {}, &preferred);
        dm.setCurrentAudioDeviceType ("Fake", true);
        use (usb, usb);
        // As the main screen's own start-up wires its device.
        dm.addAudioCallback (&main->engine);
        dm.addChangeListener (&main->engine);
        main->engine.deviceOpen = true;
        main->engine.changeListenerCallback (&dm);
        spin();
    }

    void TearDown() override
    {
        main.reset();
        builtinaudio::setCardLister ({});
    }

    static void spin (int ms = 60)
    {
        // Whatever was posted before (a click, a change) is delivered, however late.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        EXPECT_TRUE (uitest::deliverPosted());
    }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
        while (!condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;
            spin (10);
        }
        return true;
    }

    void use (const juce::String& input, const juce::String& output, double rate = 0.0, int buffer = 0)
    {
        auto& dm = main->engine.deviceManager;
        auto setup = dm.getAudioDeviceSetup();
        setup.inputDeviceName = input;
        setup.outputDeviceName = output;
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = true;
        if (rate > 0.0)
            setup.sampleRate = rate;
        if (buffer > 0)
            setup.bufferSize = buffer;
        ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());
        spin();
    }

    template<typename T> T* shown() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<T*> (host->content.get()) : nullptr;
    }

    test::TempFolder folder{"kv-devices"};
    std::shared_ptr<std::vector<test::FakeDeviceSpec>> specs =
        std::make_shared<std::vector<test::FakeDeviceSpec>>();
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (MainDevices, BuiltInMicAndSpeakersMuteTheInputAndWarnOncePerPair)
{
    auto& engine = main->engine;
    EXPECT_FALSE (engine.inputMute.load());
    EXPECT_TRUE (main->feedbackGuardDevices.isEmpty());
    EXPECT_EQ (main->lastDeviceLine, "Audio device: Fake / " + usb + ", 48000 Hz, 512 samples, 2 in / 2 out");

    use (builtIn, builtIn);
    EXPECT_TRUE (engine.inputMute.load());
    EXPECT_TRUE (main->muteButton.getToggleState());
    EXPECT_EQ (main->feedbackGuardDevices, builtIn + " / " + builtIn);
    auto* warning = shown<MessageDialog>();
    ASSERT_NE (warning, nullptr);
    EXPECT_EQ (warning->title, "BUILT-IN MIC AND SPEAKERS");
    ASSERT_EQ (warning->buttons.size(), 2);
    EXPECT_EQ (warning->buttons[0]->getButtonText(), "UNMUTE");
    EXPECT_EQ (warning->buttons[1]->getButtonText(), "KEEP MUTED");
    EXPECT_EQ (warning->getBounds(), juce::Rectangle<int> (230, 150, 460, 200));

    warning->buttons[1]->triggerClick(); // KEEP MUTED
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_TRUE (engine.inputMute.load());

    use (builtIn, builtIn, 44100.0);
    EXPECT_EQ (main->overlay, nullptr) << "the same pair is not warned about twice";

    use (builtIn, usb);
    EXPECT_TRUE (main->feedbackGuardDevices.isEmpty()) << "another output ends the risk";

    use (builtIn, builtIn);
    warning = shown<MessageDialog>();
    ASSERT_NE (warning, nullptr) << "back on the built-in pair warns again";
    warning->buttons[0]->triggerClick(); // UNMUTE
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_FALSE (engine.inputMute.load());
    EXPECT_FALSE (main->muteButton.getToggleState());

    // With something else open the guard mutes but does not cover it.
    use (usb, usb);
    main->showMessage ("HELLO", "Something else is open.");
    use (builtIn, builtIn);
    EXPECT_TRUE (engine.inputMute.load());
    ASSERT_NE (shown<MessageDialog>(), nullptr);
    EXPECT_EQ (shown<MessageDialog>()->title, "HELLO");
}

TEST_F (MainDevices, ADeviceLeftOutBehindJacksLockSaysWhatClearsItAndTheMessageGoesOnceItRuns)
{
    main->noteHangingDevice ("JACK", {});
    auto* message = shown<MessageDialog>();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "AUDIO DEVICE LEFT OUT");
    const auto text = message->message;
    EXPECT_TRUE (text.contains ("/dev/shm/jack_db-" + juce::String ((int)::getuid()))) << text;
    // The server waits on the same lock and ignores SIGTERM: only a kill ends it.
    EXPECT_TRUE (text.contains ("kill -KILL")) << text;
    EXPECT_FALSE (text.contains ("end every JACK program and the JACK server")) << text;
    EXPECT_TRUE (text.contains ("opens the device by itself")) << text;

    // The saved device is looked for as a missing one; once one runs, the message goes.
    main->awaitLeftOutDevice (main->engine.deviceManager.getAudioDeviceSetup(), "Fake", usb);
    ASSERT_TRUE (main->stoppedDevice.has_value());
    main->checkDeviceStopped();
    EXPECT_FALSE (main->stoppedDevice.has_value());
    EXPECT_EQ (shown<MessageDialog>(), nullptr) << "the left-out message stays over a running device";
}

TEST_F (MainDevices, ANewRateReloadsTheSongAndANewBufferDoesNot)
{
    const auto songFile = folder["tone.wav"];
    ASSERT_TRUE (test::writeAudioFile (songFile, test::makeSine (2, 44100.0, 3.0, 440.0, 0.5f), 44100.0));
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([this] { return !main->songLoading; }));
    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_EQ (main->engine.player.song->sampleRate, 48000.0);

    const int generation = main->songGeneration;
    use (usb, usb, 48000.0, 256);
    EXPECT_EQ (main->songGeneration, generation) << "a buffer change keeps the song";
    EXPECT_EQ (main->lastDeviceLine, "Audio device: Fake / " + usb + ", 48000 Hz, 256 samples, 2 in / 2 out");

    use (usb, usb, 44100.0, 256);
    EXPECT_GT (main->songGeneration, generation) << "a rate change reloads the song";
    ASSERT_TRUE (waitFor ([this] { return !main->songLoading; }));
    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_EQ (main->engine.player.song->sampleRate, 44100.0);
    EXPECT_EQ (main->engine.player.song->file, songFile);
}

TEST_F (MainDevices, ALostInputLeavesOnlyTheNoDeviceItem)
{
    use (builtIn, builtIn);
    spin();
    main->closeOverlay();
    use ({}, builtIn);
    EXPECT_TRUE (main->lastDeviceLine.endsWith ("0 in / 2 out")) << main->lastDeviceLine;
    EXPECT_TRUE (main->feedbackGuardDevices.isEmpty());

    auto* device = main->engine.deviceManager.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    const auto menu = devicemenu::inputMenu (device->getInputChannelNames(), main->engine.getInput());
    juce::PopupMenu::MenuItemIterator it (menu);
    ASSERT_TRUE (it.next());
    EXPECT_EQ (it.getItem().itemID, devicemenu::noDevice);
    EXPECT_FALSE (it.getItem().isEnabled);
}

TEST_F (MainDevices, ChannelMenuResultsChooseChannelsOrOpenTheSettings)
{
    struct Case
    {
        int id;
        int first;
        bool stereo;
    };
    const Case inputs[] = {{2, 1, false}, {1000, 0, true}, {1, 0, false}, {0, 0, false}};
    for (const auto& c : inputs)
    {
        main->sessionDirty = false;
        main->inputMenuChosen (c.id);
        spin();
        EXPECT_EQ (main->engine.getInput().first, c.first) << c.id;
        EXPECT_EQ (main->engine.getInput().stereo, c.stereo) << c.id;
        EXPECT_TRUE (main->sessionDirty) << "also a dismissed menu marks the sound changed";
    }
    const Case outputs[] = {{2, 1, false}, {1, 0, false}, {1000, 0, true}, {0, 0, true}};
    for (const auto& c : outputs)
    {
        main->sessionDirty = false;
        main->outputMenuChosen (c.id);
        spin();
        EXPECT_EQ (main->engine.getOutput().first, c.first) << c.id;
        EXPECT_EQ (main->engine.getOutput().stereo, c.stereo) << c.id;
        EXPECT_TRUE (main->sessionDirty);
    }

    for (auto chosen : {&MainComponent::inputMenuChosen, &MainComponent::outputMenuChosen})
    {
        main->closeOverlay();
        (main.get()->*chosen) (devicemenu::settings);
        auto* dialog = shown<SettingsDialog>();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->tab, 0);
        EXPECT_EQ (main->settingsDialog, dialog);
    }
}

TEST_F (MainDevices, SettingsDialogInTheOverlaySavesAndClosesOnDoneAndEscape)
{
    for (int way = 0; way < 2; ++way)
    {
        main->settings->removeValue ("audioDevice");
        main->showSettings (way);
        auto* dialog = shown<SettingsDialog>();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->tab, way);
        EXPECT_EQ (dialog->getBounds(), juce::Rectangle<int> (170, 26, 580, 500));
        EXPECT_EQ (main->settingsDialog, dialog);
        EXPECT_TRUE (dialog->statusLabel.getText().startsWith ("Latency: ")) << dialog->statusLabel.getText();

        const juce::String rate = way == 0 ? "44100" : "48000";
        dialog->showTab (0);
        dialog->rateBox.setText (rate + " Hz", juce::sendNotificationSync);
        spin();
        if (way == 0)
            dialog->doneButton.triggerClick();
        else
            dynamic_cast<Overlay*> (main->overlay.get())
                ->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
        spin();
        EXPECT_EQ (main->overlay, nullptr);
        EXPECT_EQ (main->settingsDialog, nullptr);
        const auto saved = juce::parseXML (main->settings->getValue ("audioDevice"));
        ASSERT_NE (saved, nullptr) << "the device setup chosen in the dialog is saved";
        EXPECT_EQ (saved->getStringAttribute ("deviceType"), "Fake");
        EXPECT_EQ (saved->getDoubleAttribute ("audioDeviceRate"), rate.getDoubleValue());
    }

    main->showSettings (1);
    shown<SettingsDialog>()->keyPage.globalToggle.triggerClick();
    spin();
    EXPECT_TRUE (main->globalKeys);
    EXPECT_TRUE (main->settings->getValue ("globalKeys").isNotEmpty());
}
} // namespace kv
