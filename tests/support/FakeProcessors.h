#pragma once
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <limits>
#include <stdexcept>
#include <vector>

namespace kv::test
{
/** An audio device that never opens a sound card: it reports the rate,
    buffer size, channels and latencies it was given, so an engine's
    audioDeviceAboutToStart can be called with it. */
class FakeAudioDevice : public juce::AudioIODevice
{
public:
    FakeAudioDevice (double rateToReport, int bufferToReport, int inputs = 1, int outputs = 2,
                     int inputLatencyToReport = 0, int outputLatencyToReport = 0)
        : juce::AudioIODevice ("Fake device", "Fake"), rate (rateToReport), buffer (bufferToReport),
          numInputs (inputs), numOutputs (outputs), inputLatency (inputLatencyToReport),
          outputLatency (outputLatencyToReport)
    {
    }

    juce::StringArray getOutputChannelNames() override { return names ("Out", numOutputs); }
    juce::StringArray getInputChannelNames() override { return names ("In", numInputs); }
    juce::Array<double> getAvailableSampleRates() override { return {rate}; }
    juce::Array<int> getAvailableBufferSizes() override { return {buffer}; }
    int getDefaultBufferSize() override { return buffer; }
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double, int) override
    {
        openedInputs = inputs & bits (numInputs);
        openedOutputs = outputs & bits (numOutputs);
        opened = true;
        return {};
    }
    void close() override {}
    bool isOpen() override { return true; }
    void start (juce::AudioIODeviceCallback*) override {}
    void stop() override {}
    bool isPlaying() override { return false; }
    juce::String getLastError() override { return {}; }
    int getCurrentBufferSizeSamples() override { return buffer; }
    double getCurrentSampleRate() override { return rate; }
    int getCurrentBitDepth() override { return 24; }
    // Every channel until a device manager opens it with a choice of channels.
    juce::BigInteger getActiveOutputChannels() const override
    {
        return opened ? openedOutputs : bits (numOutputs);
    }
    juce::BigInteger getActiveInputChannels() const override
    {
        return opened ? openedInputs : bits (numInputs);
    }
    int getOutputLatencyInSamples() override { return outputLatency; }
    int getInputLatencyInSamples() override { return inputLatency; }

    double rate;
    int buffer, numInputs, numOutputs, inputLatency, outputLatency;
    bool opened = false;
    juce::BigInteger openedInputs, openedOutputs;

private:
    static juce::StringArray names (const juce::String& prefix, int count)
    {
        juce::StringArray result;
        for (int i = 0; i < count; ++i)
            result.add (prefix + juce::String (i + 1));
        return result;
    }

    static juce::BigInteger bits (int count)
    {
        juce::BigInteger b;
        if (count > 0)
            b.setRange (0, count, true);
        return b;
    }
};

/** A device type "Fake" with one FakeAudioDevice, "Fake device", so that a
    juce::AudioDeviceManager can open it and choose its channels. */
class FakeAudioDeviceType : public juce::AudioIODeviceType
{
public:
    FakeAudioDeviceType (int inputs, int outputs, double rateToReport = 48000.0, int bufferToReport = 512)
        : juce::AudioIODeviceType ("Fake"), numInputs (inputs), numOutputs (outputs), rate (rateToReport),
          buffer (bufferToReport)
    {
    }

    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {"Fake device"}; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new FakeAudioDevice (rate, buffer, numInputs, numOutputs);
    }

    int numInputs, numOutputs;
    double rate;
    int buffer;
};

/** A small configurable plug-in for chain and engine tests: its buses, the
    layouts it accepts, what it does to the audio and where it fails are all
    set by the test. Records what it was asked. */
class FakeProcessor : public juce::AudioProcessor
{
public:
    using LayoutRule = std::function<bool (const BusesLayout&)>;
    /** The framework's bus description, made usable by tests. */
    using Buses = juce::AudioProcessor::BusesProperties;

    explicit FakeProcessor (const BusesProperties& buses, LayoutRule rule = {},
                            juce::String nameToUse = "Fake")
        : juce::AudioProcessor (buses), supports (std::move (rule)), name (std::move (nameToUse))
    {
    }

    /** Stereo in and out; accepts every layout whose main buses are mono or stereo. */
    static BusesProperties stereoBuses()
    {
        return BusesProperties()
            .withInput ("Input", juce::AudioChannelSet::stereo())
            .withOutput ("Output", juce::AudioChannelSet::stereo());
    }

    const juce::String getName() const override { return name; }

    void prepareToPlay (double rate, int block) override
    {
        if (throwInPrepare)
            throw std::runtime_error ("cannot prepare");
        ++prepareCount;
        preparedRate = rate;
        preparedBlock = block;
    }

    void releaseResources() override
    {
        ++releaseCount;
        if (throwInRelease)
            throw std::runtime_error ("cannot release");
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        ++processCount;
        blockChannels = buffer.getNumChannels();
        // Copied into room kept from earlier blocks (see reserveInput), so a
        // well-behaved fake allocates nothing on the audio thread.
        lastInput.setSize (buffer.getNumChannels(), buffer.getNumSamples(), false, false, true);
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            lastInput.copyFrom (c, 0, buffer, c, 0, buffer.getNumSamples());
        if (throwInProcess)
            throw processFailure; // a copy shares the message: nothing allocated but the exception itself
        if (throwSomethingElse)
            throw 42;
        if (onProcess)
            onProcess (buffer);
    }

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override
    {
        if (throwInGetState)
            throw std::runtime_error ("no state");
        destData = state;
    }

    void setStateInformation (const void* data, int size) override
    {
        if (throwInSetState)
            throw std::runtime_error ("bad state");
        state.replaceAll (data, (size_t)size);
    }

    /** Makes room for blocks of up to channels x samples, so that processBlock never allocates. */
    void reserveInput (int channels, int samples)
    {
        lastInput.setSize (channels, samples, false, true, true);
    }

    LayoutRule supports;
    juce::String name;
    std::function<void (juce::AudioBuffer<float>&)> onProcess;
    bool throwInPrepare = false;
    bool throwInRelease = false;
    bool throwInProcess = false;
    bool throwSomethingElse = false;
    bool throwInSetState = false;
    bool throwInGetState = false;
    juce::MemoryBlock state;
    int prepareCount = 0;
    int releaseCount = 0;
    int processCount = 0;
    int blockChannels = 0;
    double preparedRate = 0.0;
    int preparedBlock = 0;
    juce::AudioBuffer<float> lastInput;
    /** What processBlock throws when throwInProcess is set. */
    const std::runtime_error processFailure{"processing failed"};

protected:
    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        if (supports)
            return supports (layout);
        const auto in = layout.getMainInputChannelSet();
        const auto out = layout.getMainOutputChannelSet();
        const auto monoOrStereo = [] (const juce::AudioChannelSet& s)
        { return s == juce::AudioChannelSet::mono() || s == juce::AudioChannelSet::stereo(); };
        return monoOrStereo (in) && monoOrStereo (out);
    }
};

/** Layout rule: exactly these main-bus channel counts, other buses as given. */
inline FakeProcessor::LayoutRule onlyMain (int in, int out)
{
    return [in, out] (const juce::AudioProcessor::BusesLayout& l)
    { return l.getMainInputChannels() == in && l.getMainOutputChannels() == out; };
}

/** Multiplies every channel by a gain. */
inline std::function<void (juce::AudioBuffer<float>&)> gainBy (float gain)
{
    return [gain] (juce::AudioBuffer<float>& b) { b.applyGain (gain); };
}

/** Mono in, stereo out: left = input, right = -input. */
inline std::function<void (juce::AudioBuffer<float>&)> splitToInvertedRight()
{
    return [] (juce::AudioBuffer<float>& b)
    {
        b.copyFrom (1, 0, b, 0, 0, b.getNumSamples());
        b.applyGain (1, 0, b.getNumSamples(), -1.0f);
    };
}

/** Puts a NaN into the first sample of channel 0. */
inline std::function<void (juce::AudioBuffer<float>&)> emitNaN()
{
    return [] (juce::AudioBuffer<float>& b) { b.setSample (0, 0, std::numeric_limits<float>::quiet_NaN()); };
}

/** A stereo plug-in that applies a gain and accepts mono or stereo buses. */
inline std::unique_ptr<FakeProcessor> makeGain (float gain, juce::String name = "Gain")
{
    auto p = std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses(), FakeProcessor::LayoutRule{},
                                              std::move (name));
    p->onProcess = gainBy (gain);
    return p;
}
} // namespace kv::test
