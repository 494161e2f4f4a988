#include "audio/LeavableDevice.h"
#include "audio/DeviceProbe.h"

namespace kv
{
namespace
{
/** Another type's devices, each made a LeavableDevice. Each is tried in a
    child before it is made (DeviceProbe.h): an ALSA device routed to an audio
    server can hang in its open. One whose trial hangs is left out for the run. */
class LeavableType : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    LeavableType (std::unique_ptr<juce::AudioIODeviceType> type, DeviceManager& owner)
        : juce::AudioIODeviceType (type->getTypeName()), inner (std::move (type)), manager (owner)
    {
        inner->addListener (this);
    }
    ~LeavableType() override { inner->removeListener (this); }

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
        for (const auto& [name, input] : {std::pair{outputName, false}, std::pair{inputName, true}})
        {
            const auto id = deviceprobe::alsaIdOf (name, input);
            if (id.isEmpty())
                continue;
            if (hanging.contains (id))
            {
                if (deviceprobe::stillHangs ({"alsa", id}))
                    return nullptr;
                hanging.removeString (id);
            }
            if (deviceprobe::tryOpen ({"alsa", id}) == deviceprobe::Outcome::hung)
            {
                hanging.add (id);
                manager.openHangs (getTypeName(), name);
                return nullptr;
            }
        }
        std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputName, inputName));
        if (device == nullptr)
            return nullptr;
        const juce::StringArray ids{deviceprobe::alsaIdOf (outputName, false),
                                    deviceprobe::alsaIdOf (inputName, true)};
        return new LeavableDevice (std::move (device),
                                   [this, ids, outputName, inputName] {
                                       return closeHangs (ids, {outputName, inputName});
                                   });
    }

private:
    // The devices' own news (JACK's ports connected elsewhere) reach the manager.
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    // Whether the device's PCMs can no longer be opened without hanging: then
    // neither can the device be closed (an ALSA device routed to JACK closes
    // a JACK client).
    bool closeHangs (const juce::StringArray& ids, const juce::StringArray& names)
    {
        for (int i = 0; i < ids.size(); ++i)
            if (ids[i].isNotEmpty() && deviceprobe::tryOpen ({"alsa", ids[i]}) == deviceprobe::Outcome::hung)
            {
                hanging.addIfNotAlreadyThere (ids[i]);
                manager.openHangs (getTypeName(), names[i]);
                return true;
            }
        return false;
    }

    std::unique_ptr<juce::AudioIODeviceType> inner;
    DeviceManager& manager;
    juce::StringArray hanging;
};

/** The JACK type, tried in a child before the framework opens a client of the
    server in this process (DeviceProbe.h); left out for the run, with no
    devices, once a trial hangs. */
class TriedJackType : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    TriedJackType (std::unique_ptr<juce::AudioIODeviceType> type, DeviceManager& owner)
        : juce::AudioIODeviceType (type->getTypeName()), inner (std::move (type)), manager (owner)
    {
        inner->addListener (this);
    }
    ~TriedJackType() override { inner->removeListener (this); }

    void scanForDevices() override
    {
        if (tried())
            inner->scanForDevices();
    }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        return leftOut ? juce::StringArray() : inner->getDeviceNames (wantInputNames);
    }
    int getDefaultDeviceIndex (bool forInput) const override
    {
        return leftOut ? -1 : inner->getDefaultDeviceIndex (forInput);
    }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* leavable = dynamic_cast<LeavableDevice*> (device);
        auto* own = leavable != nullptr ? leavable->device() : device;
        return leftOut || own == nullptr ? -1 : inner->getIndexOfDevice (own, asInput);
    }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        // A scan has just tried it, as a rule.
        const bool recent = juce::Time::getMillisecondCounterHiRes() - lastTrialMs < 2000.0;
        if (!(recent && !leftOut) && !tried())
            return nullptr;
        std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputName, inputName));
        if (device == nullptr)
            return nullptr;
        // The last client of the process to close closes the library's
        // database too, and waits for its lock there.
        return new LeavableDevice (
            std::move (device),
            [this]
            {
                if (deviceprobe::tryOpen ({"jack"}) != deviceprobe::Outcome::hung)
                    return false;
                leftOut = true;
                manager.openHangs (getTypeName(), {});
                return true;
            },
            true);
    }

private:
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    bool tried()
    {
        if (leftOut && deviceprobe::stillHangs ({"jack"}))
            return false;
        leftOut = false;
        // A client of this process that is connected keeps the library's hold
        // on its database: opening another one no longer waits for its lock.
        if (auto* current = manager.getCurrentAudioDevice();
            current != nullptr && current->getTypeName() == getTypeName() && current->isOpen())
            return true;
        lastTrialMs = juce::Time::getMillisecondCounterHiRes();
        if (deviceprobe::tryOpen ({"jack"}) != deviceprobe::Outcome::hung)
            return true;
        leftOut = true;
        manager.openHangs (getTypeName(), {});
        return false;
    }

    std::unique_ptr<juce::AudioIODeviceType> inner;
    DeviceManager& manager;
    double lastTrialMs = -1.0e9;
    bool leftOut = false;
};
} // namespace

LeavableDevice::LeavableDevice (std::unique_ptr<juce::AudioIODevice> device, std::function<bool()> hangs,
                                bool untilDestroyed)
    : juce::AudioIODevice (device->getName(), device->getTypeName()), inner (std::move (device)),
      closeHangs (std::move (hangs)), livesUntilDestroyed (untilDestroyed)
{
}

LeavableDevice::~LeavableDevice()
{
    // Closed here, where its close can be tried first, not in its own destructor.
    if (inner != nullptr && inner->isOpen())
        close();
    if (inner != nullptr && livesUntilDestroyed && closeHangs && closeHangs())
        leave();
}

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
    if (inner == nullptr)
        return;
    if (!livesUntilDestroyed && inner->isOpen() && closeHangs && closeHangs())
    {
        leave();
        return;
    }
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
    if (device == nullptr || device->device() == nullptr || device->clientLivesUntilDestroyed())
        return false;
    device->leave();
    return true;
}

void DeviceManager::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    juce::AudioDeviceManager::createAudioDeviceTypes (types);
    for (int i = 0; i < types.size(); ++i)
    {
        const auto name = types[i]->getTypeName();
        if (name != "ALSA" && name != "JACK")
            continue;
        std::unique_ptr<juce::AudioIODeviceType> type (types.removeAndReturn (i));
        if (name == "ALSA")
            types.insert (i, new LeavableType (std::move (type), *this));
        else
            types.insert (i, new TriedJackType (std::move (type), *this));
    }
}

void DeviceManager::openHangs (const juce::String& typeName, const juce::String& deviceName)
{
    if (onOpenHangs)
        onOpenHangs (typeName, deviceName);
}
} // namespace kv
