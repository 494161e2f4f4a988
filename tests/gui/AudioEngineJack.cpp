// The audio engine on a real JACK server (the dummy back end): choosing
// another input reopens the device, and closing a JACK device ends its
// client's thread by cancelling it. A thread cancelled inside the device's
// code ends the program, so each cancel must reach it between its cycles.
#include "audio/AudioEngine.h"
#include "audio/Song.h"
#include "platform/DeviceThreadCancel.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <random>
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
bool running (juce::AudioDeviceManager& dm)
{
    auto* device = dm.getCurrentAudioDevice();
    return device != nullptr && device->isOpen() && device->isPlaying();
}

// Clicks of one sample at seeded random places after the transport's fade-in.
std::vector<int> clickPlaces (double rate, double seconds)
{
    std::mt19937 random (52);
    std::vector<int> places;
    for (double t = 0.5; t < seconds - 0.5; t += 0.1)
        places.push_back ((int)(t * rate) + (int)(random() % 2000));
    return places;
}

/** Plays a song of clicks through the engine's output, which the JACK graph
    routes straight back into its input, records a take of it and finds the
    take's offset against the song by cross-correlation (the song is silent
    but for the clicks, so only their places count). The offset is where the
    take puts what was played against what sounded. */
std::optional<int> takeOffset (AudioEngine& engine, int maxLagSamples)
{
    const double rate = engine.sampleRate.load();
    constexpr double seconds = 3.0;
    const auto places = clickPlaces (rate, seconds);
    juce::AudioBuffer<float> audio (2, (int)(seconds * rate));
    audio.clear();
    for (const int p : places)
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, p, 0.5f);
    const auto song = makeSong (std::move (audio), rate, juce::File(), rate);

    auto& player = engine.player;
    auto& take = engine.take;
    player.setSong (song);
    player.countInOn = false;
    take.install (Take::makeData (song->audio.getNumSamples(), 1));
    take.resetRequest = true;
    const int passes = take.passes.load();
    take.state = 1;
    player.seek (0.0);
    player.play();
    if (!waitFor ([&] { return take.passes.load() > passes; }, 120000))
        return std::nullopt;

    double best = 0.0;
    std::optional<int> offset;
    for (int lag = -maxLagSamples; lag <= maxLagSamples; ++lag)
    {
        double sum = 0.0;
        for (const int p : places)
            if (p + lag >= 0 && p + lag < (int)take.data->length)
                sum += take.data->read (0, p + lag) * 0.5;
        if (sum > best)
        {
            best = sum;
            offset = lag;
        }
    }
    take.state = 0;
    return offset;
}

void routeOutputToInput()
{
    programtest::runTool ({"jack_connect", "Korvalint:out_1", "Korvalint:in_1"});
}
} // namespace

TEST (AudioEngineJack, AServersBufferChangeReachesTheBlocksAndTheTakeLandsAsAfterAFreshStart)
{
    ASSERT_TRUE (programtest::runTool ({"which", "jack_bufsize"}).isNotEmpty())
        << "the test machine needs jackd2";
    // Synchronous: no cycle of the recording is lost on a busy machine.
    programtest::JackServer jack ("kvb" + juce::String (::getpid()), true, 48000, 64);
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    AudioEngine engine;
    engine.blend = 1.0f; // the song alone: what comes back in is not played again
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_TRUE (running (dm));
    dm.addAudioCallback (&engine);
    engine.deviceOpen = true;
    ASSERT_EQ (engine.maxBlock.load(), 64);
    routeOutputToInput();

    for (const int size : {1024, 2048, 32})
    {
        SCOPED_TRACE (size);
        const int starts = engine.deviceStarts.load();
        programtest::runTool ({"jack_bufsize", juce::String (size)});
        // A change applies within a cycle or two; the deadlines are for a busy machine.
        constexpr int deadlineMs = 30000;
        EXPECT_TRUE (waitFor (
            [&]
            {
                engine.followDevice();
                return engine.maxBlock.load() == std::max (size, AudioEngine::minBlock);
            },
            deadlineMs))
            << "the engine kept blocks of " << engine.maxBlock.load();
        EXPECT_EQ (engine.deviceStarts.load(), starts + 1);
        auto* device = dm.getCurrentAudioDevice();
        ASSERT_EQ (device->getCurrentBufferSizeSamples(), size);
        // The server may publish the new port latencies a moment later.
        EXPECT_TRUE (waitFor (
            [&]
            {
                engine.followDevice();
                return engine.take.latency.load() ==
                       device->getInputLatencyInSamples() + device->getOutputLatencyInSamples();
            },
            deadlineMs))
            << engine.take.latency.load();
        EXPECT_GE (engine.take.latency.load(), size) << "the round trip holds at least one buffer";

        const int maxLag = 8 * size + 4096;
        const auto live = takeOffset (engine, maxLag);
        ASSERT_TRUE (live.has_value()) << "no take after the live change";

        // The same size from a fresh start of the device.
        dm.closeAudioDevice();
        dm.restartLastAudioDevice();
        ASSERT_TRUE (running (dm));
        ASSERT_EQ (engine.maxBlock.load(), std::max (size, AudioEngine::minBlock));
        routeOutputToInput();
        const auto fresh = takeOffset (engine, maxLag);
        ASSERT_TRUE (fresh.has_value()) << "no take after the fresh start";
        EXPECT_EQ (*live, *fresh)
            << "the take after the live change lands elsewhere than after a fresh start";
        std::fprintf (stderr, "buffer %d: latency %d, take offset %d live, %d fresh\n", size,
                      engine.take.latency.load(), *live, *fresh);
    }
}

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
