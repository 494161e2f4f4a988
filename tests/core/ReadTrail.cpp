#include "platform/ReadTrail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Ogg packets share their page's position; the next page starts after the
// page header (27 bytes and a lace byte for each 255 bytes of a packet).
TEST (ReadTrail, OggPagesThatFollowEachOtherLoseNothingAndAMissingPageShows)
{
    struct Packet
    {
        juce::int64 position;
        int size;
        bool skipped;
    };
    struct Case
    {
        const char* name;
        bool ogg;
        std::vector<Packet> packets;
    };
    // Page 1 at 0 holds packets of 100 and 300 bytes (1 + 2 laces): the next page
    // starts at 27 + 3 + 400 = 430.
    const Case cases[]{
        {"pages in a row", true, {{0, 100, false}, {0, 300, false}, {430, 200, false}, {430, 50, false}}},
        {"a page lost between them",
         true,
         {{0, 100, false},
          {0, 300, false},
          {430 + 4000, 200, true},
          {430 + 4000, 50, true},
          {4709, 10, false}}},
        {"a packet running on into the next page",
         true,
         {{0, 100, false}, {0, 300, false}, {430 + 27 + 1 + 200, 80, false}}},
        {"packets of another container, back to back", false, {{100, 400, false}, {500, 400, false}}},
        {"a stretch skipped in another container", false, {{100, 400, false}, {500 + 1000, 400, true}}},
        {"no positions", true, {{-1, 100, false}, {-1, 100, false}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kv::ReadTrail trail (c.ogg);
        int n = 0;
        for (const auto& p : c.packets)
            EXPECT_EQ (trail.skippedBefore (p.position, p.size), p.skipped) << "packet " << n++;
    }
}

// Frames of 1024 samples, each stamped where the file says it is. Each row:
// the stamps, whether audio was lost before each frame, whether a chained file's
// next stream starts with it, and what the timeline puts before each.
TEST (ReadTrail, TheTimelineMovesOnlyForLostAudioAndNewStreams)
{
    constexpr int n = 1024;
    struct Frame
    {
        juce::int64 stamp;
        bool lost, newStream;
        juce::int64 placed;
    };
    struct Case
    {
        const char* name;
        std::vector<Frame> frames;
    };
    const Case cases[]{
        {"in a row", {{0, false, false, 0}, {n, false, false, 0}, {2 * n, false, false, 0}}},
        {"audio lost",
         {{0, false, false, 0},
          {n, false, false, 0},
          {10 * n, true, false, 8 * n},
          {11 * n, false, false, 0}}},
        {"more than a second lost",
         {{0, false, false, 0},
          {n, false, false, 0},
          {200 * n, true, false, 198 * n},
          {201 * n, false, false, 0}}},
        {"a jump forward with nothing lost",
         {{0, false, false, 0},
          {n, false, false, 0},
          {(juce::int64)1 << 31, false, false, 0},
          {((juce::int64)1 << 31) + n, false, false, 0}}},
        {"a step back with nothing lost",
         {{0, false, false, 0},
          {10 * n, false, false, 0},
          {10 * n - 10000, false, false, 0},
          {10 * n - 10000 + n, false, false, 0},
          {12 * n, false, false, 0}}},
        {"a step back after lost bytes",
         {{0, false, false, 0}, {10 * n, false, false, 0}, {n, true, false, 0}, {2 * n, false, false, 0}}},
        {"standing still",
         {{0, false, false, 0},
          {5 * n, false, false, 0},
          {5 * n, false, false, 0},
          {5 * n, false, false, 0},
          {8 * n, false, false, 0}}},
        {"reset to a small time",
         {{0, false, false, 0},
          {100 * n, false, false, 0},
          {1000 - 3 * n, false, false, 0},
          {101 * n, false, false, 0}}},
        {"a chained file's next stream",
         {{0, false, false, 0},
          {100 * n, false, false, 0},
          {-128, false, true, 0},
          {n - 128, false, false, 0},
          {4 * n - 128, true, false, 2 * n}}},
        {"stamps that lie far out",
         {{0, false, false, 0}, {(juce::int64)1 << 50, true, false, 0}, {2 * n, false, false, 0}}},
        {"no stamps",
         {{kv::FrameTimeline::noStamp, false, false, 0}, {kv::FrameTimeline::noStamp, true, false, 0}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kv::FrameTimeline timeline;
        int index = 0;
        for (const auto& f : c.frames)
        {
            if (f.newStream)
                timeline.newStream();
            const auto placed = timeline.place (f.stamp, 0, f.lost, n);
            EXPECT_EQ (placed, f.placed) << "frame " << index++;
            timeline.deliver (std::max<juce::int64> (0, placed) + n + std::min<juce::int64> (0, placed));
        }
    }
}

// The time of MP3 frames lost inside packets moves the stamps after them.
TEST (ReadTrail, AShiftAddsToTheStamps)
{
    kv::FrameTimeline timeline;
    EXPECT_EQ (timeline.place (0, 0, false, 1152), 0);
    timeline.deliver (1152);
    EXPECT_EQ (timeline.place (1152, 2304, true, 1152), 2304);
}
