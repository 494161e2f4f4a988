// Songs come from anywhere. Each registered format's reader is opened straight
// on the input in memory (no file, and FFmpeg's probing done once rather than
// once per extension), and the loader then loads the input whole, as the
// program would, through a file under the extension of each format that read
// it: whatever length the input claims, the loader's own bounds (30 minutes,
// and mostSongFramesPerFileByte frames for each byte of the file) keep its
// memory and time proportional to the input, and a reader that makes a small
// input into more than that (silence for a time a damaged timestamp claims,
// say) fails the input here, in the replay of the kept inputs as well,
// whatever the fuzzer's own memory limit. A reader the loader never reaches for
// such an input (the framework's FLAC and Ogg readers, where FFmpeg reads the
// file first) decodes a fraction of a second of what it claims, which is where
// a reader's faults show in a short input. Nothing is decoded twice where the
// loader would read it through the same reader.
// Loaded at the file's own rate: the resampler has a target of its own.
#include "audio/AudioFormats.h"
#include "audio/Loudness.h"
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
// An input may make up to mostSongFramesPerFileByte frames a byte (digital
// silence packs that tight), each a fraction of a microsecond under the
// sanitizers: 20 KB (beyond every seed) take a few seconds at most on a busy
// machine, well within the fuzzer's -timeout=10.
constexpr std::size_t mostInputBytes = 20 * 1024;
constexpr int mostFramesRead = 1 << 13;
constexpr int framesPerRead = 4096;
// What the readers, FFmpeg and the loader need besides the song's samples.
constexpr long fixedGrowthKilobytes = 256 * 1024;
// The song's samples: two channels of floats for each frame the loader keeps.
constexpr long kilobytesPerInputByte = kv::mostSongFramesPerFileByte * 2 * (long)sizeof (float) / 1024;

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

void checkSong (const kv::Song& song, std::size_t inputBytes)
{
    const auto& audio = song.audio;
    require (audio.getNumChannels() == 1 || audio.getNumChannels() == 2, "channel count");
    require (song.sampleRate == song.sourceRate && song.sampleRate > 0.0, "rate");
    require (std::isfinite (song.start) && song.start >= 0.0, "start");
    require ((long long)audio.getNumSamples() <= (long long)inputBytes * kv::mostSongFramesPerFileByte,
             "more frames than the file's size allows");
    require (audio.getNumSamples() <= (long long)(song.sourceRate * kv::longestSongSeconds) + 1,
             "longer than the longest song");
    // A song too loud for the lowest gain is brought down to full scale.
    const bool fullScale = kv::tooLoudForGain (song.loudness, 0.0);
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        for (int i = 0; i < audio.getNumSamples(); ++i)
        {
            require (std::isfinite (audio.getSample (ch, i)), "sample not finite");
            require (!fullScale || std::abs (audio.getSample (ch, i)) <= 1.0f, "sample beyond full scale");
        }
}
} // namespace

KV_FUZZ_TARGET (SongLoad)
{
    static Formats formats;
    if (size > mostInputBytes)
        return;

    // The loads below, each bounded by the input's size; checked on every way out.
    int loads = 0;
    struct PeakCheck
    {
        const int& loads;
        const std::size_t size;
        const long before = peakKilobytes();
        ~PeakCheck()
        {
            const long most = fixedGrowthKilobytes + std::max (loads, 1) * (long)size * kilobytesPerInputByte;
            require (peakKilobytes() - before < most, "memory ballooned");
        }
    } peakCheck{loads, size};

    {
        // What makes the loader refuse the file before any reader sees it.
        juce::MemoryInputStream in (data, size, false);
        if (kv::audioChunkCutOff (in))
            return;
    }

    // Each format that reads the input, with its reader.
    std::vector<std::pair<juce::AudioFormat*, std::unique_ptr<juce::AudioFormatReader>>> readers;
    bool ffmpegReadsIt = false;
    for (auto* format : formats.manager)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            format->createReaderFor (new juce::MemoryInputStream (data, size, false), true));
        if (reader == nullptr)
            continue;
        ffmpegReadsIt = ffmpegReadsIt || dynamic_cast<kv::FfmpegAudioFormat*> (format) != nullptr;
        readers.emplace_back (format, std::move (reader));
    }

    for (auto& [format, reader] : readers)
    {
        // The loader asks FFmpeg first for ".flac" and ".ogg", and FFmpeg
        // reads by content, not by name: such a file it reads is loaded as
        // under ".m4a", where FFmpeg's own turn loads it.
        const bool ffmpeg = dynamic_cast<kv::FfmpegAudioFormat*> (format) != nullptr;
        const auto extensions = format->getFileExtensions();
        const bool loaded =
            !extensions.isEmpty() &&
            !(ffmpegReadsIt && !ffmpeg && kv::ffmpegFirst (juce::File ("/song" + extensions[0])));
        if (!loaded)
            readStart (*reader);
        reader.reset();
        if (!loaded)
            continue;

        ++loads;
        const auto file = kv::fuzz::writeInput ("song" + extensions[0], data, size);
        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 0.0, error);
        if (song == nullptr)
            require (error.isNotEmpty(), "no song and no message");
        else
            checkSong (*song, size);
    }
}
