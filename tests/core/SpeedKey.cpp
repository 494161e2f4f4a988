#include "audio/SpeedKey.h"
#include "audio/Stretcher.h"
#include "support/SignalFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{

std::shared_ptr<kv::Song> songOf (juce::AudioBuffer<float> audio, double rate)
{
    auto song = kv::makeSong (std::move (audio), rate, juce::File ("/music/tune.flac"), 44100.0);
    song->loudness = -14.5;
    song->gainDb = -8.5;
    song->cut = true;
    return song;
}

double largestStep (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    double step = 0.0;
    for (int i = from + 1; i < to; ++i)
        step = std::max (step,
                         (double)std::abs (audio.getSample (channel, i) - audio.getSample (channel, i - 1)));
    return step;
}

TEST (SpeedKeyPlan, LengthsAndClamping)
{
    const juce::int64 N = 441000;
    struct Case
    {
        double requested, used;
    };
    for (const auto& c : {Case{2.0, 1.5}, {0.25, 0.5}, {0.75, 0.75}, {1.0, 1.0}, {1.5, 1.5}, {0.5, 0.5}})
    {
        const auto plan = kv::planStretch (N, 44100, c.requested, 8);
        EXPECT_EQ (plan.speed, c.used);
        EXPECT_EQ (plan.outputLength, std::llround (N / c.used)) << c.requested;
        EXPECT_EQ (plan.crossfade, 2 * std::llround (44100 / c.used));
        ASSERT_EQ (plan.segments.size(), 1u);
        EXPECT_EQ (plan.segments[0].start, 0);
        EXPECT_EQ (plan.segments[0].end, N);
        EXPECT_EQ (plan.segments[0].outEnd, plan.outputLength);
    }
    EXPECT_EQ (kv::planStretch (0, 44100, 1.0, 8).outputLength, 1);
}

TEST (SpeedKeyPlan, SegmentsPerMachine)
{
    const double rate = 44100;
    const auto fiveMinutes = (juce::int64) (300 * rate);
    struct Case
    {
        juce::int64 length;
        int hardwareThreads, workers, segments;
    };
    const Case cases[] = {
        {fiveMinutes, 8, 7, 7},
        {fiveMinutes, 2, 1, 1},
        {fiveMinutes, 1, 1, 1},
        {fiveMinutes, 32, 8, 8},
        {(juce::int64) (30 * rate), 8, 7, 1}, // shorter than 40 s: one segment
        {(juce::int64) (45 * rate), 8, 7, 2}, // every segment holds at least 20 s
    };
    for (const auto& c : cases)
    {
        const auto plan = kv::planStretch (c.length, rate, 0.8, c.hardwareThreads);
        SCOPED_TRACE (juce::String (c.length) + " samples, " + juce::String (c.hardwareThreads) + " threads");
        EXPECT_EQ (plan.workers, c.workers);
        ASSERT_EQ ((int)plan.segments.size(), c.segments);

        // Neighbours overlap by 2 s of source; together they cover the song and its output.
        EXPECT_EQ (plan.segments.front().start, 0);
        EXPECT_EQ (plan.segments.back().end, c.length);
        EXPECT_EQ (plan.segments.back().outEnd, plan.outputLength);
        for (size_t k = 1; k < plan.segments.size(); ++k)
        {
            EXPECT_NEAR ((double)(plan.segments[k - 1].end - plan.segments[k].start), 2 * rate, 1.0);
            EXPECT_EQ (plan.segments[k].outStart, std::llround (plan.segments[k].start / 0.8));
        }
    }
}

TEST (SpeedKey, LengthAndStartFollowTheClampedSpeedAndPitchStays)
{
    const double rate = 16000;
    auto song = songOf (kv::test::makeSine (2, rate, 2.0, 440.0, 0.4f, 1.0), rate);
    ASSERT_NEAR (song->start, 0.99, 1e-9);

    struct Case
    {
        double requested, speed;
    };
    for (const auto& c : {Case{0.5, 0.5}, {0.75, 0.75}, {1.5, 1.5}, {0.25, 0.5}, {2.0, 1.5}})
    {
        const double speed = c.speed;
        SCOPED_TRACE (c.requested);
        const auto out = kv::stretchSong (*song, c.requested, 0.0, nullptr, 4);
        ASSERT_NE (out, nullptr);
        EXPECT_EQ (out->audio.getNumSamples(), std::llround (song->audio.getNumSamples() / speed));
        EXPECT_EQ (out->audio.getNumChannels(), 2);
        EXPECT_DOUBLE_EQ (out->start, song->start / speed);
        EXPECT_EQ (out->sampleRate, rate);
        EXPECT_EQ (out->sourceRate, 44100.0);
        EXPECT_EQ (out->file, song->file);
        EXPECT_EQ (out->loudness, -14.5);
        EXPECT_EQ (out->gainDb, -8.5);
        EXPECT_TRUE (out->cut);
        EXPECT_EQ (out->overview.size(), 8192u);

        // The sound still begins where the source's did, scaled by the speed:
        // the engine's start delay is compensated.
        EXPECT_NEAR (kv::findSongStart (out->audio, rate), 1.0 / speed, 0.04);
        EXPECT_NEAR (kv::test::dominantFrequency (out->audio, 0, rate), 440.0, 3.0);
    }
}

TEST (SpeedKey, OctaveUpAtSpeedOneDoublesTheFrequency)
{
    const double rate = 16000;
    auto song = songOf (kv::test::makeSine (1, rate, 2.0, 300.0, 0.4f), rate);
    const auto out = kv::stretchSong (*song, 1.0, 12.0, nullptr, 4);
    ASSERT_NE (out, nullptr);
    EXPECT_EQ (out->audio.getNumSamples(), song->audio.getNumSamples());
    EXPECT_NEAR (kv::test::dominantFrequency (out->audio, 0, rate), 600.0, 3.0);

    const auto down = kv::stretchSong (*song, 1.0, -7.0, nullptr, 4);
    ASSERT_NE (down, nullptr);
    EXPECT_NEAR (kv::test::dominantFrequency (down->audio, 0, rate), 300.0 * std::pow (2.0, -7.0 / 12.0),
                 3.0);
}

// Three segments joined with crossfades: the seams make no click. (Their level
// may dip on a pure tone: separately rendered segments are not phase-locked.)
TEST (SpeedKey, SeamsBetweenSegmentsAreSmooth)
{
    const double rate = 8000, frequency = 220.0;
    const float amplitude = 0.5f;
    auto song = songOf (kv::test::makeSine (1, rate, 65.0, frequency, amplitude), rate);
    const double speed = 0.8;

    const auto plan = kv::planStretch (song->audio.getNumSamples(), rate, speed, 4);
    ASSERT_EQ (plan.segments.size(), 3u);

    const auto out = kv::stretchSong (*song, speed, 0.0, nullptr, 4);
    ASSERT_NE (out, nullptr);
    const int n = out->audio.getNumSamples();
    const double ownStep = juce::MathConstants<double>::twoPi * frequency / rate * amplitude;
    const int edge = (int)rate; // the very ends of the song are not seams
    EXPECT_LT (largestStep (out->audio, 0, edge, n - edge), ownStep * 1.25);
}

// At speed 1 without a key change every segment renders the same tone, so
// the join must keep the tone's level all through each crossfade: the
// fade-out and fade-in gains sum to 1. A law whose gains sum to more (or
// less) shows as a swell (or dip) across the seam, which no single step
// reveals.
TEST (SpeedKey, LevelHoldsThroughTheCrossfades)
{
    const double rate = 8000, frequency = 220.0;
    const float amplitude = 0.5f;
    auto song = songOf (kv::test::makeSine (1, rate, 65.0, frequency, amplitude), rate);

    const auto plan = kv::planStretch (song->audio.getNumSamples(), rate, 1.0, 4);
    ASSERT_GE (plan.segments.size(), 2u);
    const auto out = kv::stretchSong (*song, 1.0, 0.0, nullptr, 4);
    ASSERT_NE (out, nullptr);

    const int window = 200; // several periods of the tone
    for (size_t k = 1; k < plan.segments.size(); ++k)
    {
        const auto seamStart = (int)plan.segments[k].outStart;
        for (int at = seamStart; at + window <= seamStart + (int)plan.crossfade; at += window)
        {
            const float peak = out->audio.getMagnitude (0, at, window);
            EXPECT_NEAR (peak, amplitude, amplitude * 0.05f) << "seam " << k << " at " << at - seamStart;
        }
    }
}

TEST (SpeedKey, CancelGivesAnEmptyResult)
{
    const double rate = 48000;
    auto song = songOf (kv::test::makeNoise (2, rate, 150.0, 0.3f, 5), rate);

    std::atomic<bool> setBefore{true};
    EXPECT_EQ (kv::stretchSong (*song, 0.75, 2.0, &setBefore, 4), nullptr);

    // Set while the workers are inside the engine: they stop between chunks,
    // long before a 150 s render could finish.
    std::atomic<bool> cancel{false};
    std::thread canceller (
        [&cancel]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            cancel = true;
        });
    EXPECT_EQ (kv::stretchSong (*song, 0.75, 2.0, &cancel, 4), nullptr);
    canceller.join();

    // The adapter alone gives up when the flag is set.
    kv::Stretcher stretcher;
    stretcher.configure (2, rate);
    std::vector<float> out (1000);
    float* outputs[2] = {out.data(), out.data() + 500};
    EXPECT_FALSE (stretcher.exact (song->audio.getArrayOfReadPointers(), 400, outputs, 500, &setBefore));

    // Set while it renders the whole song: it stops where it is instead of
    // rendering to the end, so the end of its output is never written.
    std::atomic<bool> midway{false};
    juce::AudioBuffer<float> whole (2, (int)std::llround (song->audio.getNumSamples() / 0.75));
    std::thread setter (
        [&midway]
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (200));
            midway = true;
        });
    kv::Stretcher alone;
    alone.configure (2, rate);
    alone.setTransposeSemitones (2.0);
    EXPECT_FALSE (alone.exact (song->audio.getArrayOfReadPointers(), song->audio.getNumSamples(),
                               whole.getArrayOfWritePointers(), whole.getNumSamples(), &midway));
    setter.join();
    const int lastSecond = (int)rate;
    EXPECT_EQ (whole.getMagnitude (whole.getNumSamples() - lastSecond, lastSecond), 0.0f);
}

TEST (SpeedKey, ExactGivesTheAskedLengthsForOddSizes)
{
    const double rate = 16000;
    const auto input = kv::test::makeSine (2, rate, 0.5, 500.0, 0.3f);
    for (int outputLength : {1, 17, 3999, 8000, 11999})
    {
        kv::Stretcher stretcher;
        stretcher.configure (2, rate);
        stretcher.setTransposeSemitones (3.5);
        juce::AudioBuffer<float> out (2, outputLength + 1);
        out.setSample (0, outputLength, 9.0f);
        ASSERT_TRUE (stretcher.exact (input.getArrayOfReadPointers(), input.getNumSamples(),
                                      out.getArrayOfWritePointers(), outputLength));
        EXPECT_EQ (out.getSample (0, outputLength), 9.0f) << "wrote past the end for " << outputLength;
        for (int i = 0; i < outputLength; ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (1, i)));
    }
}

} // namespace
