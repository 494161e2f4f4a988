// The settings dialog's AUDIO page against a device type made in the test:
// what it lists, what choosing a device, rate or buffer size does to the
// device manager, and that it always shows what is really in use.
#include "main/DeviceMenus.h"
#include "panels/SettingsDialog.h"
#include "support/FakeAudioDevice.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kv
{
namespace
{
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

class SettingsDialogAudio : public uitest::LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        specs->push_back ({"Studio Box",
                           {"In 1", "In 2", "In 3", "In 4"},
                           {"Out 1", "Out 2"},
                           {44100.0, 48000.0, 96000.0},
                           {16, 48, 64, 128, 256, 512, 2048},
                           32,
                           32});
        specs->push_back ({"Odd Sizes", {"Mic"}, {"Left", "Right"}, {48000.0}, {100, 300}, 0, 0});
        specs->push_back ({"Phones", {}, {"L", "R"}, {48000.0}, {128, 256}, 0, 0});
        dm.addAudioDeviceType (std::make_unique<test::FakeAudioDeviceType> (specs));
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        preferred.inputDeviceName = "Studio Box";
        preferred.outputDeviceName = "Studio Box";
        preferred.sampleRate = 48000.0;
        ASSERT_TRUE (dm.initialise (2, 2, nullptr, false, {}, &preferred).isEmpty());
        ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
        auto setup = dm.getAudioDeviceSetup();
        setup.bufferSize = 48;
        ASSERT_TRUE (dm.setAudioDeviceSetup (setup, true).isEmpty());
        ASSERT_EQ (dm.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 48);
        dm.addChangeListener (&changes);
    }

    void TearDown() override
    {
        dm.removeChangeListener (&changes);
        dm.closeAudioDevice();
        LookFixture::TearDown();
    }

    std::unique_ptr<SettingsDialog> makeDialog (int tab = 0)
    {
        auto dialog = std::make_unique<SettingsDialog> (dm, keys, false, tab);
        dialog->latencyText = [this] { return devicemenu::latencyText (dm.getCurrentAudioDevice()); };
        dialog->setSize (580, 500);
        dialog->timerCallback();
        return dialog;
    }

    static void spin (int ms = 50)
    {
        // Whatever was posted before (a click, a change) is delivered, however late.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        EXPECT_TRUE (uitest::deliverPosted());
    }

    static juce::StringArray items (const juce::ComboBox& box)
    {
        juce::StringArray out;
        for (int i = 0; i < box.getNumItems(); ++i)
            out.add (box.getItemText (i));
        return out;
    }

    std::shared_ptr<std::vector<test::FakeDeviceSpec>> specs =
        std::make_shared<std::vector<test::FakeDeviceSpec>>();
    juce::AudioDeviceManager dm;
    KeyBindings keys;
    ChangeCounter changes;
};
} // namespace

TEST_F (SettingsDialogAudio, ListsDevicesRatesAndBufferSizesInUse)
{
    auto dialog = makeDialog();
    EXPECT_EQ (items (dialog->typeBox), (juce::StringArray{"Fake"}));
    EXPECT_EQ (dialog->typeBox.getText(), "Fake");
    EXPECT_EQ (items (dialog->inputBox), (juce::StringArray{"Studio Box", "Odd Sizes"}));
    EXPECT_EQ (items (dialog->outputBox), (juce::StringArray{"Studio Box", "Odd Sizes", "Phones"}));
    EXPECT_EQ (dialog->inputBox.getText(), "Studio Box");
    EXPECT_EQ (dialog->outputBox.getText(), "Studio Box");
    EXPECT_EQ (items (dialog->rateBox), (juce::StringArray{"44100 Hz", "48000 Hz", "96000 Hz"}));
    EXPECT_EQ (dialog->rateBox.getText(), "48000 Hz");

    // 48 is in use, so it takes its sorted place; 16 and 2048 are offered but not candidates.
    EXPECT_EQ (dialog->bufferSizes, (std::vector<int>{48, 64, 128, 256, 512}));
    ASSERT_NE (dialog->bufferSelector, nullptr);
    EXPECT_EQ (dialog->bufferSelector->selected, 0);
    EXPECT_TRUE (dialog->bufferSelector->isVisible());
    EXPECT_EQ (dialog->bufferSelector->getBounds(), juce::Rectangle<int> (172, 250, 580 - 194, 28));
    EXPECT_TRUE (dialog->statusLabel.getText().startsWith ("Latency: ")) << dialog->statusLabel.getText();
    uitest::keepPicture (uitest::render (*dialog), "settings-audio");
}

// A scan that misses the running device (a busy JACK server refusing the
// scan's client) still shows it chosen, not an empty box.
TEST_F (SettingsDialogAudio, TheRunningDeviceIsOfferedWhenAScanMissesIt)
{
    ASSERT_EQ (dm.getCurrentAudioDevice()->getName(), "Studio Box");
    specs->erase (std::remove_if (specs->begin(), specs->end(),
                                  [] (const test::FakeDeviceSpec& d) { return d.name == "Studio Box"; }),
                  specs->end());
    auto dialog = makeDialog();
    EXPECT_EQ (items (dialog->inputBox), (juce::StringArray{"Odd Sizes", "Studio Box"}));
    EXPECT_EQ (items (dialog->outputBox), (juce::StringArray{"Odd Sizes", "Phones", "Studio Box"}));
    EXPECT_EQ (dialog->inputBox.getText(), "Studio Box");
    EXPECT_EQ (dialog->outputBox.getText(), "Studio Box");
}

TEST_F (SettingsDialogAudio, RateAndBufferChoicesReachTheDeviceManager)
{
    auto dialog = makeDialog();
    const auto before = dialog->statusLabel.getText();

    dialog->rateBox.setSelectedId (1, juce::sendNotificationSync); // "44100 Hz"
    spin();
    EXPECT_EQ (dm.getAudioDeviceSetup().sampleRate, 44100.0);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (dialog->rateBox.getText(), "44100 Hz");

    const int index256 = 3;
    ASSERT_EQ (dialog->bufferSizes[(size_t)index256], 256);
    dialog->bufferSelector->buttons[index256]->triggerClick();
    spin (200);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), 256);
    EXPECT_EQ (dialog->bufferSizes, (std::vector<int>{64, 128, 256, 512}))
        << "48 is gone once no longer in use";
    EXPECT_EQ (dialog->bufferSelector->selected, 2);
    EXPECT_NE (dialog->statusLabel.getText(), before) << "the latency follows rate and buffer";
}

TEST_F (SettingsDialogAudio, ChoosingDevicesSetsTheirFirstChannelsAndNothingWhenUnchanged)
{
    auto dialog = makeDialog();
    spin();
    changes.count = 0;

    dialog->applyDevice (true, "Studio Box");
    dialog->applyDevice (false, "Studio Box");
    spin();
    EXPECT_EQ (changes.count, 0) << "choosing the device in use does not reopen it";

    dialog->applyDevice (false, "Odd Sizes");
    spin();
    auto setup = dm.getAudioDeviceSetup();
    EXPECT_EQ (setup.outputDeviceName, "Odd Sizes");
    EXPECT_FALSE (setup.useDefaultOutputChannels);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getActiveOutputChannels().toInteger(), 0b11);
    EXPECT_EQ (dialog->outputBox.getText(), "Odd Sizes");
    // The device's own sizes lie outside the candidates: only the current one shows.
    EXPECT_EQ (dialog->bufferSizes.size(), 1u);
    EXPECT_EQ (dialog->bufferSizes[0], dm.getCurrentAudioDevice()->getCurrentBufferSizeSamples());

    dialog->inputBox.setSelectedId (2, juce::sendNotificationSync); // "Odd Sizes"
    spin();
    setup = dm.getAudioDeviceSetup();
    EXPECT_EQ (setup.inputDeviceName, "Odd Sizes");
    EXPECT_FALSE (setup.useDefaultInputChannels);
    EXPECT_EQ (dm.getCurrentAudioDevice()->getActiveInputChannels().toInteger(), 0b1);
}

TEST_F (SettingsDialogAudio, WithoutADeviceTheRatesAndSizesAreEmpty)
{
    dm.closeAudioDevice();
    auto dialog = makeDialog();
    EXPECT_EQ (dialog->rateBox.getNumItems(), 0);
    EXPECT_TRUE (dialog->bufferSizes.empty());
    ASSERT_NE (dialog->bufferSelector, nullptr);
    EXPECT_EQ (dialog->bufferSelector->buttons.size(), 0);
    EXPECT_EQ (dialog->statusLabel.getText(), "No audio device");
    uitest::keepPicture (uitest::render (*dialog), "settings-audio-no-device");
}

TEST_F (SettingsDialogAudio, TabsSwitchPagesAndTheButtonsReport)
{
    auto dialog = makeDialog (1);
    EXPECT_EQ (dialog->tab, 1);
    ASSERT_NE (dialog->bufferSelector, nullptr);
    EXPECT_FALSE (dialog->bufferSelector->isVisible()) << "made by the first refresh, hidden on CONTROLS";
    EXPECT_FALSE (dialog->inputBox.isVisible());
    EXPECT_TRUE (dialog->doneButton.isVisible());
    uitest::keepPicture (uitest::render (*dialog), "settings-controls");

    struct Press
    {
        int x, y, tab;
    };
    const Press presses[] = {{30, 60, 0},  {140, 60, 1}, {131, 77, 0},
                             {241, 50, 1}, {300, 60, 1}, {30, 90, 1}};
    for (const auto& p : presses)
    {
        dialog->keyPage.learnRow = 4;
        dialog->mouseDown (uitest::mouse (*dialog, {(float)p.x, (float)p.y}));
        EXPECT_EQ (dialog->tab, p.tab) << p.x << "," << p.y;
        EXPECT_EQ (dialog->inputBox.isVisible(), p.tab == 0);
        EXPECT_EQ (dialog->bufferSelector->isVisible(), p.tab == 0);
    }
    dialog->showTab (0);
    EXPECT_EQ (dialog->keyPage.learnRow, -1) << "a page switch ends key learning";

    int closes = 0;
    dialog->onClose = [&closes] { ++closes; };
    dialog->doneButton.triggerClick();
    spin();
    EXPECT_EQ (closes, 1);

    bool global = false;
    dialog->onGlobal = [&global] (bool on) { global = on; };
    dialog->keyPage.globalToggle.triggerClick();
    spin();
    EXPECT_TRUE (global);
}
} // namespace kv
