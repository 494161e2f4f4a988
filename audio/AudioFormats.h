#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <memory>

namespace kv
{

/** Registers the song formats the program reads, in the order it prefers them: WAV, AIFF,
    FLAC, Ogg Vorbis, then the FFmpeg-backed reader for MP3, M4A/AAC, CAF and Opus, which
    also takes the files of the first four that their own readers refuse.
    WAV is the default format. Call on the thread that owns the manager. */
void registerAudioFormats (juce::AudioFormatManager& formats);

/** Opens a song file for reading, never waiting on it: nullptr unless the path names a
    regular file (a pipe, socket, device or folder named like a song is refused before anything
    reads from it; a pipe without a writer would otherwise hold the opening thread for good).
    Any thread. */
std::unique_ptr<juce::InputStream> openSongFile (const juce::File& file);

/** True for the files whose FFmpeg-backed reader `createSongReader` asks before the
    format that claims their extension (FLAC and Ogg). By name only. */
bool ffmpegFirst (const juce::File& file);

/** A reader for a song file from the manager's formats that claim its extension. Where the
    manager holds the FFmpeg-backed format, it reads FLAC and Ogg files first (FLAC to the same
    samples as JUCE's reader, a FLAC it refuses is not handed to JUCE's reader; Ogg Vorbis to the
    same timeline); the others are asked in the order they were registered. A length stated in
    a header is a hint: a WAV or AIFF file read by the framework's readers is as long as the audio
    its file holds (a WAV data size of 0, of 0xFFFFFFFF or of more than the file holds, an RF64
    size in "ds64" past the end, a frame count in "COMM" that is too large or too small).
    A WAV, AIFF or CAF file with a chunk before its audio that runs past the end of the file gets
    no reader: the file was cut off. nullptr when the path is not
    a regular file (see openSongFile) or no format reads the file. Any thread; the manager is only
    read. With `countPackets` false, an FFmpeg-backed reader states no length (see
    FfmpegAudioFormat::createUncountedReaderFor): quick, for a look at a file before it is
    loaded. */
std::unique_ptr<juce::AudioFormatReader>
createSongReader (const juce::File& file, juce::AudioFormatManager& formats, bool countPackets = true);

/** True when the stream holds a WAV (RIFF, RF64), AIFF or CAF file with a chunk before its audio
    that runs past the end of the stream, or a FLAC file that ends inside or right after its
    metadata: the file was cut off before its audio. False for complete files, for audio chunks
    that state more than the file holds (their audio is read as far as the file goes), and for
    every other kind of file. Reads from the stream's start. */
bool audioChunkCutOff (juce::InputStream& stream);

} // namespace kv
