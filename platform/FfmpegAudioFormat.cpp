#include "platform/FfmpegAudioFormat.h"

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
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

bool keepsEncoderDelay (AVCodecID id)
{
    return id == AV_CODEC_ID_MP3 || id == AV_CODEC_ID_MP2 || id == AV_CODEC_ID_MP1 ||
           id == AV_CODEC_ID_MP3ADU || id == AV_CODEC_ID_MP3ON4;
}

// The size in bytes and the samples of the MPEG audio frame whose header
// starts at p; 0 bytes when p holds no valid header.
struct MpegFrame
{
    int bytes = 0;
    int samples = 0;
};

MpegFrame mpegFrameAt (const uint8_t* p, int size)
{
    if (p == nullptr || size < 4 || p[0] != 0xff || (p[1] & 0xe0) != 0xe0)
        return {};
    const int version = (p[1] >> 3) & 3;     // 0: 2.5, 2: 2, 3: 1
    const int layer = 4 - ((p[1] >> 1) & 3); // 1, 2 or 3 (4: reserved)
    const int bitrateIndex = p[2] >> 4;
    const int rateIndex = (p[2] >> 2) & 3;
    const int padding = (p[2] >> 1) & 1;
    if (version == 1 || layer == 4 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return {};

    static const int kbps[2][3][15] = {
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}},
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}}};
    static const int rates[3] = {44100, 48000, 32000};
    const bool mpeg1 = version == 3;
    const int rate = rates[rateIndex] >> (mpeg1 ? 0 : (version == 2 ? 1 : 2));
    const int bitrate = kbps[mpeg1 ? 0 : 1][layer - 1][bitrateIndex] * 1000;

    MpegFrame frame;
    if (layer == 1)
    {
        frame.bytes = (12 * bitrate / rate + padding) * 4;
        frame.samples = 384;
    }
    else
    {
        const bool half = layer == 3 && !mpeg1;
        frame.bytes = (half ? 72 : 144) * bitrate / rate + padding;
        frame.samples = half ? 576 : 1152;
    }
    return frame;
}

constexpr juce::int64 apeBlockBytes = 32; // an APEv2 tag's header or footer

// The length of the tag that starts at p (ID3v2, APEv2, ID3v1 or Lyrics3),
// as far as its first `size` bytes tell; 0 when no tag starts there.
juce::int64 tagBytesAt (const uint8_t* p, juce::int64 size)
{
    const auto starts = [&] (const char* id)
    {
        const auto length = (juce::int64)std::strlen (id);
        return size >= length && std::memcmp (p, id, (size_t)length) == 0;
    };

    constexpr juce::int64 id3v2HeaderBytes = 10;
    if (starts ("ID3") && size >= id3v2HeaderBytes && p[3] != 0xff && p[4] != 0xff &&
        (p[6] | p[7] | p[8] | p[9]) < 0x80)
    {
        const juce::int64 body = ((juce::int64)p[6] << 21) | ((juce::int64)p[7] << 14) |
                                 ((juce::int64)p[8] << 7) | (juce::int64)p[9];
        constexpr int footerFlag = 0x10;
        return id3v2HeaderBytes + body + ((p[5] & footerFlag) != 0 ? id3v2HeaderBytes : 0);
    }

    // An APEv2 header or footer: "APETAGEX", version, the size of the items
    // and footer, the item count and flags (little-endian 32-bit words).
    if (starts ("APETAGEX") && size >= apeBlockBytes)
    {
        const auto word = [&] (int at)
        {
            return (juce::int64)p[at] | ((juce::int64)p[at + 1] << 8) | ((juce::int64)p[at + 2] << 16) |
                   ((juce::int64)p[at + 3] << 24);
        };
        constexpr juce::int64 isHeaderFlag = 1 << 29;
        return (word (20) & isHeaderFlag) != 0 ? apeBlockBytes + word (12) : apeBlockBytes;
    }

    constexpr juce::int64 id3v1Bytes = 128;
    if (starts ("TAG"))
        return id3v1Bytes;

    // Lyrics3 (versions 1 and 2) states its size only at its end.
    if (starts ("LYRICSBEGIN"))
    {
        for (const char* end : {"LYRICSEND", "LYRICS200"})
        {
            const auto* last = p + size;
            const auto length = (juce::int64)std::strlen (end);
            const auto* found = std::search (p, last, end, end + length);
            if (found != last)
                return (found - p) + length;
        }
        return size;
    }
    return 0;
}

// The time of the bytes in an MP3 packet that no frame header accounts for.
// FFmpeg's MP3 parser makes one packet of a damaged stretch and what follows
// it up to the next frame it recognises, and times the packet as one frame,
// so the time of the frames lost in it would vanish from the song. They are
// counted as frames of the size of the last good one, for the rest to keep
// its time (exact for constant bit rates). Tags are no lost audio: a cover
// picture in an APEv2 tag, or the ID3v2 tag that starts the second of two
// joined files, holds megabytes, and the parser cuts it into packets wherever
// its bytes look like a frame header.
class Mp3Junk
{
public:
    // Samples beyond the packet's own duration (`durationSamples`) that it
    // stood for; less than none for a packet of a tag.
    juce::int64 extraSamples (const AVPacket& packet, juce::int64 durationSamples)
    {
        const juce::int64 size = packet.data != nullptr ? std::max (packet.size, 0) : 0;
        juce::int64 at = std::min (tagLeft, size), tagBytes = at;
        tagLeft -= at;

        MpegFrame frame;
        if (at == 0)
            frame = mpegFrameAt (packet.data, packet.size);
        const bool valid = frame.bytes > 0 && frame.bytes <= size;
        if (valid)
        {
            last = frame;
            at = frame.bytes;
        }

        juce::int64 junkBytes = 0, junkSinceTag = 0;
        while (at < size)
        {
            const auto tag = tagBytesAt (packet.data + at, size - at);
            if (tag <= 0)
            {
                ++junkBytes;
                ++junkSinceTag;
                ++at;
                continue;
            }
            // An APEv2 tag without a header shows at its footer, after its items.
            if (tag == apeBlockBytes && std::memcmp (packet.data + at, "APETAGEX", 8) == 0)
            {
                const auto items = tagItemsBefore (packet.data + at);
                junkBytes -= std::min (items, junkSinceTag);
                tagBytes += std::min (items, junkSinceTag);
            }
            const auto here = std::min (tag, size - at);
            tagLeft = tag - here;
            tagBytes += here;
            at += here;
            junkSinceTag = 0;
        }

        onlyTag = !valid && junkBytes == 0 && tagBytes > 0;
        if (last.bytes <= 0)
            return onlyTag ? -durationSamples : 0;
        const auto frames = (juce::int64)std::llround ((double)junkBytes / last.bytes);
        const auto extra = frames * last.samples - (valid ? 0 : durationSamples);
        // A packet holding a tag and no frame stands for no time at all.
        return tagBytes > 0 ? std::max (extra, -durationSamples) : std::max<juce::int64> (0, extra);
    }

    // Whether the packet last seen holds nothing but bytes of tags.
    bool wasOnlyTag() const { return onlyTag; }

private:
    MpegFrame last;
    juce::int64 tagLeft = 0; // bytes of a tag that runs on into the next packets
    bool onlyTag = false;

    // The items of the APEv2 tag whose footer starts at p.
    static juce::int64 tagItemsBefore (const uint8_t* p)
    {
        const juce::int64 size = (juce::int64)p[12] | ((juce::int64)p[13] << 8) | ((juce::int64)p[14] << 16) |
                                 ((juce::int64)p[15] << 24);
        return std::max<juce::int64> (0, size - apeBlockBytes);
    }
};

// Whether the demuxer skipped bytes of the file between the packets it handed
// on: an Ogg page that fails its checksum is passed over, and the audio in it
// is lost. The packets of an Ogg page share the page's position, and each
// page starts with a header of 27 bytes and a byte for each 255 of its
// packets (rounded up); other containers put a few bytes at most between
// packets, or another stream's packets, which show as skipped too. A jump in
// the timestamps counts as lost audio only where bytes were lost.
class ReadTrail
{
public:
    explicit ReadTrail (bool oggPages) : ogg (oggPages) {}

    // True when bytes were skipped right before `packet`, or before the page
    // it shares with the packets before it (the demuxer times the first
    // packet after a lost page from the packets before, the next from the page).
    bool skippedBefore (const AVPacket& packet)
    {
        if (packet.pos < 0)
            return false;
        if (packet.pos != at)
        {
            afterSkip = false;
            if (at >= 0 && packet.pos > at)
            {
                // A packet that runs on into the next page leaves less of that
                // page for its own packets: the difference carries over.
                carried += packet.pos - at - bytes - (ogg ? oggPageHeaderBytes + laces : 0);
                afterSkip = carried > mostBetweenPackets;
                if (afterSkip || carried > 0)
                    carried = 0;
            }
            at = packet.pos;
            bytes = 0;
            laces = 0;
        }
        bytes += std::max (packet.size, 0);
        laces += std::max (packet.size, 0) / oggLaceBytes + 1;
        return afterSkip;
    }

private:
    static constexpr juce::int64 oggPageHeaderBytes = 27;
    static constexpr int oggLaceBytes = 255;
    // One Ogg page header of the largest size, which a page holding only the
    // middle of a long packet adds.
    static constexpr juce::int64 mostBetweenPackets = oggPageHeaderBytes + oggLaceBytes;

    bool ogg;
    juce::int64 at = -1; // the position the packets being read share
    juce::int64 bytes = 0, laces = 0, carried = 0;
    bool afterSkip = false;
};

// One open demuxer and decoder on the reader's stream.
class Decoder
{
public:
    explicit Decoder (juce::InputStream& in) : input (in) {}

    ~Decoder()
    {
        av_frame_free (&frame);
        av_packet_free (&packet);
        avcodec_free_context (&codec);
        avformat_close_input (&format);
        if (io != nullptr)
            av_freep (&io->buffer);
        avio_context_free (&io);
    }

    // Opens the demuxer and, when decoding, the decoder.
    bool open (bool decoding = true)
    {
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

        if (avformat_open_input (&format, "", probed, nullptr) < 0)
            return false; // frees the context

        if (avformat_find_stream_info (format, nullptr) < 0)
            return false;

        streamIndex = av_find_best_stream (format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoderCodec, 0);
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
        trail = ReadTrail (isOgg());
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

    // Whether the container is Ogg.
    bool isOgg() const
    {
        return juce::StringArray::fromTokens (format->iformat->name, ",", {}).contains ("ogg");
    }

    // Opens the decoder of a demuxer opened for counting.
    bool openDecoder() { return avcodec_open2 (codec, decoderCodec, nullptr) >= 0 && takeFigures(); }

    // The length the stream header states, where it is exact: uncompressed or FLAC
    // audio (no encoder delay or padding) in WAV, AIFF, CAF or FLAC files. -1 elsewhere.
    juce::int64 statedLength() const
    {
        static const char* const exactContainers[] = {"wav", "w64", "aiff", "caf", "flac"};
        const auto aliases = juce::StringArray::fromTokens (format->iformat->name, ",", {});
        if (std::none_of (std::begin (exactContainers), std::end (exactContainers),
                          [&] (const char* name) { return aliases.contains (name); }))
            return -1;

        const auto id = codec->codec_id;
        const bool pcm = id >= AV_CODEC_ID_PCM_S16LE && id < AV_CODEC_ID_ADPCM_IMA_QT;
        const auto* descriptor = avcodec_descriptor_get (id);
        const bool lossless = descriptor != nullptr && (descriptor->props & AV_CODEC_PROP_LOSSLESS) != 0 &&
                              (descriptor->props & AV_CODEC_PROP_LOSSY) == 0;
        if (!((pcm && lossless) || id == AV_CODEC_ID_FLAC))
            return -1;

        const auto* stream = format->streams[streamIndex];
        if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
            return -1;
        return av_rescale_q (stream->duration, stream->time_base, AVRational{1, rate});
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
        juce::int64 junkBefore = 0; // the damage before a packet counts once a packet follows it

        // A chained Ogg file (streams one after another, as `cat a.ogg b.ogg`
        // makes them and some recorders write) starts its timestamps again with
        // each stream, and the demuxer's length is that of one stream alone.
        // Each link's end is its last packet's, and the links add up.
        const bool ogg = isOgg();
        juce::int64 earlierLinks = 0, linkEnd = 0, linkFirst = 0, lastStamp = 0, lastDuration = 0,
                    longestPacket = 0;
        int links = 0;
        ReadTrail trail (ogg);
        bool skipped = false; // bytes lost since the last packet with a timestamp

        while (av_read_frame (format, packet) >= 0)
        {
            if (packet->stream_index == streamIndex)
            {
                const auto duration =
                    packet->duration > 0 ? av_rescale_q (packet->duration, stream->time_base, perSample) : 0;
                skipped = trail.skippedBefore (*packet) || skipped;
                // Header packets carry no duration; a wrapped one (see below) is no time.
                if (ogg && packet->pts != AV_NOPTS_VALUE && duration > 0 && duration < rate)
                {
                    auto stamp = av_rescale_q (packet->pts, stream->time_base, perSample);
                    // A page that states a time far beyond its packets, with no
                    // bytes missing before it, lost no audio: the time goes on
                    // from the packets before it.
                    const auto expected = lastStamp + lastDuration;
                    if (links > 0 && !skipped && stamp > expected + rate)
                        stamp = expected;
                    skipped = false;
                    lastDuration = duration;
                    longestPacket = std::max<juce::int64> (longestPacket, duration);
                    if (links == 0 || stamp < lastStamp)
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
                else
                    everyPacketTimed = false;
                if (rawMp3)
                {
                    total += junkBefore;
                    junkBefore = junk.extraSamples (*packet, duration);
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
                }
            }
            av_packet_unref (packet);
        }
        // A tag at the end stands for no time either.
        total += std::min<juce::int64> (0, junkBefore);

        const auto linksEnd = earlierLinks + linkEnd - std::max<juce::int64> (0, linkFirst);
        if (links > 1)
            return linksEnd;
        // The last page's time, which the stream's length comes from, may lie
        // as well; the packets' own times bound it (those of the last page are
        // FFmpeg's guess, off by a packet at most).
        const auto bounded = [&] (juce::int64 length)
        { return links == 1 ? std::min (length, linksEnd + 2 * longestPacket) : length; };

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
            if (stream->duration > 0 && format->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE)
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
            const int received = avcodec_receive_frame (codec, frame);
            if (received >= 0)
            {
                bool usable = frame->nb_samples > 0 && isKnownSampleFormat (frame->format) &&
                              frame->ch_layout.nb_channels > 0;
                if (usable)
                {
                    const int n = frame->nb_samples;
                    const auto placed = lostBefore (*frame);
                    const auto gap = std::clamp<juce::int64> (placed, 0, std::max<juce::int64> (0, room));
                    const auto drop = (size_t)std::clamp<juce::int64> (-placed, 0, n);
                    const int frameChannels = frame->ch_layout.nb_channels;
                    for (int ch = 0; ch < channels; ++ch)
                    {
                        auto& out = pending[(size_t)ch];
                        out.assign ((size_t)n, 0.0f);
                        if (ch < frameChannels)
                            convertFrameChannel (*frame, ch, out.data());
                        out.erase (out.begin(), out.begin() + (std::ptrdiff_t)drop);
                    }
                    silence = gap;
                    delivered += gap + (juce::int64) ((size_t)n - drop);
                    largestFrame = std::max (largestFrame, n);
                    lost = false;
                    usable = gap + (juce::int64)n > (juce::int64)drop;
                }
                av_frame_unref (frame);
                if (usable)
                    return true;
                continue;
            }

            // End of the audio, or a decoder that has nothing more after draining. A
            // decoding error on one packet just moves on to the next packet.
            if (received == AVERROR_EOF || draining)
                return false;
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
    bool draining = false;
    int failedPackets = 0;

private:
    // Where the frame's timestamp puts it, against the samples delivered so
    // far: a packet that failed to decode, or a stretch the demuxer skipped as
    // damaged (Ogg pages that fail their checksum), leaves that much audio
    // missing, and the same amount of silence keeps everything after it at its
    // time. Without a failure or bytes lost, a jump is only a timestamp that
    // lies (one Ogg page can state any time): the time goes on from the
    // samples. 0 when nothing is missing or the frame has no time.
    juce::int64 lostBefore (const AVFrame& decoded)
    {
        const auto stamp = decoded.pts != AV_NOPTS_VALUE ? decoded.pts : decoded.best_effort_timestamp;
        if (stamp == AV_NOPTS_VALUE)
            return 0;
        // A damaged timestamp can say anything; none of a song lies that far out.
        constexpr juce::int64 farOut = (juce::int64)1 << 48;
        const auto sample =
            av_rescale_q (stamp, format->streams[streamIndex]->time_base, AVRational{1, rate});
        if (sample < -farOut || sample > farOut)
            return 0;
        const auto at = sample + junkShift;
        if (!timed)
        {
            timed = true;
            origin = at - delivered;
            return 0;
        }
        const auto gap = at - origin - delivered;
        // FFmpeg's Vorbis timestamps stray from the decoded samples by part of
        // a block in sound files.
        const auto stray = std::max<juce::int64> (2048, 2 * (juce::int64)largestFrame);
        const juce::int64 slack = lost ? 16 : stray;
        if (gap > slack && !lost)
        {
            origin += gap;
            return 0;
        }
        if (gap < -stray)
        {
            // Timestamps that start again: the next stream of a chained file.
            // Its decoder starts afresh, and what it gives before the stream's
            // time 0 is the warm-up the first stream's start skips as well.
            const auto before = std::max<juce::int64> (0, -(at - junkShift));
            origin = at + before - delivered;
            return -before;
        }
        return gap > slack ? gap : 0;
    }

    juce::int64 delivered = 0; // samples handed out, silence for lost audio included
    juce::int64 origin = 0;    // the first frame's time, in samples
    juce::int64 junkShift = 0; // time of MP3 frames lost inside packets, up to the packet being decoded
    juce::int64 junkBefore = 0;
    Mp3Junk junk;
    ReadTrail trail{false};
    int largestFrame = 0;
    bool timed = false;
    bool lost = false;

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
            const int read = av_read_frame (format, packet);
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
            if (trail.skippedBefore (*packet))
                lost = true;

            if (rawMp3)
            {
                // As countSamples counts it: the frames lost in a packet shift the
                // packets after it.
                if (junkBefore > 0)
                    lost = true;
                junkShift += junkBefore;
                const auto* stream = format->streams[streamIndex];
                const auto duration =
                    packet->duration > 0
                        ? av_rescale_q (packet->duration, stream->time_base, AVRational{1, rate})
                        : 0;
                junkBefore = junk.extraSamples (*packet, duration);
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
                return true;

            // A damaged packet is dropped, its time kept (lostBefore); the decoder
            // goes on with the next one.
            ++failedPackets;
            lost = true;
        }
    }
};

class FfmpegReader : public juce::AudioFormatReader
{
public:
    FfmpegReader (juce::InputStream* in, const juce::String& formatName)
        : juce::AudioFormatReader (in, formatName)
    {
        usesFloatingPointData = true;
        bitsPerSample = 32;

        auto counter = std::make_unique<Decoder> (*input);
        if (!counter->open (false))
            return;

        sampleRate = counter->rate;
        numChannels = (unsigned int)counter->channels;

        // Where the header states the length exactly, the audio must reach it: a
        // file that ends early fails to read instead of ending in made-up silence.
        // Elsewhere the packets are counted first, which only parses the file.
        lengthInSamples = counter->statedLength();
        lengthIsStated = lengthInSamples >= 0;
        if (lengthIsStated)
        {
            if (!counter->openDecoder() || counter->rate != (int)sampleRate ||
                counter->channels != (int)numChannels)
                return;
            use (std::move (counter));
        }
        else
        {
            lengthInSamples = counter->countSamples();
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
                lengthInSamples = fresh->countSamples();
                fresh.reset();
                if (!restart())
                    return;
            }
        }

        // A stream whose first frame can't be decoded is not audio we can play.
        if (lengthInSamples > 0 && !decodeMore())
            return;

        valid = true;
    }

    bool isValid() const noexcept { return valid; }

    bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                      juce::int64 startSampleInFile, int numSamples) override
    {
        if (numSamples <= 0)
            return true;

        // Decoders may deliver a little padding past the length we announced; it is not read.
        const auto available = std::clamp<juce::int64> (lengthInSamples - startSampleInFile, 0, numSamples);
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
                                      numSamples) &&
                           !lengthIsStated;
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
            return false;
        }

        const auto before = pendingStart + pendingLength();
        // Silence for lost audio stays within the longest song there is, however
        // far a damaged file's timestamps say the audio went on.
        const auto mostSilence = (juce::int64) (longestSilenceSeconds * sampleRate);
        const auto room = std::min (lengthInSamples - before, mostSilence - silenceSoFar);
        if (!decoder->nextFrame (pending, pendingSilence, room))
        {
            finished = true;
            for (auto& channel : pending)
                channel.clear();
            pendingSilence = 0;
            pendingStart = before;
            return false;
        }

        silenceSoFar += pendingSilence;
        pendingStart = before;
        return true;
    }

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
    bool finished = false;
    bool valid = false;
    bool lengthIsStated = false;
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
    if (sourceStream == nullptr)
        return nullptr;

    auto reader = std::make_unique<FfmpegReader> (sourceStream, getFormatName());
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
