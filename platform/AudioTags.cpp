#include "platform/AudioTags.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv
{
namespace
{
juce::int64 littleEndianWord (const std::uint8_t* p)
{
    return (juce::int64)p[0] | ((juce::int64)p[1] << 8) | ((juce::int64)p[2] << 16) |
           ((juce::int64)p[3] << 24);
}

bool startsWith (const std::uint8_t* p, juce::int64 size, const char* id)
{
    const auto length = (juce::int64)std::strlen (id);
    return size >= length && std::memcmp (p, id, (size_t)length) == 0;
}

// An APEv2 header or footer: "APETAGEX", version, the size of the items and
// footer, the item count and flags (little-endian 32-bit words).
constexpr juce::int64 apeSizeAt = 12, apeCountAt = 16, apeFlagsAt = 20;

// Whether `count` APEv2 items (a 32-bit value size, 32-bit flags, a key of printable ASCII
// ended by a zero byte, the value) fill the `size` bytes at p exactly.
bool apeItemsEndAt (const std::uint8_t* p, juce::int64 size, juce::int64 count)
{
    constexpr juce::int64 itemHeadBytes = 8, longestKey = 255;
    juce::int64 at = 0;
    for (juce::int64 i = 0; i < count; ++i)
    {
        if (size - at < itemHeadBytes + 2)
            return false;
        const auto valueBytes = littleEndianWord (p + at);
        at += itemHeadBytes;
        juce::int64 key = 0;
        while (at + key < size && key <= longestKey && p[at + key] >= 0x20 && p[at + key] <= 0x7e)
            ++key;
        if (key < 2 || key > longestKey || at + key >= size || p[at + key] != 0)
            return false;
        at += key + 1;
        if (valueBytes > size - at)
            return false;
        at += valueBytes;
    }
    return at == size;
}
constexpr juce::int64 apeIsHeaderFlag = 1 << 29;
} // namespace

bool isApeFooter (const std::uint8_t* p)
{
    return (littleEndianWord (p + apeFlagsAt) & apeIsHeaderFlag) == 0;
}

juce::int64 apeItemsBeforeFooter (const std::uint8_t* p)
{
    if (!isApeFooter (p))
        return 0;
    return std::max<juce::int64> (0, littleEndianWord (p + apeSizeAt) - apeTagBlockBytes);
}

juce::int64 tagBytesAt (const std::uint8_t* p, juce::int64 size)
{
    constexpr juce::int64 id3v2HeaderBytes = 10;
    if (startsWith (p, size, "ID3") && size >= id3v2HeaderBytes && p[3] != 0xff && p[4] != 0xff &&
        (p[6] | p[7] | p[8] | p[9]) < 0x80)
    {
        const juce::int64 body = ((juce::int64)p[6] << 21) | ((juce::int64)p[7] << 14) |
                                 ((juce::int64)p[8] << 7) | (juce::int64)p[9];
        constexpr int footerFlag = 0x10;
        return id3v2HeaderBytes + body + ((p[5] & footerFlag) != 0 ? id3v2HeaderBytes : 0);
    }

    if (startsWith (p, size, "APETAGEX") && size >= apeTagBlockBytes)
    {
        if (isApeFooter (p))
            return apeTagBlockBytes;
        // The size a header states is a hint: its footer, where these bytes hold it, ends
        // the tag (a broken writer can state the whole file, and the audio after stays audio).
        const auto stated = apeTagBlockBytes + littleEndianWord (p + apeSizeAt);
        const auto* last = p + std::min (size, stated);
        constexpr const char* id = "APETAGEX";
        for (const auto* at = std::search (p + apeTagBlockBytes, last, id, id + 8); at != last;
             at = std::search (at + 1, last, id, id + 8))
            if (last - at >= apeTagBlockBytes && isApeFooter (at))
                return (at - p) + apeTagBlockBytes;
        return stated;
    }

    constexpr juce::int64 id3v1Bytes = 128;
    if (startsWith (p, size, "TAG"))
        return id3v1Bytes;

    // Lyrics3 (versions 1 and 2) states its size only at its end.
    if (startsWith (p, size, "LYRICSBEGIN"))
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

} // namespace kv

namespace kv
{

TagBytes apeTagAtTheEnd (juce::InputStream& in)
{
    const auto total = in.getTotalLength();
    const auto start = in.getPosition();
    const auto readAt = [&] (juce::int64 at, std::uint8_t* into, int bytes)
    { return at >= 0 && in.setPosition (at) && in.read (into, bytes) == bytes; };

    auto end = total;
    std::uint8_t block[apeTagBlockBytes];
    // A closing ID3v1 tag, then a Lyrics3 v2 tag (its size, six digits, before "LYRICS200").
    constexpr juce::int64 id3v1Bytes = 128;
    if (readAt (end - id3v1Bytes, block, 3) && std::memcmp (block, "TAG", 3) == 0)
        end -= id3v1Bytes;
    constexpr juce::int64 lyricsEndBytes = 15;
    if (readAt (end - lyricsEndBytes, block, (int)lyricsEndBytes) &&
        std::memcmp (block + 6, "LYRICS200", 9) == 0)
    {
        juce::int64 size = 0;
        for (int i = 0; i < 6 && size >= 0; ++i)
            size = block[i] >= '0' && block[i] <= '9' ? size * 10 + (block[i] - '0') : -1;
        if (size > 0)
            end -= size + lyricsEndBytes;
    }

    TagBytes tag;
    const auto footer = end - apeTagBlockBytes;
    if (readAt (footer, block, (int)apeTagBlockBytes) && std::memcmp (block, "APETAGEX", 8) == 0 &&
        isApeFooter (block))
    {
        constexpr juce::int64 hasHeaderFlag = (juce::int64)1 << 31;
        const auto size = littleEndianWord (block + apeSizeAt);
        const auto items = littleEndianWord (block + apeCountAt);
        const bool header = (littleEndianWord (block + apeFlagsAt) & hasHeaderFlag) != 0;
        const auto headerBytes = header ? apeTagBlockBytes : 0;
        // The size the footer states is a hint as well: a tag is where its items
        // run, one after another, right up to the footer. Where they don't from the
        // stated start (a broken tag writer), the tag starts where they do, nearest
        // the footer's stated start; audio frames before it stay audio.
        const auto statedFrom = std::max<juce::int64> (0, end - size - headerBytes);
        if (size >= apeTagBlockBytes && statedFrom < footer && footer - statedFrom < (juce::int64)1 << 30)
        {
            std::vector<std::uint8_t> bytes ((size_t)(footer - statedFrom));
            if (readAt (statedFrom, bytes.data(), (int)bytes.size()))
            {
                // The header, where the flags announce one, stands right before the items.
                const auto headed = [&] (juce::int64 at)
                {
                    return header && at >= apeTagBlockBytes &&
                           std::memcmp (bytes.data() + at - apeTagBlockBytes, "APETAGEX", 8) == 0;
                };
                for (juce::int64 at = 0; at <= (juce::int64)bytes.size(); ++at)
                    if (apeItemsEndAt (bytes.data() + at, (juce::int64)bytes.size() - at, items))
                    {
                        tag = {statedFrom + at - (headed (at) ? apeTagBlockBytes : 0), end};
                        break;
                    }
            }
        }
        if (tag.empty())
            tag = {footer, end};
    }
    in.setPosition (start);
    return tag;
}

} // namespace kv
