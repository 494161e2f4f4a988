#pragma once
#include <juce_audio_devices/juce_audio_devices.h>

#include <functional>
#include <memory>

// A device whose thread hangs inside a read or write (an ALSA device routed to
// an audio server that ended waits there for ever) can't be closed: the
// framework then closes its handles under the waiting thread, which crashes
// in the ALSA library. Nor can one whose close would wait for ever (the JACK
// library's, when a lock of its database was left taken after the device
// opened). Such a device is left instead: stopped, never closed, never
// destroyed, its thread left where it is.
namespace kv
{
/** A device of another type that can be left (see above); every other call
    goes to it unchanged. Message thread, as any device. */
class LeavableDevice : public juce::AudioIODevice
{
public:
    /** closeHangs, when given, tells whether closing the device would hang for
        good (see DeviceProbe.h); it is asked before each close, and a device
        whose close would hang is left instead. A device whose client lives
        until it is destroyed (JACK's: its close only deactivates) is asked
        at its destruction, others at their close. */
    explicit LeavableDevice (std::unique_ptr<juce::AudioIODevice> device,
                             std::function<bool()> closeHangs = {}, bool clientLivesUntilDestroyed = false);
    ~LeavableDevice() override;

    /** Stops the device (its callback let go: the lock it takes is never held
        by a thread inside a read or write) and keeps it for the rest of the
        process; from now on this counts as a closed device. */
    void leave();

    juce::StringArray getOutputChannelNames() override;
    juce::StringArray getInputChannelNames() override;
    juce::Array<double> getAvailableSampleRates() override;
    juce::Array<int> getAvailableBufferSizes() override;
    int getDefaultBufferSize() override;
    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override;
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override;
    juce::String getLastError() override;
    int getCurrentBufferSizeSamples() override;
    double getCurrentSampleRate() override;
    int getCurrentBitDepth() override;
    juce::BigInteger getActiveOutputChannels() const override;
    juce::BigInteger getActiveInputChannels() const override;
    int getOutputLatencyInSamples() override;
    int getInputLatencyInSamples() override;
    int getXRunCount() const noexcept override;

    /** Whether its client lives until it is destroyed (see the constructor). */
    bool clientLivesUntilDestroyed() const noexcept { return livesUntilDestroyed; }

    /** The device itself; null once left. */
    juce::AudioIODevice* device() const noexcept { return inner.get(); }

private:
    std::unique_ptr<juce::AudioIODevice> inner;
    std::function<bool()> closeHangs;
    bool livesUntilDestroyed;
};

/** The program's device manager: its ALSA devices can be left (LeavableDevice),
    and an open that may hang for good is tried in a child first (DeviceProbe.h). */
class DeviceManager : public juce::AudioDeviceManager
{
public:
    /** Called on the message thread when a trial open hangs: the device (an
        empty name: the whole type) is left out for the rest of the run. */
    std::function<void (const juce::String& typeName, const juce::String& deviceName)> onOpenHangs;

    /** Reports an open that hangs to onOpenHangs. */
    void openHangs (const juce::String& typeName, const juce::String& deviceName);

    /** Whether the type's device of this name is left out (a scan found that
        its open hangs, and so does not list it); reported to onOpenHangs
        unless it was already. For a saved device the manager did not open. */
    bool reportIfLeftOut (const juce::String& typeName, const juce::String& deviceName);

    /** Leaves the current device when it is a LeavableDevice whose thread is
        its own (not a JACK client's); the manager still holds it, closed, until
        the next close or change. True when left. */
    bool leaveCurrentDevice();

protected:
    void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types) override;
};
} // namespace kv
