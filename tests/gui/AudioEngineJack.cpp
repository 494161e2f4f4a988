// The audio engine on a real JACK server (the dummy back end): choosing
// another input reopens the device, and closing a JACK device ends its
// client's thread by cancelling it. A thread cancelled inside the device's
// code ends the program, so each cancel must reach it between its cycles.
#include "audio/AudioEngine.h"
#include "platform/DeviceThreadCancel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <thread>

// Last: it brings in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv
{
namespace
{
/** A second callback of the device, busy for longer than each block, as a
    large plug-in chain on a loaded machine is. */
struct BusyCallback : juce::AudioIODeviceCallback
{
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        // The device's thread gets the processor last, as on a machine busy
        // with other work: let go by the stop's lock, it may still be in the
        // device's code when the close cancels it.
        sched_param ordinary{};
        ::sched_setscheduler (0, SCHED_OTHER, &ordinary);
        ::setpriority (PRIO_PROCESS, 0, 19); // this thread only, on Linux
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

    void audioDeviceStopped() override {}

    std::atomic<double> rate{48000.0};
    std::atomic<int> calls{0};
};

/** Other work on the processor the test runs on (a thread started later
    inherits it), with a short pause now and then in which a starved thread
    gets its turn. */
struct OtherWork
{
    OtherWork()
        : thread (
              [this]
              {
                  while (working.load())
                  {
                      const auto start = juce::Time::getMillisecondCounterHiRes();
                      while (juce::Time::getMillisecondCounterHiRes() - start < 20.0)
                      {
                      }
                      juce::Thread::sleep (2);
                  }
              })
    {
    }

    ~OtherWork()
    {
        working = false;
        thread.join();
    }

    std::atomic<bool> working{true};
    std::thread thread;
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

TEST (AudioEngineJack, ReopeningTheDeviceWhileTheCallbackIsBusyCancelsItsThreadOnlyAtRest)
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
    BusyCallback busy;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    ASSERT_EQ (dm.getCurrentAudioDevice()->getTypeName(), "JACK");
    dm.addAudioCallback (&busy);
    dm.addAudioCallback (&engine);
    engine.deviceOpen = true;

    OtherWork otherWork;
    const auto before = platform::deviceThreadCancels();
    constexpr int reopenings = 24;
    for (int i = 0; i < reopenings; ++i)
    {
        const int calls = busy.calls.load();
        ASSERT_TRUE (waitFor ([&] { return busy.calls.load() > calls + 1; })) << "the device calls back";
        engine.setInput ({0, i % 2 == 0});
        ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    }

    // Each closing cancels the device's thread, through this program's own
    // pthread_cancel: the JACK library finds it before the C library's.
    const auto after = platform::deviceThreadCancels();
    EXPECT_GE (after.seen - before.seen, reopenings) << "cancels of the device's thread seen";
    EXPECT_EQ (after.awayFromRest - before.awayFromRest, 0)
        << "cancels that reached the device's thread inside the device's code, of "
        << after.seen - before.seen;
    EXPECT_EQ (after.straight - before.straight, 0)
        << "cancels passed on without a wait, as if the JACK library had no semaphore wait";

    dm.removeAudioCallback (&busy);
}
} // namespace kv
