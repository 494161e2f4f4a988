// Songs come from anywhere. The cheap part, run for every input: each
// registered format's reader is opened straight on the input in memory (no
// file, and FFmpeg's probing done once rather than once per extension) and
// decodes a fraction of a second of what it claims, which is where a
// reader's faults show in a short input. The loader itself then runs, through
// a file under the extension of each format that read the input, only where
// the claimed length is short: a header claiming hours is bounded by the
// file's size there, and filling, measuring and scanning millions of frames of
// made-up silence finds nothing a short song doesn't. Nothing is decoded twice
// where the loader would read it through the same reader.
// Loaded at the file's own rate: the resampler has a target of its own.
// A reader that makes a small input into gigabytes (silence for a time a
// damaged timestamp claims, say) fails the input here, in the replay of the
// kept inputs as well, whatever the fuzzer's own memory limit.
#include "audio/AudioFormats.h"
#include "audio/Song.h"
#include "fuzz/FuzzTarget.h"
#include "platform/FfmpegAudioFormat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace
{
constexpr std::size_t mostInputBytes = 64 * 1024;
constexpr int mostFramesRead = 1 << 13;
constexpr int framesPerRead = 4096;
constexpr juce::int64 mostFramesLoaded = 1 << 12;
// A 64 KB input needs a few megabytes at most.
constexpr long mostGrowthKilobytes = 256 * 1024;

struct Formats
{
    Formats() { kv::registerAudioFormats (manager); }
    juce::AudioFormatManager manager;
};

void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "song read wrongly: %s\n", what);
        std::abort();
    }
}

// Reads the start of what the reader claims, in pieces as the loader does,
// with the loader's own guards on the header's figures.
void readStart (juce::AudioFormatReader& reader)
{
    if (!kv::songReaderIsSound (reader))
        return;
    const int frames = (int)std::clamp<juce::int64> (reader.lengthInSamples, 0, mostFramesRead);
    const int channels = reader.numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> audio (channels, framesPerRead);
    for (int from = 0; from < frames; from += framesPerRead)
        if (!reader.read (audio.getArrayOfWritePointers(), channels, from,
                          std::min (framesPerRead, frames - from)))
            return;
}

// The process's peak resident memory so far.
long peakKilobytes()
{
    rusage usage{};
    ::getrusage (RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void checkSong (const kv::Song& song)
{
    const auto& audio = song.audio;
    require (audio.getNumChannels() == 1 || audio.getNumChannels() == 2, "channel count");
    require (song.sampleRate == song.sourceRate && song.sampleRate > 0.0, "rate");
    require (std::isfinite (song.start) && song.start >= 0.0, "start");
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            require (std::isfinite (audio.getSample (ch, i)), "sample not finite");
}
} // namespace

KV_FUZZ_TARGET (SongLoad)
{
    static Formats formats;
    if (size > mostInputBytes)
        return;

    // Checked on every way out.
    struct PeakCheck
    {
        const long before = peakKilobytes();
        ~PeakCheck() { require (peakKilobytes() - before < mostGrowthKilobytes, "memory ballooned"); }
    } peakCheck;

    {
        // What makes the loader refuse the file before any reader sees it.
        juce::MemoryInputStream in (data, size, false);
        if (kv::audioChunkCutOff (in))
            return;
    }

    // Each format that reads the input and the length it claims.
    std::vector<std::pair<juce::AudioFormat*, juce::int64>> readers;
    bool ffmpegReadsIt = false;
    for (auto* format : formats.manager)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            format->createReaderFor (new juce::MemoryInputStream (data, size, false), true));
        if (reader == nullptr)
            continue;
        const bool ffmpeg = dynamic_cast<kv::FfmpegAudioFormat*> (format) != nullptr;
        ffmpegReadsIt = ffmpegReadsIt || ffmpeg;
        readers.emplace_back (format, reader->lengthInSamples);
        // A short song is read whole by the loader below; under ".m4a" the
        // loader has only FFmpeg's reader, which needn't decode it twice.
        if (!ffmpeg || reader->lengthInSamples > mostFramesLoaded)
            readStart (*reader);
    }

    for (const auto& [format, length] : readers)
    {
        if (length > mostFramesLoaded || format->getFileExtensions().isEmpty())
            continue;
        // The loader asks FFmpeg first for ".flac" and ".ogg", and FFmpeg
        // reads by content, not by name: such a file it reads is loaded as
        // under ".m4a", where FFmpeg's own turn loads it (or finds it long).
        const auto extension = format->getFileExtensions()[0];
        if (ffmpegReadsIt && dynamic_cast<kv::FfmpegAudioFormat*> (format) == nullptr &&
            kv::ffmpegFirst (juce::File ("/song" + extension)))
            continue;

        const auto file = kv::fuzz::writeInput ("song" + extension, data, size);
        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 0.0, error);
        if (song == nullptr)
            require (error.isNotEmpty(), "no song and no message");
        else
            checkSong (*song);
    }
}
