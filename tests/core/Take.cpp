#include "audio/Take.h"
#include "audio/TakePlayHead.h"

#include <gtest/gtest.h>

#include <thread>
#include <future>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr float liveValue = -0.5f;

// Drives a take the way the engine does, with a device whose input arrives
// `latency` samples after the output: the input sample at time T is what the
// player played back at time T - latency, here simply that song position as
// a number (or liveValue where no song sounded). A recorded take therefore
// holds audio[p] == p wherever it was recorded in step.
struct Rig
{
    explicit Rig (juce::int64 songLength, int channels = 1)
    {
        take.prepare ((int)(0.03 * rate));
        take.install (kv::Take::makeData (songLength, channels));
    }

    void startRecording()
    {
        take.resetRequest = true;
        take.state = 1;
    }

    // One sub-block: the positions the player rendered and whether it still plays.
    void run (const std::vector<juce::int64>& positions, bool playing)
    {
        const int n = (int)positions.size();
        const int used = juce::jlimit (0, kv::Take::maxLatency, take.latency.load());
        history.insert (history.end(), positions.begin(), positions.end());
        juce::AudioBuffer<float> input (2, n);
        for (int k = 0; k < n; ++k)
        {
            const auto t = (juce::int64)history.size() - n + k - used;
            const auto p = t >= 0 ? history[(size_t)t] : -1;
            const float value = p >= 0 ? (float)p : liveValue;
            input.setSample (0, k, value);
            input.setSample (1, k, -value); // a second input channel carries the negative
        }
        std::vector<float> gains ((size_t)n, transportGain);
        take.writeHistory (positions.data(), n);
        take.process (input, inputChannels, n, positions.data(), gains.data(), playing);
        take.advanceHistory (n);
        for (int k = 0; k < n; ++k)
        {
            output.push_back (input.getSample (0, k));
            outputRight.push_back (input.getSample (1, k));
        }
    }

    // The player's positions: from `from`, jumping back to loopStart at loopEnd.
    std::vector<juce::int64> next (int n)
    {
        std::vector<juce::int64> p ((size_t)n);
        for (auto& x : p)
        {
            x = position++;
            if (position == loopEnd)
                position = loopStart;
        }
        return p;
    }

    int countWritten (juce::int64 from, juce::int64 to) const
    {
        int count = 0;
        for (auto p = from; p < to; ++p)
            if (take.data->audio.getSample (0, (int)p) != 0.0f)
                ++count;
        return count;
    }

    bool allInStep (juce::int64 from, juce::int64 to) const
    {
        for (auto p = from; p < to; ++p)
            if (take.data->audio.getSample (0, (int)p) != (float)p)
                return false;
        return true;
    }

    kv::Take take;
    std::vector<juce::int64> history;
    std::vector<float> output, outputRight;
    int inputChannels = 1;
    /** The transport's fade gain handed over for every sample. */
    float transportGain = 1.0f;
    juce::int64 position = 0;
    juce::int64 loopStart = -1;
    juce::int64 loopEnd = -1;
};
} // namespace

TEST (Take, MakeDataAndCopyLimits)
{
    EXPECT_EQ (kv::Take::makeData (0, 1), nullptr);
    EXPECT_EQ (kv::Take::makeData (-5, 2), nullptr);

    auto d = kv::Take::makeData (5000, 7);
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->audio.getNumChannels(), 2);
    EXPECT_EQ (d->audio.getNumSamples(), 5000);
    EXPECT_EQ (d->numBlocks, 3);
    EXPECT_EQ (d->audio.getMagnitude (0, 5000), 0.0f);
    EXPECT_EQ (kv::Take::makeData (10, 0)->audio.getNumChannels(), 1);

    kv::Take take;
    EXPECT_EQ (take.copy (0, 100).getNumSamples(), 0);
    EXPECT_TRUE (take.sampleRanges().empty());
    EXPECT_TRUE (take.snapshot().ranges.empty());

    take.install (std::move (d));
    take.data->audio.setSample (1, 4999, 0.5f);
    const auto tail = take.copy (4990, 9000);
    EXPECT_EQ (tail.getNumChannels(), 2);
    EXPECT_EQ (tail.getNumSamples(), 10);
    EXPECT_EQ (tail.getSample (1, 9), 0.5f);
    EXPECT_EQ (take.copy (-100, 10).getNumSamples(), 10);
    EXPECT_EQ (take.copy (300, 200).getNumSamples(), 0);
}

TEST (Take, PassOverALoopSwitchesToTakeAtTheWrapAndReplaysInStep)
{
    for (const int latency : {0, 1000, 50000})
    {
        SCOPED_TRACE (latency);
        // A 2 s loop from 1 s to 3 s of a 10 s song.
        Rig rig (10 * 48000);
        rig.take.latency = latency;
        rig.loopStart = rig.position = 48000;
        rig.loopEnd = 3 * 48000;

        rig.startRecording();

        int blocks = 0;
        while (rig.take.state == 1 && blocks < 1000)
        {
            rig.run (rig.next (block), true);
            ++blocks;
        }
        ASSERT_EQ (rig.take.state, 2);
        if (latency > block)
        {
            EXPECT_EQ (rig.take.passes, 0); // the tail is still being recorded
        }

        // The tail: input still on its way when the loop wrapped.
        for (int i = 0; i < latency / block + 2; ++i)
            rig.run (rig.next (block), true);
        EXPECT_EQ (rig.take.passes, 1);
        EXPECT_TRUE (rig.take.hasRecording);

        EXPECT_EQ (rig.countWritten (0, 10 * 48000), 96000);
        EXPECT_TRUE (rig.allInStep (48000, 3 * 48000));
        const auto ranges = rig.take.sampleRanges();
        ASSERT_EQ (ranges.size(), 1u);
        EXPECT_EQ (ranges[0].first, 48000 / 2048 * 2048);

        // Once the crossfade is over, the output is the take at the song position.
        for (int i = 0; i < 8; ++i)
            rig.run (rig.next (block), true);
        const size_t lastBlock = rig.output.size() - block;
        for (int k = 0; k < block; ++k)
            ASSERT_EQ (rig.output[lastBlock + (size_t)k], (float)rig.history[lastBlock + (size_t)k]);
    }
}

TEST (Take, RepeatedPassesOverTheSameLoopAddNoNewContent)
{
    Rig rig (10 * 48000);
    rig.loopStart = rig.position = 48000;
    rig.loopEnd = 2 * 48000;
    for (int pass = 1; pass <= 3; ++pass)
    {
        SCOPED_TRACE (pass);
        const int version = rig.take.version;
        rig.startRecording();
        for (int i = 0; i < 1000 && rig.take.state == 1; ++i)
            rig.run (rig.next (block), true);
        ASSERT_EQ (rig.take.state, 2);
        rig.run (rig.next (block), true);
        EXPECT_EQ (rig.take.passes, pass);
        // Only the first pass writes new blocks; later ones record over them.
        if (pass == 1)
        {
            EXPECT_GT (rig.take.version, version);
        }
        else
        {
            EXPECT_EQ (rig.take.version, version);
        }
        EXPECT_EQ (rig.countWritten (0, 10 * 48000), 48000);
        EXPECT_TRUE (rig.allInStep (48000, 2 * 48000));
    }
}

TEST (Take, ChannelsOfInputAndTakeData)
{
    const struct
    {
        int dataChannels, inputChannels;
    } cases[] = {{2, 2}, {1, 2}, {2, 1}, {1, 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.dataChannels) + " data, " + juce::String (c.inputChannels) + " input");
        Rig rig (100000, c.dataChannels);
        rig.inputChannels = c.inputChannels;
        rig.position = 1000;
        rig.startRecording();
        for (int i = 0; i < 20; ++i)
            rig.run (rig.next (block), true);
        rig.run (std::vector<juce::int64> (block, -1), false);
        ASSERT_EQ (rig.take.state, 2);

        // Each input channel is kept in its own take channel, as far as both go.
        EXPECT_TRUE (rig.allInStep (1000, 1000 + 20 * block));
        if (c.dataChannels == 2)
        {
            EXPECT_EQ (rig.take.data->audio.getSample (1, 3000), c.inputChannels == 2 ? -3000.0f : 0.0f);
        }

        // Replayed, a mono take feeds every input channel.
        rig.position = 1000;
        for (int i = 0; i < 10; ++i)
            rig.run (rig.next (block), true);
        const auto p = (float)rig.history.back();
        EXPECT_EQ (rig.output.back(), p);
        if (c.inputChannels == 2)
        {
            EXPECT_EQ (rig.outputRight.back(), c.dataChannels == 2 ? -p : p);
        }
    }
}

TEST (Take, LatencyAboveTheHistoryIsLimited)
{
    Rig rig (400000);
    rig.take.latency = 200000;
    rig.startRecording();
    for (int i = 0; i < 600; ++i)
        rig.run (rig.next (block), true);
    // Recording started at position 0; what arrived 114688 samples later was position 0.
    EXPECT_EQ (rig.take.state, 1);
    EXPECT_TRUE (rig.allInStep (1, 600 * block - kv::Take::maxLatency));
    EXPECT_EQ (rig.countWritten (1, 400000), 600 * block - kv::Take::maxLatency - 1);
}

TEST (Take, StoppingDuringRecordingEndsThePassAfterTheLatencyTail)
{
    const int latency = 700;
    Rig rig (200000);
    rig.take.latency = latency;
    rig.position = 10000;
    rig.startRecording();
    for (int i = 0; i < 20; ++i)
        rig.run (rig.next (block), true);
    const auto lastPlayed = rig.position;

    // The player stops: no more song positions.
    rig.run (std::vector<juce::int64> (block, -1), false);
    EXPECT_EQ (rig.take.state, 2);
    const int passes = rig.take.passes;
    rig.run (std::vector<juce::int64> (block, -1), false);
    rig.run (std::vector<juce::int64> (block, -1), false);
    EXPECT_EQ (rig.take.passes, passes + 1);

    // Everything played was recorded, including the last `latency` samples.
    EXPECT_TRUE (rig.allInStep (10000, lastPlayed));
    EXPECT_EQ (rig.countWritten (0, 200000), (int)(lastPlayed - 10000));
}

TEST (Take, TwoPassesGiveTwoRangesEndingAtTheSongLength)
{
    const juce::int64 length = 20000; // not a whole number of blocks
    Rig rig (length);
    rig.startRecording();
    rig.position = 1000;
    for (int i = 0; i < 4; ++i)
        rig.run (rig.next (block), true);
    rig.run (std::vector<juce::int64> (block, -1), false);
    ASSERT_EQ (rig.take.state, 2);

    rig.startRecording();
    rig.position = length - 3 * block;
    for (int i = 0; i < 3; ++i)
        rig.run (rig.next (block), true);
    rig.run (std::vector<juce::int64> (block, -1), false);

    const auto ranges = rig.take.sampleRanges();
    ASSERT_EQ (ranges.size(), 2u);
    EXPECT_EQ (ranges[0], std::make_pair ((juce::int64)0, (juce::int64)4096));
    EXPECT_EQ (ranges[1].second, length);
    const auto seconds = rig.take.ranges (rate);
    ASSERT_EQ (seconds.size(), 2u);
    EXPECT_DOUBLE_EQ (seconds[1].second, (double)length / rate);
    EXPECT_TRUE (rig.take.ranges (0.0).empty());

    const auto snap = rig.take.snapshot();
    EXPECT_EQ (snap.offset, 0);
    EXPECT_EQ (snap.songLength, length);
    EXPECT_EQ (snap.audio.getNumSamples(), (int)length);
    EXPECT_EQ (snap.mode, 2);
    EXPECT_EQ (snap.audio.getSample (0, 1500), 1500.0f);

    const auto ref = kv::makeTakeRef (snap, rate, "session.take.flac");
    EXPECT_EQ (ref.file, "session.take.flac");
    EXPECT_TRUE (ref.path.isEmpty());
    EXPECT_EQ (ref.rate, rate);
    EXPECT_EQ (ref.ranges, snap.ranges);
    EXPECT_EQ (ref.mode, 2);
    EXPECT_EQ (ref.songLength, length);

    rig.take.state = 0;
    EXPECT_EQ (rig.take.snapshot().mode, 0);

    const int version = rig.take.version;
    rig.take.reset();
    EXPECT_EQ (rig.take.data.get(), nullptr);
    EXPECT_FALSE (rig.take.hasRecording);
    EXPECT_EQ (rig.take.version, version + 1);
    EXPECT_TRUE (rig.take.snapshot().ranges.empty());
}

TEST (Take, ReplayPlaysSilenceWhereNothingWasRecordedAndLiveInputReturnsAfterStop)
{
    Rig rig (100000);
    // Positions 0..4095 recorded, the rest empty.
    for (int p = 0; p < 4096; ++p)
        rig.take.data->audio.setSample (0, p, 0.25f);
    rig.take.data->written[0] = 1;
    rig.take.data->written[1] = 1;
    rig.take.hasRecording = true;
    rig.take.state = 2;

    rig.position = 0;
    for (int i = 0; i < 6; ++i)
        rig.run (rig.next (block), true);
    EXPECT_FLOAT_EQ (rig.output[3000], 0.25f);
    for (int i = 0; i < 4; ++i)
        rig.run (rig.next (block), true);
    EXPECT_EQ (rig.output[4600], 0.0f); // nothing recorded there: silence, not the live input

    // Stopped: the live input comes back within 30 ms.
    const size_t stopAt = rig.output.size();
    for (int i = 0; i < 4; ++i)
        rig.run (std::vector<juce::int64> (block, -1), false);
    EXPECT_FLOAT_EQ (rig.output[stopAt + (size_t)(0.03 * rate)], liveValue);
    EXPECT_GT (rig.output[stopAt + 100], liveValue);
}

// The take replaces the song-synchronous input, so it fades with the song
// when the transport fades in and out around a command.
TEST (Take, ReplayFollowsTheTransportGain)
{
    Rig rig (100000);
    for (int p = 0; p < 100000; ++p)
        rig.take.data->audio.setSample (0, p, 0.5f);
    rig.take.state = 2;
    for (int i = 0; i < 6; ++i)
        rig.run (rig.next (block), true);
    ASSERT_FLOAT_EQ (rig.output.back(), 0.5f);

    for (const float gain : {0.25f, 0.0f, 1.0f})
    {
        rig.transportGain = gain;
        rig.run (rig.next (block), true);
        EXPECT_FLOAT_EQ (rig.output.back(), 0.5f * gain) << gain;
    }
}

TEST (Take, PluginLatencyReadsTheTakeAhead)
{
    Rig rig (100000);
    for (int p = 0; p < 100000; ++p)
        rig.take.data->audio.setSample (0, p, (float)p);
    rig.take.state = 2;
    rig.take.pluginLatency = 512;
    rig.position = 20000;
    for (int i = 0; i < 10; ++i)
        rig.run (rig.next (block), true);
    EXPECT_EQ (rig.output.back(), (float)(rig.history.back() + 512));
}

TEST (Take, BusyLockSkipsRecordingAndReplaysSilence)
{
    Rig rig (100000);
    for (int p = 0; p < 100000; ++p)
        rig.take.data->audio.setSample (0, p, 1.0f);
    rig.take.state = 2;
    rig.position = 0;
    for (int i = 0; i < 6; ++i)
        rig.run (rig.next (block), true);
    ASSERT_EQ (rig.output.back(), 1.0f);

    std::promise<void> locked, release;
    std::thread holder (
        [&]
        {
            const juce::ScopedLock sl (rig.take.lock);
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();
    rig.run (rig.next (block), true);
    release.set_value();
    holder.join();
    EXPECT_EQ (rig.output.back(), 0.0f);
}

TEST (Take, PlayHeadReportsTheGridsTempoAndMetre)
{
    kv::TakePlayHead head;
    head.startSeconds = 10.0;
    head.sampleRate = rate;
    auto pos = head.getPosition();
    ASSERT_TRUE (pos.hasValue());
    EXPECT_TRUE (pos->getIsPlaying());
    EXPECT_DOUBLE_EQ (*pos->getBpm(), 120.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPosition(), 20.0);
    EXPECT_DOUBLE_EQ (*pos->getPpqPositionOfLastBarStart(), 20.0);
    EXPECT_EQ (pos->getTimeSignature()->numerator, 4);
    EXPECT_EQ (*pos->getTimeInSamples(), 480000);

    head.samplePosition = 24000;
    EXPECT_DOUBLE_EQ (*head.getPosition()->getTimeInSeconds(), 10.5);

    auto grid = kv::BeatGrid::uniform (90.0, 0.0, 60.0, 6);
    head.grid = &grid;
    head.samplePosition = 0;
    pos = head.getPosition();
    EXPECT_NEAR (*pos->getBpm(), 90.0, 1e-9);
    EXPECT_EQ (pos->getTimeSignature()->numerator, 6);
    EXPECT_EQ (pos->getTimeSignature()->denominator, 8);
    EXPECT_NEAR (*pos->getPpqPosition(), 15.0, 1e-9); // 10 s at 1.5 beats a second
    EXPECT_NEAR (*pos->getPpqPositionOfLastBarStart(), 12.0, 1e-9);
}
