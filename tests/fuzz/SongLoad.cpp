// Songs come from anywhere. The cheap part, run for every input: each
// registered format's reader is opened straight on the input in memory (no
// file, and FFmpeg's probing done once rather than once per extension) and
// decodes at most a few seconds of what it claims, which is where a reader's
// faults show in a short input. The loader itself then runs, through a file
// under the extension of each format that read the input, only where the
// claimed length is short: a header claiming hours is bounded by the file's
// size there, and filling, measuring and scanning millions of frames of
// made-up silence finds nothing a short song doesn't.
// Loaded at the file's own rate: the resampler has a target of its own.
#include "audio/AudioFormats.h"
#include "audio/Song.h"
#include "fuzz/FuzzTarget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
constexpr std::size_t mostInputBytes = 64 * 1024;
constexpr int mostFramesRead = 1 << 15;
constexpr int framesPerRead = 4096;
constexpr juce::int64 mostFramesLoaded = 1 << 14;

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

    {
        // What makes the loader refuse the file before any reader sees it.
        juce::MemoryInputStream in (data, size, false);
        if (kv::audioChunkCutOff (in))
            return;
    }

    for (auto* format : formats.manager)
    {
        std::unique_ptr<juce::AudioFormatReader> reader (
            format->createReaderFor (new juce::MemoryInputStream (data, size, false), true));
        if (reader == nullptr)
            continue;
        readStart (*reader);
        const bool shortSong = reader->lengthInSamples <= mostFramesLoaded;
        reader.reset();
        if (!shortSong || format->getFileExtensions().isEmpty())
            continue;

        const auto file = kv::fuzz::writeInput ("song" + format->getFileExtensions()[0], data, size);
        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 0.0, error);
        if (song == nullptr)
            require (error.isNotEmpty(), "no song and no message");
        else
            checkSong (*song);
    }
}
