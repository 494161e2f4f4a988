#pragma once
#include "project/TakeRef.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kv
{
/** The player's practice recording over the song.

    The audio thread records the dry instrument input at the song positions
    that were sounding when it was played (compensating the device's round
    trip), and in TAKE replays it in place of the live input so that it runs
    through the plug-ins again. Audio is kept per song sample in blocks of
    2048 with a written flag per block, so several passes over a loop add up
    and the recorded ranges can be listed.

    Only the message thread replaces `data`, and only under `lock`; it reads
    the data without the lock. The audio thread only tries the lock. */
class Take
{
public:
    static constexpr int blockLength = 2048;
    static constexpr int historySize = 131072;
    static constexpr juce::int64 historyMask = historySize - 1;
    /** Largest usable latency: the history must still hold the position. */
    static constexpr int maxLatency = 114688;
    /** While a pass is recorded, a new round trip is reached by one sample
        in this many, so that the input placed runs on without a hole. */
    static constexpr int latencySlewSamples = 64;

    /** The take audio: one sample per song sample, and one written flag per block.

        The audio thread writes samples while the message thread copies them
        for a snapshot, so once made the samples are reached only through
        `channels` (fixed by makeData) and read() and write(), which access
        each sample atomically; the buffer itself (with its clear flag) is
        left alone. */
    struct Data
    {
        juce::AudioBuffer<float> audio;
        std::unique_ptr<std::atomic<char>[]> written;
        int numBlocks = 0;
        juce::int64 length = 0;
        /** The audio's channel pointers (unused ones null). */
        std::array<float*, 2> channels{};

        /** Sample p of channel c; any thread. */
        float read (int c, juce::int64 p) const noexcept
        {
            return std::atomic_ref<float> (channels[(size_t)c][p]).load (std::memory_order_relaxed);
        }

        /** Sets sample p of channel c; audio thread (or before the data is installed). */
        void write (int c, juce::int64 p, float value) noexcept
        {
            std::atomic_ref<float> (channels[(size_t)c][p]).store (value, std::memory_order_relaxed);
        }
    };

    /** Owns the take's data. Reading works like a pointer; only the take
        replaces it, under its lock (install and reset). */
    class DataHandle
    {
    public:
        DataHandle() = default;
        DataHandle (const DataHandle&) = delete;
        DataHandle& operator= (const DataHandle&) = delete;

        Data* get() const noexcept { return owned.get(); }
        Data* operator->() const noexcept { return owned.get(); }
        Data& operator*() const noexcept { return *owned; }
        explicit operator bool() const noexcept { return owned != nullptr; }
        bool operator== (std::nullptr_t) const noexcept { return owned == nullptr; }

    private:
        friend class Take;
        std::unique_ptr<Data> owned;
    };

    /** The recorded span of a take, taken for saving. */
    struct Snapshot
    {
        /** The take from the first recorded sample to the last. */
        juce::AudioBuffer<float> audio;
        /** Song sample position of audio's first sample. */
        juce::int64 offset = 0;
        /** Song length in samples. */
        juce::int64 songLength = 0;
        /** Recorded [start, end) sample ranges, ascending. */
        std::vector<std::pair<juce::int64, juce::int64>> ranges;
        /** 2 when the take was on (recording or playing), else 0. */
        int mode = 0;
    };

    /** Empty take; the position history is filled with -1. Message thread. */
    Take();

    /** New cleared take data of `length` samples with 1..2 channels; null for
        a length below 1 (or one that does not fit a buffer). Any thread. */
    static std::unique_ptr<Data> makeData (juce::int64 length, int channels);

    /** Off, recording discarded, version raised. Message thread. */
    void reset();

    /** Puts new data (or none) in place under the lock, clears hasRecording
        and raises version; the old data is freed outside the lock. The only
        way, with reset(), to change the data. Message thread. */
    void install (std::unique_ptr<Data> newData);

    /** Runs of written blocks as [start, end) song samples, ends limited to the length. */
    std::vector<std::pair<juce::int64, juce::int64>> sampleRanges() const;

    /** The same in seconds; empty when rate <= 0. */
    std::vector<std::pair<double, double>> ranges (double rate) const;

    /** The recorded span for saving; empty without a recording. Message thread. */
    Snapshot snapshot() const;

    /** Take samples from start to end, both limited to the data. Message thread. */
    juce::AudioBuffer<float> copy (juce::int64 start, juce::int64 end) const;

    /** Sets the replay crossfade's length and clears the position history, or
        keeps it (`keepHistory`) where the device goes on at the same rate: the
        input still to come belongs to the positions it holds, and without them
        a take would lose a latency's worth of samples. Message thread, while no
        device callback runs. */
    void prepare (int rampSteps, bool keepHistory = false);

    /** Stores a sub-block's song positions (-1 = none) in the history. Audio thread. */
    void writeHistory (const juce::int64* positions, int numSamples) noexcept;

    /** Moves the history on past a sub-block; call after process(). Audio thread. */
    void advanceHistory (int numSamples) noexcept;

    /** Records and replays one sub-block: `input` holds numChannels (1..2)
        channels of dry input that are replaced by the take in TAKE; positions
        and gains are the transport's per-sample song positions and fade
        gains; transportPlaying is the player's published isPlaying.
        Audio thread. */
    void process (juce::AudioBuffer<float>& input, int numChannels, int numSamples,
                  const juce::int64* positions, const float* gains, bool transportPlaying) noexcept;

    DataHandle data;
    /** Guards `data` against replacement; the audio thread only tries it. */
    juce::CriticalSection lock;
    /** 0 off, 1 recording ("REC"), 2 playing the take ("TAKE"). */
    std::atomic<int> state{0};
    /** Device input + output latency + 2 buffers, samples; written at device start. */
    std::atomic<int> latency{0};
    /** Sum of the latencies of the playing plug-ins, samples (main screen). */
    std::atomic<int> pluginLatency{0};
    /** Raised whenever the content changes. */
    std::atomic<int> version{0};
    /** Raised whenever a recording pass ends. */
    std::atomic<int> passes{0};
    /** Raised whenever the data is replaced (install, reset): unlike `version`, not by
        recording, so an unchanged count means the take was only added to. Message thread. */
    int installs = 0;
    /** At least one block was written. */
    std::atomic<bool> hasRecording{false};
    /** Asks the audio thread to forget its recording cursor. */
    std::atomic<bool> resetRequest{false};
    /** Song position of each of the last 131072 output samples (-1 = none). */
    std::vector<juce::int64> positionHistory;
    /** Samples written to the history so far. */
    juce::int64 historyWrite = 0;
    /** Replay crossfade: 0 live input, 1 take. */
    juce::LinearSmoothedValue<float> reampFade;
    /** The round trip the recording places input with: a new `latency` applies
        at once where no song position lies between the two in the history,
        else it is reached a sample at a time (latencySlewSamples); a pass's
        tail keeps the one it was counted with. -1 after the history was
        cleared. Audio thread. */
    int latencyInUse = -1;
    /** The `latency` the last sub-block saw. Audio thread. */
    int seenLatency = -1;
    bool haveLastPosition = false;
    juce::int64 lastPosition = -1;
    juce::int64 tailLeft = 0;
    bool tailActive = false;

private:
    bool positionsBetween (int latencyA, int latencyB) const noexcept;
    int record (juce::AudioBuffer<float>& input, int numChannels, int count, int targetLatency, Data* target,
                bool normal) noexcept;
};

/** The reference to a take file made from a snapshot. Any thread. */
TakeRef makeTakeRef (const Take::Snapshot& snapshot, double rate, const juce::String& fileName);
} // namespace kv
