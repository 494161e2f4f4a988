#include "platform/ReadTrail.h"

#include <algorithm>

namespace kv
{

bool ReadTrail::skippedBefore (juce::int64 position, int size)
{
    if (position < 0)
        return false;
    if (position != at)
    {
        afterSkip = false;
        if (at >= 0 && position > at)
        {
            // A packet that runs on into the next page leaves less of that
            // page for its own packets: the difference carries over.
            carried += position - at - bytes - (ogg ? oggPageHeaderBytes + laces : 0);
            afterSkip = carried > mostBetweenPackets;
            if (afterSkip || carried > 0)
                carried = 0;
        }
        at = position;
        bytes = 0;
        laces = 0;
    }
    bytes += std::max (size, 0);
    laces += std::max (size, 0) / oggLaceBytes + 1;
    return afterSkip;
}

juce::int64 FrameTimeline::place (juce::int64 stamp, juce::int64 shift, bool lost, int frameSamples)
{
    sawFrame (frameSamples);
    // A damaged timestamp can say anything; none of a song lies that far out.
    constexpr juce::int64 farOut = (juce::int64)1 << 48;
    if (stamp == noStamp || stamp < -farOut || stamp > farOut)
        return 0;
    const auto at = stamp + shift;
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
    if (lost && gap > 16)
        return gap;
    if (gap > stray || gap < -stray)
        origin += gap;
    return 0;
}

} // namespace kv
