#include "audio/Resampler.h"
#include "support/SignalFixtures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace
{

double levelDb (double rmsValue)
{
    return 20.0 * std::log10 (rmsValue);
}

TEST (Resampler, DesignAndLengthsForCommonRatePairs)
{
    struct Case
    {
        double from, to;
        int phases, half, taps;
    };
    const Case cases[] = {
        {44100, 48000, 160, 18, 40},
        {48000, 44100, 147, 19, 40},
        {96000, 48000, 1, 35, 72},
        {44100.5, 48000, 1024, 18, 40},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.from) + " -> " + juce::String (c.to));
        const auto d = kv::designResampler (c.from, c.to);
        EXPECT_EQ (d.phases, c.phases);
        EXPECT_EQ (d.halfLength, c.half);
        EXPECT_EQ (d.taps, c.taps);
    }

    juce::AudioBuffer<float> in (2, 44100), out;
    in.clear();
    kv::resampleBuffer (in, out, 44100, 48000, 2);
    EXPECT_EQ (out.getNumChannels(), 2);
    EXPECT_EQ (out.getNumSamples(), 47996);

    for (double to : {8000.0, 44100.0, 192000.0})
    {
        juce::AudioBuffer<float> tiny (1, 16), tinyOut;
        tiny.clear();
        kv::resampleBuffer (tiny, tinyOut, 48000, to, 1);
        EXPECT_GE (tinyOut.getNumSamples(), 16);
    }
}

TEST (Resampler, PassesDcWithUnitGainAtEveryPhase)
{
    for (auto rates : {std::pair{44100.0, 48000.0}, {48000.0, 44100.0}, {44100.0, 47999.7}})
    {
        SCOPED_TRACE (juce::String (rates.first) + " -> " + juce::String (rates.second));
        juce::AudioBuffer<float> in (1, 20000), out;
        juce::FloatVectorOperations::fill (in.getWritePointer (0), 0.5f, in.getNumSamples());
        kv::resampleBuffer (in, out, rates.first, rates.second, 3);

        const auto d = kv::designResampler (rates.first, rates.second);
        const double ratio = rates.first / rates.second;
        const int edge = (int)std::ceil ((d.halfLength + 2) / ratio);
        float worst = 0.0f;
        for (int i = edge; i < out.getNumSamples() - edge; ++i)
            worst = std::max (worst, std::abs (out.getSample (0, i) - 0.5f));
        EXPECT_LT (worst, 1e-5f);
    }
}

TEST (Resampler, KeepsPassbandAndRemovesToneAboveNewNyquist)
{
    const double from = 96000, to = 48000;
    auto pass = kv::test::makeSine (1, from, 1.0, 1000.0, 0.5f);
    auto stop = kv::test::makeSine (1, from, 1.0, 30000.0, 0.5f);
    juce::AudioBuffer<float> passOut, stopOut;
    kv::resampleBuffer (pass, passOut, from, to);
    kv::resampleBuffer (stop, stopOut, from, to);

    const int margin = 200;
    const int end = passOut.getNumSamples() - margin;
    const double inLevel = levelDb (kv::test::rms (pass, 0, margin, pass.getNumSamples() - margin));
    EXPECT_NEAR (levelDb (kv::test::rms (passOut, 0, margin, end)), inLevel, 0.1);
    EXPECT_LT (levelDb (kv::test::rms (stopOut, 0, margin, end)), inLevel - 80.0);

    // Upsampling keeps a passband tone too, at its frequency.
    auto tone = kv::test::makeSine (1, 44100, 1.0, 5000.0, 0.5f);
    juce::AudioBuffer<float> up;
    kv::resampleBuffer (tone, up, 44100, 48000);
    EXPECT_NEAR (levelDb (kv::test::rms (up, 0, margin, up.getNumSamples() - margin)),
                 levelDb (kv::test::rms (tone, 0, margin, tone.getNumSamples() - margin)), 0.1);
    EXPECT_NEAR (kv::test::dominantFrequency (up, 0, 48000), 5000.0, 2.0);
}

TEST (Resampler, OutputIsIdenticalForAnyThreadCount)
{
    auto noise = kv::test::makeNoise (2, 44100, 0.7, 0.8f, 1234);
    juce::AudioBuffer<float> one, many;
    kv::resampleBuffer (noise, one, 44100, 48000, 1);
    for (int threads : {2, 3, 8})
    {
        kv::resampleBuffer (noise, many, 44100, 48000, threads);
        ASSERT_EQ (one.getNumSamples(), many.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, std::memcmp (one.getReadPointer (ch), many.getReadPointer (ch),
                                       sizeof (float) * (size_t)one.getNumSamples()))
                << threads << " threads, channel " << ch;
    }
}

// While the song is still being decoded: the input is written only as far
// as the resampler asks for (the rest holds NaN, which would show in the
// output), and the output is the same to the bit.
TEST (Resampler, FollowingTheWriterGivesTheSameOutput)
{
    const auto noise = kv::test::makeNoise (2, 44100, 3.1, 0.8f, 99);
    juce::AudioBuffer<float> whole;
    kv::resampleBuffer (noise, whole, 44100, 48000, 1);

    for (int threads : {1, 4})
    {
        juce::AudioBuffer<float> input (2, noise.getNumSamples()), output;
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (input.getWritePointer (ch), std::nanf (""),
                                               input.getNumSamples());
        std::mutex mutex;
        int written = 0;
        int asked = 0;
        const auto writeUpTo = [&] (int n)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            asked = std::max (asked, n);
            for (; written < n; ++written)
                for (int ch = 0; ch < 2; ++ch)
                    input.setSample (ch, written, noise.getSample (ch, written));
            return true;
        };

        kv::resampleWhileWritten (input, output, 44100, 48000, writeUpTo, threads);
        EXPECT_EQ (asked, noise.getNumSamples());
        ASSERT_EQ (output.getNumSamples(), whole.getNumSamples());
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (0, std::memcmp (whole.getReadPointer (ch), output.getReadPointer (ch),
                                       sizeof (float) * (size_t)whole.getNumSamples()))
                << threads << " threads, channel " << ch;
    }
}

int threadsOfThisProcess()
{
    return juce::File ("/proc/self/task").getNumberOfChildFiles (juce::File::findDirectories);
}

// A thread limit is a limit: the call (its own thread included) never runs more
// threads at once than it was allowed, whatever the number of channels.
TEST (Resampler, RunsNoMoreThreadsThanAllowed)
{
    auto noise = kv::test::makeNoise (2, 44100, 20.0, 0.8f, 77);
    for (int limit : {1, 2, 3, 4})
    {
        const int before = threadsOfThisProcess();
        std::atomic<bool> done{false};
        std::atomic<int> most{0};
        std::thread watcher (
            [&]
            {
                while (!done)
                {
                    most = std::max (most.load(), threadsOfThisProcess() - before - 1); // less the watcher
                    std::this_thread::sleep_for (std::chrono::microseconds (200));
                }
            });
        juce::AudioBuffer<float> out;
        kv::resampleBuffer (noise, out, 44100, 48000, limit);
        done = true;
        watcher.join();
        EXPECT_LE (most.load() + 1, limit) << "extra threads seen with a limit of " << limit;
    }
}

TEST (Resampler, ClearedInputGivesSilence)
{
    juce::AudioBuffer<float> in (1, 1000), out;
    in.clear();
    kv::resampleBuffer (in, out, 48000, 44100);
    EXPECT_EQ (out.getMagnitude (0, out.getNumSamples()), 0.0f);
}

} // namespace
