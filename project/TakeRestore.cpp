#include "project/TakeRestore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace kv
{
namespace
{
constexpr juce::int64 maxTakeSamples = (juce::int64)1 << 31;
// A song decoded again may differ from the one the take was made on by a few
// samples (decoder padding); anything more is another song.
constexpr juce::int64 lengthSlackSamples = 64;
constexpr juce::int64 lengthSlackDivisor = 10000;

juce::int64 slackFor (juce::int64 length)
{
    return std::max (length / lengthSlackDivisor, lengthSlackSamples);
}

// The song a take of songLength samples was made on, seen at ratio times its rate.
bool sameSong (juce::int64 takeSongLength, double ratio, juce::int64 songLength)
{
    return std::abs ((juce::int64)std::llround ((double)takeSongLength * ratio) - songLength) <=
           slackFor (songLength);
}

juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& in, double ratio)
{
    const auto outLength = std::max ((juce::int64)1, (juce::int64)std::llround (in.getNumSamples() * ratio));
    juce::AudioBuffer<float> out (in.getNumChannels(), (int)std::min (outLength, maxTakeSamples - 1));
    for (int c = 0; c < in.getNumChannels(); ++c)
    {
        juce::LagrangeInterpolator interpolator; // the framework's 5-point Lagrange
        interpolator.process (1.0 / ratio, in.getReadPointer (c), out.getWritePointer (c),
                              out.getNumSamples(), in.getNumSamples(), 0);
    }
    return out;
}
} // namespace

std::optional<Take::Snapshot> readTakeForSong (const TakeRef& ref, double songRate, juce::int64 songLength)
{
    if (ref.file.isEmpty() || ref.rate <= 0.0 || ref.songLength <= 0 || songRate <= 0.0 ||
        ref.ranges.empty() || ref.path.isEmpty())
        return std::nullopt;
    const juce::File file (ref.path);
    if (!file.existsAsFile())
        return std::nullopt;

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatReader> reader (
        flac.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr || reader->numChannels < 1 || reader->numChannels > 2 ||
        reader->lengthInSamples < 1 || reader->lengthInSamples > maxTakeSamples)
        return std::nullopt;

    if (!sameSong (ref.songLength, songRate / ref.rate, songLength))
        return std::nullopt;
    // The file can hold no more than the song it was made on.
    if (ref.offset < 0 || ref.offset + reader->lengthInSamples > ref.songLength + slackFor (ref.songLength))
        return std::nullopt;

    Take::Snapshot s;
    s.audio.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
    if (!reader->read (&s.audio, 0, s.audio.getNumSamples(), 0, true, true))
        return std::nullopt;
    s.songLength = ref.songLength;
    s.offset = ref.offset;
    s.ranges = ref.ranges;
    s.mode = ref.mode;
    return fitTake (std::move (s), ref.rate, songRate, songLength);
}

std::optional<Take::Snapshot> fitTake (Take::Snapshot take, double takeRate, double songRate,
                                       juce::int64 songLength)
{
    if (takeRate <= 0.0 || songRate <= 0.0 || take.songLength <= 0 || take.ranges.empty() ||
        take.audio.getNumSamples() < 1)
        return std::nullopt;
    const double ratio = songRate / takeRate;
    const auto length = songLength;
    if (!sameSong (take.songLength, ratio, length))
        return std::nullopt;

    Take::Snapshot s;
    s.songLength = length;
    s.offset = juce::jlimit ((juce::int64)0, length, (juce::int64)std::llround ((double)take.offset * ratio));
    s.mode = take.mode != 0 ? 2 : 0;
    for (const auto& [start, end] : take.ranges)
    {
        const auto a =
            juce::jlimit ((juce::int64)0, length, (juce::int64)std::llround ((double)start * ratio));
        const auto b = juce::jlimit ((juce::int64)0, length, (juce::int64)std::llround ((double)end * ratio));
        if (a < b)
            s.ranges.emplace_back (a, b);
    }
    if (s.ranges.empty())
        return std::nullopt;

    s.audio = std::abs (ratio - 1.0) < 1e-9 ? std::move (take.audio) : resampled (take.audio, ratio);
    if (s.offset + s.audio.getNumSamples() > length)
    {
        const auto keep = length - s.offset;
        if (keep < 1)
            return std::nullopt;
        s.audio.setSize (s.audio.getNumChannels(), (int)keep, true);
    }
    return s;
}

bool installTakeSnapshot (Take& take, const Take::Snapshot& s, juce::int64 songLength)
{
    const auto audioLength = (juce::int64)s.audio.getNumSamples();
    if (songLength < 1 || songLength > maxTakeSamples - 1 || s.songLength < 1 || s.ranges.empty() ||
        audioLength < 1 || s.offset < 0 || s.offset + audioLength > songLength)
        return false;

    auto data = Take::makeData (songLength, s.audio.getNumChannels());
    if (data == nullptr)
        return false;
    for (int c = 0; c < s.audio.getNumChannels(); ++c)
    {
        const auto* from = s.audio.getReadPointer (c);
        for (juce::int64 i = 0; i < audioLength; ++i)
            data->write (c, s.offset + i, from[i]);
    }

    bool marked = false;
    for (auto [start, end] : s.ranges)
    {
        start = juce::jlimit ((juce::int64)0, songLength, start);
        end = juce::jlimit (start, songLength, end);
        const auto first = start / Take::blockLength;
        const auto last = (end + Take::blockLength - 1) / Take::blockLength - 1;
        for (auto b = first; b <= last && b < data->numBlocks; ++b)
        {
            data->written[(size_t)b].store (1);
            marked = true;
        }
    }
    if (!marked)
        return false;

    take.state = 0;
    take.install (std::move (data)); // raises the version
    take.hasRecording = true;
    take.resetRequest = true;
    take.state = s.mode;
    return true;
}
} // namespace kv
