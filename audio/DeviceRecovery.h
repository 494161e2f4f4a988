#pragma once
#include <juce_audio_devices/juce_audio_devices.h>

// A device that stops under the program (its audio server ended, say) stays
// the device manager's current device, closed. These functions tell it apart
// and open it again once its type lists it again. Message thread.
namespace kv::devicerecovery
{
/** True when the device manager's current device exists but no longer runs:
    it stopped by itself, as a JACK device does when its server ends. */
bool deviceStopped (juce::AudioDeviceManager& manager);

/** The setup a device manager's saved state (its DEVICESETUP element) names:
    devices, rate, buffer size and channels, read as the manager reads them. */
juce::AudioDeviceManager::AudioDeviceSetup savedSetup (const juce::XmlElement& state);

/** Scans the current device type and, when it lists `setup`'s input and
    output devices, closes the current device, opens `setup` anew and tells
    the manager's listeners. Returns true when a device runs afterwards. Costs
    one scan of the type (a connection attempt for JACK) while the devices are
    missing. */
bool reopenDevice (juce::AudioDeviceManager& manager,
                   const juce::AudioDeviceManager::AudioDeviceSetup& setup);
} // namespace kv::devicerecovery
