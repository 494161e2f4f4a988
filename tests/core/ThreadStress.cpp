// The audio core driven from two threads at once, as the program does: a
// device thread runs the engine's callback without pause while the test's
// own thread, standing in for the message thread, swaps songs and grids,
// sends transport commands, installs, moves, bypasses, suspends and removes
// plug-ins, and records, snapshots and resets takes. In the normal build it
// checks that nothing crashes and the output stays finite; in the
// ThreadSanitizer build (korvalint.sh test) any data race fails it.
#include "audio/AudioEngine.h"
#include "audio/BeatGrid.h"
#include "audio/Song.h"
#include "support/FakeProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int deviceBlock = 256;

std::shared_ptr<kv::Song> makeSong (double seconds, float level)
{
    const int length = (int)(seconds * rate);
    juce::AudioBuffer<float> audio (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, level * std::sin (0.01f * (float)i + (float)c));
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}

// Runs the engine's callback on its own thread, as a device does, until stopped.
class DeviceThread
{
public:
    explicit DeviceThread (kv::AudioEngine& engineToRun) : engine (engineToRun)
    {
        thread = std::thread ([this] { run(); });
    }

    ~DeviceThread() { stop(); }

    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }

    std::atomic<int> callbacks{0};
    std::atomic<bool> allFinite{true};

private:
    void run()
    {
        std::vector<float> inL ((size_t)deviceBlock), inR ((size_t)deviceBlock);
        std::vector<float> outL ((size_t)deviceBlock), outR ((size_t)deviceBlock);
        const float* inputs[] = {inL.data(), inR.data()};
        float* outputs[] = {outL.data(), outR.data()};
        juce::int64 t = 0;
        while (running)
        {
            for (int k = 0; k < deviceBlock; ++k, ++t)
            {
                inL[(size_t)k] = 0.3f * std::sin (0.02f * (float)t);
                inR[(size_t)k] = 0.3f * std::cos (0.02f * (float)t);
            }
            engine.audioDeviceIOCallbackWithContext (inputs, 2, outputs, 2, deviceBlock, {});
            for (int k = 0; k < deviceBlock; ++k)
                if (!std::isfinite (outL[(size_t)k]) || !std::isfinite (outR[(size_t)k]))
                    allFinite = false;
            ++callbacks;
        }
    }

    kv::AudioEngine& engine;
    std::atomic<bool> running{true};
    std::thread thread;
};

// A plug-in that asks the play head for the position in every block, as
// tempo-synced plug-ins do.
std::unique_ptr<kv::test::FakeProcessor> makeTempoReader (float gain, std::atomic<int>& badTempos)
{
    auto p = kv::test::makeGain (gain);
    p->reserveInput (kv::Chain::maxChannels, deviceBlock);
    auto* raw = p.get();
    p->onProcess = [raw, gain, &badTempos] (juce::AudioBuffer<float>& b)
    {
        b.applyGain (gain);
        if (auto* head = raw->getPlayHead())
            if (auto position = head->getPosition())
                if (!(position->getBpm().orFallback (0.0) > 0.0))
                    ++badTempos;
    };
    return p;
}
} // namespace

TEST (ThreadStress, MessageThreadWorkWhileTheCallbackRuns)
{
    kv::test::FakeAudioDevice device (rate, deviceBlock, 2, 2);
    kv::AudioEngine engine;
    engine.audioDeviceAboutToStart (&device);
    engine.take.latency = 0;

    std::atomic<int> badTempos{0};
    std::mt19937 random (20261216u);
    const auto chance = [&random] (int outOf)
    { return std::uniform_int_distribution<int> (0, outOf - 1) (random) == 0; };
    const auto between = [&random] (double lo, double hi)
    { return std::uniform_real_distribution<double> (lo, hi) (random); };

    std::vector<std::shared_ptr<kv::Song>> songs{makeSong (3.0, 0.4f), makeSong (1.5, 0.2f),
                                                 makeSong (4.0, 0.5f)};

    DeviceThread deviceThread (engine);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
    int rounds = 0, snapshots = 0;
    // At least 1.5 s and enough rounds and callbacks, however slow the build.
    while (std::chrono::steady_clock::now() < until || deviceThread.callbacks.load() < 200 || rounds < 300)
    {
        ++rounds;
        auto& player = engine.player;
        auto& chain = engine.chain;
        auto& take = engine.take;

        if (chance (12) || player.song == nullptr)
        {
            player.setSong (songs[(size_t)(rounds % (int)songs.size())]);
            player.loop = chance (2);
            player.loopStart = 0.2;
            player.loopEnd = 0.2 + between (0.1, 1.0);
        }
        if (chance (6))
            player.setGrid (std::make_shared<const kv::BeatGrid> (
                kv::BeatGrid::uniform (between (60.0, 200.0), between (0.0, 1.0), 5.0, 3 + rounds % 4)));
        if (chance (20))
            player.setGrid (nullptr);

        switch (rounds % 7)
        {
        case 0:
            player.play();
            break;
        case 1:
            player.seek (between (0.0, 1.2));
            break;
        case 2:
            player.togglePlay();
            break;
        case 3:
            player.jumpBy (between (-0.5, 0.5));
            break;
        case 4:
            player.toStart();
            break;
        case 5:
            if (chance (3))
                player.stop();
            break;
        default:
            player.play();
            break;
        }
        player.clickOn = chance (2);
        player.countInOn = chance (2);
        player.loopRestart = rounds % 3;
        engine.blend = (float)between (-1.0, 1.0);
        engine.tunerActive = chance (4);

        const int slot = rounds % kv::Chain::numSlots;
        if (chance (5))
        {
            juce::PluginDescription d;
            d.name = "Gain " + juce::String (rounds);
            chain.setPlugin (slot, makeTempoReader ((float)between (0.2, 1.0), badTempos), d, {});
        }
        if (chance (9))
            chain.move (slot, (slot + 2) % kv::Chain::numSlots);
        if (chance (7))
            chain.slots[(size_t)slot].bypass = !chain.slots[(size_t)slot].bypass;
        if (auto* p = chain.slots[(size_t)slot].processor.get(); p != nullptr && chance (4))
        {
            p->suspendProcessing (true);
            p->suspendProcessing (false);
        }
        if (chance (25))
            chain.clearAll();

        if (chance (10) && player.song != nullptr)
        {
            // Starting a recording as the main screen does.
            take.install (kv::Take::makeData (player.song->audio.getNumSamples(), 1 + rounds % 2));
            take.resetRequest = true;
            take.state = 1;
        }
        if (take.hasRecording)
        {
            const auto snapshot = take.snapshot();
            ++snapshots;
            for (int c = 0; c < snapshot.audio.getNumChannels(); ++c)
                EXPECT_TRUE (
                    std::isfinite (snapshot.audio.getMagnitude (c, 0, snapshot.audio.getNumSamples())));
        }
        if (chance (15))
            take.state = 2;
        if (chance (30))
            take.reset();

        // What the screen reads.
        (void)engine.sampleRate.load();
        (void)engine.maxBlock.load();
        (void)player.playRequested.load();
        (void)player.shownPosition.load();

        std::this_thread::yield();
    }
    deviceThread.stop();

    // A device that restarts on its own thread (a JACK or ALSA device) while
    // the screen reads the rate and block size.
    kv::test::FakeAudioDevice other (96000.0, 128, 2, 2);
    std::atomic<bool> started{false};
    std::thread restart (
        [&]
        {
            engine.audioDeviceAboutToStart (&other);
            started = true;
        });
    while (!started.load())
    {
        const double seenRate = engine.sampleRate.load();
        const int seenBlock = engine.maxBlock.load();
        EXPECT_TRUE (seenRate == 48000.0 || seenRate == 96000.0) << seenRate;
        EXPECT_TRUE (seenBlock == 256 || seenBlock == 128) << seenBlock;
    }
    restart.join();
    EXPECT_EQ (engine.sampleRate.load(), 96000.0);
    EXPECT_EQ (engine.maxBlock.load(), 128);

    EXPECT_TRUE (deviceThread.allFinite.load());
    EXPECT_EQ (badTempos.load(), 0);
    RecordProperty ("snapshots", snapshots);
}
