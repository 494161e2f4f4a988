#pragma once

// The trail a demuxer leaves through a file: where bytes were lost between
// the packets it handed on, and where the decoded frames belong on the song's
// timeline. Audio lost to damage (a packet that fails to decode, an Ogg page
// that fails its checksum) becomes silence of its length, so that what
// follows keeps its time; a timestamp that lies where nothing was lost (one
// Ogg page can state any time) moves nothing.

#include <juce_core/juce_core.h>

#include <algorithm>
#include <limits>

namespace kv
{

/** Whether the demuxer skipped bytes of the file between the packets it handed on: an Ogg page
    that fails its checksum is passed over, and the audio in it is lost. The packets of an Ogg
    page share the page's position, and each page starts with a header of 27 bytes and a byte
    for each 255 of its packets (rounded up); other containers put a few bytes at most between
    packets, or another stream's packets, which show as skipped too. */
class ReadTrail
{
public:
    explicit ReadTrail (bool oggPages) : ogg (oggPages) {}

    /** True when bytes were skipped right before the packet of `size` bytes at file position
        `position` (-1: unknown), or before the page it shares with the packets before it (the
        demuxer times the first packet after a lost page from the packets before, the next from
        the page). Packets are given in the order of the stream. */
    bool skippedBefore (juce::int64 position, int size);

    /** The audio lost before the packets now being read has been accounted for: their page's
        other packets are timed as usual again. Without it the usual stray of a Vorbis packet's
        time after the first (part of a block) would count as audio lost too. */
    void lossTaken() { afterSkip = false; }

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

/** Places decoded frames on the song's timeline from their timestamps and the samples handed
    on before them. */
class FrameTimeline
{
public:
    /** What comes before a decoded frame of `frameSamples` samples stamped at sample `stamp`
        (plus `shift`, the time of MP3 frames lost inside packets before it): more than 0, that
        many samples of silence for audio lost before it (only where `lost`: a packet failed or
        bytes were skipped); 0 where it follows what came before. A stamp that jumps forward with
        nothing lost, or steps back or stands still, only lies: the time goes on from the
        samples. Call `deliver` after each frame. */
    juce::int64 place (juce::int64 stamp, juce::int64 shift, bool lost, int frameSamples);

    /** A chained file's next stream starts, whose timestamps start again: the next stamped frame
        follows what came before, and the stamps after it count from there. */
    void newStream() { timed = false; }

    /** A frame without a timestamp: placed right after what came before. */
    static constexpr juce::int64 noStamp = std::numeric_limits<juce::int64>::min();

    /** The samples handed on for the frame just placed, its silence included. */
    void deliver (juce::int64 samples) { delivered += samples; }

    /** The largest frame seen so far, which bounds how far timestamps of sound files stray. */
    void sawFrame (int samples) { largestFrame = std::max (largestFrame, samples); }

private:
    juce::int64 delivered = 0; // samples handed out, silence for lost audio included
    juce::int64 origin = 0;    // the first frame's time, in samples
    int largestFrame = 0;
    bool timed = false;
};

} // namespace kv
