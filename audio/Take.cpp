#include "audio/Take.h"

#include <algorithm>
#include <limits>

namespace kv
{
Take::Take() : positionHistory ((size_t)historySize, -1) {}

std::unique_ptr<Take::Data> Take::makeData (juce::int64 length, int channels)
{
    if (length < 1 || length > (juce::int64)std::numeric_limits<int>::max())
        return {};

    auto d = std::make_unique<Data>();
    d->length = length;
    d->audio.setSize (juce::jlimit (1, 2, channels), (int)length);
    d->audio.clear();
    for (int c = 0; c < d->audio.getNumChannels(); ++c)
        d->channels[(size_t)c] = d->audio.getWritePointer (c);
    d->numBlocks = (int)((length + blockLength - 1) / blockLength);
    d->written = std::make_unique<std::atomic<char>[]> ((size_t)d->numBlocks);
    for (int b = 0; b < d->numBlocks; ++b)
        d->written[(size_t)b].store (0);
    return d;
}

void Take::reset()
{
    state = 0;
    install (nullptr);
}

void Take::install (std::unique_ptr<Data> newData)
{
    std::unique_ptr<Data> old;
    {
        const juce::ScopedLock sl (lock);
        old = std::move (data.owned);
        data.owned = std::move (newData);
    }
    hasRecording = false;
    ++version;
    ++installs;
    old.reset();
}

std::vector<std::pair<juce::int64, juce::int64>> Take::sampleRanges() const
{
    std::vector<std::pair<juce::int64, juce::int64>> result;
    const auto* d = data.get();
    if (d == nullptr)
        return result;

    int b = 0;
    while (b < d->numBlocks)
    {
        if (d->written[(size_t)b].load() == 0)
        {
            ++b;
            continue;
        }
        const int first = b;
        while (b < d->numBlocks && d->written[(size_t)b].load() != 0)
            ++b;
        result.emplace_back ((juce::int64)first * blockLength,
                             std::min ((juce::int64)b * blockLength, d->length));
    }
    return result;
}

std::vector<std::pair<double, double>> Take::ranges (double rate) const
{
    std::vector<std::pair<double, double>> result;
    if (rate <= 0.0)
        return result;
    for (const auto& r : sampleRanges())
        result.emplace_back ((double)r.first / rate, (double)r.second / rate);
    return result;
}

Take::Snapshot Take::snapshot() const
{
    Snapshot s;
    const auto* d = data.get();
    if (!hasRecording || d == nullptr)
        return s;

    auto found = sampleRanges();
    if (found.empty())
        return s;

    s.songLength = d->length;
    s.offset = found.front().first;
    s.audio = copy (s.offset, found.back().second);
    s.ranges = std::move (found);
    s.mode = state.load() != 0 ? 2 : 0;
    return s;
}

juce::AudioBuffer<float> Take::copy (juce::int64 start, juce::int64 end) const
{
    const auto* d = data.get();
    if (d == nullptr)
        return {};

    start = juce::jlimit ((juce::int64)0, d->length, start);
    end = std::min (end, d->length);
    const auto length = (int)std::max ((juce::int64)0, end - start);

    juce::AudioBuffer<float> out (d->audio.getNumChannels(), length);
    for (int c = 0; c < out.getNumChannels() && length > 0; ++c)
    {
        float* target = out.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            target[i] = d->read (c, start + i);
    }
    return out;
}

void Take::prepare (int rampSteps, bool keepHistory)
{
    reampFade.reset (std::max (rampSteps, 0));
    reampFade.setCurrentAndTargetValue (0.0f);
    if (keepHistory)
        return;
    std::fill (positionHistory.begin(), positionHistory.end(), (juce::int64)-1);
    historyWrite = 0;
    latencyInUse = -1;
}

void Take::writeHistory (const juce::int64* positions, int numSamples) noexcept
{
    for (int k = 0; k < numSamples; ++k)
        positionHistory[(size_t)((historyWrite + k) & historyMask)] = positions[k];
}

void Take::advanceHistory (int numSamples) noexcept
{
    historyWrite += numSamples;
}

bool Take::positionsBetween (int latencyA, int latencyB) const noexcept
{
    const auto from = historyWrite - std::max (latencyA, latencyB);
    const auto to = historyWrite - std::min (latencyA, latencyB);
    for (auto i = from; i < to; ++i)
        if (positionHistory[(size_t)(i & historyMask)] >= 0)
            return true;
    return false;
}

int Take::record (juce::AudioBuffer<float>& input, int numChannels, int count, int targetLatency,
                  Data* target, bool normal) noexcept
{
    if (target == nullptr)
        return 0;

    int newlyWritten = 0;
    const int channels = std::min (numChannels, target->audio.getNumChannels());
    const auto place = [&] (juce::int64 p, int k)
    {
        if (p < 0 || p >= target->length)
            return;
        for (int c = 0; c < channels; ++c)
            target->write (c, p, input.getSample (c, k));
        if (target->written[(size_t)(p / blockLength)].exchange (1) == 0)
            ++newlyWritten;
        if (normal)
            haveLastPosition = true;
    };
    for (int k = 0; k < count; ++k)
    {
        const auto at = historyWrite + k;
        // A round trip that changed in the middle of a pass (a server's new
        // buffer size) is reached a sample at a time: jumping to it would
        // leave the positions between the two round trips without input, or
        // write over them and lose the input they held.
        if (normal && latencyInUse != targetLatency && at % latencySlewSamples == 0)
        {
            if (latencyInUse > targetLatency)
            {
                // The position this step passes over gets this sample too.
                place (positionHistory[(size_t)((at - latencyInUse) & historyMask)], k);
                --latencyInUse;
            }
            else
            {
                ++latencyInUse; // this sample takes the last one's position again
            }
        }
        place (positionHistory[(size_t)((at - latencyInUse) & historyMask)], k);
    }
    return newlyWritten;
}

void Take::process (juce::AudioBuffer<float>& input, int numChannels, int numSamples,
                    const juce::int64* positions, const float* gains, bool transportPlaying) noexcept
{
    const juce::ScopedTryLock sl (lock);
    Data* d = sl.isLocked() ? data.get() : nullptr;

    int s = state.load();
    if (resetRequest.exchange (false))
    {
        haveLastPosition = false;
        lastPosition = -1;
        tailLeft = 0;
        tailActive = false;
    }

    const int targetLatency = juce::jlimit (0, maxLatency, latency.load());
    // A new round trip applies at once unless a recording has song positions
    // between it and the one in use: those are reached a sample at a time (see
    // record). A pass's tail, counted with the round trip in use, keeps it.
    if (latencyInUse < 0 || (s != 1 && !tailActive) ||
        (s == 1 && targetLatency != seenLatency && !positionsBetween (latencyInUse, targetLatency)))
        latencyInUse = targetLatency;
    seenLatency = targetLatency;
    int newlyWritten = 0;

    if (s == 1 && d != nullptr)
    {
        int wrap = -1;
        for (int k = 0; k < numSamples; ++k)
        {
            const auto p = positions[k];
            if (p < 0)
                continue;
            const bool jumpedBack = haveLastPosition && p < lastPosition;
            lastPosition = p;
            if (jumpedBack)
            {
                wrap = k;
                break;
            }
        }
        if (wrap < 0 && haveLastPosition && !transportPlaying)
            wrap = numSamples;

        bool recordNormally = true;
        if (wrap >= 0)
        {
            int expected = 1;
            if (state.compare_exchange_strong (expected, 2))
            {
                // The input of the last L + w samples still belongs to
                // positions before the end of the pass.
                tailLeft = (juce::int64)latencyInUse + wrap;
                tailActive = true;
                haveLastPosition = false;
                s = 2;
                recordNormally = false;
            }
        }

        if (recordNormally)
            newlyWritten += record (input, numChannels, numSamples, targetLatency, d, true);
    }

    if (s != 1)
    {
        lastPosition = -1;
        const int count = (int)std::min (tailLeft, (juce::int64)numSamples);
        if (count > 0)
        {
            newlyWritten += record (input, numChannels, count, targetLatency, d, false);
            tailLeft -= count;
        }
    }

    if (newlyWritten > 0)
    {
        hasRecording = true;
        ++version;
    }

    if (s != 1 && tailActive && tailLeft < 1)
    {
        tailActive = false;
        ++passes;
    }

    const float target = (s == 2 && transportPlaying) ? 1.0f : 0.0f;
    if (reampFade.getTargetValue() != target)
        reampFade.setTargetValue (target);

    if (reampFade.isSmoothing() || target == 1.0f)
    {
        const int dataChannels = d != nullptr ? d->audio.getNumChannels() : 0;
        const int lookAhead = pluginLatency.load();
        for (int k = 0; k < numSamples; ++k)
        {
            const float u = reampFade.getNextValue();
            const auto q = positions[k] < 0 ? (juce::int64)-1 : positions[k] + lookAhead;
            const bool have = d != nullptr && q >= 0 && q < d->length;
            for (int c = 0; c < numChannels; ++c)
            {
                float* x = input.getWritePointer (c);
                float value = x[k] * (1.0f - u);
                if (have)
                    value += d->read (std::min (c, dataChannels - 1), q) * gains[k] * u;
                x[k] = value;
            }
        }
    }
}

TakeRef makeTakeRef (const Take::Snapshot& snapshot, double rate, const juce::String& fileName)
{
    TakeRef ref;
    ref.file = fileName;
    ref.rate = rate;
    ref.offset = snapshot.offset;
    ref.songLength = snapshot.songLength;
    ref.ranges = snapshot.ranges;
    ref.mode = snapshot.mode;
    return ref;
}
} // namespace kv
