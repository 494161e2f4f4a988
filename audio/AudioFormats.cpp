#include "audio/AudioFormats.h"

#include "platform/FfmpegAudioFormat.h"

#include <cstring>

namespace kv
{
namespace
{
constexpr int maxChunks = 4096; // a file with more chunks before its audio is not walked further

juce::uint32 fourCC (const char* id)
{
    return juce::ByteOrder::bigEndianInt (id);
}

bool readId (juce::InputStream& in, juce::uint32& id)
{
    char bytes[4];
    if (in.read (bytes, 4) != 4)
        return false;
    id = juce::ByteOrder::bigEndianInt (bytes);
    return true;
}

// RIFF WAVE and RF64 (little-endian 32-bit sizes; RF64 keeps the real data size in "ds64").
bool riffCutOff (juce::InputStream& in, juce::int64 total, bool rf64)
{
    juce::int64 rf64DataSize = -1;
    in.setPosition (12);
    for (int n = 0; n < maxChunks; ++n)
    {
        juce::uint32 id = 0;
        if (!readId (in, id) || in.getNumBytesRemaining() < 4)
            return false;
        const juce::int64 size = (juce::uint32)in.readInt();
        const auto body = in.getPosition();

        if (id == fourCC ("ds64") && size >= 16)
        {
            in.readInt64(); // RIFF size
            rf64DataSize = in.readInt64();
        }
        else if (id == fourCC ("data"))
        {
            const auto dataSize = rf64 && size == 0xffffffff ? rf64DataSize : size;
            return dataSize >= 0 && body + dataSize > total;
        }

        // A chunk before the audio that runs past the end is a cut-off file
        // too, and the framework's reader would allocate what it claims.
        if (body + size > total)
            return true;
        if (!in.setPosition (body + size + (size & 1)))
            return false;
    }
    return false;
}

// AIFF and AIFF-C (big-endian 32-bit sizes; the sound data chunk is "SSND").
bool aiffCutOff (juce::InputStream& in, juce::int64 total)
{
    in.setPosition (12);
    for (int n = 0; n < maxChunks; ++n)
    {
        juce::uint32 id = 0;
        if (!readId (in, id) || in.getNumBytesRemaining() < 4)
            return false;
        const juce::int64 size = (juce::uint32)in.readIntBigEndian();
        const auto body = in.getPosition();

        if (id == fourCC ("SSND"))
            return body + size > total;

        if (body + size > total)
            return true;
        if (!in.setPosition (body + size + (size & 1)))
            return false;
    }
    return false;
}

// Core Audio Format (big-endian 64-bit sizes; a data size of -1 means "to the end of the file").
bool cafCutOff (juce::InputStream& in, juce::int64 total)
{
    in.setPosition (8);
    for (int n = 0; n < maxChunks; ++n)
    {
        juce::uint32 id = 0;
        if (!readId (in, id) || in.getNumBytesRemaining() < 8)
            return false;
        const juce::int64 size = in.readInt64BigEndian();
        const auto body = in.getPosition();

        if (id == fourCC ("data"))
            return size >= 0 && body + size > total;

        if (size >= 0 && body + size > total)
            return true;
        if (size < 0 || !in.setPosition (body + size))
            return false;
    }
    return false;
}

} // namespace

// FFmpeg decodes FLAC to the same samples as JUCE's reader, and knows when the
// audio stops short of the length in the stream header, where JUCE's reader
// pads with silence. Ogg Vorbis it decodes faster, to the same timeline; JUCE's
// reader stays behind it for the files FFmpeg refuses.
bool ffmpegFirst (const juce::File& file)
{
    return file.hasFileExtension (".flac;.ogg");
}

void registerAudioFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    // No MP3AudioFormat: its decoder writes past its buffers on crafted frames.
    // FFmpeg's reader takes MP3 files, to the same timeline.
    formats.registerFormat (new FfmpegAudioFormat(), false);
}

bool audioChunkCutOff (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    if (total < 12 || !stream.setPosition (0))
        return false;

    char head[12];
    if (stream.read (head, 12) != 12)
        return false;

    const auto is = [&head] (int at, const char* id) { return std::memcmp (head + at, id, 4) == 0; };
    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        return riffCutOff (stream, total, !is (0, "RIFF"));
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return aiffCutOff (stream, total);
    if (is (0, "caff"))
        return cafCutOff (stream, total);
    return false;
}

std::unique_ptr<juce::AudioFormatReader> createSongReader (const juce::File& file,
                                                           juce::AudioFormatManager& formats)
{
    {
        juce::FileInputStream in (file);
        if (!in.openedOk() || audioChunkCutOff (in))
            return nullptr;
    }

    juce::Array<juce::AudioFormat*> order;
    for (int i = 0; i < formats.getNumKnownFormats(); ++i)
    {
        auto* format = formats.getKnownFormat (i);
        if (!format->canHandleFile (file))
            continue;
        if (dynamic_cast<FfmpegAudioFormat*> (format) != nullptr && ffmpegFirst (file))
            order.insert (0, format);
        else
            order.add (format);
    }

    for (auto* format : order)
    {
        auto in = std::make_unique<juce::FileInputStream> (file);
        if (!in->openedOk())
            return nullptr;
        // On success the reader owns the stream; a format that refuses it leaves it to us.
        if (auto* reader = format->createReaderFor (in.get(), false))
        {
            in.release();
            return std::unique_ptr<juce::AudioFormatReader> (reader);
        }
    }
    return nullptr;
}

} // namespace kv
