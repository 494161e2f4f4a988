#include "audio/AudioEngine.h"
#include "audio/BeatGrid.h"
#include "audio/Song.h"
#include "support/FakeProcessors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <future>
#include <thread>

using kv::test::FakeAudioDevice;
using kv::test::FakeProcessor;

namespace
{
// Every test runs at the common device rates (see AudioEngineAtRate).
double rate = 48000.0;

// Calls the engine's device callback directly, as a device would, with
// generated input; keeps everything it wrote to the outputs.
struct Harness
{
    using Signal = std::function<float (int channel, juce::int64 sample)>;

    explicit Harness (int bufferSize = 512, int inputs = 1, int outputs = 2, int inputLatency = 0,
                      int outputLatency = 0)
        : device (rate, bufferSize, inputs, outputs, inputLatency, outputLatency)
    {
        engine.audioDeviceAboutToStart (&device);
    }

    // Starts the device again: the mix ramps jump to the current blend and fader.
    void restart() { engine.audioDeviceAboutToStart (&device); }

    // One device block of n samples; returns where its output starts in `out`.
    size_t run (int n, const Signal& signal)
    {
        const int ins = device.numInputs, outs = device.numOutputs;
        std::vector<std::vector<float>> inData ((size_t)ins, std::vector<float> ((size_t)n));
        std::vector<std::vector<float>> outData ((size_t)outs, std::vector<float> ((size_t)n, 9.0f));
        std::vector<const float*> inPtrs;
        std::vector<float*> outPtrs;
        for (int c = 0; c < ins; ++c)
        {
            for (int k = 0; k < n; ++k)
                inData[(size_t)c][(size_t)k] = signal ? signal (c, time + k) : 0.0f;
            inPtrs.push_back (inData[(size_t)c].data());
        }
        for (auto& o : outData)
            outPtrs.push_back (o.data());

        engine.audioDeviceIOCallbackWithContext (inPtrs.data(), ins, outPtrs.data(), outs, n, {});
        time += n;

        const size_t start = left.size();
        for (int k = 0; k < n; ++k)
        {
            left.push_back (outs > 0 ? outData[0][(size_t)k] : 0.0f);
            right.push_back (outs > 1 ? outData[1][(size_t)k] : 0.0f);
            third.push_back (outs > 2 ? outData[2][(size_t)k] : 0.0f);
        }
        return start;
    }

    void runFor (int total, int blockSize, const Signal& signal)
    {
        for (int done = 0; done < total; done += blockSize)
            run (std::min (blockSize, total - done), signal);
    }

    FakeAudioDevice device;
    kv::AudioEngine engine;
    juce::int64 time = 0;
    std::vector<float> left, right, third;
};

Harness::Signal constant (float value)
{
    return [value] (int, juce::int64) { return value; };
}

std::shared_ptr<kv::Song> makeSong (double seconds, const std::function<float (int, int)>& sample)
{
    const int length = (int)(seconds * rate);
    juce::AudioBuffer<float> audio (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, sample (c, i));
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}

void playFrom (kv::Player& player, double seconds)
{
    player.countInOn = false;
    player.seek (seconds);
    player.play();
}

FakeProcessor* install (kv::Chain& chain, int slot, std::unique_ptr<FakeProcessor> p)
{
    auto* raw = p.get();
    juce::PluginDescription d;
    d.name = raw->getName();
    chain.setPlugin (slot, std::move (p), d, {});
    return raw;
}
class AudioEngineAtRate : public ::testing::TestWithParam<double>
{
protected:
    void SetUp() override { rate = GetParam(); }
    void TearDown() override { rate = 48000.0; }
};
} // namespace

INSTANTIATE_TEST_SUITE_P (DeviceRates, AudioEngineAtRate, ::testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& info)
                          { return std::to_string ((int)info.param); });

TEST_P (AudioEngineAtRate, DeviceStartSizesEverythingAndPreparesTheChain)
{
    kv::AudioEngine engine;
    EXPECT_EQ (engine.sampleRate.load(), 48000.0);
    EXPECT_EQ (engine.maxBlock.load(), 512);
    EXPECT_EQ (engine.chain.playHead, &engine.playHead);
    EXPECT_EQ (engine.take.positionHistory.size(), (size_t)kv::Take::historySize);
    EXPECT_EQ (engine.tunerBuffer.size(), (size_t)kv::AudioEngine::tunerCapacity);

    auto* gain = install (engine.chain, 0, kv::test::makeGain (1.0f));
    FakeAudioDevice device (44100.0, 8, 2, 2, 100, 200);
    engine.audioDeviceAboutToStart (&device);
    EXPECT_EQ (engine.deviceStarts, 1);
    EXPECT_EQ (engine.sampleRate.load(), 44100.0);
    EXPECT_EQ (engine.maxBlock.load(), 16); // a buffer below 16 still allocates 16
    EXPECT_EQ (engine.input.getNumChannels(), 16);
    EXPECT_GE (engine.input.getNumSamples(), 16);
    EXPECT_EQ (engine.blockPositions.size(), 16u);
    EXPECT_EQ (engine.take.latency, 100 + 200 + 2 * 8);
    EXPECT_EQ (engine.player.sharedRate, 44100.0);
    EXPECT_EQ (gain->preparedRate, 44100.0);
    EXPECT_EQ (gain->preparedBlock, 16);
    EXPECT_EQ (engine.chain.stages[0].processor, gain);

    engine.audioDeviceStopped();
    EXPECT_EQ (engine.chain.stages[0].processor, nullptr);
}

// The take's round trip from what the device reports. JACK's port latencies
// already count the process buffers (a capture port one period, a playback
// port the periods still queued); other device types' do not.
TEST (AudioEngineLatency, TheTakesRoundTripAddsTheBuffersOnlyWhereTheDeviceLeavesThemOut)
{
    struct Case
    {
        const char* type;
        int expected;
    };
    for (const auto& c : {Case{"Fake", 256 + 512 + 2 * 256}, Case{"JACK", 256 + 512}})
    {
        struct Device : FakeAudioDevice
        {
            explicit Device (const char* type) : FakeAudioDevice (48000.0, 256, 2, 2, 256, 512)
            {
                typeName = type;
            }
        } device (c.type);
        kv::AudioEngine engine;
        engine.audioDeviceAboutToStart (&device);
        EXPECT_EQ (engine.take.latency, c.expected) << c.type;
        engine.audioDeviceStopped();
    }
}

TEST_P (AudioEngineAtRate, GainLaws)
{
    const struct
    {
        float fader;
        float db; // NAN = silence
    } faders[] = {{0.0f, NAN},  {0.001f, NAN},   {0.75f, 0.0f},     {1.0f, 6.0f},
                  {1.5f, 6.0f}, {0.5f, -10.35f}, {0.375f, -19.79f}, {0.9f, 3.6f}};
    for (const auto& f : faders)
    {
        SCOPED_TRACE (f.fader);
        const float g = kv::AudioEngine::outputGain (f.fader);
        if (std::isnan (f.db))
            EXPECT_EQ (g, 0.0f);
        else
            EXPECT_NEAR (20.0f * std::log10 (g), f.db, 0.01f);
    }

    EXPECT_FLOAT_EQ (kv::AudioEngine::guitarGainFor (-1.0f), 1.0f);
    EXPECT_EQ (kv::AudioEngine::songGainFor (-1.0f), 0.0f);
    EXPECT_EQ (kv::AudioEngine::guitarGainFor (1.0f), 0.0f);
    EXPECT_FLOAT_EQ (kv::AudioEngine::songGainFor (1.0f), 1.0f);
    EXPECT_NEAR (kv::AudioEngine::guitarGainFor (0.0f), 0.7071f, 1e-4f);
    EXPECT_NEAR (kv::AudioEngine::songGainFor (0.0f), 0.7071f, 1e-4f);
    EXPECT_EQ (kv::AudioEngine::songGainFor (-3.0f), 0.0f);
}

TEST_P (AudioEngineAtRate, MixOfGuitarAndSongFollowsBlendAndRamps)
{
    Harness h;
    h.engine.player.setSong (makeSong (5.0, [] (int, int) { return 0.5f; }));
    playFrom (h.engine.player, 1.0);
    h.runFor (4800, 512, constant (0.25f)); // past the transport's fade-in

    auto at = [&h] (float blend)
    {
        h.engine.blend = blend;
        h.runFor (4800, 512, constant (0.25f));
        return h.left.back();
    };
    EXPECT_NEAR (at (0.0f), 0.7071f * (0.25f + 0.5f), 1e-4f);
    EXPECT_NEAR (at (1.0f), 0.5f, 1e-6f);   // song only
    EXPECT_NEAR (at (-1.0f), 0.25f, 1e-6f); // guitar only

    // A change ramps over 30 ms: halfway there after 15 ms.
    const auto ramp = (size_t)std::floor (0.03 * rate);
    h.engine.blend = 1.0f;
    const auto start = h.run ((int)ramp + 600, constant (0.25f));
    EXPECT_NEAR (h.left[start + ramp / 2 - 1], (0.25f + 0.5f) * 0.5f, 2e-3f);
    EXPECT_NEAR (h.left[start + ramp], 0.5f, 1e-6f);
    EXPECT_EQ (h.left[start + 100], h.right[start + 100]);

    // The output fader: 1.0 is +6 dB, ramped the same way.
    h.engine.out = 1.0f;
    h.runFor ((int)ramp + 600, 512, constant (0.25f));
    EXPECT_NEAR (h.left.back(), 0.5f * std::pow (10.0f, 6.0f / 20.0f), 1e-5f);
}

TEST_P (AudioEngineAtRate, MonoInputFeedsBothSidesAndAMonoToStereoPluginSplitsThem)
{
    Harness h;
    h.engine.blend = -1.0f;
    h.restart();
    h.runFor (1024, 512, [] (int, juce::int64 t) { return 0.001f * (float)(t % 100); });
    EXPECT_EQ (h.left[700], h.right[700]);
    EXPECT_NEAR (h.left[700], 0.0f, 1e-7f);
    EXPECT_NEAR (h.left[750], 0.05f, 1e-6f);

    auto p = std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses(), kv::test::onlyMain (1, 2));
    p->onProcess = kv::test::splitToInvertedRight();
    install (h.engine.chain, 0, std::move (p));
    EXPECT_EQ (h.engine.chain.slots[0].inChannels, 1);
    const auto start = h.run (512, constant (0.3f));
    EXPECT_NEAR (h.left[start + 10], 0.3f, 1e-6f);
    EXPECT_NEAR (h.right[start + 10], -0.3f, 1e-6f);
}

TEST_P (AudioEngineAtRate, DeviceBlocksLongerThanMaxBlockAreCutIntoSubBlocks)
{
    // Two engines play the same song with clicks on a grid, one fed blocks of
    // 1100 samples (sub-blocks 512, 512, 76), the other blocks of 64: their
    // outputs must agree sample for sample.
    auto song = makeSong (3.0, [] (int c, int i) { return 0.3f * std::sin (0.01f * (float)i + (float)c); });
    auto grid = std::make_shared<kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.0, 3.0, 4));
    Harness a, b;
    FakeProcessor* spy = nullptr;
    for (auto* h : {&a, &b})
    {
        h->engine.player.setSong (song);
        h->engine.player.setGrid (grid);
        h->engine.player.clickOn = true;
        playFrom (h->engine.player, 0.2);
        auto* p = install (h->engine.chain, 0, kv::test::makeGain (0.5f));
        if (h == &a)
            spy = p;
    }
    std::vector<int> sizes;
    spy->onProcess = [&sizes] (juce::AudioBuffer<float>& buffer)
    {
        sizes.push_back (buffer.getNumSamples());
        buffer.applyGain (0.5f);
    };

    const auto input = [] (int, juce::int64 t) { return 0.2f * std::sin (0.003f * (float)t); };
    a.runFor (33000, 1100, input);
    b.runFor (33000, 64, input);
    ASSERT_GE (sizes.size(), 3u);
    EXPECT_EQ (sizes[0], 512);
    EXPECT_EQ (sizes[1], 512);
    EXPECT_EQ (sizes[2], 76);
    ASSERT_EQ (a.left.size(), b.left.size());
    float worst = 0.0f;
    for (size_t i = 0; i < a.left.size(); ++i)
        worst = std::max (worst, std::abs (a.left[i] - b.left[i]) + std::abs (a.right[i] - b.right[i]));
    EXPECT_LT (worst, 1e-6f);
    EXPECT_GT (*std::max_element (a.left.begin(), a.left.end()), 0.3f); // song and click sound
}

TEST_P (AudioEngineAtRate, MutesAndTheTunersDryPath)
{
    Harness h;
    h.engine.blend = 0.0f;
    h.engine.player.setSong (makeSong (5.0, [] (int, int) { return 0.5f; }));
    playFrom (h.engine.player, 1.0);
    install (h.engine.chain, 0, kv::test::makeGain (0.0f)); // plug-ins silence the guitar
    h.runFor (4800, 512, constant (0.25f));
    const float song = 0.7071f * 0.5f;
    EXPECT_NEAR (h.left.back(), song, 1e-4f);

    h.engine.tunerActive = true; // the guitar is heard dry, past the plug-ins
    h.runFor (4800, 512, constant (0.25f));
    EXPECT_NEAR (h.left.back(), song + 0.7071f * 0.25f, 1e-4f);

    h.engine.tunerMute = true;
    h.runFor (4800, 512, constant (0.25f));
    EXPECT_NEAR (h.left.back(), song, 1e-4f);

    h.engine.tunerActive = false;
    h.engine.tunerMute = false;
    h.engine.chain.clearAll();
    h.engine.inputMute = true; // the song keeps playing
    h.runFor (4800, 512, constant (0.25f));
    EXPECT_NEAR (h.left.back(), song, 1e-4f);
    h.engine.inputMute = false;
    h.runFor (4800, 512, constant (0.25f));
    EXPECT_NEAR (h.left.back(), song + 0.7071f * 0.25f, 1e-4f);
}

// Each side of a stereo input keeps its own dry signal; with a mono input
// the one channel feeds both sides.
TEST_P (AudioEngineAtRate, TheTunersDryPathKeepsBothSidesOfTheInput)
{
    for (const int inputs : {1, 2})
    {
        SCOPED_TRACE (inputs);
        Harness h (512, inputs, 2);
        h.engine.blend = -1.0f;
        h.restart();
        install (h.engine.chain, 0, kv::test::makeGain (0.0f)); // plug-ins silence the guitar
        h.engine.tunerActive = true;
        h.runFor (4800, 512, [] (int c, juce::int64) { return c == 0 ? 0.2f : 0.4f; });
        EXPECT_NEAR (h.left.back(), 0.2f, 1e-6f);
        EXPECT_NEAR (h.right.back(), inputs == 2 ? 0.4f : 0.2f, 1e-6f);
    }
}

TEST_P (AudioEngineAtRate, MetersAndLoad)
{
    Harness h (512, 2, 2);
    h.engine.blend = -1.0f;
    h.restart();
    h.run (512, [] (int c, juce::int64 t) { return t == 100 ? (c == 0 ? -0.8f : 0.4f) : 0.1f; });
    EXPECT_FLOAT_EQ (h.engine.inputPeak.exchange (0.0f), 0.8f);
    EXPECT_FLOAT_EQ (h.engine.outputPeakLeft.exchange (0.0f), 0.8f);
    EXPECT_FLOAT_EQ (h.engine.outputPeakRight.exchange (0.0f), 0.4f);
    EXPECT_GT (h.engine.load.exchange (0.0f), 0.0f);

    h.run (512, constant (0.1f));
    EXPECT_FLOAT_EQ (h.engine.inputPeak.load(), 0.1f);
}

TEST_P (AudioEngineAtRate, NonFiniteSignalsAreSilenced)
{
    Harness h;
    h.engine.blend = -1.0f;
    h.restart();
    // From a plug-in: cleared inside the chain, which asks for a reset.
    auto p = kv::test::makeGain (1.0f);
    p->onProcess = kv::test::emitNaN();
    install (h.engine.chain, 0, std::move (p));
    h.run (512, constant (0.5f));
    EXPECT_TRUE (h.engine.chain.slots[0].nanReset);
    EXPECT_EQ (h.left.back(), 0.0f);

    // From elsewhere (here the input itself): the whole sub-block goes silent.
    h.engine.chain.clearAll();
    const auto start = h.run (512, [] (int, juce::int64 t) { return t % 512 == 3 ? INFINITY : 0.5f; });
    for (size_t i = start; i < h.left.size(); ++i)
    {
        ASSERT_EQ (h.left[i], 0.0f);
        ASSERT_EQ (h.right[i], 0.0f);
    }
    EXPECT_EQ (h.engine.outputPeakLeft.load(), 0.0f);
}

TEST_P (AudioEngineAtRate, DeviceOutputLayouts)
{
    {
        Harness one (512, 1, 1);
        one.engine.blend = -1.0f;
        one.restart();
        auto p = std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses(), kv::test::onlyMain (1, 2));
        p->onProcess = [] (juce::AudioBuffer<float>& b) { b.applyGain (1, 0, b.getNumSamples(), 0.0f); };
        install (one.engine.chain, 0, std::move (p));
        one.run (512, constant (0.5f));
        EXPECT_NEAR (one.left.back(), 0.25f, 1e-6f); // (left + right) / 2
    }
    {
        Harness three (512, 1, 3);
        three.engine.blend = -1.0f;
        three.restart();
        three.run (512, constant (0.5f));
        EXPECT_NEAR (three.left.back(), 0.5f, 1e-6f);
        EXPECT_EQ (three.third.back(), 0.0f);
    }
}

TEST_P (AudioEngineAtRate, TunerFifoTakesTheMonoInputUntilFull)
{
    Harness h (512, 2, 2);
    h.engine.tunerActive = true;
    h.run (512, [] (int c, juce::int64) { return c == 0 ? 0.2f : 0.4f; });
    EXPECT_EQ (h.engine.tunerFifo.getNumReady(), 512);
    int start1, size1, start2, size2;
    h.engine.tunerFifo.prepareToRead (1, start1, size1, start2, size2);
    EXPECT_FLOAT_EQ (h.engine.tunerBuffer[(size_t)start1], 0.3f);

    h.runFor (40000, 512, constant (0.1f));
    EXPECT_EQ (h.engine.tunerFifo.getNumReady(), 32767);

    h.engine.tunerActive = false;
    h.engine.tunerFifo.reset();
    h.run (512, constant (0.1f));
    EXPECT_EQ (h.engine.tunerFifo.getNumReady(), 0);
}

TEST_P (AudioEngineAtRate, PlayHeadReportsThePlayersPositionAndGrid)
{
    Harness h;
    auto& engine = h.engine;
    auto pos = engine.playHead.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_DOUBLE_EQ (*pos->getBpm(), 120.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPosition(), 0.0);

    // Without a grid: 120 BPM in 4/4 at the sub-block's start.
    engine.player.setSong (makeSong (20.0, [] (int, int) { return 0.0f; }));
    // A command runs at the first sample, so the next sub-block starts there.
    engine.player.seek (1.5);
    h.run (512, {});
    h.run (512, {});
    pos = engine.playHead.getPosition();
    EXPECT_DOUBLE_EQ (*pos->getBpm(), 120.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPosition(), 3.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPositionOfLastBarStart(), 0.0);
    EXPECT_EQ (pos->getTimeSignature()->numerator, 4);
    EXPECT_EQ (*pos->getTimeInSamples(), (juce::int64) (1.5 * rate));
    EXPECT_FALSE (pos->getIsPlaying());
    EXPECT_FALSE (pos->getLoopPoints().hasValue());

    engine.player.setGrid (std::make_shared<kv::BeatGrid> (kv::BeatGrid::uniform (90.0, 0.0, 20.0, 6)));
    engine.player.seek (10.0);
    h.run (512, {});
    h.run (512, {});
    pos = engine.playHead.getPosition();
    EXPECT_NEAR (*pos->getBpm(), 90.0, 1e-9);
    EXPECT_EQ (pos->getTimeSignature()->numerator, 6);
    EXPECT_EQ (pos->getTimeSignature()->denominator, 8);
    EXPECT_NEAR (*pos->getPpqPosition(), 15.0, 1e-9);
    EXPECT_NEAR (*pos->getPpqPositionOfLastBarStart(), 12.0, 1e-9);
}

// The plug-ins ask for the position from inside processBlock. A message
// thread holding the player's lock (swapping a song or grid) must not make
// them see the default 120 BPM while the sub-block itself was rendered with
// the grid.
TEST_P (AudioEngineAtRate, PlayHeadKeepsTheGridsTempoWhileTheMessageThreadHoldsThePlayer)
{
    Harness h;
    h.engine.player.setSong (makeSong (20.0, [] (int, int) { return 0.0f; }));
    h.engine.player.setGrid (std::make_shared<kv::BeatGrid> (kv::BeatGrid::uniform (90.0, 0.0, 20.0, 4)));
    playFrom (h.engine.player, 2.0);

    auto* p = install (h.engine.chain, 0, kv::test::makeGain (1.0f));
    std::atomic<bool> holdLock{false};
    std::promise<void> locked, release;
    auto released = release.get_future().share();
    std::thread holder;
    std::vector<double> tempos;
    tempos.reserve (16);
    p->onProcess = [&] (juce::AudioBuffer<float>&)
    {
        if (holdLock.exchange (false))
        {
            holder = std::thread (
                [&]
                {
                    const juce::ScopedLock sl (h.engine.player.lock);
                    locked.set_value();
                    released.wait();
                });
            locked.get_future().wait();
        }
        tempos.push_back (*p->getPlayHead()->getPosition()->getBpm());
    };

    h.run (512, {});
    holdLock = true;
    h.run (512, {});
    release.set_value();
    holder.join();
    ASSERT_EQ (tempos.size(), 2u);
    EXPECT_NEAR (tempos[0], 90.0, 1e-9);
    EXPECT_NEAR (tempos[1], 90.0, 1e-9);
}

TEST_P (AudioEngineAtRate, AFailingPluginLeavesThePathWhileTheRestKeepsSounding)
{
    Harness h;
    h.engine.blend = -1.0f;
    h.restart();
    auto* bad = install (h.engine.chain, 0, kv::test::makeGain (1.0f));
    install (h.engine.chain, 1, kv::test::makeGain (0.5f));
    bad->throwInProcess = true;
    h.run (512, constant (0.4f));
    EXPECT_TRUE (h.engine.chain.slots[0].failed);
    EXPECT_EQ (h.left.back(), 0.0f);

    h.run (512, constant (0.4f));
    EXPECT_NEAR (h.left.back(), 0.2f, 1e-6f);
    EXPECT_EQ (bad->processCount, 1);
}

TEST_P (AudioEngineAtRate, TakeRecordedOverALoopWrapReplaysInStep)
{
    for (const int deviceLatency : {0, 6000})
    {
        SCOPED_TRACE (deviceLatency);
        Harness h (512, 1, 2, deviceLatency / 2, deviceLatency / 2);
        h.engine.blend = -1.0f;
        h.restart();
        if (deviceLatency == 0)
            h.engine.take.latency = 0;
        const int latency = h.engine.take.latency;
        EXPECT_EQ (latency, deviceLatency == 0 ? 0 : deviceLatency + 1024);

        auto& player = h.engine.player;
        const auto song = makeSong (4.0, [] (int, int) { return 0.0f; });
        player.setSong (song);
        player.loop = true;
        player.loopStart = 1.0;
        player.loopEnd = 2.0;

        auto& take = h.engine.take;
        take.install (kv::Take::makeData (song->audio.getNumSamples(), 1));
        take.resetRequest = true;
        take.state = 1;
        playFrom (player, 1.0);

        // The player plays the loop from its start at the first sample; the
        // device hands back what it played `latency` samples earlier: here
        // that song position, scaled into a signal.
        const auto second = (juce::int64)rate;
        const auto positionAt = [second] (juce::int64 t) { return second + t % second; };
        const auto signal = [&positionAt, latency] (int, juce::int64 t)
        { return t >= latency ? (float)positionAt (t - latency) * 1e-6f : 0.0f; };
        std::vector<juce::int64> played;
        const auto step = [&]
        {
            const auto start = h.run (512, signal);
            for (int k = 0; k < 512; ++k)
            {
                EXPECT_EQ (h.engine.blockPositions[(size_t)k], positionAt ((juce::int64)played.size()));
                played.push_back (h.engine.blockPositions[(size_t)k]);
            }
            return start;
        };

        int blocks = 0;
        while (take.state == 1 && blocks++ < 400)
            step();
        ASSERT_EQ (take.state, 2);
        for (int i = 0; i < latency / 512 + 8; ++i)
            step();
        EXPECT_EQ (take.passes, 1);

        // The whole loop was recorded in step with the song.
        for (juce::int64 p = second; p < 2 * second; ++p)
            ASSERT_NEAR (take.data->audio.getSample (0, (int)p), (float)p * 1e-6f, 1e-9f) << p;
        EXPECT_EQ (take.data->audio.getSample (0, (int)second - 1), 0.0f);
        EXPECT_EQ (take.data->audio.getSample (0, 2 * (int)second), 0.0f);

        // In TAKE the output is the recording at the song position.
        const auto start = step();
        for (int k = 0; k < 512; ++k)
        {
            const auto p = played[played.size() - 512 + (size_t)k];
            ASSERT_GE (p, second);
            ASSERT_NEAR (h.left[start + (size_t)k], (float)p * 1e-6f, 1e-7f);
        }
    }
}

TEST_P (AudioEngineAtRate, RealVst3PluginPlaysInASlot)
{
    const juce::File bundle ("/usr/lib/vst3/ZamComp.vst3");
    ASSERT_TRUE (bundle.exists()) << "zam-plugins is not installed";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_FALSE (found.isEmpty());

    Harness h;
    h.engine.blend = -1.0f;
    h.restart();
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    const auto state = [&instance]
    {
        juce::MemoryBlock m;
        instance->getStateInformation (m);
        return m;
    }();

    h.engine.chain.setPlugin (2, std::move (instance), *found[0], state);
    const auto& slot = h.engine.chain.slots[2];
    ASSERT_FALSE (slot.failed) << slot.failReason;
    ASSERT_NE (h.engine.chain.stages[2].processor, nullptr);
    EXPECT_EQ (slot.inChannels, 1);

    h.runFor (48000, 512, [] (int, juce::int64 t) { return 0.5f * std::sin (0.05f * (float)t); });
    EXPECT_FALSE (slot.failed);
    EXPECT_FALSE (slot.nanReset);
    float peak = 0.0f;
    for (size_t i = 24000; i < h.left.size(); ++i)
    {
        ASSERT_TRUE (std::isfinite (h.left[i]));
        peak = std::max (peak, std::abs (h.left[i]));
    }
    EXPECT_GT (peak, 0.01f);
    EXPECT_FALSE (h.engine.chain.getState (2).isEmpty());

    // Re-preparing on a device restart keeps it playing.
    h.engine.audioDeviceAboutToStart (&h.device);
    EXPECT_NE (h.engine.chain.stages[2].processor, nullptr);
    h.engine.chain.clearAll();
}

TEST_P (AudioEngineAtRate, DeviceStartOnAnotherThreadPostsTheChainRebuild)
{
    kv::AudioEngine engine;
    auto* gain = install (engine.chain, 0, kv::test::makeGain (1.0f));
    FakeAudioDevice device (96000.0, 256, 2, 2);
    std::thread deviceThread ([&] { engine.audioDeviceAboutToStart (&device); });
    deviceThread.join();
    EXPECT_EQ (engine.chain.stages[0].processor, nullptr); // nothing runs until the rebuild

    for (int waited = 0; engine.chain.stages[0].processor != gain && waited < 60000; waited += 10)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (engine.chain.stages[0].processor, gain);
    EXPECT_EQ (gain->preparedRate, 96000.0);
    EXPECT_EQ (gain->preparedBlock, 256);

    // The device's input channels decide how the first plug-in is set up.
    EXPECT_FALSE (engine.chain.stereoInput);
    bool told = false;
    engine.onDeviceChanged = [&told] { told = true; };
    engine.changeListenerCallback (&engine.deviceManager);
    EXPECT_FALSE (engine.chain.stereoInput); // no device open in the manager
    EXPECT_TRUE (told);
    EXPECT_EQ (engine.getInput().first, 0);
    EXPECT_FALSE (engine.getInput().stereo);
    EXPECT_TRUE (engine.getOutput().stereo);
}

TEST_P (AudioEngineAtRate, ChannelChoiceAndInputWidthOfAnOpenDevice)
{
    kv::AudioEngine engine;
    auto& manager = engine.deviceManager;
    manager.addAudioDeviceType (std::make_unique<kv::test::FakeAudioDeviceType> (4, 4));
    manager.setCurrentAudioDeviceType ("Fake", false);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = setup.outputDeviceName = "Fake device";
    ASSERT_TRUE (manager.setAudioDeviceSetup (setup, false).isEmpty());
    ASSERT_NE (manager.getCurrentAudioDevice(), nullptr);

    const struct
    {
        int first;
        bool stereo;
    } choices[] = {{2, true}, {3, false}, {0, true}, {1, false}};
    for (const auto& c : choices)
    {
        SCOPED_TRACE (juce::String (c.first) + (c.stereo ? " stereo" : " mono"));
        engine.setInput ({c.first, c.stereo});
        EXPECT_EQ (engine.getInput().first, c.first);
        EXPECT_EQ (engine.getInput().stereo, c.stereo);
        engine.setOutput ({c.first, c.stereo});
        EXPECT_EQ (engine.getOutput().first, c.first);
        EXPECT_EQ (engine.getOutput().stereo, c.stereo);
    }

    // A change of input width re-negotiates the first plug-in's buses.
    auto* p = install (engine.chain, 0, kv::test::makeGain (1.0f));
    EXPECT_EQ (engine.chain.slots[0].inChannels, 1);
    int told = 0;
    engine.onDeviceChanged = [&told] { ++told; };
    const int prepared = p->prepareCount;

    engine.setInput ({1, true});
    engine.changeListenerCallback (&manager);
    EXPECT_TRUE (engine.chain.stereoInput);
    EXPECT_EQ (engine.chain.slots[0].inChannels, 2);
    EXPECT_EQ (p->prepareCount, prepared + 1);
    EXPECT_EQ (told, 1);

    // The same width again: no rebuild, but the main screen still hears of it.
    engine.changeListenerCallback (&manager);
    EXPECT_EQ (p->prepareCount, prepared + 1);
    EXPECT_EQ (told, 2);

    engine.setInput ({0, false});
    engine.changeListenerCallback (&manager);
    EXPECT_FALSE (engine.chain.stereoInput);
    EXPECT_EQ (engine.chain.slots[0].inChannels, 1);
    EXPECT_EQ (told, 3);

    manager.closeAudioDevice();
    EXPECT_EQ (engine.getInput().first, 0);
    EXPECT_FALSE (engine.getInput().stereo);
    EXPECT_TRUE (engine.getOutput().stereo);
}

namespace
{
// A device whose server changes its buffer size while it runs, as a JACK
// client's does: it goes on calling back with blocks of the new size and
// reports the new size, without stopping. Its ports' latencies are one
// buffer each way, the dummy server's round trip (2048 at 1024 frames). A
// new rate reopens it, as a server's restart does. The test runs each cycle.
class ServerDevice : public juce::AudioIODevice
{
public:
    ServerDevice() : juce::AudioIODevice ("Test server", "JACK") {}
    ~ServerDevice() override { close(); }

    juce::StringArray getOutputChannelNames() override { return {"out_1", "out_2"}; }
    juce::StringArray getInputChannelNames() override { return {"in_1"}; }
    juce::Array<double> getAvailableSampleRates() override { return {44100.0, 48000.0}; }
    juce::Array<int> getAvailableBufferSizes() override { return {size}; }
    int getDefaultBufferSize() override { return size; }
    juce::String open (const juce::BigInteger& inputs, const juce::BigInteger& outputs, double rateToUse,
                       int) override
    {
        activeIn = inputs;
        activeIn.setRange (1, std::max (0, activeIn.getHighestBit()), false);
        activeOut = outputs;
        activeOut.setRange (2, std::max (0, activeOut.getHighestBit() - 1), false);
        if (rateToUse > 0.0)
            rate = rateToUse;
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
    int getOutputLatencyInSamples() override { return size; }
    int getInputLatencyInSamples() override { return size; }

    /** One cycle of `size` frames. The input numbers the frames the device
        ran, from 1: a take sample that was never written reads 0, and one
        written twice or left out shows in the numbers. */
    void cycle()
    {
        std::vector<float> in ((size_t)size), left ((size_t)size), right ((size_t)size);
        for (int k = 0; k < size; ++k)
            in[(size_t)k] = (float)(frames + k + 1);
        const float* ins[] = {in.data()};
        float* outs[] = {left.data(), right.data()};
        if (callback != nullptr)
            callback->audioDeviceIOCallbackWithContext (ins, 1, outs, 2, size, {});
        frames += size;
    }

    double rate = 48000.0;
    int size = 1024;
    juce::int64 frames = 0;

private:
    juce::BigInteger activeIn, activeOut;
    bool opened = false;
    juce::AudioIODeviceCallback* callback = nullptr;
};

class ServerDeviceType : public juce::AudioIODeviceType
{
public:
    ServerDeviceType() : juce::AudioIODeviceType ("Test server type") {}
    void scanForDevices() override {}
    juce::StringArray getDeviceNames (bool) const override { return {"Test server"}; }
    int getDefaultDeviceIndex (bool) const override { return 0; }
    int getIndexOfDevice (juce::AudioIODevice* device, bool) const override
    {
        return device != nullptr ? 0 : -1;
    }
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String&, const juce::String&) override
    {
        return new ServerDevice();
    }
};
/** An engine on a ServerDevice (1024 frames, 48 kHz) recording a take of a
    silent 8 s song, from its start or after one bar of count-in (2 s at 120
    BPM) from 2 s on. The player plays from the first frame of the next cycle
    without a break. */
struct ServerRecording
{
    explicit ServerRecording (bool countIn)
    {
        engine.blend = 1.0f;
        auto& manager = engine.deviceManager;
        manager.addAudioDeviceType (std::make_unique<ServerDeviceType>());
        manager.setCurrentAudioDeviceType ("Test server type", false);
        setup.inputDeviceName = setup.outputDeviceName = "Test server";
        setup.sampleRate = second;
        if (manager.setAudioDeviceSetup (setup, false).isNotEmpty())
            return;
        device = dynamic_cast<ServerDevice*> (manager.getCurrentAudioDevice());
        if (device == nullptr)
            return;
        manager.addAudioCallback (&engine);

        auto& player = engine.player;
        const auto song = makeSong (8.0, [] (int, int) { return 0.0f; });
        length = (juce::int64)song->audio.getNumSamples();
        player.setSong (song);
        if (countIn)
            player.setGrid (
                std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.0, 8.0, 4)));
        auto& take = engine.take;
        take.install (kv::Take::makeData (length, 1));
        take.resetRequest = true;
        take.state = 1;
        passes = take.passes.load();
        player.countInOn = countIn;
        player.countInBars = 1;
        startSample = countIn ? (juce::int64) (2.0 * second) : 0;
        player.seek ((double)startSample / second);
        player.play();
        firstFrame = device->frames + (countIn ? (juce::int64) (2.0 * second) : 0);
    }

    ~ServerRecording() { engine.deviceManager.removeAudioCallback (&engine); }

    /** The device frame that played song sample p. */
    juce::int64 frameOf (juce::int64 p) const { return firstFrame + p - startSample; }
    /** Song time of the device's next frame, seconds. */
    double songTime() const { return (double)(device->frames - firstFrame) / second; }
    /** The device frame whose input the take holds at song sample p (0: none). */
    juce::int64 heard (juce::int64 p) const { return (juce::int64)engine.take.data->read (0, p); }
    bool passEnded() const { return engine.take.passes.load() != passes; }

    static constexpr double second = 48000.0;
    kv::AudioEngine engine;
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    ServerDevice* device = nullptr;
    juce::int64 length = 0, startSample = 0, firstFrame = 0;
    int passes = 0;
};
} // namespace

// A server's new buffer size restarts the engine's callback (followDevice)
// while the device runs on at its rate: the input still to come answers the
// song positions played before the restart, and the round trip moves to the
// new buffer size. A take recorded through such changes holds every song
// sample once, from input that runs on without a stretch lost or repeated,
// and is in step with the device's round trip before and after.
TEST (AudioEngineBufferChange, ATakeRecordedThroughAServersNewBufferSizesHasNoHoleAndNoRepeat)
{
    struct Change
    {
        double seconds; // song time (after the count-in) at which the server changes
        int size;
    };
    struct Case
    {
        const char* name;
        bool countIn;
        int pollEvery; // device cycles between the main screen's polls
        std::vector<Change> changes;
        int startLatency; // the round trip when the song starts
        bool endsInStep;  // the last change's round trip is reached before the song's end
    };
    const double second = ServerRecording::second;
    const Case cases[] = {
        {"five changes in a row",
         false,
         4,
         {{1.0, 256}, {2.0, 2048}, {3.0, 512}, {4.0, 64}, {5.0, 1024}},
         2048,
         true},
        {"a second change within one round trip",
         false,
         1,
         {{1.0, 2048}, {1.0 + 1500 / second, 128}},
         2048,
         true},
        {"two changes before one poll", false, 40, {{1.0, 2048}, {1.0 + 3000 / second, 256}}, 2048, true},
        // The pass ends, and its last round trip is recorded, while the round trip still moves.
        {"a longer round trip just before the song's end", false, 1, {{7.95, 2048}}, 2048, false},
        {"a shorter round trip just before the song's end", false, 1, {{7.95, 64}}, 2048, false},
        // The last change before the song is within one round trip of its start.
        {"changes in the count-in and at the song's start",
         true,
         1,
         {{-1.0, 256}, {-0.05, 2048}, {0.2, 1024}},
         4096,
         true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ServerRecording r (c.countIn);
        ASSERT_NE (r.device, nullptr);
        auto& take = r.engine.take;
        const auto startSample = r.startSample, length = r.length;

        size_t next = 0;
        for (int cycles = 1; !r.passEnded() && cycles < 100000; ++cycles)
        {
            if (next < c.changes.size() && r.songTime() >= c.changes[next].seconds)
                r.device->size = c.changes[next++].size;
            r.device->cycle();
            if (cycles % c.pollEvery == 0)
                r.engine.followDevice();
        }
        ASSERT_EQ (next, c.changes.size());
        ASSERT_TRUE (r.passEnded());
        const int lastLatency = take.latency.load();
        EXPECT_EQ (lastLatency, 2 * r.device->size);
        EXPECT_EQ (r.engine.maxBlock.load(), r.device->size);

        // Recorded from where the song started to its end, with nothing missing.
        const auto firstBlock = startSample / kv::Take::blockLength * kv::Take::blockLength;
        const std::vector<std::pair<juce::int64, juce::int64>> whole{{firstBlock, length}};
        EXPECT_EQ (take.sampleRanges(), whole);
        EXPECT_EQ (take.data->read (0, startSample - 1), 0.0f);

        // In step with the round trip at the song's start and at its end.
        EXPECT_EQ (r.heard (startSample), r.frameOf (startSample) + c.startLatency + 1);
        if (c.endsInStep)
        {
            EXPECT_EQ (r.heard (length - 1), r.frameOf (length - 1) + lastLatency + 1);
        }

        // Between them, each song sample holds the input after the last one's:
        // only single samples are left out or used twice, spread apart, where
        // the round trip moves to a new buffer size.
        juce::int64 lastUneven = -kv::Take::latencySlewSamples;
        int uneven = 0;
        for (auto p = startSample; p < length; ++p)
        {
            ASSERT_NE (r.heard (p), 0) << "a hole at song sample " << p;
            if (p == startSample)
                continue;
            const auto step = r.heard (p) - r.heard (p - 1);
            if (step == 1)
                continue;
            ASSERT_TRUE (step == 0 || step == 2)
                << "input " << (step > 2 ? "lost" : "repeated") << " at song sample " << p << ": " << step;
            // One sample in latencySlewSamples: that many song samples apart, one less where they are left
            // out.
            ASSERT_GE (p - lastUneven, kv::Take::latencySlewSamples - 1) << "input moved unevenly at " << p;
            lastUneven = p;
            ++uneven;
        }
        std::fprintf (stderr, "%s: %d single samples left out or repeated\n", c.name, uneven);
    }
}

// A new rate is a new start of the device, not a server's new buffer size:
// the input that answered the old device's last round trip went with it, and
// what the new device hands in first answers its own first output. The take
// keeps no positions across it and goes on in step from the restart.
TEST (AudioEngineBufferChange, ARestartAtAnotherRateLeavesTheOldRoundTripOutAndGoesOnInStep)
{
    ServerRecording r (false);
    ASSERT_NE (r.device, nullptr);
    const int latency = r.engine.take.latency.load();
    while (r.songTime() < 2.0)
        r.device->cycle();

    // As the settings dialog's SAMPLE RATE row changes it.
    const auto restartFrame = r.device->frames;
    r.setup.sampleRate = 44100.0;
    ASSERT_TRUE (r.engine.changeDevice ([&] { r.engine.deviceManager.setAudioDeviceSetup (r.setup, true); }));
    ASSERT_EQ (r.engine.sampleRate.load(), 44100.0);
    ASSERT_EQ (r.engine.take.latency.load(), latency);
    for (int cycles = 0; !r.passEnded() && cycles < 100000; ++cycles)
    {
        r.device->cycle();
        r.engine.followDevice();
    }
    ASSERT_TRUE (r.passEnded());

    const auto restartSample = restartFrame - r.frameOf (0);
    for (juce::int64 p = 0; p < r.length; ++p)
    {
        const bool answeredTheOldDevice = p >= restartSample - latency && p < restartSample;
        ASSERT_EQ (r.heard (p), answeredTheOldDevice ? 0 : r.frameOf (p) + latency + 1)
            << "song sample " << p;
    }
}
