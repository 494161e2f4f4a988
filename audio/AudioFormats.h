#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

namespace kv
{

/** Registers the song formats the program reads, in the order it prefers them: WAV, AIFF,
    FLAC, Ogg Vorbis, MP3, then the FFmpeg-backed reader for M4A/AAC, CAF and Opus, which
    also takes the files of the first five that their own readers refuse.
    WAV is the default format. Call on the thread that owns the manager. */
void registerAudioFormats (juce::AudioFormatManager& formats);

} // namespace kv
