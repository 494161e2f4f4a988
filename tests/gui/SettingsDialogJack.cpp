// The settings dialog on a real audio server: a JACK server with its dummy
// back end stands in for a sound card. The device is opened through the
// dialog's own choices, rate and buffer are picked, the engine's callback
// runs, the latency line follows, and the test tone reaches the output ports.
#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "panels/MessageDialog.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <gtest/gtest.h>
#include <unistd.h>

// Last: it brings in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv
{
using programtest::runTool;

namespace
{
void spin (int ms = 60)
{
    // Whatever was posted before (a click, a change) is delivered, however late.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
    EXPECT_TRUE (uitest::deliverPosted());
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 90000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        spin (20);
    }
    return true;
}

bool selectItem (juce::ComboBox& box, const juce::String& text)
{
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText (i) == text)
        {
            box.setSelectedId (box.getItemId (i), juce::sendNotificationSync);
            return true;
        }
    return false;
}
} // namespace

TEST (SettingsDialogJack, OpensTheServerPicksRateAndBufferAndPlaysTheTestTone)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    ASSERT_TRUE (runTool ({"which", "jack_capture"}).isNotEmpty()) << "the test machine needs jack-capture";

    test::TempFolder root ("kv-settings-jack");
    programtest::JackServer jack ("kvs" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", false);
    // JACK chosen, but no device of it yet: the dialog is what opens one.
    auto none = dm.getAudioDeviceSetup();
    none.inputDeviceName = none.outputDeviceName = {};
    dm.setAudioDeviceSetup (none, false);
    ASSERT_EQ (dm.getCurrentAudioDevice(), nullptr);
    dm.addAudioCallback (&engine);
    dm.addChangeListener (&engine);
    engine.deviceOpen = true;

    main->showSettings (0);
    auto* host = dynamic_cast<Overlay*> (main->overlay.get());
    ASSERT_NE (host, nullptr);
    auto* dialog = dynamic_cast<SettingsDialog*> (host->content.get());
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->statusLabel.getText(), "No audio device");

    ASSERT_TRUE (selectItem (dialog->outputBox, "system")) << "JACK lists its ports' client as a device";
    spin();
    ASSERT_TRUE (selectItem (dialog->inputBox, "system"));
    spin();
    auto* device = dm.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getTypeName(), "JACK");
    EXPECT_EQ (device->getActiveInputChannels().toInteger(), 0b1);
    EXPECT_EQ (device->getActiveOutputChannels().toInteger(), 0b11);

    // The server fixes rate and buffer: both are offered, and picking them keeps the device running.
    ASSERT_TRUE (selectItem (dialog->rateBox, "48000 Hz"));
    spin();
    ASSERT_EQ (dialog->bufferSizes, std::vector<int>{256});
    dialog->bufferSelector->buttons[0]->triggerClick();
    spin (200);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dialog->rateBox.getText(), "48000 Hz");
    EXPECT_EQ (dialog->bufferSelector->selected, 0);

    dialog->timerCallback();
    EXPECT_TRUE (dialog->statusLabel.getText().startsWith ("Latency: ")) << dialog->statusLabel.getText();
    EXPECT_EQ (main->lastDeviceLine, "Audio device: JACK / system, 48000 Hz, 256 samples, 1 in / 2 out");
    EXPECT_EQ (engine.sampleRate, 48000.0);

    engine.load.store (0.0f);
    EXPECT_TRUE (waitFor ([&engine] { return engine.load.load() > 0.0f; })) << "the engine's callback runs";

    // The tone is one second long; the recording spans it, even when a loaded machine
    // takes seconds to see the recorder listening and to deliver the click.
    const auto capture = root["tone.wav"];
    juce::ChildProcess recorder;
    ASSERT_TRUE (recorder.start (juce::StringArray{"jack_capture", "-d", "15", "-f", "wav", "-p",
                                                   "Korvalint:out_1", capture.getFullPathName()},
                                 0));
    // The tone starts once the recorder listens to the output.
    ASSERT_TRUE (waitFor (
        [&recorder]
        {
            juce::ChildProcess lsp;
            return recorder.isRunning() &&
                   lsp.start (juce::StringArray{"jack_lsp", "-c", "Korvalint:out_1"}) &&
                   lsp.readAllProcessOutput().contains ("jack_capture");
        },
        90000))
        << "the recorder never listened";
    dialog->testToneButton.triggerClick();
    ASSERT_TRUE (waitFor ([&recorder] { return !recorder.isRunning(); }));

    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (capture));
    ASSERT_NE (reader, nullptr) << "nothing recorded";
    juce::AudioBuffer<float> heard ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&heard, 0, heard.getNumSamples(), 0, true, true);
    EXPECT_GT (heard.getMagnitude (0, 0, heard.getNumSamples()), 0.3f) << "the test tone was not heard";
    // Its pitch, from half a second within the tone wherever the recording holds it.
    int onset = 0;
    while (onset < heard.getNumSamples() && std::abs (heard.getSample (0, onset)) < 0.1f)
        ++onset;
    const int slice = (int)(0.5 * reader->sampleRate);
    const int from = onset + (int)(0.1 * reader->sampleRate);
    ASSERT_LE (from + slice, heard.getNumSamples()) << "the recording ends within the tone";
    juce::AudioBuffer<float> tone (1, slice);
    tone.copyFrom (0, 0, heard, 0, from, slice);
    EXPECT_NEAR (test::dominantFrequency (tone, 0, reader->sampleRate), 440.0, 10.0);

    dialog->doneButton.triggerClick();
    spin();
    EXPECT_EQ (main->overlay, nullptr);
    main.reset();
}
} // namespace kv

namespace kv
{
namespace
{
bool running (juce::AudioDeviceManager& dm)
{
    auto* device = dm.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

SettingsDialog* shownSettings (MainComponent& main)
{
    auto* host = dynamic_cast<Overlay*> (main.overlay.get());
    return host != nullptr ? dynamic_cast<SettingsDialog*> (host->content.get()) : nullptr;
}
} // namespace

TEST (SettingsDialogJack, ChoosingAStoppedDeviceAgainOrItsTestToneOpensItOnceItsServerIsBack)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";

    test::TempFolder root ("kv-settings-jack-again");
    programtest::JackServer jack ("kva" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
    // Only the user's choices open the device here: the main screen's own
    // tries come from its timer.
    main->stopTimer();
    auto& engine = main->engine;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_TRUE (running (dm));
    dm.addAudioCallback (&engine);
    dm.addChangeListener (&engine);
    engine.deviceOpen = true;

    enum class Way
    {
        chooseAgain,
        testTone
    };
    for (const auto way : {Way::chooseAgain, Way::testTone})
    {
        SCOPED_TRACE ((int)way);
        jack.stop();
        ASSERT_TRUE (waitFor ([&] { return !running (dm); })) << "the device did not stop";
        ASSERT_TRUE (jack.start (44100, 512)) << "the JACK server did not start again";
        spin (200);
        EXPECT_FALSE (running (dm)) << "nothing but the user's choice opens it here";

        main->showSettings (0);
        auto* dialog = shownSettings (*main);
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->outputBox.getText(), "") << "a stopped device is not shown as chosen";
        if (way == Way::chooseAgain)
            ASSERT_TRUE (selectItem (dialog->outputBox, "system")) << "the server's ports are listed again";
        else
            dialog->testToneButton.triggerClick(); // handled on a later turn of the loop
        ASSERT_TRUE (waitFor ([&] { return running (dm); })) << "the device was not opened again";
        EXPECT_EQ (dm.getCurrentAudioDevice()->getCurrentSampleRate(), 44100.0);
        EXPECT_EQ (dialog->outputBox.getText(), "system");
        EXPECT_EQ (dialog->rateBox.getText(), "44100 Hz");
        EXPECT_TRUE (runTool ({"jack_lsp"}).contains ("Korvalint:out_1"));
        engine.load.store (0.0f);
        EXPECT_TRUE (waitFor ([&engine] { return engine.load.load() > 0.0f; }))
            << "the engine's callback runs";
        main->closeOverlay();
    }
    main.reset();
}

TEST (SettingsDialogJack, AServerStartedAfterTheProgramIsOfferedWhenTheDialogOpens)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";

    // Either side chosen first opens the server's device for both: one side
    // alone would give no sound, or no input.
    for (const bool inputFirst : {false, true})
    {
        SCOPED_TRACE (inputFirst ? "input chosen first" : "output chosen first");
        test::TempFolder root ("kv-settings-jack-later");
        programtest::JackServer jack ("kvl" + juce::String (::getpid()));
        ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
        jack.stop();

        auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
        main->stopTimer();
        auto& engine = main->engine;
        auto& dm = engine.deviceManager;
        dm.initialise (2, 2, nullptr, false);
        ASSERT_FALSE (running (dm)) << "no sound card and no server";
        dm.addAudioCallback (&engine);
        dm.addChangeListener (&engine);
        engine.deviceOpen = true;
        const auto typeAtStart = dm.getCurrentAudioDeviceType();

        ASSERT_TRUE (jack.start (48000, 256));
        main->showSettings (0);
        auto* dialog = shownSettings (*main);
        ASSERT_NE (dialog, nullptr);
        juce::StringArray types;
        for (int i = 0; i < dialog->typeBox.getNumItems(); ++i)
            types.add (dialog->typeBox.getItemText (i));
        EXPECT_TRUE (types.contains ("ALSA")) << types.joinIntoString (", ");
        ASSERT_TRUE (types.contains ("JACK")) << types.joinIntoString (", ");
        EXPECT_EQ (dialog->typeBox.getText(), typeAtStart.isNotEmpty() ? typeAtStart : types[0]);

        if (typeAtStart != "JACK")
        {
            ASSERT_TRUE (selectItem (dialog->typeBox, "JACK"));
        }
        EXPECT_EQ (dm.getCurrentAudioDeviceType(), "JACK");
        // No device of the type open yet: the choice is the first of the two sides.
        auto none = dm.getAudioDeviceSetup();
        none.inputDeviceName = none.outputDeviceName = {};
        dm.setAudioDeviceSetup (none, false);
        dialog->refreshAudio();
        ASSERT_TRUE (selectItem (inputFirst ? dialog->inputBox : dialog->outputBox, "system"))
            << "the server's ports are offered";
        EXPECT_TRUE (running (dm));
        ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
        EXPECT_EQ (dm.getCurrentAudioDevice()->getActiveInputChannels().toInteger(), 0b1);
        EXPECT_EQ (dm.getCurrentAudioDevice()->getActiveOutputChannels().toInteger(), 0b11);
        EXPECT_EQ (dialog->typeBox.getText(), "JACK");
        EXPECT_TRUE (runTool ({"jack_lsp"}).contains ("Korvalint:out_1"));

        // The type is kept with the device settings.
        dialog->doneButton.triggerClick();
        spin();
        const auto saved = juce::parseXML (main->settings->getValue ("audioDevice"));
        ASSERT_NE (saved, nullptr);
        EXPECT_EQ (saved->getStringAttribute ("deviceType"), "JACK");
        EXPECT_EQ (saved->getStringAttribute ("audioOutputDeviceName"), "system");
        EXPECT_EQ (saved->getStringAttribute ("audioInputDeviceName"), "system");
        main.reset();
    }
}
} // namespace kv

namespace kv
{
TEST (SettingsDialogJack, ASavedServerMissingAtStartIsReportedKeptInTheDialogAndOpenedWhenItStarts)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    test::TempFolder root ("kv-settings-missing");
    programtest::JackServer jack ("kvm" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    jack.stop();
    ASSERT_TRUE (programtest::writeJackDeviceSettings (root["data"].getChildFile ("Korvalint.settings")));

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
    auto& dm = main->engine.deviceManager;
    // As the program's own start with the server not running.
    main->openAudioDevice();
    EXPECT_EQ (dm.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (dm.getCurrentAudioDeviceType(), "JACK") << "the saved type is kept";
    ASSERT_TRUE (main->stoppedDevice.has_value()) << "the saved device is not looked for";

    auto* host = dynamic_cast<Overlay*> (main->overlay.get());
    auto* message = host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
    ASSERT_NE (message, nullptr) << "nothing tells the user";
    EXPECT_EQ (message->title, "AUDIO DEVICE MISSING");
    EXPECT_TRUE (message->message.contains ("JACK / system")) << message->message;
    main->closeOverlay();

    main->showSettings (0);
    auto* dialog = dynamic_cast<SettingsDialog*> (main->settingsDialog);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->typeBox.getText(), "JACK") << "the dialog offers the saved type";
    main->closeOverlay();

    ASSERT_TRUE (jack.start (48000, 256)) << "the JACK server did not start again";
    ASSERT_TRUE (waitFor (
        [&]
        {
            auto* device = dm.getCurrentAudioDevice();
            return device != nullptr && device->isPlaying() && !main->stoppedDevice.has_value();
        }))
        << "the server was not picked up; last device line: " << main->lastDeviceLine;
    EXPECT_EQ (dm.getCurrentAudioDevice()->getName(), "system");
    EXPECT_TRUE (runTool ({"jack_lsp"}).contains ("Korvalint:out_1"));
    EXPECT_EQ (main->overlay, nullptr) << "the message stays after the device runs";

    dm.removeAudioCallback (&main->engine);
    dm.closeAudioDevice();
    main->engine.deviceOpen = false;
    main.reset();
}
} // namespace kv
