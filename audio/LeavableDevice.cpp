#include "audio/LeavableDevice.h"
#include "audio/DeviceProbe.h"

namespace kv
{
namespace
{
/** Another type's devices, each made a LeavableDevice. An ALSA PCM routed to
    JACK can hang in its open behind JACK's lock: it is made only once the
    trial of that lock answered (DeviceProbe.h). While the trial hangs, such a
    PCM is left out, not listed; once the lock is cleared a scan lists it again. */
class LeavableType : public juce::AudioIODeviceType, private juce::AudioIODeviceType::Listener
{
public:
    LeavableType (std::unique_ptr<juce::AudioIODeviceType> type, DeviceManager& owner)
        : juce::AudioIODeviceType (type->getTypeName()), inner (std::move (type)), manager (owner)
    {
        inner->addListener (this);
    }
    ~LeavableType() override { inner->removeListener (this); }

    void scanForDevices() override
    {
        inner->scanForDevices();
        // The PCMs behind the names, and which of them are routed to JACK, are
        // looked up once a scan: the manager makes a device of each name in
        // turn when it looks for one that opens.
        routed.clear();
        for (const bool input : {false, true})
        {
            names[input] = inner->getDeviceNames (input);
            ids[input] = deviceprobe::alsaIdsOf (names[input], input);
            for (const auto& id : ids[input])
                if (id.isNotEmpty() && !routed.contains (id) && deviceprobe::mayHang ({"alsa", id}))
                    routed.add (id);
        }
        // Begun (if the start's has not answered already) before any wait below.
        for (const auto& id : routed)
            if (!hanging.contains (id))
                deviceprobe::begin ({"alsa", id});
        for (const bool input : {false, true})
        {
            hidden[input].clear();
            for (int i = 0; i < names[input].size(); ++i)
                if (leftOut (ids[input][i]))
                    hidden[input].add (names[input][i]);
        }
    }
    juce::StringArray getDeviceNames (bool wantInputNames) const override
    {
        auto listed = inner->getDeviceNames (wantInputNames);
        for (const auto& name : hidden[wantInputNames])
            listed.removeString (name);
        return listed;
    }
    int getDefaultDeviceIndex (bool forInput) const override
    {
        return shownIndex (inner->getDefaultDeviceIndex (forInput), forInput);
    }
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override
    {
        auto* leavable = dynamic_cast<LeavableDevice*> (device);
        auto* own = leavable != nullptr ? leavable->device() : device;
        return own == nullptr ? -1 : shownIndex (inner->getIndexOfDevice (own, asInput), asInput);
    }
    bool hasSeparateInputsAndOutputs() const override { return inner->hasSeparateInputsAndOutputs(); }
    juce::AudioIODevice* createDevice (const juce::String& outputName, const juce::String& inputName) override
    {
        for (const auto& [name, input] : {std::pair{outputName, false}, std::pair{inputName, true}})
            if (leftOut (idOf (name, input)))
            {
                tell (name, input);
                return nullptr;
            }
        std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputName, inputName));
        if (device == nullptr)
            return nullptr;
        const juce::StringArray ids{idOf (outputName, false), idOf (inputName, true)};
        return new LeavableDevice (std::move (device),
                                   [this, ids, outputName, inputName] {
                                       return closeHangs (ids, {outputName, inputName});
                                   });
    }

    /** Whether the last scan left this device out; told once each time it is. */
    bool reportIfLeftOut (const juce::String& name)
    {
        for (const bool input : {false, true})
            if (hidden[input].contains (name))
            {
                tell (name, input);
                return true;
            }
        return false;
    }

private:
    // The devices' own news (JACK's ports connected elsewhere) reach the manager.
    void audioDeviceListChanged() override { callDeviceChangeListeners(); }

    // Said once for each time it is left out, also when a scan found it.
    void tell (const juce::String& name, bool input)
    {
        const auto id = idOf (name, input);
        if (told.contains (id))
            return;
        told.add (id);
        manager.openHangs (getTypeName(), name);
    }

    // The PCM listed under this name, as the last scan found it.
    juce::String idOf (const juce::String& name, bool input) const
    {
        if (name.isEmpty())
            return {};
        const auto at = names[input].indexOf (name);
        return at >= 0 ? ids[input][at] : deviceprobe::alsaIdOf (name, input);
    }

    bool routedToJack (const juce::String& id)
    {
        if (routed.contains (id))
            return true;
        // Not listed by the last scan (none made yet): looked up now.
        return !ids[0].contains (id) && !ids[1].contains (id) && deviceprobe::mayHang ({"alsa", id});
    }

    // Whether the PCM is left out: its trial hung and its lock is still taken.
    bool leftOut (const juce::String& id)
    {
        if (id.isEmpty() || !routedToJack (id))
            return false;
        if (hanging.contains (id))
        {
            if (deviceprobe::stillHangs ({"alsa", id}))
                return true;
            hanging.removeString (id);
            told.removeString (id);
        }
        if (deviceprobe::answerFor ({"alsa", id}) != deviceprobe::Outcome::hung)
            return false;
        hanging.add (id);
        return true;
    }

    // The index among the devices listed of the one at `index` in the framework's list.
    int shownIndex (int index, bool input) const
    {
        if (index < 0 || hidden[input].isEmpty())
            return index;
        const auto name = inner->getDeviceNames (input)[index];
        return getDeviceNames (input).indexOf (name);
    }

    // Whether the device's PCMs can no longer be opened without hanging: then
    // neither can the device be closed (an ALSA device routed to JACK closes
    // a JACK client). Tried anew: the lock may have been taken since it opened.
    bool closeHangs (const juce::StringArray& ids, const juce::StringArray& names)
    {
        for (int i = 0; i < ids.size(); ++i)
            if (ids[i].isNotEmpty() && routedToJack (ids[i]) &&
                deviceprobe::answerForClose ({"alsa", ids[i]}) == deviceprobe::Outcome::hung)
            {
                hanging.addIfNotAlreadyThere (ids[i]);
                told.addIfNotAlreadyThere (ids[i]);
                manager.openHangs (getTypeName(), names[i]);
                return true;
            }
        return false;
    }

    std::unique_ptr<juce::AudioIODeviceType> inner;
    DeviceManager& manager;
    juce::StringArray hanging, told;
    // As the last scan found them, for output [0] and input [1]: the names
    // listed, their PCMs' ids, and those left out.
    juce::StringArray names[2], ids[2], hidden[2];
    // The PCMs the last scan found routed to JACK.
    juce::StringArray routed;
};

/** The JACK type, tried in a child before the framework opens a client of the
    server in this process (DeviceProbe.h); left out, with no devices, while a
    trial hangs: tried again once the lock it waits behind was cleared. */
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
        // The scan before it took the answer; this one reuses it.
        if (!tried())
            return nullptr;
        std::unique_ptr<juce::AudioIODevice> device (inner->createDevice (outputName, inputName));
        if (device == nullptr)
            return nullptr;
        // The last client of the process to close closes the library's
        // database too, and waits for its lock there: tried anew, the lock may
        // have been taken since it opened.
        return new LeavableDevice (
            std::move (device),
            [this]
            {
                if (deviceprobe::answerForClose ({"jack"}) != deviceprobe::Outcome::hung)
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
        if (deviceprobe::answerFor ({"jack"}) != deviceprobe::Outcome::hung)
            return true;
        leftOut = true;
        manager.openHangs (getTypeName(), {});
        return false;
    }

public:
    /** Whether the type is left out (a scan or an open found that its client hangs). */
    bool isLeftOut() const noexcept { return leftOut; }

private:
    std::unique_ptr<juce::AudioIODeviceType> inner;
    DeviceManager& manager;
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
    // Whatever the first open needs is then being tried already.
    deviceprobe::beginAll();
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

bool DeviceManager::reportIfLeftOut (const juce::String& typeName, const juce::String& deviceName)
{
    for (auto* type : getAvailableDeviceTypes())
    {
        if (type->getTypeName() != typeName || deviceName.isEmpty())
            continue;
        if (auto* alsa = dynamic_cast<LeavableType*> (type))
            return alsa->reportIfLeftOut (deviceName);
        // The type itself was reported when it was left out.
        if (auto* jack = dynamic_cast<TriedJackType*> (type))
            return jack->isLeftOut();
    }
    return false;
}

void DeviceManager::openHangs (const juce::String& typeName, const juce::String& deviceName)
{
    if (onOpenHangs)
        onOpenHangs (typeName, deviceName);
}
} // namespace kv
