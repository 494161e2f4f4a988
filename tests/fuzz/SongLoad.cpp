// Songs come from anywhere: the input is written once under an extension of
// every registered format and loaded each time, so that every reader (and
// the FFmpeg reader's fallback for files the others refuse) sees it.
// Loaded at the file's own rate: the resampler's work grows with the rate a
// header claims (a tiny file claiming 274 kHz takes seconds there under the
// sanitizers), which would drown the readers' faults in slow inputs.
#include "audio/AudioFormats.h"
#include "audio/Song.h"
#include "fuzz/FuzzTarget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
struct Formats
{
    Formats()
    {
        kv::registerAudioFormats (manager);
        for (auto* format : manager)
            if (auto ext = format->getFileExtensions(); !ext.isEmpty())
                extensions.add (ext[0]);
    }

    juce::AudioFormatManager manager;
    juce::StringArray extensions;
};

void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "song read wrongly: %s\n", what);
        std::abort();
    }
}
} // namespace

KV_FUZZ_TARGET (SongLoad)
{
    static Formats formats;

    for (const auto& ext : formats.extensions)
    {
        const auto file = kv::fuzz::writeInput ("song" + ext, data, size);
        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 0.0, error);
        if (song == nullptr)
        {
            require (error.isNotEmpty(), "no song and no message");
            continue;
        }

        const auto& audio = song->audio;
        require (audio.getNumChannels() == 1 || audio.getNumChannels() == 2, "channel count");
        require (song->sampleRate == song->sourceRate && song->sampleRate > 0.0, "rate");
        require (std::isfinite (song->start) && song->start >= 0.0, "start");
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                require (std::isfinite (audio.getSample (ch, i)), "sample not finite");
    }
}
