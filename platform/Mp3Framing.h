#pragma once

// MPEG audio framing as the MP3 reader needs it: a frame's size and samples
// from its header, and the time of the bytes in a packet that no frame
// accounts for.

#include "platform/AudioTags.h"

#include <juce_core/juce_core.h>

#include <cstdint>

namespace kv
{

/** The size in bytes and the samples of one MPEG audio frame (layers I to III, MPEG 1, 2 and
    2.5); 0 bytes for no valid header. */
struct MpegFrame
{
    int bytes = 0;
    int samples = 0;
};

/** The frame whose header starts at p, given `size` bytes from there. */
MpegFrame mpegFrameAt (const std::uint8_t* p, juce::int64 size);

/** The time of the bytes in an MP3 packet that no frame header accounts for.
    FFmpeg's MP3 parser makes one packet of a damaged stretch and what follows
    it up to the next frame it recognises, and times the packet as one frame,
    so the time of the frames lost in it would vanish from the song. They are
    counted as frames of the size of the last good one, for the rest to keep
    its time (exact for constant bit rates). Tags are no lost audio: a cover
    picture in an APEv2 tag, or the ID3v2 tag that starts the second of two
    joined files, holds megabytes, and the parser cuts it into packets wherever
    its bytes look like a frame header. Packets are given in the order of the
    stream, each once. */
class Mp3Junk
{
public:
    /** Bytes of the file known to be a tag (an APEv2 tag at the end without a header, whose
        items the packets before its footer hold). */
    void knowTag (TagBytes tag) { known = tag; }

    /** Samples beyond the packet's own duration (`durationSamples`) that the packet of `size`
        bytes at file position `position` (-1: unknown) stood for; down to minus its duration
        for a packet of a tag, which stands for no time. */
    juce::int64 extraSamples (const std::uint8_t* data, juce::int64 size, juce::int64 position,
                              juce::int64 durationSamples);

    /** Whether the packet last seen holds nothing but bytes of tags (no frame to decode). */
    bool wasOnlyTag() const { return onlyTag; }

private:
    MpegFrame last;
    juce::int64 tagLeft = 0; // bytes of a tag that runs on into the next packets
    TagBytes known;
    bool onlyTag = false;
};

} // namespace kv
