#include "panels/SettingsDialog.h"
#include "audio/DeviceProbe.h"
#include "audio/DeviceRecovery.h"
#include "ui/Look.h"
#include "ui/Palette.h"

namespace kv
{
namespace
{
constexpr int refreshHz = 2;
constexpr int tabY = 50, tabHeight = 28, tabWidth = 110, tabBarY = 76, tabBarHeight = 2;
constexpr int audioTabX = 22, controlsTabX = 132;
constexpr int labelX = 22, labelWidth = 140, rowHeight = 28;
constexpr int fieldX = 172, fieldRightMargin = 22; // fields run from fieldX to W - 22
constexpr int typeRowY = 98, inputRowY = 136, outputRowY = 174, rateRowY = 212, bufferRowY = 250;
constexpr int statusY = 294, statusHeight = 54, noteY = 352, noteHeight = 36;
constexpr int bufferCandidates[] = {32, 64, 128, 256, 512, 1024};

// The device offers rates as doubles; the page shows and compares them truncated.
juce::String rateText (double rate)
{
    return juce::String ((juce::int64)rate) + " Hz";
}
} // namespace

SettingsDialog::SettingsDialog (juce::AudioDeviceManager& manager, KeyBindings& bindings, bool globalKeys,
                                int firstTab)
    : deviceManager (manager), keys (bindings), keyPage (bindings, globalKeys)
{
    title = "SETTINGS";

    styleButton (doneButton, "accent", palette::brass, 12.0f, true);
    doneButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (doneButton);

    typeBox.onChange = [this] { applyType (typeBox.getText()); };
    inputBox.onChange = [this] { applyDevice (true, inputBox.getText()); };
    outputBox.onChange = [this] { applyDevice (false, outputBox.getText()); };
    rateBox.onChange = [this]
    {
        auto setup = deviceManager.getAudioDeviceSetup();
        setup.sampleRate = rateBox.getText().retainCharacters ("0123456789").getDoubleValue();
        tryChange ([&] { deviceManager.setAudioDeviceSetup (setup, true); });
        refreshAudio();
    };
    for (auto* box : {&typeBox, &inputBox, &outputBox, &rateBox})
        addChildComponent (box);

    styleButton (testToneButton, "chip", juce::Colour(), 12.0f, true);
    testToneButton.onClick = [this]
    {
        const bool done = tryChange (
            [this]
            {
                // A device that stopped plays nothing: the tone is a natural moment to try it again.
                if (stopped())
                    devicerecovery::reopenDevice (deviceManager, deviceManager.getAudioDeviceSetup());
                deviceManager.playTestSound();
            });
        if (done)
            refreshAudio();
    };
    addChildComponent (testToneButton);

    styleLabel (statusLabel, 12.0f, palette::ink, false, 0.0f);
    statusLabel.setJustificationType (juce::Justification::topLeft);
    addChildComponent (statusLabel);

    styleLabel (channelsNote, 12.0f, palette::inkSoft, false, 0.0f);
    channelsNote.setJustificationType (juce::Justification::topLeft);
    channelsNote.setText (
        "Channels: choose the input in INPUT and the output in MIX (top right of each panel).",
        juce::dontSendNotification);
    addChildComponent (channelsNote);

    refreshAudio();

    keyPage.onChanged = [this]
    {
        if (onChanged)
            onChanged();
    };
    keyPage.onGlobal = [this] (bool on)
    {
        if (onGlobal)
            onGlobal (on);
    };
    addChildComponent (keyPage);
    // The page spans the dialog; DONE lies above it.
    doneButton.toFront (false);

    showTab (firstTab);
    startTimerHz (refreshHz);
}

SettingsDialog::~SettingsDialog()
{
    stopTimer();
    if (bufferSelector != nullptr)
        removeChildComponent (bufferSelector.get());
}

juce::AudioIODeviceType* SettingsDialog::currentType() const
{
    const auto& types = deviceManager.getAvailableDeviceTypes();
    const auto name = deviceManager.getCurrentAudioDeviceType();
    for (auto* type : types)
        if (type->getTypeName() == name)
            return type;
    return types.isEmpty() ? nullptr : types.getFirst();
}

void SettingsDialog::fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names,
                                    const juce::String& current)
{
    box.clear (juce::dontSendNotification);
    int selectedId = 0;
    for (int i = 0; i < names.size(); ++i)
    {
        if (names[i].isEmpty())
            continue;
        box.addItem (names[i], i + 1);
        if (selectedId == 0 && names[i] == current)
            selectedId = i + 1;
    }
    box.setSelectedId (selectedId, juce::dontSendNotification);
}

void SettingsDialog::refreshAudio()
{
    const auto setup = deviceManager.getAudioDeviceSetup();
    const auto& types = deviceManager.getAvailableDeviceTypes();
    typeBox.clear (juce::dontSendNotification);
    for (int i = 0; i < types.size(); ++i)
        typeBox.addItem (types[i]->getTypeName(), i + 1);
    if (auto* type = currentType())
        typeBox.setSelectedId (types.indexOf (type) + 1, juce::dontSendNotification);

    // A device that stopped is shown as none, so that choosing it is a change
    // that opens it again.
    shownStopped = stopped();
    if (auto* type = currentType())
    {
        type->scanForDevices();
        // A scan can miss a device that runs (a busy JACK server may refuse the
        // scan's own short-lived client): the running one is always offered.
        const auto withRunning = [this] (juce::StringArray names, const juce::String& running)
        {
            if (!shownStopped && running.isNotEmpty() && deviceManager.getCurrentAudioDevice() != nullptr)
                names.addIfNotAlreadyThere (running);
            return names;
        };
        fillDeviceBox (inputBox, withRunning (type->getDeviceNames (true), setup.inputDeviceName),
                       shownStopped ? juce::String() : setup.inputDeviceName);
        fillDeviceBox (outputBox, withRunning (type->getDeviceNames (false), setup.outputDeviceName),
                       shownStopped ? juce::String() : setup.outputDeviceName);
    }

    juce::Array<double> rates;
    juce::Array<int> sizes;
    double currentRate = 0.0;
    int currentSize = 0;
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        rates = device->getAvailableSampleRates();
        sizes = device->getAvailableBufferSizes();
        currentRate = device->getCurrentSampleRate();
        currentSize = device->getCurrentBufferSizeSamples();
    }

    rateBox.clear (juce::dontSendNotification);
    int rateId = 0;
    for (int i = 0; i < rates.size(); ++i)
    {
        rateBox.addItem (rateText (rates[i]), i + 1);
        if (rateId == 0 && currentRate > 0.0 && rateText (rates[i]) == rateText (currentRate))
            rateId = i + 1;
    }
    rateBox.setSelectedId (rateId, juce::dontSendNotification);

    bufferSizes.clear();
    for (int candidate : bufferCandidates)
        if (sizes.contains (candidate) || candidate == currentSize)
            bufferSizes.push_back (candidate);
    if (currentSize > 0 &&
        std::find (bufferSizes.begin(), bufferSizes.end(), currentSize) == bufferSizes.end())
    {
        bufferSizes.push_back (currentSize);
        std::sort (bufferSizes.begin(), bufferSizes.end());
    }

    if (bufferSelector != nullptr)
        removeChildComponent (bufferSelector.get());
    juce::StringArray labels;
    for (int size : bufferSizes)
        labels.add (juce::String (size));
    bufferSelector = std::make_unique<Segmented> (labels, true);
    const auto at = std::find (bufferSizes.begin(), bufferSizes.end(), currentSize);
    bufferSelector->setSelected (at != bufferSizes.end() ? (int)(at - bufferSizes.begin()) : -1);
    bufferSelector->onChange = [this] (int index)
    {
        if (index < 0 || index >= (int)bufferSizes.size())
            return;
        auto chosen = deviceManager.getAudioDeviceSetup();
        chosen.bufferSize = bufferSizes[(size_t)index];
        tryChange ([&] { deviceManager.setAudioDeviceSetup (chosen, true); });
        // Rebuilding the selector from inside its own button's click would
        // delete that button under its handler: refresh after it returns.
        juce::Component::SafePointer<SettingsDialog> self (this);
        juce::MessageManager::callAsync (
            [self]
            {
                if (self != nullptr)
                    self->refreshAudio();
            });
    };
    addChildComponent (*bufferSelector);
    bufferSelector->setVisible (tab == 0);
    resized();
    timerCallback();
}

void SettingsDialog::applyType (const juce::String& name)
{
    if (name.isEmpty() || name == deviceManager.getCurrentAudioDeviceType())
        return;
    for (auto* type : deviceManager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
        {
            tryChange (
                [&]
                {
                    // Closed first: the manager would otherwise wait 1.5 s for the old
                    // device to settle, a pause other systems need, not these. And
                    // before the scan: an ALSA device routed to a JACK server that
                    // ended holds a client of the same JACK library, which crashes
                    // closing it once a scan has opened a client of its own.
                    deviceManager.closeAudioDevice();
                    // A server started after the program is listed only after a scan.
                    type->scanForDevices();
                    deviceManager.setCurrentAudioDeviceType (name, true);
                });
            break;
        }
    refreshAudio();
}

void SettingsDialog::applyDevice (bool input, const juce::String& name)
{
    auto setup = deviceManager.getAudioDeviceSetup();
    if (name == (input ? setup.inputDeviceName : setup.outputDeviceName))
    {
        // Chosen again after it stopped: the manager still holds the stopped
        // device and would take the unchanged choice as done.
        if (stopped())
        {
            tryChange ([&] { devicerecovery::reopenDevice (deviceManager, setup); });
            refreshAudio();
        }
        return;
    }

    const auto useInput = [&setup] (const juce::String& device)
    {
        setup.inputDeviceName = device;
        setup.useDefaultInputChannels = false;
        setup.inputChannels.clear();
        setup.inputChannels.setBit (0);
    };
    const auto useOutput = [&setup] (const juce::String& device)
    {
        setup.outputDeviceName = device;
        setup.useDefaultOutputChannels = false;
        setup.outputChannels.clear();
        setup.outputChannels.setRange (0, 2, true);
    };

    if (input)
        useInput (name);
    else
        useOutput (name);

    if (auto* type = currentType(); type != nullptr && !type->hasSeparateInputsAndOutputs())
    {
        useInput (name);
        useOutput (name);
    }
    // With no device on the other side (none was there to open, a JACK server
    // left out until now), the same device serves it when it has that side:
    // one side alone would give no sound or no input.
    else if (type != nullptr)
    {
        const auto other = input ? setup.outputDeviceName : setup.inputDeviceName;
        if (other.isEmpty() && type->getDeviceNames (!input).contains (name))
        {
            if (input)
                useOutput (name);
            else
                useInput (name);
        }
    }

    tryChange ([&] { deviceManager.setAudioDeviceSetup (setup, true); });
    refreshAudio();
}

bool SettingsDialog::stopped() const
{
    return deviceStopped ? deviceStopped() : devicerecovery::deviceStopped (deviceManager);
}

bool SettingsDialog::tryChange (const std::function<void()>& change)
{
    if (changeDevice)
        refusal = changeDevice (change);
    else
        change();
    if (refusal.isEmpty())
        return true;
    timerCallback();
    return false;
}

void SettingsDialog::updateKeys()
{
    keyPage.updateKeys();
    repaint();
}

void SettingsDialog::audioPageVisible (bool visible)
{
    for (juce::Component* c :
         {(juce::Component*)&typeBox, (juce::Component*)&inputBox, (juce::Component*)&outputBox,
          (juce::Component*)&rateBox, (juce::Component*)&testToneButton, (juce::Component*)&statusLabel,
          (juce::Component*)&channelsNote})
        c->setVisible (visible);
    if (bufferSelector != nullptr)
        bufferSelector->setVisible (visible);
}

void SettingsDialog::showTab (int t)
{
    tab = t;
    keyPage.learnRow = -1;
    audioPageVisible (t == 0);
    keyPage.setVisible (t == 1);
    updateKeys();
    timerCallback();
    repaint();
}

void SettingsDialog::timerCallback()
{
    // A device chosen here then opens (or the one in use closes) at once.
    deviceprobe::keepFresh();

    // The device stopped or came back while the dialog is open.
    if (stopped() != shownStopped)
    {
        refreshAudio();
        return;
    }

    if (refusal.isNotEmpty())
        statusLabel.setText (refusal, juce::dontSendNotification);
    else if (latencyText)
        statusLabel.setText (latencyText(), juce::dontSendNotification);
}

void SettingsDialog::mouseDown (const juce::MouseEvent& e)
{
    const auto p = e.getPosition();
    if (p.y < tabY || p.y >= tabBarY + tabBarHeight)
        return;
    int chosen = -1;
    if (p.x >= audioTabX && p.x < audioTabX + tabWidth)
        chosen = 0;
    else if (p.x >= controlsTabX && p.x < controlsTabX + tabWidth)
        chosen = 1;
    if (chosen >= 0 && chosen != tab)
        showTab (chosen);
}

void SettingsDialog::paint (juce::Graphics& g)
{
    DialogPanel::paint (g);

    g.setFont (uiFont (11.5f, true).withExtraKerningFactor (0.12f));
    const std::pair<const char*, int> tabs[] = {{"AUDIO", audioTabX}, {"CONTROLS", controlsTabX}};
    for (int i = 0; i < 2; ++i)
    {
        const bool active = i == tab;
        g.setColour (active ? palette::ink : palette::inkSoft);
        g.drawText (tabs[i].first, tabs[i].second, tabY, tabWidth, tabHeight, juce::Justification::centred,
                    false);
        g.setColour (active ? palette::brass : palette::border);
        g.fillRect (tabs[i].second, tabBarY, tabWidth, tabBarHeight);
    }

    if (tab == 0)
    {
        g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.12f));
        g.setColour (palette::inkSoft);
        const std::pair<const char*, int> labels[] = {{"DEVICE TYPE", typeRowY},
                                                      {"INPUT DEVICE", inputRowY},
                                                      {"OUTPUT DEVICE", outputRowY},
                                                      {"SAMPLE RATE", rateRowY},
                                                      {"BUFFER SIZE", bufferRowY}};
        for (const auto& [text, y] : labels)
            g.drawText (text, labelX, y, labelWidth, rowHeight, juce::Justification::centredLeft, false);
    }
}

void SettingsDialog::resized()
{
    const int w = getWidth(), h = getHeight();
    const int fieldWidth = juce::jmax (0, w - fieldX - fieldRightMargin);
    typeBox.setBounds (fieldX, typeRowY, fieldWidth, rowHeight);
    inputBox.setBounds (fieldX, inputRowY, fieldWidth, rowHeight);
    outputBox.setBounds (fieldX, outputRowY, fieldWidth, rowHeight);
    rateBox.setBounds (fieldX, rateRowY, fieldWidth, rowHeight);
    if (bufferSelector != nullptr)
        bufferSelector->setBounds (fieldX, bufferRowY, fieldWidth, rowHeight);
    statusLabel.setBounds (fieldX, statusY, fieldWidth, statusHeight);
    channelsNote.setBounds (fieldX, noteY, fieldWidth, noteHeight);
    testToneButton.setBounds (22, h - 46, 120, 30);
    doneButton.setBounds (w - 112, h - 46, 90, 30);
    keyPage.setBounds (getLocalBounds());
}
} // namespace kv
