#include "audio/LeavableDevice.h"

namespace kv
{
namespace
{
/** Another type's devices, each made a LeavableDevice. */
class LeavableType : public juce::AudioIODeviceType
{
public:
    explicit LeavableType (std::unique_ptr<juce::AudioIODeviceType> type)
        : juce::AudioIODeviceType (type->getTypeName()), inner (std::move (type))
    {
    }

    void scanForDevices() override { inner->scanForDevices(); }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return inner->getDeviceNames (wantInputNames);
    }
    int getDefaultDeviceIndex (bool forInput) const override
    {
        return inner->getDefaultDeviceIndex (forInput);
    }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* leavable = dynamic_cast<LeavableDevice*> (device);
        auto* own = leavable != nullptr ? leavable->device() : device;
        return own == nullptr ? -1 : inner->getIndexOfDevice (own, asInput);
    }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputName, inputName));
        return device == nullptr ? nullptr : new LeavableDevice (std::move (device));
    }

private:
    std::unique_ptr<juce::AudioIODeviceType> inner;
};
} // namespace

LeavableDevice::LeavableDevice (std::unique_ptr<juce::AudioIODevice> device)
    : juce::AudioIODevice (device->getName(), device->getTypeName()), inner (std::move (device))
{
}

LeavableDevice::~LeavableDevice() = default;

void LeavableDevice::leave()
{
    if (inner == nullptr)
        return;
    inner->stop();
    // Kept for the rest of the process: its thread may still wake in it.
    (void)inner.release();
}

juce::StringArray LeavableDevice::getOutputChannelNames()
{
    return inner != nullptr ? inner->getOutputChannelNames() : juce::StringArray();
}
juce::StringArray LeavableDevice::getInputChannelNames()
{
    return inner != nullptr ? inner->getInputChannelNames() : juce::StringArray();
}
juce::Array<double> LeavableDevice::getAvailableSampleRates()
{
    return inner != nullptr ? inner->getAvailableSampleRates() : juce::Array<double>();
}
juce::Array<int> LeavableDevice::getAvailableBufferSizes()
{
    return inner != nullptr ? inner->getAvailableBufferSizes() : juce::Array<int>();
}
int LeavableDevice::getDefaultBufferSize()
{
    return inner != nullptr ? inner->getDefaultBufferSize() : 0;
}
juce::String LeavableDevice::open (const juce::BigInteger& inputChannels,
                                   const juce::BigInteger& outputChannels, double sampleRate,
                                   int bufferSizeSamples)
{
    if (inner == nullptr)
        return "The device was left";
    return inner->open (inputChannels, outputChannels, sampleRate, bufferSizeSamples);
}
void LeavableDevice::close()
{
    if (inner != nullptr)
        inner->close();
}
bool LeavableDevice::isOpen()
{
    return inner != nullptr && inner->isOpen();
}
void LeavableDevice::start (juce::AudioIODeviceCallback* callback)
{
    if (inner != nullptr)
        inner->start (callback);
}
void LeavableDevice::stop()
{
    if (inner != nullptr)
        inner->stop();
}
bool LeavableDevice::isPlaying()
{
    return inner != nullptr && inner->isPlaying();
}
juce::String LeavableDevice::getLastError()
{
    return inner != nullptr ? inner->getLastError() : juce::String();
}
int LeavableDevice::getCurrentBufferSizeSamples()
{
    return inner != nullptr ? inner->getCurrentBufferSizeSamples() : 0;
}
double LeavableDevice::getCurrentSampleRate()
{
    return inner != nullptr ? inner->getCurrentSampleRate() : 0.0;
}
int LeavableDevice::getCurrentBitDepth()
{
    return inner != nullptr ? inner->getCurrentBitDepth() : 0;
}
juce::BigInteger LeavableDevice::getActiveOutputChannels() const
{
    return inner != nullptr ? inner->getActiveOutputChannels() : juce::BigInteger();
}
juce::BigInteger LeavableDevice::getActiveInputChannels() const
{
    return inner != nullptr ? inner->getActiveInputChannels() : juce::BigInteger();
}
int LeavableDevice::getOutputLatencyInSamples()
{
    return inner != nullptr ? inner->getOutputLatencyInSamples() : 0;
}
int LeavableDevice::getInputLatencyInSamples()
{
    return inner != nullptr ? inner->getInputLatencyInSamples() : 0;
}
int LeavableDevice::getXRunCount() const noexcept
{
    return inner != nullptr ? inner->getXRunCount() : 0;
}

bool DeviceManager::leaveCurrentDevice()
{
    auto* device = dynamic_cast<LeavableDevice*> (getCurrentAudioDevice());
    if (device == nullptr || device->device() == nullptr)
        return false;
    device->leave();
    return true;
}

void DeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
    for (int i = 0; i < types.size(); ++i)
        if (types[i]->getTypeName() == "ALSA")
        {
            std::unique_ptr<juce::AudioIODeviceType> alsa (types.removeAndReturn (i));
            types.insert (i, new LeavableType (std::move (alsa)));
        }
}
} // namespace kv
