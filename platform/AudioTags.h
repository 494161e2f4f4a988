#pragma once

// The tags that MP3 files carry beside their frames (ID3v2, APEv2, ID3v1 and
// Lyrics3): recognised by their bytes, so that the reader can tell a tag from
// damaged audio wherever the tag stands (before the first frame, between two
// joined files, at the end).

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv
{

/** The bytes of an APEv2 tag's header or footer. */
constexpr juce::int64 apeTagBlockBytes = 32;

/** The length in bytes of the tag that starts at p (ID3v2 with its footer when flagged, APEv2
    from its header or its footer, ID3v1, Lyrics3 up to its end marker), as far as the first
    `size` bytes tell: a Lyrics3 tag whose end marker lies beyond them runs to their end. An
    APEv2 footer stands for itself alone (its items lie before it; see apeItemsBeforeFooter).
    0 when no tag starts at p. */
juce::int64 tagBytesAt (const std::uint8_t* p, juce::int64 size);

/** Whether the APEv2 block at p (at least apeTagBlockBytes long) is a footer. */
bool isApeFooter (const std::uint8_t* p);

/** The bytes of the items before the APEv2 footer at p (at least apeTagBlockBytes long); 0 for a
    header or a footer that states less than itself. */
juce::int64 apeItemsBeforeFooter (const std::uint8_t* p);

} // namespace kv

namespace kv
{

/** Where an APEv2 tag at the end of a file lies: from its first byte (its header's, or its
    first item's where it has none) to the end of its footer. Empty when there is none. */
struct TagBytes
{
    juce::int64 from = 0, to = 0;
    bool empty() const { return to <= from; }
};

/** The APEv2 tag that ends the stream, or ends right before its closing ID3v1 or Lyrics3 tags
    (the places tag editors put one). Reads only the last few hundred bytes; the stream's position
    is left where it was. */
TagBytes apeTagAtTheEnd (juce::InputStream& in);

} // namespace kv
