#include "platform/Mp3Framing.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// MPEG 1 layer III at 128 kbit/s and 44.1 kHz: 417 bytes (418 padded), 1152 samples.
constexpr int frameBytes = 417, frameSamples = 1152;

Bytes frame (int bytes = frameBytes)
{
    Bytes f ((size_t)bytes, 0x21);
    f[0] = 0xff;
    f[1] = 0xfb;
    f[2] = bytes == frameBytes + 1 ? 0x92 : 0x90;
    f[3] = 0x64;
    return f;
}

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

Bytes text (const std::string& s)
{
    return Bytes (s.begin(), s.end());
}

Bytes id3v1()
{
    Bytes tag (128, 0);
    std::memcpy (tag.data(), "TAG", 3);
    return tag;
}

Bytes apeFooter (std::uint32_t items)
{
    Bytes block = text ("APETAGEX");
    for (std::uint32_t v : {2000u, items + 32u, 1u, 0u})
        for (int i = 0; i < 4; ++i)
            block.push_back ((std::uint8_t) (v >> (8 * i)));
    block.resize (32, 0);
    return block;
}

Bytes id3v2 (std::uint32_t body)
{
    const auto size = [body] (int shift) { return (std::uint8_t) ((body >> shift) & 0x7f); };
    const Bytes header{'I', 'D', '3', 3, 0, 0, size (21), size (14), size (7), size (0)};
    return header + Bytes (body, 0x33);
}
} // namespace

TEST (Mp3Framing, AFrameHeaderGivesItsSizeAndSamples)
{
    struct Case
    {
        const char* name;
        Bytes header;
        int bytes, samples;
    };
    const Case cases[]{
        {"MPEG 1 layer III, 128 kbit/s, 44.1 kHz", {0xff, 0xfb, 0x90, 0x64}, 417, 1152},
        {"the same, padded", {0xff, 0xfb, 0x92, 0x64}, 418, 1152},
        {"MPEG 1 layer III, 320 kbit/s, 48 kHz", {0xff, 0xfb, 0xe4, 0x64}, 960, 1152},
        {"MPEG 2 layer III, 64 kbit/s, 22.05 kHz", {0xff, 0xf3, 0x80, 0x64}, 208, 576},
        {"MPEG 2.5 layer III, 8 kbit/s, 8 kHz", {0xff, 0xe3, 0x18, 0x64}, 72, 576},
        {"MPEG 1 layer II, 192 kbit/s, 48 kHz", {0xff, 0xfd, 0xa4, 0x64}, 576, 1152},
        {"MPEG 1 layer I, 384 kbit/s, 48 kHz", {0xff, 0xff, 0xc4, 0x64}, 384, 384},
        {"free bit rate", {0xff, 0xfb, 0x00, 0x64}, 0, 0},
        {"reserved rate", {0xff, 0xfb, 0x9c, 0x64}, 0, 0},
        {"reserved version", {0xff, 0xeb, 0x90, 0x64}, 0, 0},
        {"no sync", {0xff, 0x1b, 0x90, 0x64}, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto frame = kv::mpegFrameAt (c.header.data(), (juce::int64)c.header.size());
        EXPECT_EQ (frame.bytes, c.bytes);
        if (c.bytes > 0)
        {
            EXPECT_EQ (frame.samples, c.samples);
        }
    }
    EXPECT_EQ (kv::mpegFrameAt (cases[0].header.data(), 3).bytes, 0);
}

// Packets as FFmpeg's MP3 parser cuts them: a frame, and whatever follows it up
// to the next header it recognises. Each row: the packets in order, and for
// each what it stands for beyond its own frame and whether it is a tag alone.
TEST (Mp3Framing, BytesNoFrameHoldsAreLostFramesUnlessTheyAreTags)
{
    struct Packet
    {
        Bytes bytes;
        juce::int64 position; // -1: unknown
        juce::int64 extra;
        bool onlyTag;
    };
    struct Case
    {
        const char* name;
        std::vector<Packet> packets;
        kv::TagBytes known;
    };
    const auto picture = Bytes (3000, 0x44);
    const auto tag = id3v2 (5000);
    const Case cases[]{
        {"frames", {{frame(), -1, 0, false}, {frame (418), -1, 0, false}}, {}},
        {"two frames' bytes of damage after a frame",
         {{frame(), -1, 0, false}, {frame() + Bytes (2 * frameBytes, 0x11), -1, 2 * frameSamples, false}},
         {}},
        {"damage without a frame before it is no time yet", {{Bytes (2000, 0x11), -1, 0, false}}, {}},
        {"a frame, then an ID3v1 tag in its packet",
         {{frame(), -1, 0, false}, {frame() + id3v1(), -1, 0, false}},
         {}},
        {"a frame, then an APEv2 tag without a header in its packet",
         {{frame(), -1, 0, false}, {frame() + Bytes (600, 'i') + apeFooter (600), -1, 0, false}},
         {}},
        {"an ID3v2 tag over three packets between frames",
         {{frame(), -1, 0, false},
          {Bytes (tag.begin(), tag.begin() + 2000), -1, -frameSamples, true},
          {Bytes (tag.begin() + 2000, tag.begin() + 4000), -1, -frameSamples, true},
          {Bytes (tag.begin() + 4000, tag.end()), -1, -frameSamples, true},
          {frame(), -1, 0, false}},
         {}},
        {"an APEv2 picture without a header, cut into packets, known from the file's end",
         {{frame(), 0, 0, false},
          {frame() + Bytes (picture.begin(), picture.begin() + 1000), frameBytes, 0, false},
          {Bytes (picture.begin() + 1000, picture.end()) + apeFooter (3000), 2 * frameBytes + 1000,
           -frameSamples, true}},
         {2 * frameBytes, 2 * frameBytes + 3032}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        kv::Mp3Junk junk;
        junk.knowTag (c.known);
        int n = 0;
        for (const auto& p : c.packets)
        {
            SCOPED_TRACE ("packet " + std::to_string (n++));
            EXPECT_EQ (
                junk.extraSamples (p.bytes.data(), (juce::int64)p.bytes.size(), p.position, frameSamples),
                p.extra);
            EXPECT_EQ (junk.wasOnlyTag(), p.onlyTag);
        }
    }
}
