// The audio engine on a real JACK server (the dummy back end): choosing
// another input reopens the device, and closing a JACK device ends its
// client's thread by cancelling it. A thread cancelled inside the device's
// code ends the program, so it must be back between its cycles each time.
#include "audio/AudioEngine.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

// Last: it brings in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv
{
namespace
{
/** What /proc says the thread is doing: "running", or its system call and arguments. */
juce::String systemCallOf (int thread)
{
    return juce::File ("/proc/self/task/" + juce::String (thread) + "/syscall").loadFileAsString().trim();
}

/** Between cycles: waiting on a futex without priority inheritance (not on a lock of the device's). */
bool betweenCycles (const juce::String& call)
{
    const auto parts = juce::StringArray::fromTokens (call, " ", {});
    if (parts.size() < 3 || parts[0].getIntValue() != SYS_futex)
        return false;
    const auto operation =
        parts[2].fromFirstOccurrenceOf ("0x", false, false).getHexValue32() & FUTEX_CMD_MASK;
    return operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET;
}

/** A second callback of the device: busy for most of each block, as a large
    plug-in chain on a loaded machine is, and, as the last one told of a stop
    (the device manager tells its callbacks in reverse order), a witness of
    where the device's thread is just before the device is closed. */
struct BusyWitness : juce::AudioIODeviceCallback
{
    explicit BusyWitness (AudioEngine& e) : engine (e) {}

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // Longer than the block: the next cycle is due when this one ends, so
        // the thread is back in the device's code at once.
        const auto budget = 1.5 * numSamples / rate.load();
        const auto start = juce::Time::getMillisecondCounterHiRes();
        while (juce::Time::getMillisecondCounterHiRes() - start < budget * 1000.0)
        {
        }
        for (int c = 0; c < numOutputs; ++c)
            if (outputs[c] != nullptr)
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
        ++calls;
    }

    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        rate = device->getCurrentSampleRate();
    }

    void audioDeviceStopped() override
    {
        const int thread = engine.deviceThread.load();
        if (thread <= 0)
            return;
        ++stops;
        const auto call = systemCallOf (thread);
        if (call.isNotEmpty() && !betweenCycles (call))
            notResting.add (call);
    }

    AudioEngine& engine;
    std::atomic<double> rate{48000.0};
    std::atomic<int> calls{0};
    int stops = 0;
    juce::StringArray notResting;
};

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace

TEST (AudioEngineJack, ReopeningTheDeviceWhileTheCallbackIsBusyLetsItsThreadRestFirst)
{
    ASSERT_TRUE (programtest::runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    programtest::JackServer jack ("kve" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    // The device's thread and the one that closes the device share a
    // processor, as they do on a loaded machine: a woken thread waits its turn.
    cpu_set_t one;
    CPU_ZERO (&one);
    CPU_SET (sched_getcpu(), &one);
    ASSERT_EQ (::sched_setaffinity (0, sizeof (one), &one), 0);

    AudioEngine engine;
    BusyWitness witness (engine);
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (dm.getCurrentAudioDevice()->getTypeName(), "JACK");
    dm.addAudioCallback (&witness); // first: told of a stop after the engine
    dm.addAudioCallback (&engine);
    engine.deviceOpen = true;

    constexpr int reopenings = 24;
    for (int i = 0; i < reopenings; ++i)
    {
        const int before = witness.calls.load();
        ASSERT_TRUE (waitFor ([&] { return witness.calls.load() > before + 1; })) << "the device calls back";
        engine.setInput ({0, i % 2 == 0});
        ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    }
    EXPECT_GE (witness.stops, reopenings);
    EXPECT_TRUE (witness.notResting.isEmpty())
        << witness.notResting.size() << " of " << witness.stops
        << " closings found the device's thread inside the device's code: "
        << witness.notResting.joinIntoString (" | ");

    dm.removeAudioCallback (&witness);
}
} // namespace kv
