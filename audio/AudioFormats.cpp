#include "audio/AudioFormats.h"

#include "platform/FfmpegAudioFormat.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// The size a RIFF data chunk states when its writer could not go back to fill
// it in (ffmpeg, sox and others writing to a pipe): the audio runs to the end
// of the file.
constexpr juce::int64 unstatedSize = 0xffffffff;

// Where the sample bytes of a WAV or AIFF file lie, as far as the file holds them.
struct AudioBytes
{
    juce::int64 from = -1, to = -1;
};

// RIFF WAVE and RF64 (little-endian 32-bit sizes; RF64 keeps the real data size in "ds64").
// True when a chunk before the audio runs past the end of the file. The audio
// chunk's size is only a hint: a recorder that was stopped leaves 0 there, or
// the size it meant to write, and the audio then runs to the end of the file.
bool riffCutOff (juce::InputStream& in, juce::int64 total, bool rf64, AudioBytes* audio = nullptr)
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
            auto dataSize = rf64 && size == unstatedSize ? rf64DataSize : size;
            if (dataSize <= 0 || dataSize == unstatedSize || body + dataSize > total)
                dataSize = total - body;
            if (audio != nullptr)
                *audio = {body, body + dataSize};
            return false;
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

// AIFF and AIFF-C (big-endian 32-bit sizes; the sound data chunk is "SSND", its
// samples after an offset and a block size). As riffCutOff: the sound data's
// size and the frame count in "COMM" are hints, the audio runs as far as the
// file holds it.
bool aiffCutOff (juce::InputStream& in, juce::int64 total, AudioBytes* audio = nullptr)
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
        {
            if (audio != nullptr && size >= 8 && body + 8 <= total)
            {
                const juce::int64 offset = (juce::uint32)in.readIntBigEndian();
                const auto end = std::min (body + size, total);
                *audio = {std::min (body + 8 + offset, end), end};
            }
            return false;
        }

        if (body + size > total)
            return true;
        if (!in.setPosition (body + size + (size & 1)))
            return false;
    }
    return false;
}

// Core Audio Format (big-endian 64-bit sizes; a data size of -1 means "to the end of the file").
// True when a chunk before the audio runs past the end.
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
            return false; // read as far as the file goes

        if (size >= 0 && body + size > total)
            return true;
        if (size < 0 || !in.setPosition (body + size))
            return false;
    }
    return false;
}

// A song file read through a descriptor opened without blocking: the same
// reads and seeks as juce::FileInputStream, whose open() would wait for a
// writer when the path is a pipe.
class SongFileStream final : public juce::InputStream
{
public:
    SongFileStream (int descriptor, juce::int64 bytes) : fd (descriptor), size (bytes) {}
    ~SongFileStream() override { ::close (fd); }

    juce::int64 getTotalLength() override { return size; }
    bool isExhausted() override { return position >= size; }
    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 target) override
    {
        if (target == position)
            return true;
        const auto at = ::lseek (fd, (off_t)target, SEEK_SET);
        if (at < 0)
            return false;
        position = (juce::int64)at;
        return position == target;
    }

    int read (void* destination, int bytes) override
    {
        if (bytes <= 0)
            return 0;
        for (;;)
        {
            const auto got = ::read (fd, destination, (size_t)bytes);
            if (got >= 0)
            {
                position += (juce::int64)got;
                return (int)got;
            }
            if (errno != EINTR)
                return 0;
        }
    }

private:
    const int fd;
    const juce::int64 size;
    juce::int64 position = 0;
};

// FLAC: "fLaC", then metadata blocks (a byte of last-block flag and type, a
// big-endian 24-bit length), then the audio frames. A file that ends inside
// its metadata, or right after it, holds no audio at all: the readers would
// make the length its stream header states out of silence.
bool flacCutOff (juce::InputStream& in, juce::int64 total, bool* metadataWhole = nullptr)
{
    in.setPosition (4);
    for (int n = 0; n < maxChunks; ++n)
    {
        juce::uint8 header[4];
        if (in.read (header, 4) != 4)
            return true;
        const juce::int64 size = ((juce::int64)header[1] << 16) | ((juce::int64)header[2] << 8) | header[3];
        const auto end = in.getPosition() + size;
        if (end > total)
            return true;
        if ((header[0] & 0x80) != 0)
        {
            if (metadataWhole != nullptr)
                *metadataWhole = true;
            return end >= total;
        }
        if (!in.setPosition (end))
            return true;
    }
    return false;
}

// The reader of a file whose header is whole and which holds no audio: a song
// of no samples, refused as empty like an empty file of any other format.
class NoAudioReader final : public juce::AudioFormatReader
{
public:
    explicit NoAudioReader (const juce::String& formatName) : juce::AudioFormatReader (nullptr, formatName)
    {
        sampleRate = 44100.0;
        numChannels = 1;
        bitsPerSample = 16;
    }

    bool readSamples (int* const*, int, int, juce::int64, int numSamples) override { return numSamples <= 0; }
};

// A stream that reads as its source does, except for a few bytes given in
// place of the source's own. Owns the source unless it is handed back.
class PatchedStream final : public juce::InputStream
{
public:
    struct Patch
    {
        juce::int64 at;
        int length; // up to 4
        juce::uint8 bytes[4];
    };

    PatchedStream (juce::InputStream* sourceToOwn, std::vector<Patch> patchesToApply)
        : source (sourceToOwn), patches (std::move (patchesToApply))
    {
    }

    juce::InputStream* releaseSource() { return source.release(); }

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 position) override { return source->setPosition (position); }

    int read (void* destination, int bytes) override
    {
        const auto from = source->getPosition();
        const int got = source->read (destination, bytes);
        for (const auto& patch : patches)
            for (int i = 0; i < patch.length; ++i)
                if (patch.at + i >= from && patch.at + i < from + got)
                    static_cast<juce::uint8*> (destination)[patch.at + i - from] = patch.bytes[i];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    const std::vector<Patch> patches;
};

PatchedStream::Patch sizePatch (juce::int64 at, juce::uint32 size, bool bigEndian)
{
    PatchedStream::Patch patch{at, 4, {}};
    for (int i = 0; i < 4; ++i)
        patch.bytes[bigEndian ? 3 - i : i] = (juce::uint8) (size >> (8 * i));
    return patch;
}

// The framework's WAV and AIFF readers go on past the audio chunk for metadata,
// and trust what a chunk there states (the check for cut-off files stops at the
// audio chunk):
//  - a chunk that claims more than the file holds has them allocate what it
//    claims (a broadcast or instrument chunk of 4 GB from a file of a few
//    hundred bytes), and a cue list ("LIST" "adtl") running past the end has the
//    WAV reader loop for ever at the end of the file;
//  - AIFF markers (MARK) and comments (COMT) are read as many times as a
//    chunk's count says, whatever it holds: ten bytes claiming 65535 markers
//    cost a quarter of a million metadata entries, and a small file holds
//    thousands of such chunks (minutes of a frozen window while a dropped
//    file's header is checked).
// So the readers see such a chunk state the bytes the file has, and a marker or
// comment chunk whose count can't fit it (8 bytes or more an entry) not at all;
// every other byte is the file's own. The program reads no metadata from these
// chunks.
std::vector<PatchedStream::Patch> chunkClaimsPastTheFile (juce::InputStream& in)
{
    std::vector<PatchedStream::Patch> patches;
    const auto start = in.getPosition();
    const auto total = in.getTotalLength();
    char head[12]{};
    const bool headRead = in.read (head, 12) == 12;
    const auto is = [&head] (int at, const char* id) { return std::memcmp (head + at, id, 4) == 0; };
    const bool aiff = headRead && is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC"));
    const bool riff = headRead && (is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE");
    if (!aiff && !riff)
    {
        in.setPosition (start);
        return patches;
    }

    juce::int64 rf64DataSize = -1;
    auto at = start + 12;
    while (at + 8 <= total && in.setPosition (at))
    {
        juce::uint32 id = 0;
        if (!readId (in, id))
            break;
        juce::int64 size = (juce::uint32) (aiff ? in.readIntBigEndian() : in.readInt());
        const auto body = at + 8;

        if (riff && id == fourCC ("ds64") && size >= 16 && body + 16 <= total)
        {
            in.readInt64(); // RIFF size
            rf64DataSize = in.readInt64();
        }
        else if (riff && id == fourCC ("data") && size == 0 && is (0, "RIFF"))
        {
            // A recorder stopped before it wrote the size: the audio runs to the end
            // (the reader would walk it as chunks).
            size = total - body;
            patches.push_back (sizePatch (at + 4, (juce::uint32)size, false));
        }
        else if (riff && id == fourCC ("data") && size == unstatedSize)
        {
            // Audio to the end of the file, or the size ds64 gives.
            if (is (0, "RIFF") || rf64DataSize < 0)
                break;
            size = rf64DataSize;
        }

        const bool audio = id == fourCC (aiff ? "SSND" : "data");
        if (!audio && body + size > total)
        {
            // Even, so that the pad byte a reader adds to an odd size stays within the file.
            size = (total - body) & ~(juce::int64)1;
            patches.push_back (sizePatch (at + 4, (juce::uint32)size, aiff));
        }
        if (aiff && (id == fourCC ("MARK") || id == fourCC ("COMT")) && body + 2 <= total)
        {
            // The count is read even where the chunk is too short to hold it (from
            // the bytes after it). Such a chunk is shown under no name at all, which
            // the reader skips: its name's bytes, read as a count, say none.
            in.setPosition (body);
            const auto count = (juce::uint16)in.readShortBigEndian();
            const auto fits = size >= 2 ? (size - 2) / 8 : 0;
            if (count > fits)
                patches.push_back ({at, 4, {0, 0, 0, 0}});
        }
        if (audio && body + size > total)
            break;
        const auto end = body + size;
        at = end + (end & 1);
    }
    in.setPosition (start);
    return patches;
}

// Hands the format's reader the view above where the file needs one.
template<typename Format> class SongChunkFormat final : public Format
{
public:
    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteStreamIfOpeningFails) override
    {
        auto patches = chunkClaimsPastTheFile (*in);
        if (patches.empty())
            return Format::createReaderFor (in, deleteStreamIfOpeningFails);

        auto view = std::make_unique<PatchedStream> (in, std::move (patches));
        if (auto* reader = Format::createReaderFor (view.get(), false))
        {
            view.release();
            return reader;
        }
        if (!deleteStreamIfOpeningFails)
            view->releaseSource();
        return nullptr;
    }
};

} // namespace

std::unique_ptr<juce::InputStream> openSongFile (const juce::File& file)
{
    const auto path = file.getFullPathName();
    struct stat info
    {
    };
    // Only regular files are opened at all: opening a device can have effects of its own.
    if (path.isEmpty() || ::stat (path.toRawUTF8(), &info) != 0 || !S_ISREG (info.st_mode))
        return nullptr;

    // O_NONBLOCK: should the path have become a pipe since the check, the open
    // still returns at once, and the check below refuses it.
    const int fd = ::open (path.toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    if (::fstat (fd, &info) != 0 || !S_ISREG (info.st_mode))
    {
        ::close (fd);
        return nullptr;
    }
    const int flags = ::fcntl (fd, F_GETFL);
    if (flags >= 0)
        ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::make_unique<SongFileStream> (fd, (juce::int64)info.st_size);
}

// FFmpeg decodes FLAC to the same samples as JUCE's reader, and the reader
// built on it reads as much audio as the file holds, whatever the length in the
// stream header, where JUCE's reader trusts that length (padding with silence or
// cutting the song short). Ogg Vorbis it decodes faster, to the same timeline;
// JUCE's reader stays behind it for the files FFmpeg refuses.
bool ffmpegFirst (const juce::File& file)
{
    return file.hasFileExtension (".flac;.ogg");
}

void registerAudioFormats (juce::AudioFormatManager& formats)
{
    formats.registerFormat (new SongChunkFormat<juce::WavAudioFormat>(), true);
    formats.registerFormat (new SongChunkFormat<juce::AiffAudioFormat>(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);
    formats.registerFormat (new juce::OggVorbisAudioFormat(), false);
    // No MP3AudioFormat: its decoder writes past its buffers on crafted frames.
    // FFmpeg's reader takes MP3 files, to the same timeline.
    formats.registerFormat (new FfmpegAudioFormat(), false);
}

bool audioChunkCutOff (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    if (total < 4 || !stream.setPosition (0))
        return false;

    char head[12]{};
    const int got = stream.read (head, 12);
    const auto is = [&head] (int at, const char* id) { return std::memcmp (head + at, id, 4) == 0; };
    if (got >= 4 && is (0, "fLaC"))
        return flacCutOff (stream, total);
    if (got != 12)
        return false;

    if ((is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
        return riffCutOff (stream, total, !is (0, "RIFF"));
    if (is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
        return aiffCutOff (stream, total);
    if (is (0, "caff"))
        return cafCutOff (stream, total);
    return false;
}

std::unique_ptr<juce::AudioFormatReader>
createSongReader (const juce::File& file, juce::AudioFormatManager& formats, bool countPackets)
{
    AudioBytes audio;
    bool flac = false;
    {
        const auto in = openSongFile (file);
        if (in == nullptr)
            return nullptr;
        if (audioChunkCutOff (*in))
        {
            bool metadataWhole = false;
            char head[4]{};
            if (in->setPosition (0) && in->read (head, 4) == 4 && std::memcmp (head, "fLaC", 4) == 0 &&
                (flacCutOff (*in, in->getTotalLength(), &metadataWhole), metadataWhole))
                return std::make_unique<NoAudioReader> ("FLAC file");
            return nullptr;
        }
        const auto total = in->getTotalLength();
        char head[12]{};
        const int got = in->setPosition (0) ? in->read (head, 12) : 0;
        const auto is = [&head] (int at, const char* id) { return std::memcmp (head + at, id, 4) == 0; };
        if (got == 12 && (is (0, "RIFF") || is (0, "RF64") || is (0, "BW64")) && is (8, "WAVE"))
            riffCutOff (*in, total, !is (0, "RIFF"), &audio);
        else if (got == 12 && is (0, "FORM") && (is (8, "AIFF") || is (8, "AIFC")))
            aiffCutOff (*in, total, &audio);
        flac = got >= 4 && is (0, "fLaC");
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
        auto in = openSongFile (file);
        if (in == nullptr)
            return nullptr;
        // On success the reader owns the stream; a format that refuses it leaves it to us.
        auto* const ffmpeg = dynamic_cast<FfmpegAudioFormat*> (format);
        auto* reader = ffmpeg != nullptr && !countPackets ? ffmpeg->createUncountedReaderFor (in.get(), false)
                                                          : format->createReaderFor (in.get(), false);
        // FFmpeg refuses a FLAC whose first frame it can't decode (a file cut off
        // inside it, say); the framework's reader would make the length its header
        // states out of silence.
        if (reader == nullptr && flac && dynamic_cast<FfmpegAudioFormat*> (format) != nullptr)
            return nullptr;
        if (reader != nullptr)
        {
            in.release();
            std::unique_ptr<juce::AudioFormatReader> result (reader);
            const bool framework = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr ||
                                   dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;
            if (audio.from >= 0 && framework)
            {
                // The framework's readers take the length from the header (a data
                // size of 0 or more than the file holds, a frame count in "COMM"),
                // and pad what the file lacks with silence: the song is as long as
                // the audio the file holds.
                const auto frameBytes = (juce::int64)reader->numChannels * ((reader->bitsPerSample + 7) / 8);
                if (frameBytes > 0)
                    reader->lengthInSamples = std::max<juce::int64> (0, audio.to - audio.from) / frameBytes;
            }
            return result;
        }
    }
    return nullptr;
}

} // namespace kv
