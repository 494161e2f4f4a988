#pragma once

// Reads the song formats that JUCE has no Linux reader for: M4A/AAC, CAF and
// Opus (and Ogg files holding Opus), MP3 (JUCE's decoder is unsafe on crafted
// files), FLAC and Ogg Vorbis (faster), and the WAV and AIFF files that JUCE's
// own readers refuse. An MP3 keeps its encoder delay and end padding, as
// JUCE's reader gave them; an Ogg Vorbis stream ends at its last granule
// position, as libvorbis ends it. It stands in for the system's own decoders
// and for an Opus reader in the program's list of audio formats, and decodes
// through FFmpeg's libavformat and libavcodec. Read only.
//
// The reader treats every file as hostile: it reads only through the
// juce::InputStream it was given (nested opens that a container might ask for
// are refused), accepts only a short list of audio containers, and any read or
// demux failure ends the audio early instead of stopping the program. Audio
// lost to damage inside a stream (a packet that fails to decode, a stretch the
// demuxer skips) becomes silence of its length, so that what follows keeps its
// time. A chained Ogg file is read through all its streams, each from its own
// rate and to its own last granule position.

#include <juce_audio_formats/juce_audio_formats.h>

namespace kv
{

/** What a song reader that finds its length by decoding tells beyond juce::AudioFormatReader.
    Its lengthInSamples is the length the file states (or its packets add up to): a hint that
    may be short or long. */
class DecodingReader
{
public:
    virtual ~DecodingReader() = default;

    /** Lets reads go on past lengthInSamples, up to `most` samples, for as long as audio decodes
        (reads beyond the decoded audio give silence). */
    virtual void readPastStatedLength (juce::int64 most) = 0;

    /** The song's length once the reads have reached the end of what decodes: the decoded
        audio, with silence only where bytes were lost between two stretches of it, never after
        the last; lengthInSamples where the decoded audio passes it by less than a frame (the
        encoder's padding a true stated length leaves out). -1 while more may decode. */
    virtual juce::int64 decodedLength() const = 0;
};

/** A read-only juce::AudioFormat backed by FFmpeg, for MP3, M4A/AAC, CAF and Opus files, the
    first choice for FLAC and Ogg, and the fallback for WAV and AIFF files that JUCE's readers
    refuse. */
class FfmpegAudioFormat : public juce::AudioFormat
{
public:
    /** Creates the format with the extensions it reads. Any thread. */
    FfmpegAudioFormat();
    ~FfmpegAudioFormat() override;

    /** The extensions this format reads, each with its leading dot. */
    static juce::StringArray readExtensions();

    juce::Array<int> getPossibleSampleRates() override;
    juce::Array<int> getPossibleBitDepths() override;
    bool canDoStereo() override;
    bool canDoMono() override;
    bool isCompressed() override;

    /** A reader for the stream, or nullptr when FFmpeg finds no decodable audio in it.
        On success the reader owns the stream; on failure the stream is deleted only when
        deleteStreamIfOpeningFails is true. The reader delivers float samples. */
    juce::AudioFormatReader* createReaderFor (juce::InputStream* sourceStream,
                                              bool deleteStreamIfOpeningFails) override;

    /** As createReaderFor, with a reader that states no length (lengthInSamples 0, but for an
        FLAC stream whose stated total its last frame confirms): the packets are not counted,
        which parses the whole file, so that the reader opens in a few milliseconds whatever the
        file's length, and its first frame is not decoded. For a look at the start of a file
        before it is loaded: the reader reads as far as the audio goes once told to
        (DecodingReader::readPastStatedLength). */
    juce::AudioFormatReader* createUncountedReaderFor (juce::InputStream* sourceStream,
                                                       bool deleteStreamIfOpeningFails);

    /** Writing is not supported: always nullptr. */
    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override;

    using juce::AudioFormat::createWriterFor;

private:
    juce::AudioFormatReader* createReader (juce::InputStream* sourceStream, bool deleteStreamIfOpeningFails,
                                           bool countPackets);
};

} // namespace kv
