#include "audio/AudioEngine.h"
#include "app/CrashHandlers.h"
#include "platform/DeviceThreadCancel.h"
#include "platform/LoadedImages.h"

#include <algorithm>
#include <cmath>

namespace kv
{
namespace
{
constexpr double rampSeconds = 0.03;
constexpr float silentFader = 0.001f;
constexpr float unityFader = 0.75f;
constexpr float dbPerFaderAboveUnity = 24.0f;
constexpr float floorDb = -60.0f;
constexpr float faderCurve = 1.6f;
constexpr float smallestBlendGain = 0.0001f;

void raiseTo (std::atomic<float>& meter, float value) noexcept
{
    auto previous = meter.load();
    while (value > previous && !meter.compare_exchange_weak (previous, value))
    {
    }
}

float blendAngle (float blend) noexcept
{
    return (juce::jlimit (-1.0f, 1.0f, blend) + 1.0f) * juce::MathConstants<float>::pi * 0.25f;
}

float withoutTinyValues (float gain) noexcept
{
    return gain < smallestBlendGain ? 0.0f : gain;
}

void setRamp (juce::LinearSmoothedValue<float>& ramp, int steps, float value)
{
    ramp.reset (steps);
    ramp.setCurrentAndTargetValue (value);
}

juce::AudioIODevice* currentDevice (const juce::AudioDeviceManager& manager)
{
    return manager.getCurrentAudioDevice();
}

// The delay from an input sample to the take's position for it, samples.
int takeLatency (juce::AudioIODevice& device)
{
    const int buffers = 2 * unreportedBufferLatency (device);
    return std::max (0, device.getInputLatencyInSamples() + device.getOutputLatencyInSamples() + buffers);
}
} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> AudioEngine::PlayHead::getPosition() const noexcept
{
    // Worked out by the player's render of this sub-block, which held the
    // player's lock; a second try here could fail and report a wrong tempo.
    return player->headPosition;
}

AudioEngine::AudioEngine() : tunerBuffer ((size_t)tunerCapacity, 0.0f)
{
    chain.playHead = &playHead;
    allocate (48000.0, 512);
}

AudioEngine::~AudioEngine()
{
    // Removing an unregistered callback or listener does nothing, and a
    // registered one must not outlive the chain it calls into.
    deviceManager.removeAudioCallback (this);
    deviceManager.removeChangeListener (this);
    if (deviceOpen)
        deviceManager.closeAudioDevice();
}

float AudioEngine::outputGain (float fader) noexcept
{
    const float x = juce::jlimit (0.0f, 1.0f, fader);
    if (x <= silentFader)
        return 0.0f;
    const float db = x >= unityFader ? (x - unityFader) * dbPerFaderAboveUnity
                                     : floorDb * std::pow ((unityFader - x) / unityFader, faderCurve);
    if (db <= floorDb)
        return 0.0f;
    return std::pow (10.0f, db / 20.0f);
}

float AudioEngine::guitarGainFor (float blendValue) noexcept
{
    return withoutTinyValues (std::cos (blendAngle (blendValue)));
}

float AudioEngine::songGainFor (float blendValue) noexcept
{
    return withoutTinyValues (std::sin (blendAngle (blendValue)));
}

void AudioEngine::allocate (double rate, int block)
{
    const int size = std::max (block, minBlock);
    const double previousRate = sampleRate.load();
    sampleRate = rate;
    maxBlock = size;

    input.setSize (inputChannels, size, false, true, true);
    input.clear();
    playerBuffer.setSize (3, size, false, true, true);
    playerBuffer.clear();
    dryBuffer.setSize (2, size, false, true, true);
    dryBuffer.clear();
    blockPositions.assign ((size_t)size, -1);
    blockGains.assign ((size_t)size, 0.0f);

    const int steps = (int)std::floor (rampSeconds * rate);
    take.prepare (steps, followingBufferSize && rate == previousRate);

    const float b = blend.load();
    setRamp (dryAmount, steps, 0.0f);
    setRamp (guitarGate, steps, 1.0f);
    setRamp (guitarGain, steps, guitarGainFor (b));
    setRamp (songGain, steps, songGainFor (b));
    setRamp (masterGain, steps, outputGain (out.load()));

    player.setSampleRate (rate);
}

void AudioEngine::prepareChain (double rate, int block)
{
    chain.sampleRate = rate;
    chain.blockSize = block;
    chain.rebuild();
}

int unreportedBufferLatency (juce::AudioIODevice& device)
{
    return device.getTypeName() == "JACK" ? 0 : device.getCurrentBufferSizeSamples();
}

void AudioEngine::audioDeviceAboutToStart (juce::AudioIODevice* device)
{
    chain.clearStages();
    callbacksAtStart = callbacks.load();
    ++deviceStarts;
    if (device == nullptr)
        return;

    const int bufferSize = device->getCurrentBufferSizeSamples();
    allocate (device->getCurrentSampleRate(), bufferSize);
    deviceBlock = bufferSize;
    changedBlock = 0;
    take.latency = takeLatency (*device);

    const double rate = sampleRate;
    const int block = std::max (maxBlock.load(), minBlock);
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
    {
        // Opening a device loads its libraries (the audio server's client
        // library, say): the crash handler's list of images learns them now,
        // not only after the start-up, so a crash there names them.
        platform::refreshLoadedImages();
        prepareChain (rate, block);
        return;
    }

    std::weak_ptr<int> token = alive;
    juce::MessageManager::callAsync (
        [this, token, rate, block]
        {
            if (token.lock() != nullptr)
                prepareChain (rate, block);
        });
}

void AudioEngine::audioDeviceStopped()
{
    chain.clearStages();
}

bool AudioEngine::followDevice()
{
    auto* device = currentDevice (deviceManager);
    // A device whose server has gone must not be asked for its ports' latencies:
    // the server's client library stops the program on such a question.
    if (device == nullptr || !device->isOpen() || !device->isPlaying() ||
        device->getCurrentSampleRate() <= 0.0)
        return false;

    // Some devices call back with shorter blocks now and then: only a new
    // buffer size the device itself reports restarts the callback.
    if (changedBlock.exchange (0) != 0 && device->getCurrentBufferSizeSamples() != deviceBlock.load())
    {
        // Removing and adding the callback runs audioDeviceAboutToStart here
        // on the message thread while the device thread no longer calls it.
        const bool done = changeDevice (
            [this]
            {
                followingBufferSize = true;
                deviceManager.removeAudioCallback (this);
                deviceManager.addAudioCallback (this);
                followingBufferSize = false;
            });
        if (!done)
        {
            // A plug-in keeps the callback: tried again on a later poll.
            changedBlock = device->getCurrentBufferSizeSamples();
            return false;
        }
        latencyFollowUntilMs = juce::Time::getMillisecondCounter() + latencyFollowMs;
        return true;
    }

    // The server may publish its new port latencies a little after the new
    // buffer size: they are read again for a while after a restart.
    if (juce::Time::getMillisecondCounter() < latencyFollowUntilMs)
        if (const int latency = takeLatency (*device); latency != take.latency.load())
            take.latency = latency;
    return false;
}

void AudioEngine::changeListenerCallback (juce::ChangeBroadcaster*)
{
    auto* device = currentDevice (deviceManager);
    const bool stereo = device != nullptr && device->getActiveInputChannels().countNumberOfSetBits() > 1;
    if (stereo != chain.stereoInput)
    {
        chain.stereoInput = stereo;
        chain.rebuild();
    }
    if (onDeviceChanged)
        onDeviceChanged();
}

bool AudioEngine::changeDevice (const std::function<void()>& change)
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + chain.lockWaitMs;
    while (!chain.lock.tryEnter())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::Thread::sleep (1);
    }
    // Held through the change: the chain's own rebuild on the device's start
    // takes the lock again on this thread, which a critical section allows.
    struct Exit
    {
        juce::CriticalSection& lock;
        ~Exit() { lock.exit(); }
    } const exit{chain.lock};
    change();
    return true;
}

bool AudioEngine::setInput (Input choice)
{
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.useDefaultInputChannels = false;
    setup.inputChannels.clear();
    const int first = std::max (0, choice.first);
    setup.inputChannels.setBit (first);
    if (choice.stereo)
        setup.inputChannels.setBit (first + 1);
    return changeDevice ([&] { deviceManager.setAudioDeviceSetup (setup, true); });
}

bool AudioEngine::setOutput (Output choice)
{
    auto setup = deviceManager.getAudioDeviceSetup();
    setup.useDefaultOutputChannels = false;
    setup.outputChannels.clear();
    const int first = std::max (0, choice.first);
    setup.outputChannels.setBit (first);
    if (choice.stereo)
        setup.outputChannels.setBit (first + 1);
    return changeDevice ([&] { deviceManager.setAudioDeviceSetup (setup, true); });
}

AudioEngine::Input AudioEngine::getInput() const
{
    auto* device = currentDevice (deviceManager);
    if (device == nullptr)
        return {0, false};
    const auto active = device->getActiveInputChannels();
    const int first = active.findNextSetBit (0);
    if (first < 0)
        return {0, false};
    return {first, active.countNumberOfSetBits() > 1};
}

AudioEngine::Output AudioEngine::getOutput() const
{
    auto* device = currentDevice (deviceManager);
    if (device == nullptr)
        return {0, true};
    const auto active = device->getActiveOutputChannels();
    const int first = active.findNextSetBit (0);
    if (first < 0)
        return {0, true};
    return {first, active.countNumberOfSetBits() > 1};
}

void AudioEngine::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                    float* const* outputs, int numOutputs, int numSamples,
                                                    const juce::AudioIODeviceCallbackContext&) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    // The device's thread may not be one this process started: on its first
    // call it takes a signal stack made ahead, so an overflow in a plug-in
    // here is still reported.
    applog::prepareThreadForCrashes();
    // Closing the device may cancel this thread: it waits for the thread's
    // rest between cycles only if it knows the thread.
    platform::noteAudioDeviceThread();
    const auto startTicks = juce::Time::getHighResolutionTicks();
    callbacks.fetch_add (1, std::memory_order_relaxed);

    // A JACK server changes its buffer size without restarting the device:
    // the message thread hears of it here and restarts the engine's callback.
    if (numSamples != deviceBlock.load (std::memory_order_relaxed))
        changedBlock.store (numSamples, std::memory_order_relaxed);

    const int inputCount = numInputs < 2 ? 1 : 2;
    const int block = maxBlock.load (std::memory_order_relaxed);
    for (int done = 0; done < numSamples;)
    {
        const int n = std::min (numSamples - done, block);
        processSubBlock (inputs, numInputs, outputs, numOutputs, done, n, inputCount);
        done += n;
    }

    const double seconds =
        juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - startTicks);
    // A callback this long was a plug-in that stopped responding (reported
    // as such), not load: it would read as a peak of many thousand per cent.
    if (seconds < hungCallbackSeconds)
        raiseTo (load,
                 (float)(seconds * sampleRate.load (std::memory_order_relaxed) / std::max (numSamples, 1)));
}

void AudioEngine::processSubBlock (const float* const* inputs, int numInputs, float* const* outputs,
                                   int numOutputs, int offset, int n, int inputCount) noexcept
{
    float* const* in = input.getArrayOfWritePointers();

    // Input.
    if (inputs == nullptr || numInputs <= 0)
    {
        juce::FloatVectorOperations::clear (in[0], n);
        juce::FloatVectorOperations::clear (in[1], n);
    }
    else
    {
        for (int c = 0; c < inputCount; ++c)
        {
            if (inputs[c] != nullptr)
                juce::FloatVectorOperations::copy (in[c], inputs[c] + offset, n);
            else
                juce::FloatVectorOperations::clear (in[c], n);
        }
    }

    float peakIn = 0.0f;
    for (int c = 0; c < inputCount; ++c)
    {
        const auto range = juce::FloatVectorOperations::findMinAndMax (in[c], n);
        peakIn = std::max ({peakIn, range.getEnd(), -range.getStart()});
    }
    raiseTo (inputPeak, peakIn);

    // Tuner: what does not fit is dropped, the panel catches up on its own.
    const bool tunerOpen = tunerActive.load();
    if (tunerOpen)
    {
        int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
        tunerFifo.prepareToWrite (n, start1, size1, start2, size2);
        const auto mono = [&] (int k) { return inputCount == 2 ? (in[0][k] + in[1][k]) * 0.5f : in[0][k]; };
        for (int k = 0; k < size1; ++k)
            tunerBuffer[(size_t)(start1 + k)] = mono (k);
        for (int k = 0; k < size2; ++k)
            tunerBuffer[(size_t)(start2 + k)] = mono (size1 + k);
        tunerFifo.finishedWrite (size1 + size2);
    }

    // Transport.
    playerBuffer.clear (0, n);
    std::fill_n (blockPositions.begin(), n, (juce::int64)-1);
    std::fill_n (blockGains.begin(), n, 0.0f);
    player.render (playerBuffer, blockPositions.data(), blockGains.data(), n);

    // Take.
    take.writeHistory (blockPositions.data(), n);
    take.process (input, inputCount, n, blockPositions.data(), blockGains.data(), player.isPlaying.load());
    take.advanceHistory (n);

    // Dry copy, then the chain.
    dryBuffer.copyFrom (0, 0, input, 0, 0, n);
    dryBuffer.copyFrom (1, 0, input, inputCount == 2 ? 1 : 0, 0, n);
    if (chain.process (input, inputCount, n) == 1)
        juce::FloatVectorOperations::copy (in[1], in[0], n);

    // Mix.
    const float b = blend.load();
    guitarGain.setTargetValue (guitarGainFor (b));
    songGain.setTargetValue (songGainFor (b));
    masterGain.setTargetValue (outputGain (out.load()));
    const bool muted = inputMute.load() || (tunerOpen && tunerMute.load());
    dryAmount.setTargetValue (tunerOpen && !muted ? 1.0f : 0.0f);
    guitarGate.setTargetValue (muted ? 0.0f : 1.0f);

    const float* songLeft = playerBuffer.getReadPointer (0);
    const float* songRight = playerBuffer.getReadPointer (1);
    const float* click = playerBuffer.getReadPointer (2);
    const float* dryLeft = dryBuffer.getReadPointer (0);
    const float* dryRight = dryBuffer.getReadPointer (1);
    float* left = in[0];
    float* right = in[1];
    float peakLeft = 0.0f, peakRight = 0.0f;
    bool finite = true;
    for (int k = 0; k < n; ++k)
    {
        const float g = guitarGain.getNextValue();
        const float s = songGain.getNextValue();
        const float m = masterGain.getNextValue();
        const float d = dryAmount.getNextValue();
        const float t = guitarGate.getNextValue();
        const float l = m * (click[k] + g * t * ((1.0f - d) * left[k] + d * dryLeft[k]) + s * songLeft[k]);
        const float r = m * (click[k] + g * t * ((1.0f - d) * right[k] + d * dryRight[k]) + s * songRight[k]);
        left[k] = l;
        right[k] = r;
        finite = finite && std::isfinite (l) && std::isfinite (r);
        peakLeft = std::max (peakLeft, std::abs (l));
        peakRight = std::max (peakRight, std::abs (r));
    }
    if (!finite || !std::isfinite (peakLeft + peakRight))
    {
        juce::FloatVectorOperations::clear (left, n);
        juce::FloatVectorOperations::clear (right, n);
        peakLeft = peakRight = 0.0f;
    }
    raiseTo (outputPeakLeft, peakLeft);
    raiseTo (outputPeakRight, peakRight);

    // Device outputs.
    if (outputs == nullptr || numOutputs <= 0)
        return;
    if (numOutputs == 1)
    {
        if (outputs[0] != nullptr)
            for (int k = 0; k < n; ++k)
                outputs[0][offset + k] = (left[k] + right[k]) * 0.5f;
        return;
    }
    if (outputs[0] != nullptr)
        juce::FloatVectorOperations::copy (outputs[0] + offset, left, n);
    if (outputs[1] != nullptr)
        juce::FloatVectorOperations::copy (outputs[1] + offset, right, n);
    for (int c = 2; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            juce::FloatVectorOperations::clear (outputs[c] + offset, n);
}
} // namespace kv
