#include "audio/DeviceRecovery.h"

namespace kv::devicerecovery
{
namespace
{
juce::AudioIODeviceType* currentType (juce::AudioDeviceManager& manager)
{
    const auto name = manager.getCurrentAudioDeviceType();
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName() == name)
            return type;
    return nullptr;
}

bool listed (juce::AudioIODeviceType& type, bool input, const juce::String& name)
{
    return name.isEmpty() || type.getDeviceNames (input).contains (name);
}
} // namespace

bool deviceStopped (juce::AudioDeviceManager& manager)
{
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr)
        return false;
    // A setup without channels leaves its device closed on purpose.
    const auto setup = manager.getAudioDeviceSetup();
    if (setup.inputChannels.isZero() && setup.outputChannels.isZero())
        return false;
    return !(device->isOpen() && device->isPlaying());
}

juce::AudioDeviceManager::AudioDeviceSetup savedSetup (const juce::XmlElement& state)
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    const auto both = state.getStringAttribute ("audioDeviceName");
    setup.inputDeviceName = both.isNotEmpty() ? both : state.getStringAttribute ("audioInputDeviceName");
    setup.outputDeviceName = both.isNotEmpty() ? both : state.getStringAttribute ("audioOutputDeviceName");
    setup.bufferSize = state.getIntAttribute ("audioDeviceBufferSize", setup.bufferSize);
    setup.sampleRate = state.getDoubleAttribute ("audioDeviceRate", setup.sampleRate);
    setup.inputChannels.parseString (state.getStringAttribute ("audioDeviceInChans", "11"), 2);
    setup.outputChannels.parseString (state.getStringAttribute ("audioDeviceOutChans", "11"), 2);
    setup.useDefaultInputChannels = !state.hasAttribute ("audioDeviceInChans");
    setup.useDefaultOutputChannels = !state.hasAttribute ("audioDeviceOutChans");
    return setup;
}

bool reopenDevice (juce::AudioDeviceManager& manager, const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    auto* type = currentType (manager);
    if (type == nullptr || (setup.inputDeviceName.isEmpty() && setup.outputDeviceName.isEmpty()))
        return false;

    type->scanForDevices();
    if (!listed (*type, true, setup.inputDeviceName) || !listed (*type, false, setup.outputDeviceName))
        return false;

    // The manager keeps a device that stopped by itself and would not open a
    // setup it believes in use: without a current device it opens it anew,
    // and then tells nobody, as the setup did not change.
    manager.closeAudioDevice();
    manager.setAudioDeviceSetup (setup, true);
    manager.sendChangeMessage();
    return manager.getCurrentAudioDevice() != nullptr && !deviceStopped (manager);
}
} // namespace kv::devicerecovery
