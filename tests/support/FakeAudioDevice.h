#pragma once
// A device type made in the test: devices with the names, channels, rates,
// buffer sizes and latencies a test describes, opened and started the way a
// sound card is, without any sound card. Its devices never call back on their
// own; a test calls pump() to run one block through the callback.
#include <juce_audio_devices/juce_audio_devices.h>

#include <memory>
#include <vector>

namespace kv::test
{
struct FakeDeviceSpec
{
    juce::String name;
    juce::StringArray inputs;  ///< channel names; empty for an output-only device
    juce::StringArray outputs; ///< channel names; empty for an input-only device
    juce::Array<double> rates{44100.0, 48000.0};
    juce::Array<int> sizes{64, 128, 256, 512};
    int inputLatency = 0, outputLatency = 0;
};

class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice (const FakeDeviceSpec& outputSpec, const FakeDeviceSpec& inputSpec)
        : juce::AudioIODevice (outputSpec.name.isNotEmpty() ? outputSpec.name : inputSpec.name, "Fake"),
          out (outputSpec), in (inputSpec)
    {
    }
    ~FakeAudioDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return out.outputs; }
    juce::StringArray getInputChannelNames() override { return in.inputs; }
    juce::Array<double> getAvailableSampleRates() override { return spec().rates; }
    juce::Array<int> getAvailableBufferSizes() override { return spec().sizes; }
    int getDefaultBufferSize() override { return spec().sizes.isEmpty() ? 512 : spec().sizes.getLast(); }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                       double sampleRate, int bufferSizeSamples) override
    {
        activeIn = inputChannels;
        activeIn.setRange (in.inputs.size(), juce::jmax (0, activeIn.getHighestBit() + 1 - in.inputs.size()),
                           false);
        activeOut = outputChannels;
        activeOut.setRange (out.outputs.size(),
                            juce::jmax (0, activeOut.getHighestBit() + 1 - out.outputs.size()), false);
        rate = spec().rates.contains (sampleRate) ? sampleRate : spec().rates.getFirst();
        size = bufferSizeSamples > 0 ? bufferSizeSamples : getDefaultBufferSize();
        opened = true;
        return {};
    }
    void close() override
    {
        stop();
        opened = false;
    }
    bool isOpen() override { return opened; }
    void start (juce::AudioIODeviceCallback* cb) override
    {
        if (cb != nullptr && callback == nullptr)
        {
            cb->audioDeviceAboutToStart (this);
            callback = cb;
        }
    }
    void stop() override
    {
        if (auto* cb = std::exchange (callback, nullptr))
            cb->audioDeviceStopped();
    }
    bool isPlaying() override { return callback != nullptr; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return size; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 32; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOut; }
    juce::BigInteger getActiveInputChannels() const override { return activeIn; }
    int getOutputLatencyInSamples() override { return out.outputLatency; }
    int getInputLatencyInSamples() override { return in.inputLatency; }

private:
    const FakeDeviceSpec& spec() const { return out.name.isNotEmpty() ? out : in; }

    FakeDeviceSpec out, in;
    juce::BigInteger activeIn, activeOut;
    double rate = 48000.0;
    int size = 512;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

/** A device type named "Fake" listing the devices of the shared spec list. */
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    explicit FakeAudioDeviceType (std::shared_ptr<std::vector<FakeDeviceSpec>> specs)
        : juce::AudioIODeviceType ("Fake"), devices (std::move (specs))
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        juce::StringArray names;
        for (const auto& d : *devices)
            if (!(wantInputNames ? d.inputs : d.outputs).isEmpty())
                names.add (d.name);
        return names;
    }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        return device == nullptr ? -1 : getDeviceNames (asInput).indexOf (device->getName());
    }
    bool hasSeparateInputsAndOutputs() const override { return true; }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        const auto* o = find (outputName);
        const auto* i = find (inputName);
        if (o == nullptr && i == nullptr)
            return nullptr;
        static const FakeDeviceSpec none;
        return new FakeAudioDevice (o != nullptr ? *o : none, i != nullptr ? *i : none);
    }

    /** Tells the device manager that the device list changed, as a hot-plug does. */
    void announceChange() { callDeviceChangeListeners(); }

private:
    const FakeDeviceSpec* find (const juce::String& name) const
    {
        for (const auto& d : *devices)
            if (d.name == name && name.isNotEmpty())
                return &d;
        return nullptr;
    }

    std::shared_ptr<std::vector<FakeDeviceSpec>> devices;
};
} // namespace kv::test
