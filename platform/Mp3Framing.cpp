#include "platform/Mp3Framing.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace kv
{

MpegFrame mpegFrameAt (const std::uint8_t* p, juce::int64 size)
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

juce::int64 Mp3Junk::extraSamples (const std::uint8_t* data, juce::int64 size, juce::int64 position,
                                   juce::int64 durationSamples)
{
    size = data != nullptr ? std::max<juce::int64> (size, 0) : 0;
    // A packet that starts inside a tag known to lie there.
    if (position >= 0 && !known.empty() && position > known.from && position < known.to)
        tagLeft = std::max (tagLeft, known.to - position);
    juce::int64 at = std::min (tagLeft, size), tagBytes = at;
    tagLeft -= at;

    MpegFrame frame;
    if (at == 0)
        frame = mpegFrameAt (data, size);
    const bool valid = frame.bytes > 0 && frame.bytes <= size;
    if (valid)
    {
        last = frame;
        at = frame.bytes;
    }

    juce::int64 junkBytes = 0, junkSinceTag = 0;
    while (at < size)
    {
        auto tag = tagBytesAt (data + at, size - at);
        if (position >= 0 && !known.empty() && position + at == known.from)
            tag = known.to - known.from;
        if (tag <= 0)
        {
            ++junkBytes;
            ++junkSinceTag;
            ++at;
            continue;
        }
        // An APEv2 tag without a header shows at its footer, after its items.
        if (tag == apeTagBlockBytes && std::memcmp (data + at, "APETAGEX", 8) == 0)
        {
            const auto items = std::min (apeItemsBeforeFooter (data + at), junkSinceTag);
            junkBytes -= items;
            tagBytes += items;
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

} // namespace kv
