#include "platform/FfmpegAudioFormat.h"

#include "platform/FlacFrames.h"
#include "platform/Mp3Framing.h"
#include "platform/ReadTrail.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavcodec/vorbis_parser.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace kv
{
namespace
{
constexpr int ioBufferBytes = 64 * 1024;
constexpr int probeBytes = 256 * 1024;
constexpr int highestSampleRate = 768000;
constexpr int mostChannels = 64;
constexpr double longestSilenceSeconds = 30.0 * 60.0; // the longest song the program loads

// Containers we are willing to parse. FFmpeg knows hundreds, most of them
// irrelevant to songs; keeping the list short keeps odd demuxers (playlists,
// image sequences, subtitle formats) away from files the user drops on us.
const char* const allowedDemuxers[] = {"mov",  "ogg", "caf",  "aac",      "mp3",
                                       "flac", "wav", "aiff", "matroska", "w64"};

bool isAllowedDemuxer (const AVInputFormat* format)
{
    if (format == nullptr || format->name == nullptr)
        return false;

    // Demuxer names are comma-separated aliases ("mov,mp4,m4a,3gp,3g2,mj2").
    const auto aliases = juce::StringArray::fromTokens (format->name, ",", {});
    for (auto* allowed : allowedDemuxers)
        if (aliases.contains (allowed))
            return true;

    return false;
}

void quietenFfmpeg()
{
    // Damaged files make the decoders print to stderr for every packet; the
    // reader handles those failures itself.
    static std::once_flag once;
    std::call_once (once, [] { av_log_set_level (AV_LOG_QUIET); });
}

int readFromStream (void* opaque, uint8_t* buffer, int size)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    if (size <= 0)
        return 0;

    const int got = stream->read (buffer, size);
    return got > 0 ? got : AVERROR_EOF;
}

int64_t seekInStream (void* opaque, int64_t offset, int whence)
{
    auto* stream = static_cast<juce::InputStream*> (opaque);
    const auto total = stream->getTotalLength();

    if ((whence & AVSEEK_SIZE) != 0)
        return total >= 0 ? total : -1;

    juce::int64 target = 0;
    switch (whence & ~AVSEEK_FORCE)
    {
    case SEEK_SET:
        target = offset;
        break;
    case SEEK_CUR:
        target = stream->getPosition() + offset;
        break;
    case SEEK_END:
        if (total < 0)
            return -1;
        target = total + offset;
        break;
    default:
        return -1;
    }

    if (target < 0 || !stream->setPosition (target))
        return -1;

    return stream->getPosition();
}

int refuseNestedOpen (AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**)
{
    return AVERROR (EPERM);
}

template<typename Sample, typename Convert>
void convertChannel (const uint8_t* base, int stride, int count, float* out, Convert convert)
{
    const auto* in = reinterpret_cast<const Sample*> (base);
    for (int i = 0; i < count; ++i)
        out[i] = convert (in[(size_t)i * (size_t)stride]);
}

// Converts one channel of a decoded frame, in any of FFmpeg's sample formats, to float.
void convertFrameChannel (const AVFrame& frame, int channel, float* out)
{
    const auto format = (AVSampleFormat)frame.format;
    const bool planar = av_sample_fmt_is_planar (format) != 0;
    const int channels = frame.ch_layout.nb_channels;
    const uint8_t* base = planar ? frame.extended_data[channel] : frame.extended_data[0];
    const int stride = planar ? 1 : channels;
    const int n = frame.nb_samples;

    switch (av_get_packed_sample_fmt (format))
    {
    case AV_SAMPLE_FMT_U8:
        convertChannel<uint8_t> (base + (planar ? 0 : channel), stride, n, out,
                                 [] (uint8_t v) { return ((float)v - 128.0f) / 128.0f; });
        break;
    case AV_SAMPLE_FMT_S16:
        convertChannel<int16_t> (base + (planar ? 0 : channel * 2), stride, n, out,
                                 [] (int16_t v) { return (float)v / 32768.0f; });
        break;
    case AV_SAMPLE_FMT_S32:
        convertChannel<int32_t> (base + (planar ? 0 : channel * 4), stride, n, out,
                                 [] (int32_t v) { return (float)((double)v / 2147483648.0); });
        break;
    case AV_SAMPLE_FMT_S64:
        convertChannel<int64_t> (base + (planar ? 0 : channel * 8), stride, n, out,
                                 [] (int64_t v) { return (float)((double)v / 9223372036854775808.0); });
        break;
    case AV_SAMPLE_FMT_FLT:
        if (planar)
            std::memcpy (out, base, sizeof (float) * (size_t)n);
        else
            convertChannel<float> (base + channel * 4, stride, n, out, [] (float v) { return v; });
        break;
    case AV_SAMPLE_FMT_DBL:
        convertChannel<double> (base + (planar ? 0 : channel * 8), stride, n, out,
                                [] (double v) { return (float)v; });
        break;
    default:
        std::fill (out, out + n, 0.0f);
        break;
    }
}

bool isKnownSampleFormat (int format)
{
    switch (av_get_packed_sample_fmt ((AVSampleFormat)format))
    {
    case AV_SAMPLE_FMT_U8:
    case AV_SAMPLE_FMT_S16:
    case AV_SAMPLE_FMT_S32:
    case AV_SAMPLE_FMT_S64:
    case AV_SAMPLE_FMT_FLT:
    case AV_SAMPLE_FMT_DBL:
        return true;
    default:
        return false;
    }
}

// An Ogg page's header with its segment table, as the file has it.
struct OggPageHeader
{
    uint8_t bytes[27 + 255]{};

    uint8_t version() const { return bytes[4]; }
    uint8_t flags() const { return bytes[5]; }
    juce::int64 granule() const { return (juce::int64)littleEndian (6, 8); }
    uint32_t serial() const { return (uint32_t)littleEndian (14, 4); }
    int segments() const { return bytes[26]; }
    int segment (int i) const { return bytes[27 + i]; }
    // The bytes from this page's start to the next's.
    juce::int64 pageBytes() const
    {
        juce::int64 body = 0;
        for (int i = 0; i < segments(); ++i)
            body += segment (i);
        return 27 + segments() + body;
    }

private:
    uint64_t littleEndian (int at, int count) const
    {
        uint64_t value = 0;
        for (int i = at + count - 1; i >= at; --i)
            value = (value << 8) | bytes[i];
        return value;
    }
};

// Reads the page header at `at`; false where no whole one is there. Leaves the
// stream after what it read.
bool readOggPage (juce::InputStream& in, juce::int64 at, OggPageHeader& page)
{
    auto* const bytes = page.bytes;
    return at >= 0 && in.setPosition (at) && in.read (bytes, 27) == 27 &&
           std::memcmp (bytes, "OggS", 4) == 0 && in.read (bytes + 27, bytes[26]) == bytes[26];
}

// Whether the stream is a few whole Ogg pages and nothing else: the headers of a
// stream without audio, where the demuxer fails for want of a data page (a file
// cut off inside a page is not). The stream's position is left where it was.
bool onlyWholeOggPages (juce::InputStream& in)
{
    constexpr int mostPages = 16;
    const auto start = in.getPosition(), total = in.getTotalLength();
    juce::int64 at = 0;
    int pages = 0;
    OggPageHeader page;
    for (; pages < mostPages && at + 27 <= total && readOggPage (in, at, page); ++pages)
        at += page.pageBytes();
    in.setPosition (start);
    return pages > 0 && at == total;
}

// The granule positions of a chained Ogg stream whose first page (its beginning of stream) is at
// `first`, as the writer states them: its last page's (-1 where none states a time), and its
// first audio page's with the packets that end on that page. The pages are walked from there
// to the next stream's first page, the end of the file or damage. The stream's position is left
// where it was.
struct OggLinkGranules
{
    bool beginsStream = false; // the page at `first` begins a stream
    juce::int64 last = -1, first = -1;
    int firstPackets = 0;
};

OggLinkGranules oggLinkGranules (juce::InputStream& in, juce::int64 first)
{
    constexpr uint8_t beginsStream = 0x02, endsStream = 0x04;
    const auto start = in.getPosition();
    OggLinkGranules granules;
    uint32_t serial = 0;
    bool pastHeaders = false; // a page that begins no stream came after the first
    // The streams of one link begin together; more than a few is no song.
    constexpr int mostBeginnings = 16;
    int beginnings = 0;
    OggPageHeader page;
    for (auto at = first;;)
    {
        if (!readOggPage (in, at, page) || page.version() != 0)
            break;
        const auto pageSerial = page.serial();
        const auto granule = page.granule();
        const bool begins = (page.flags() & beginsStream) != 0;
        if (at == first)
        {
            if (!begins)
                break;
            serial = pageSerial;
            granules.beginsStream = true;
        }
        else if (begins && (pastHeaders || beginnings >= mostBeginnings))
            break; // the next stream of the chain
        beginnings += begins ? 1 : 0;
        pastHeaders = pastHeaders || !begins;
        if (pageSerial == serial && granule > 0 && granules.first < 0)
        {
            granules.first = granule;
            for (int i = 0; i < page.segments(); ++i)
                granules.firstPackets += page.segment (i) < 255 ? 1 : 0;
        }
        if (pageSerial == serial && granule >= 0)
            granules.last = granule;
        if (pageSerial == serial && (page.flags() & endsStream) != 0)
            break;
        at += page.pageBytes();
    }
    in.setPosition (start);
    return granules;
}

// The first header of an Ogg stream, met as a packet: the start of a chained file's next stream
// (the first stream's headers never reach the decoder as packets).
struct OggStreamStart
{
    bool found = false;
    int granuleRate = 0;     // the rate its granule positions count in, 0 where unknown
    int headersToSkip = 0;   // header packets (this one included) the decoder can't take
    bool untilAudio = false; // and all packets before the first audio frame (FLAC)
    int packetSamples = 0;   // the samples in each of its packets, where they are all alike
};

OggStreamStart oggStreamStart (const AVPacket& packet)
{
    const auto* data = packet.data;
    const auto starts = [&] (const char* magic, int size)
    { return packet.size >= size && std::memcmp (data, magic, (size_t)size) == 0; };
    const auto le32 = [&] (int at)
    {
        return (int)((uint32_t)data[at] | (uint32_t)data[at + 1] << 8 | (uint32_t)data[at + 2] << 16 |
                     (uint32_t)data[at + 3] << 24);
    };
    OggStreamStart start;
    if (starts ("\x01vorbis", 7) && packet.size >= 16)
    {
        // The decoder takes the stream's setup from its headers.
        start = {true, le32 (12), 0, false, 0};
    }
    else if (starts ("Speex   ", 8) && packet.size >= 80)
    {
        // The header, the comments and the extra headers it counts.
        start = {true, le32 (36), 2 + std::clamp (le32 (76), 0, 16), false,
                 std::clamp (le32 (56), 0, 1 << 16) * std::clamp (le32 (64), 0, 64)};
    }
    else if (starts ("\x7f"
                     "FLAC",
                     5) &&
             packet.size >= 30)
    {
        // STREAMINFO's rate: 20 bits, after the mapping's 17 bytes and 10 of its own.
        start = {true, data[27] << 12 | data[28] << 4 | data[29] >> 4, 1, true, 0};
    }
    else if (starts ("OpusHead", 8))
        start = {true, 48000, 2, false, 0};
    return start;
}

// The samples of the chained Ogg stream that starts with the packet `start` at `position`, in
// the rate its granules count in: its last granule, less where its first audio page says its
// time starts (a Speex encoder's look-ahead counts below 0); -1 where its pages state none.
// Nothing where no stream begins there (a packet that only looks like a stream's header).
std::optional<juce::int64> oggLinkLength (juce::InputStream& in, juce::int64 position,
                                          const OggStreamStart& start)
{
    if (position < 0)
        return -1;
    const auto granules = oggLinkGranules (in, position);
    if (!granules.beginsStream)
        return std::nullopt;
    const auto origin = granules.first - (juce::int64)granules.firstPackets * start.packetSamples;
    const bool knownOrigin =
        start.packetSamples > 0 && granules.first > 0 && std::abs (origin) <= start.packetSamples;
    return granules.last >= 0 ? granules.last - (knownOrigin ? origin : 0) : -1;
}

bool keepsEncoderDelay (AVCodecID id)
{
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1 ||
           id == AV_CODEC_ID_MP3ADU || id == AV_CODEC_ID_MP3ON4;
}

// One open demuxer and decoder on the reader's stream.
class Decoder
{
public:
    explicit Decoder (juce::InputStream& in) : input (in) {}

    ~Decoder()
    {
        swr_free (&resampler);
        av_frame_free (&frame);
        av_packet_free (&packet);
        for (auto* ahead : packetsAhead)
            av_packet_free (&ahead);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }

    // Opens the demuxer and, when decoding, the decoder.
    bool open (bool decoding = true)
    {
        // An APEv2 tag without a header shows only at its footer, after its items
        // (a cover picture, say), which the MP3 parser cuts into packets.
        endTag = apeTagAtTheEnd (input);
        junk.knowTag (endTag);
        if (!input.setPosition (0))
            return false;

        auto* buffer = static_cast<unsigned char*> (av_malloc (ioBufferBytes));
        if (buffer == nullptr)
            return false;

        io = avio_alloc_context (buffer, ioBufferBytes, 0, &input, readFromStream, nullptr, seekInStream);
        if (io == nullptr)
        {
            av_free (buffer);
            return false;
        }

        const AVInputFormat* probed = nullptr;
        if (av_probe_input_buffer2 (io, &probed, "", nullptr, 0, 0) < 0 || !isAllowedDemuxer (probed))
            return false;

        format = avformat_alloc_context();
        if (format == nullptr)
            return false;

        format->pb = io;
        format->flags |= AVFMT_FLAG_CUSTOM_IO;
        format->io_open = refuseNestedOpen;
        // FFmpeg's defaults (5 MB, 5 s) are made for video: the stream search keeps
        // every packet it reads until the demuxer hands it on, several megabytes
        // held while the song is decoded. An audio stream's parameters show in
        // its first packets.
        format->probesize = probeBytes;
        format->max_analyze_duration = AV_TIME_BASE / 2;

        // A container whose header is whole but holds no audio (an MP3 of its tags
        // and header frame, an M4A or Opus file without a packet) is empty, not
        // unreadable.
        const auto probedNames = juce::StringArray::fromTokens (probed->name, ",", {});
        if (avformat_open_input (&format, "", probed, nullptr) < 0)
        {
            holdsNoAudio =
                probedNames.contains ("mp3") || (probedNames.contains ("ogg") && onlyWholeOggPages (input));
            return false; // frees the context
        }

        if (avformat_find_stream_info (format, nullptr) < 0)
            return false;

        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
        holdsNoAudio = streamIndex == AVERROR_STREAM_NOT_FOUND;
        if (streamIndex < 0 || decoderCodec == nullptr)
            return false;

        auto* stream = format->streams[streamIndex];
        for (unsigned int i = 0; i < format->nb_streams; ++i)
            if ((int)i != streamIndex)
                format->streams[i]->discard = AVDISCARD_ALL;

        codec = avcodec_alloc_context3 (decoderCodec);
        if (codec == nullptr || avcodec_parameters_to_context (codec, stream->codecpar) < 0)
            return false;

        codec->thread_count = 1;
        codec->pkt_timebase = stream->time_base;
        // An MP3's timeline starts at its first decoded sample, the encoder's
        // delay included, as the program has always read it (the beat grids,
        // loops and takes stored with a song count from there); FFmpeg would
        // drop that delay and the end padding.
        keepsSkippedSamples = keepsEncoderDelay (decoderCodec->id);
        ogg = isOgg();
        trail = ReadTrail (ogg);
        rawMp3 = decoderCodec->id == AV_CODEC_ID_MP3 &&
                 juce::StringArray::fromTokens (probed->name, ",", {}).contains ("mp3");
        if (keepsSkippedSamples)
            codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
        // Counting packets needs no decoder, and opening one costs (some zero
        // half a megabyte of state); the count's figures then come from the
        // stream's parameters, which the stream search filled by decoding.
        if (decoding && avcodec_open2 (codec, decoderCodec, nullptr) < 0)
            return false;

        if (!takeFigures())
            return false;

        packet = av_packet_alloc();
        frame = av_frame_alloc();
        return packet != nullptr && frame != nullptr;
    }

    // Whether a chained Ogg file's second stream has begun: each stream after the first then
    // ends at its own last granule, and the decoded audio is the song's length.
    bool chained() const { return link > 0; }

    // Whether the container is Ogg.
    bool isOgg() const
    {
        return juce::StringArray::fromTokens (format->iformat->name, ",", {}).contains ("ogg");
    }

    // Opens the decoder of a demuxer opened for counting.
    bool openDecoder() { return avcodec_open2 (codec, decoderCodec, nullptr) >= 0 && takeFigures(); }

    // The total samples an FLAC stream's header states, at the decoder's rate; -1 for other
    // streams or none stated.
    juce::int64 flacTotal() const
    {
        const auto* stream = format->streams[streamIndex];
        if (codec->codec_id != AV_CODEC_ID_FLAC || stream->duration == AV_NOPTS_VALUE ||
            stream->duration <= 0 ||
            !juce::StringArray::fromTokens (format->iformat->name, ",", {}).contains ("flac"))
            return -1;
        return av_rescale_q (stream->duration, stream->time_base, AVRational{1, rate});
    }

    // The length the container states for the stream (an Ogg stream's last granule, less
    // the decoder's warm-up it skips, an M4A's duration), at the decoder's rate; -1 where it
    // states none or FFmpeg guessed it from the bit rate.
    juce::int64 containerLength() const
    {
        const auto* stream = format->streams[streamIndex];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0 ||
            format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE)
            return -1;
        const auto skipped = ogg ? std::max (0, stream->codecpar->initial_padding) : 0;
        return av_rescale_q (stream->duration, stream->time_base, AVRational{1, rate}) - skipped;
    }

    // The block size of an FLAC stream that numbers its frames (STREAMINFO's largest).
    int flacBlock() const
    {
        const auto* parameters = format->streams[streamIndex]->codecpar;
        return parameters->extradata != nullptr && parameters->extradata_size >= 4
                   ? (parameters->extradata[2] << 8) | parameters->extradata[3]
                   : 0;
    }

    // Counts the samples the stream's packets hold, without decoding: the exact
    // length for well-formed files, and only what is really there for truncated
    // ones. Consumes the demuxer; reopen before decoding.
    juce::int64 countSamples()
    {
        auto* stream = format->streams[streamIndex];
        const AVRational perSample{1, rate};
        juce::int64 total = 0;
        bool everyPacketTimed = true;

        Mp3Junk junk;
        junk.knowTag (endTag);
        juce::int64 junkBefore = 0; // the damage before a packet counts once a packet follows it

        // A chained Ogg file (streams one after another, as `cat a.ogg b.ogg`
        // makes them and some recorders write) starts its timestamps again with
        // each stream, and the demuxer's length is that of one stream alone.
        // Each link's end is its last packet's, and the links add up.
        juce::int64 earlierLinks = 0, linkEnd = 0, linkFirst = 0, lastStamp = 0, lastDuration = 0,
                    longestPacket = 0;
        int links = 0;
        ReadTrail trail (ogg);
        bool skipped = false;     // bytes lost since the last packet with a timestamp
        bool linkHeaders = false; // a stream's header packets since the last packet with a timestamp
        // Where the later streams start with headers of their own, each holds what its granules
        // say, in its own rate (see startLink): the first stream's count, then theirs.
        juce::int64 firstLink = -1, laterLinks = 0;

        while (av_read_frame (format, packet) >= 0)
        {
            if (packet->stream_index == streamIndex)
            {
                const bool afterFirst = links > 0;
                const auto start = ogg && links > 0 ? oggStreamStart (*packet) : OggStreamStart{};
                if (const auto length =
                        start.found ? oggLinkLength (input, packet->pos, start) : std::nullopt)
                {
                    // A Speex decoder keeps what the encoder's look-ahead puts before time 0.
                    if (firstLink < 0)
                        firstLink =
                            earlierLinks + linkEnd -
                            (codec->codec_id == AV_CODEC_ID_SPEEX ? linkFirst
                                                                  : std::max<juce::int64> (0, linkFirst));
                    laterLinks = *length < 0 || start.granuleRate <= 0 || laterLinks < 0
                                     ? -1
                                     : laterLinks + av_rescale (*length, rate, start.granuleRate);
                }
                const auto duration =
                    packet->duration > 0 ? av_rescale_q (packet->duration, stream->time_base, perSample) : 0;
                skipped = trail.skippedBefore (packet->pos, packet->size) || skipped;
                // Header packets carry no duration; a wrapped one (see below) is no time.
                linkHeaders = linkHeaders || (ogg && packet->duration <= 0 && links > 0);
                if (ogg && packet->pts != AV_NOPTS_VALUE && duration > 0 && duration < rate)
                {
                    auto stamp = av_rescale_q (packet->pts, stream->time_base, perSample);
                    // A page that states a time far beyond its packets, with no
                    // bytes missing before it, lost no audio; one that steps back
                    // or stands still outside a new stream adds none: the time goes
                    // on from the packets before it.
                    const auto expected = lastStamp + lastDuration;
                    const bool newLink = linkHeaders && stamp < lastStamp;
                    if (links > 0 && !newLink && (stamp < lastStamp || (!skipped && stamp > expected + rate)))
                        stamp = expected;
                    skipped = false;
                    linkHeaders = false;
                    lastDuration = duration;
                    longestPacket = std::max<juce::int64> (longestPacket, duration);
                    if (links == 0 || newLink)
                    {
                        // Each link counts from its time 0 (the decoder's warm-up before it
                        // is skipped) or from its first packet, where that comes later.
                        if (links > 0)
                            earlierLinks += linkEnd - std::max<juce::int64> (0, linkFirst);
                        ++links;
                        linkFirst = stamp;
                        linkEnd = stamp + duration;
                    }
                    lastStamp = stamp;
                    linkEnd = std::max<juce::int64> (linkEnd, stamp + duration);
                }
                if (packet->duration > 0)
                    total += duration;
                else if (const auto decoded = ogg ? -1 : samplesIn (*packet); decoded >= 0)
                    total += decoded;
                else
                    everyPacketTimed = false;
                if (rawMp3)
                {
                    total += junkBefore;
                    junkBefore = junk.extraSamples (packet->data, packet->size, packet->pos, duration);
                }

                // Priming samples the decoder drops. The end padding is left in: some
                // demuxers already shorten the last packet's duration by it, and a
                // few samples of silence too many beat cutting the end off.
                size_t size = 0;
                if (auto* skip = av_packet_get_side_data (packet, AV_PKT_DATA_SKIP_SAMPLES, &size);
                    skip != nullptr && size >= 4 && !keepsSkippedSamples)
                {
                    uint32_t atStart = 0;
                    std::memcpy (&atStart, skip, 4);
                    total -= (juce::int64)atStart;
                    // A later stream of a chained Opus file (whose headers the demuxer keeps)
                    // starts with its own pre-skip, which its times go on over.
                    if (ogg && afterFirst && atStart > 0 && atStart < (uint32_t)rate)
                    {
                        lastStamp -= (juce::int64)atStart;
                        linkEnd -= (juce::int64)atStart;
                    }
                }
            }
            av_packet_unref (packet);
        }
        // A tag at the end stands for no time either.
        total += std::min<juce::int64> (0, junkBefore);

        if (firstLink >= 0 && laterLinks >= 0)
            return firstLink + laterLinks;
        const auto linksEnd = earlierLinks + linkEnd - std::max<juce::int64> (0, linkFirst);
        if (links > 1)
            return linksEnd;
        // The last page's time, which the stream's length comes from, may lie
        // as well, either way; the packets' own times bound it (those of the last
        // page are FFmpeg's guess, off by a packet at most).
        const auto bounded = [&] (juce::int64 length)
        {
            if (links != 1)
                return length;
            if (length < linksEnd - 2 * longestPacket)
                return linksEnd;
            return std::min (length, linksEnd + 2 * longestPacket);
        };

        // FFmpeg times Vorbis packets as if every block pair were of the
        // sizes it guesses, which undercounts music with many short blocks
        // (a 4-minute song came out 15 s short). The Ogg pages' granule
        // positions are exact, and for a cut-off file the demuxer takes the
        // last one really there.
        const bool oggVorbis = codec->codec_id == AV_CODEC_ID_VORBIS && ogg;
        if (oggVorbis && stream->duration > 0 && stream->duration != AV_NOPTS_VALUE &&
            format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
            return bounded (av_rescale_q (stream->duration, stream->time_base, perSample));

        if (everyPacketTimed)
        {
            // FFmpeg's Ogg demuxer gives the last packet of a very short stream a
            // duration that wrapped round from a negative number (2^32 - 32), which
            // would make a blip of sound half an hour long. A stream length taken
            // from the timestamps bounds the count; one guessed from the bit rate
            // is too rough to.
            // Other containers' lengths are only hints (an MP3's frame count, an
            // M4A's stated duration): the packets are the audio there is.
            if (ogg && stream->duration > 0 &&
                format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
                total = std::min<juce::int64> (total,
                                               av_rescale_q (stream->duration, stream->time_base, perSample));
            return std::max<juce::int64> (0, bounded (total));
        }

        // Some demuxers leave packet durations out; fall back to the container's own figure.
        if (stream->duration > 0)
            return av_rescale_q (stream->duration, stream->time_base, perSample);
        if (format->duration > 0)
            return av_rescale_q (format->duration, AVRational{1, AV_TIME_BASE}, perSample);
        return std::max<juce::int64> (0, total);
    }

    // The samples a packet the demuxer gave no duration decodes to (the last
    // one of an M4A whose stated duration is too short, say), decoded on its
    // own; -1 when it can't be. Only while counting.
    juce::int64 samplesIn (const AVPacket& untimed)
    {
        if (!countDecoderOpen)
        {
            countDecoderOpen = true;
            if (avcodec_open2 (codec, decoderCodec, nullptr) < 0)
                countDecoderBroken = true;
        }
        if (countDecoderBroken || avcodec_send_packet (codec, &untimed) < 0)
            return -1;
        juce::int64 samples = 0;
        while (avcodec_receive_frame (codec, frame) >= 0)
        {
            samples += frame->nb_samples;
            av_frame_unref (frame);
        }
        return samples > 0 ? av_rescale (samples, rate, codec->sample_rate > 0 ? codec->sample_rate : rate)
                           : -1;
    }

    // Decodes the next frame into pending (planar float, `channels` channels),
    // and gives in `silence` the samples of silence that stand for audio lost
    // before it (see lostBefore), at most `room`; the silence is never held in
    // memory, the reader writes it as zeros. False at the end of the audio or
    // when nothing more can be decoded.
    bool nextFrame (std::vector<std::vector<float>>& pending, juce::int64& silence, juce::int64 room)
    {
        silence = 0;
        for (;;)
        {
            // The end of a chained stream of another rate: what its resampler still holds.
            if (linkTail > 0)
            {
                handOn (relinked, tailChannels, std::exchange (linkTail, 0), pending);
                timeline.deliver (pending[0].size());
                return true;
            }

            const int received = avcodec_receive_frame (codec, frame);
            if (received >= 0)
            {
                bool usable = frame->nb_samples > 0 && isKnownSampleFormat (frame->format) &&
                              frame->ch_layout.nb_channels > 0;
                if (usable && (link > 0 || (frame->sample_rate > 0 && frame->sample_rate != rate)))
                    usable = takeLinkFrame (*frame, pending, silence, room);
                else if (usable)
                {
                    const auto gap =
                        std::clamp<juce::int64> (lostBefore (*frame), 0, std::max<juce::int64> (0, room));
                    const int n = frame->nb_samples;
                    const int frameChannels = frame->ch_layout.nb_channels;
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        auto& out = pending[(size_t)ch];
                        out.assign ((size_t)n, 0.0f);
                        if (ch < frameChannels)
                            convertFrameChannel (*frame, ch, out.data());
                    }
                    silence = gap;
                    timeline.deliver (gap + n);
                }
                av_frame_unref (frame);
                sentWithoutFrame = false;
                if (usable)
                    return true;
                continue;
            }

            // End of the audio, or a decoder that has nothing more after draining. A
            // decoding error on one packet just moves on to the next packet.
            if (received == AVERROR_EOF || draining)
            {
                if (endLink())
                    continue;
                return false;
            }
            if (received != AVERROR (EAGAIN))
                lost = true;

            if (!feedPacket())
                return false;
        }
    }

    juce::InputStream& input;
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    const AVCodec* decoderCodec = nullptr;
    int streamIndex = -1;
    int rate = 0;
    int channels = 0;
    bool keepsSkippedSamples = false;
    bool rawMp3 = false;
    bool ogg = false;
    bool holdsNoAudio = false; // after a failed open: the container's header is whole, without audio
    bool draining = false;
    int failedPackets = 0;

private:
    // Where the frame's timestamp puts it (see FrameTimeline::place). A
    // packet that failed to decode, or a stretch the demuxer skipped as damaged
    // (Ogg pages that fail their checksum), leaves audio missing before it.
    // A chained file's later stream of another rate than the first's is not `timed` by its
    // timestamps, which the demuxer counts in the first stream's rate.
    juce::int64 lostBefore (const AVFrame& decoded, bool timed = true)
    {
        const auto stamp = !timed                          ? AV_NOPTS_VALUE
                           : decoded.pts != AV_NOPTS_VALUE ? decoded.pts
                                                           : decoded.best_effort_timestamp;
        const auto sample =
            stamp == AV_NOPTS_VALUE
                ? FrameTimeline::noStamp
                : av_rescale_q (stamp, format->streams[streamIndex]->time_base, AVRational{1, rate});
        const auto placed = timeline.place (sample, junkShift, lost, decoded.nb_samples);
        if (placed > 0)
            trail.lossTaken();

        lost = false;
        return placed;
    }

    // A frame of a chained file's second or later stream, or of another rate than the song's,
    // into pending at the song's rate. A later stream ends at its last granule position, as the
    // stream alone would: what its last frame decodes past it is the encoder's padding. Where
    // another frame of the stream follows, the granule lied and the samples held back are audio
    // after all. False when nothing of the frame is to be played yet.
    bool takeLinkFrame (const AVFrame& decoded, std::vector<std::vector<float>>& pending,
                        juce::int64& silence, juce::int64 room)
    {
        const int frameChannels = decoded.ch_layout.nb_channels;
        const int frameRate = decoded.sample_rate > 0 ? decoded.sample_rate : rate;
        if (frameChannels != linkChannels || frameRate != linkRate)
        {
            // A stream's figures hold from its headers on; a change only comes with damage.
            swr_free (&resampler);
            held.clear();
            linkChannels = frameChannels;
            linkRate = frameRate;
        }
        const auto before = held.empty() ? (size_t)0 : held[0].size();
        if (before > 0)
            linkLength = -1;
        const auto n = before + (size_t)decoded.nb_samples;
        linkInput.resize ((size_t)frameChannels);
        held.resize ((size_t)frameChannels);
        for (int ch = 0; ch < frameChannels; ++ch)
        {
            auto& in = linkInput[(size_t)ch];
            in.resize (n);
            std::copy (held[(size_t)ch].begin(), held[(size_t)ch].end(), in.begin());
            convertFrameChannel (decoded, ch, in.data() + before);
            held[(size_t)ch].clear();
        }
        auto kept = (juce::int64)n;
        // A decoder that keeps the first stream's rate (Speex) gives the stream at that rate.
        const auto length = linkLength >= 0 && linkGranuleRate > 0 && linkGranuleRate != frameRate
                                ? av_rescale (linkLength, frameRate, linkGranuleRate)
                                : linkLength;
        if (link > 0 && length >= 0 && linkKept + kept > length)
        {
            kept = std::max<juce::int64> (0, length - linkKept);
            for (int ch = 0; ch < frameChannels; ++ch)
                held[(size_t)ch].assign (linkInput[(size_t)ch].begin() + (std::ptrdiff_t)kept,
                                         linkInput[(size_t)ch].end());
        }
        linkKept += kept;

        const auto placed = lostBefore (decoded, link == 0 || frameRate == rate);
        const bool resampled = frameRate != rate;
        const int out = resampled ? toSongRate ((int)kept) : (int)kept;
        if (out <= 0)
            return false;
        linkOut += out;
        const auto gap = std::clamp<juce::int64> (placed, 0, std::max<juce::int64> (0, room));
        handOn (resampled ? relinked : linkInput, frameChannels, out, pending);
        silence = gap;
        timeline.deliver (gap + out);
        return true;
    }

    // The first `count` samples of `from` (`fromChannels` channels) into pending, on the song's
    // channels: a mono stream plays on every channel of the song.
    void handOn (const std::vector<std::vector<float>>& from, int fromChannels, int count,
                 std::vector<std::vector<float>>& pending) const
    {
        for (int ch = 0; ch < channels; ++ch)
        {
            auto& to = pending[(size_t)ch];
            const int source = fromChannels == 1 ? 0 : ch;
            if (source < fromChannels)
                to.assign (from[(size_t)source].begin(), from[(size_t)source].begin() + count);
            else
                to.assign ((size_t)count, 0.0f);
        }
    }

    // linkInput's first `count` samples at the song's rate, in relinked; their count, 0 when
    // they can't be converted. The resampler keeps the end of each frame for the next one of
    // the same stream, and gives it up where the stream ends (endLink).
    int toSongRate (int count)
    {
        if (resampler == nullptr)
        {
            AVChannelLayout layout{};
            av_channel_layout_default (&layout, linkChannels);
            const bool made = swr_alloc_set_opts2 (&resampler, &layout, AV_SAMPLE_FMT_FLTP, rate, &layout,
                                                   AV_SAMPLE_FMT_FLTP, linkRate, 0, nullptr) >= 0 &&
                              swr_init (resampler) >= 0;
            av_channel_layout_uninit (&layout);
            if (!made)
            {
                swr_free (&resampler);
                return 0;
            }
        }
        const int most = swr_get_out_samples (resampler, count);
        if (most <= 0)
            return 0;
        relinked.resize ((size_t)linkChannels);
        std::vector<uint8_t*> out ((size_t)linkChannels);
        std::vector<const uint8_t*> in ((size_t)linkChannels);
        for (int ch = 0; ch < linkChannels; ++ch)
        {
            relinked[(size_t)ch].resize ((size_t)most);
            out[(size_t)ch] = reinterpret_cast<uint8_t*> (relinked[(size_t)ch].data());
            in[(size_t)ch] = reinterpret_cast<const uint8_t*> (linkInput[(size_t)ch].data());
        }
        const int got = swr_convert (resampler, out.data(), most, count > 0 ? in.data() : nullptr, count);
        return std::max (got, 0);
    }

    // The next packet of the file, the ones read ahead first (as av_read_frame).
    int readPacket()
    {
        if (packetsAhead.empty())
            return av_read_frame (format, packet);
        av_packet_move_ref (packet, packetsAhead.front());
        av_packet_free (&packetsAhead.front());
        packetsAhead.pop_front();
        return 0;
    }

    // The granule position and header flags of the Ogg page at `position`; false when no page
    // header is there. The demuxer's reads go on from where they were.
    bool oggPageAt (juce::int64 position, juce::int64& granule, uint8_t& flags)
    {
        const auto was = input.getPosition();
        OggPageHeader page;
        const bool read = readOggPage (input, position, page);
        input.setPosition (was);
        if (!read)
            return false;
        flags = page.flags();
        granule = page.granule();
        return true;
    }

    // The packet in `packet` opens an Ogg page, and a page before it was lost (it failed its
    // checksum). The demuxer times the packets of some such pages on from the page before the
    // loss, as if nothing were missing (Speex pages, the last page of any stream), and the
    // audio lost would vanish from the song instead of becoming silence: what follows would
    // come early, and the song would end short. The page's own granule position tells where
    // its packets end: the packet is stamped there less the time of the page's packets, read
    // ahead for it. Other Vorbis pages the demuxer times from their own granule position.
    void timePageAfterLoss()
    {
        juce::int64 granule = 0, granuleBefore = 0;
        uint8_t flags = 0, flagsBefore = 0;
        constexpr uint8_t lastPage = 4;
        const bool vorbis = codec->codec_id == AV_CODEC_ID_VORBIS;
        if (nextStamp == AV_NOPTS_VALUE || packet->duration <= 0 ||
            !oggPageAt (packet->pos, granule, flags) || (vorbis && (flags & lastPage) == 0) ||
            !oggPageAt (pagePosition, granuleBefore, flagsBefore) || granuleBefore < 0 ||
            granule <= granuleBefore)
            return;
        if (std::abs (nextStamp) >= farOutStamp || granule - granuleBefore >= farOutStamp)
            return;

        // The packets of the page share its position. At most a page's worth of them.
        auto duration = packet->duration, longest = packet->duration, last = packet->duration;
        const AVPacket *lastPacket = packet, *beforeLast = nullptr;
        constexpr size_t mostPerPage = 255;
        while (packetsAhead.size() <= mostPerPage)
        {
            auto* ahead = av_packet_alloc();
            if (ahead == nullptr)
                break;
            if (av_read_frame (format, ahead) < 0)
            {
                av_packet_free (&ahead);
                break;
            }
            packetsAhead.push_back (ahead);
            if (ahead->stream_index != streamIndex)
                continue;
            if (ahead->pos != packet->pos || ahead->duration <= 0)
                break;
            longest = std::max (longest, last);
            last = ahead->duration;
            duration += last;
            beforeLast = std::exchange (lastPacket, ahead);
        }
        // The demuxer stretches the last packet of a stream to the stream's last granule
        // position (which it reckons from the stamps before the loss). A Vorbis packet's time
        // follows from its block size and the one before it; other codecs' packets on a page
        // are as long as each other.
        if ((flags & lastPage) != 0 && beforeLast != nullptr && last > longest)
        {
            const auto own = vorbis ? vorbisPacketTime (*beforeLast, *lastPacket) : longest;
            if (own <= 0)
                return;
            duration += own - last;
        }

        // The stamps run on from the page before the loss, whose granule position is where its
        // packets ended (stamps and granule positions differ by a constant, Opus's pre-skip).
        // The page's other packets are stamped on from its first.
        const auto stamp = nextStamp + (granule - granuleBefore) - duration;
        if (stamp <= nextStamp || packet->pts == AV_NOPTS_VALUE)
            return;
        const auto shift = stamp - packet->pts;
        for (auto* stamped : packetsAhead)
            if (stamped->stream_index == streamIndex && stamped->pos == packet->pos)
                for (auto* time : {&stamped->pts, &stamped->dts})
                    if (*time != AV_NOPTS_VALUE)
                        *time += shift;
        packet->pts = packet->dts = stamp;
    }

    // The samples the Vorbis packet `packet` decodes to after `before`, in the stream's time;
    // 0 when unknown.
    int64_t vorbisPacketTime (const AVPacket& before, const AVPacket& packet) const
    {
        const auto* parameters = format->streams[streamIndex]->codecpar;
        auto* parser = av_vorbis_parse_init (parameters->extradata, parameters->extradata_size);
        if (parser == nullptr)
            return 0;
        const bool read = av_vorbis_parse_frame (parser, before.data, before.size) >= 0;
        const int samples = read ? av_vorbis_parse_frame (parser, packet.data, packet.size) : 0;
        av_vorbis_parse_free (&parser);
        const auto* stream = format->streams[streamIndex];
        return samples > 0 ? av_rescale_q (samples, AVRational{1, parameters->sample_rate}, stream->time_base)
                           : 0;
    }

    // No song's times come near this; damaged ones could overflow the sums of timePageAfterLoss.
    static constexpr int64_t farOutStamp = (int64_t)1 << 48;

    std::deque<AVPacket*> packetsAhead; // read by timePageAfterLoss, not yet decoded
    juce::int64 pagePosition = -1;      // the file position of the last packet read
    int64_t nextStamp = AV_NOPTS_VALUE; // where the packets read so far end, in the stream's time

    // A chained file's next stream starts, of `length` samples by its granules (-1 unknown):
    // the stream before it ends, and the decoder starts afresh, as on a file of this stream
    // alone (its warm-up is dropped as at the start of the file).
    void startLink (juce::int64 length, const OggStreamStart& start)
    {
        endLink();
        avcodec_flush_buffers (codec);
        ++link;
        linkEnded = false;
        linkKept = linkOut = 0;
        linkLength = length;
        linkGranuleRate = start.granuleRate;
        linkHeaders = start;
        held.clear();
        linkChannels = linkRate = 0;
        timeline.newStream();
    }

    // Ends the chained stream being decoded (the second or a later one): what it holds back
    // past its last granule is the encoder's padding, and the end of what went into the
    // resampler comes out of it (into relinked, linkTail samples). True when samples came out.
    bool endLink()
    {
        if (link == 0 || linkEnded)
            return false;
        linkEnded = true;
        held.clear();
        if (resampler != nullptr)
        {
            // As many samples as the stream's length comes to at the song's rate, as the
            // count has it.
            const auto wanted = av_rescale (linkKept, rate, linkRate) - linkOut;
            linkTail = (int)std::clamp<juce::int64> (wanted, 0, toSongRate (0));
            tailChannels = linkChannels;
        }
        swr_free (&resampler);
        return linkTail > 0;
    }

    SwrContext* resampler = nullptr;
    std::vector<std::vector<float>> relinked, linkInput, held;
    int link = 0; // the chained stream being decoded, 0 for the first
    int linkRate = 0, linkChannels = 0, tailChannels = 0;
    juce::int64 linkLength = -1; // the samples it holds by its last granule, -1 unknown
    juce::int64 linkKept = 0;    // its samples handed on so far
    juce::int64 linkOut = 0;     // the same at the song's rate
    int linkGranuleRate = 0;     // the rate its granule positions count in, 0 unknown
    OggStreamStart linkHeaders;  // its header packets still to come
    int linkTail = 0;            // samples in relinked still to hand on, from the resampler's end
    bool linkEnded = false;

    FrameTimeline timeline;
    TagBytes endTag;
    juce::int64 junkShift = 0; // time of MP3 frames lost inside packets, up to the packet being decoded
    juce::int64 junkBefore = 0;
    Mp3Junk junk;
    ReadTrail trail{false};
    bool lost = false;
    bool countDecoderOpen = false, countDecoderBroken = false;
    bool sentWithoutFrame = false; // an MP3 packet sent that no frame came from yet
    bool timedPackets = false;

    bool takeFigures()
    {
        const auto* parameters = format->streams[streamIndex]->codecpar;
        rate = codec->sample_rate > 0 ? codec->sample_rate : parameters->sample_rate;
        channels = codec->ch_layout.nb_channels > 0 ? codec->ch_layout.nb_channels
                                                    : parameters->ch_layout.nb_channels;
        return rate > 0 && rate <= highestSampleRate && channels > 0 && channels <= mostChannels;
    }

    bool feedPacket()
    {
        if (draining)
            return false;

        for (;;)
        {
            const int read = readPacket();
            if (read < 0)
            {
                draining = true;
                avcodec_send_packet (codec, nullptr);
                return true;
            }

            if (packet->stream_index != streamIndex)
            {
                av_packet_unref (packet);
                continue;
            }
            if (trail.skippedBefore (packet->pos, packet->size))
            {
                lost = true;
                if (ogg && packet->pos != pagePosition)
                    timePageAfterLoss();
            }
            if (packet->pos >= 0)
                pagePosition = packet->pos;
            // Where the packets end, for timePageAfterLoss (which leaves far-out times alone).
            if (packet->pts != AV_NOPTS_VALUE)
                nextStamp = packet->pts;
            if (nextStamp != AV_NOPTS_VALUE && std::abs (nextStamp) < farOutStamp && packet->duration > 0 &&
                packet->duration < farOutStamp)
                nextStamp += packet->duration;
            if (ogg && timedPackets)
                if (const auto start = oggStreamStart (*packet); start.found)
                    if (const auto length = oggLinkLength (input, packet->pos, start))
                        startLink (*length, start);
            // The demuxer's end trim of a later stream comes from times it gets wrong (it cut a
            // stream of one page short); the stream's own last granule ends it (takeLinkFrame).
            size_t skipSize = 0;
            if (auto* skip = link > 0 && linkLength >= 0
                                 ? av_packet_get_side_data (packet, AV_PKT_DATA_SKIP_SAMPLES, &skipSize)
                                 : nullptr;
                skip != nullptr && skipSize >= 8)
                std::memset (skip + 4, 0, 4);
            if (linkHeaders.untilAudio && packet->size > 0 && packet->data[0] == 0xff)
                linkHeaders = {};
            if (linkHeaders.headersToSkip > 0 || linkHeaders.untilAudio)
            {
                // The next stream's headers, which the decoder would take for audio.
                linkHeaders.headersToSkip = std::max (0, linkHeaders.headersToSkip - 1);
                av_packet_unref (packet);
                continue;
            }
            if (packet->duration > 0)
                timedPackets = true;

            if (rawMp3)
            {
                // As countSamples counts it: the frames lost in a packet shift the
                // packets after it. A packet the decoder took without a frame
                // (one that starts with a tag's last bytes, say) lost its frame's
                // time too.
                if (junkBefore > 0 || sentWithoutFrame)
                    lost = true;
                sentWithoutFrame = false;
                junkShift += junkBefore;
                const auto* stream = format->streams[streamIndex];
                const auto duration =
                    packet->duration > 0
                        ? av_rescale_q (packet->duration, stream->time_base, AVRational{1, rate})
                        : 0;
                junkBefore = junk.extraSamples (packet->data, packet->size, packet->pos, duration);
                // What looks like a frame inside a picture is no audio.
                if (junk.wasOnlyTag())
                {
                    av_packet_unref (packet);
                    continue;
                }
            }

            const int sent = avcodec_send_packet (codec, packet);
            av_packet_unref (packet);
            if (sent >= 0 || sent == AVERROR (EAGAIN))
            {
                sentWithoutFrame = rawMp3;
                return true;
            }

            // A damaged packet is dropped, its time kept (lostBefore); the decoder
            // goes on with the next one.
            ++failedPackets;
            lost = true;
        }
    }
};

class FfmpegReader : public juce::AudioFormatReader, public DecodingReader
{
public:
    // With countPackets false, the reader states no length (see
    // FfmpegAudioFormat::createUncountedReaderFor).
    FfmpegReader (juce::InputStream* in, const juce::String& formatName, bool countPackets)
        : juce::AudioFormatReader (in, formatName)
    {
        usesFloatingPointData = true;
        bitsPerSample = 32;

        auto counter = std::make_unique<Decoder> (*input);
        if (!counter->open (false))
        {
            if (counter->holdsNoAudio)
            {
                // No audio to read: a song of no samples (the figures are placeholders).
                sampleRate = 44100.0;
                numChannels = 1;
                lengthInSamples = 0;
                valid = true;
            }
            return;
        }

        sampleRate = counter->rate;
        numChannels = (unsigned int)counter->channels;

        // A length stated in a header is only a hint (an FLAC stream's total, an
        // MP3's frame count, an M4A's duration, a WAV's data size can all be
        // wrong while the audio is whole): the packets are counted first, which
        // only parses the file. An FLAC stream's total is taken as it is where
        // its last frame ends there, which spares the count (parsing FLAC costs
        // more than half of decoding it).
        if (const auto stated = counter->flacTotal();
            stated > 0 && stated == flacEndFromLastFrame (*input, counter->flacBlock()))
        {
            lengthInSamples = stated;
            if (counter->openDecoder() && counter->rate == (int)sampleRate &&
                counter->channels == (int)numChannels)
            {
                use (std::move (counter));
                valid = lengthInSamples == 0 || decodeMore();
            }
            return;
        }
        statedLength = counter->containerLength();
        lengthInSamples = countPackets ? counter->countSamples() : 0;
        counter.reset();
        auto fresh = std::make_unique<Decoder> (*input);
        if (!fresh->open())
            return;
        if (fresh->rate == (int)sampleRate && fresh->channels == (int)numChannels)
            use (std::move (fresh));
        else
        {
            // The decoder gives figures other than the stream's: the count
            // is taken again from it, the way the figures are then read.
            sampleRate = fresh->rate;
            numChannels = (unsigned int)fresh->channels;
            statedLength = fresh->containerLength();
            lengthInSamples = countPackets ? fresh->countSamples() : 0;
            fresh.reset();
            if (!restart())
                return;
        }

        // A stream whose first frame can't be decoded is not audio we can play.
        if (lengthInSamples > 0 && !decodeMore())
            return;

        valid = true;
    }

    bool isValid() const noexcept { return valid; }

    void readPastStatedLength (juce::int64 most) override { readLimit = std::max<juce::int64> (most, 0); }

    juce::int64 decodedLength() const override
    {
        if (!finished)
            return -1;
        // A true length (the packets' count, the container's) leaves out the encoder's padding
        // in the last frame, the earlier the more of it; one that falls short of the audio by
        // more, or runs past it, was wrong. A chained file's count is no true length (its
        // streams' times start again), and each stream after the first ends at its own last
        // granule as it decodes. Where audio was lost, the packets' count is short of the time
        // they span, and only the container's length tells.
        auto length = audioEnd;
        if (decoder != nullptr && decoder->chained())
            return length;
        for (const auto stated :
             {silenceSoFar > 0 ? (juce::int64)-1 : (juce::int64)lengthInSamples, statedLength})
            if (stated > 0 && audioEnd >= stated && audioEnd < stated + largestFrame)
                length = std::min (length, stated);
        return length;
    }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;

        // Decoders may deliver a little padding past the length we announced; it is not read
        // unless the reads go on past it.
        const auto available = std::clamp<juce::int64> (limit() - startSampleInFile, 0, numSamples);
        if (available < numSamples)
        {
            clearRest (destChannels, numDestChannels, startOffsetInDestBuffer, (int)available, numSamples);
            numSamples = (int)available;
            if (numSamples == 0)
                return true;
        }

        if (startSampleInFile < pendingStart)
            if (!restart())
                return clearRest (destChannels, numDestChannels, startOffsetInDestBuffer, 0, numSamples);

        int written = 0;
        while (written < numSamples)
        {
            const juce::int64 wanted = startSampleInFile + written;
            const juce::int64 pendingEnd = pendingStart + pendingLength();

            if (wanted >= pendingEnd)
            {
                if (finished || !decodeMore())
                    return clearRest (destChannels, numDestChannels, startOffsetInDestBuffer, written,
                                      numSamples);
                continue;
            }

            if (wanted < pendingStart)
                return clearRest (destChannels, numDestChannels, startOffsetInDestBuffer, written,
                                  numSamples);

            const auto offset = wanted - pendingStart;
            // The silence before the frame, then the frame.
            const bool inSilence = offset < pendingSilence;
            const int count = (int)std::min<juce::int64> (
                numSamples - written, inSilence ? pendingSilence - offset : pendingEnd - wanted);
            const auto frameOffset = (std::ptrdiff_t) (offset - (inSilence ? 0 : pendingSilence));

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                auto* dest = reinterpret_cast<float*> (destChannels[ch]);
                if (dest == nullptr)
                    continue;
                dest += startOffsetInDestBuffer + written;
                if (!inSilence && ch < (int)pending.size())
                    std::copy (pending[(size_t)ch].begin() + frameOffset,
                               pending[(size_t)ch].begin() + frameOffset + count, dest);
                else
                    std::fill (dest, dest + count, 0.0f);
            }
            written += count;
        }

        return true;
    }

private:
    bool restart()
    {
        decoder.reset();
        auto fresh = std::make_unique<Decoder> (*input);
        if (!fresh->open() || fresh->rate != (int)sampleRate || fresh->channels != (int)numChannels)
            return false;

        use (std::move (fresh));
        return true;
    }

    // Reads from here on with `opened`, from the start of the stream.
    void use (std::unique_ptr<Decoder> opened)
    {
        decoder = std::move (opened);
        pending.assign (numChannels, {});
        pendingStart = 0;
        pendingSilence = 0;
        silenceSoFar = 0;
        finished = false;
    }

    // The silence and the frame decoded last.
    juce::int64 pendingLength() const
    {
        return pendingSilence + (pending.empty() ? 0 : (juce::int64)pending[0].size());
    }

    bool decodeMore()
    {
        if (decoder == nullptr)
        {
            finished = true;
            audioEnd = pendingStart + pendingLength();
            return false;
        }

        const auto before = pendingStart + pendingLength();
        // Silence for lost audio stays within the longest song there is, however
        // far a damaged file's timestamps say the audio went on.
        const auto mostSilence = (juce::int64) (longestSilenceSeconds * sampleRate);
        const auto room = std::min (limit() - before, mostSilence - silenceSoFar);
        if (!decoder->nextFrame (pending, pendingSilence, room))
        {
            finished = true;
            audioEnd = before;
            for (auto& channel : pending)
                channel.clear();
            pendingSilence = 0;
            pendingStart = before;
            return false;
        }

        silenceSoFar += pendingSilence;
        pendingStart = before;
        if (!pending.empty())
            largestFrame = std::max (largestFrame, (juce::int64)pending[0].size());
        return true;
    }

    juce::int64 limit() const { return readLimit >= 0 ? readLimit : lengthInSamples; }

    static bool clearRest (int* const* destChannels, int numDestChannels, int startOffset, int from, int to)
    {
        for (int ch = 0; ch < numDestChannels; ++ch)
            if (auto* dest = reinterpret_cast<float*> (destChannels[ch]))
                std::fill (dest + startOffset + from, dest + startOffset + to, 0.0f);
        return true;
    }

    std::unique_ptr<Decoder> decoder;
    std::vector<std::vector<float>> pending;
    juce::int64 pendingStart = 0;
    juce::int64 pendingSilence = 0; // samples of silence before the frame in pending
    juce::int64 silenceSoFar = 0;
    juce::int64 readLimit = -1;    // reads end here; -1: at lengthInSamples
    juce::int64 statedLength = -1; // the length the container states, -1 for none
    juce::int64 audioEnd = 0;      // where the decoded audio ended, once finished
    juce::int64 largestFrame = 0;  // the most samples one frame decoded to
    bool finished = false;
    bool valid = false;
};

const char* const ffmpegFormatName = "FFmpeg audio file";

} // namespace

FfmpegAudioFormat::FfmpegAudioFormat() : juce::AudioFormat (ffmpegFormatName, readExtensions())
{
    quietenFfmpeg();
}

FfmpegAudioFormat::~FfmpegAudioFormat() = default;

juce::StringArray FfmpegAudioFormat::readExtensions()
{
    // Besides the formats only this reader knows, the ones JUCE reads too: for
    // WAV and AIFF the manager asks JUCE's reader first and comes here only
    // when that refuses the file (u-law, A-law or ADPCM, say), as it would fall
    // back to the system's decoders elsewhere.
    return {".m4a", ".aac", ".mp4",  ".caf", ".opus", ".ogg",  ".oga",
            ".wav", ".bwf", ".aiff", ".aif", ".aifc", ".flac", ".mp3"};
}

juce::Array<int> FfmpegAudioFormat::getPossibleSampleRates()
{
    return {};
}
juce::Array<int> FfmpegAudioFormat::getPossibleBitDepths()
{
    return {};
}
bool FfmpegAudioFormat::canDoStereo()
{
    return true;
}
bool FfmpegAudioFormat::canDoMono()
{
    return true;
}
bool FfmpegAudioFormat::isCompressed()
{
    return true;
}

juce::AudioFormatReader* FfmpegAudioFormat::createReaderFor (juce::InputStream* sourceStream,
                                                             bool deleteStreamIfOpeningFails)
{
    return createReader (sourceStream, deleteStreamIfOpeningFails, true);
}

juce::AudioFormatReader* FfmpegAudioFormat::createUncountedReaderFor (juce::InputStream* sourceStream,
                                                                      bool deleteStreamIfOpeningFails)
{
    return createReader (sourceStream, deleteStreamIfOpeningFails, false);
}

juce::AudioFormatReader* FfmpegAudioFormat::createReader (juce::InputStream* sourceStream,
                                                          bool deleteStreamIfOpeningFails, bool countPackets)
{
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<FfmpegReader> (sourceStream, getFormatName(), countPackets);
    if (reader->isValid())
        return reader.release();

    if (!deleteStreamIfOpeningFails)
        reader->input = nullptr;

    return nullptr;
}

juce::AudioFormatWriter* FfmpegAudioFormat::createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                                             const juce::StringPairArray&, int)
{
    return nullptr;
}

} // namespace kv
