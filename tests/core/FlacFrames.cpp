#include "platform/FlacFrames.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<juce::uint8>;

juce::uint8 crc8 (const Bytes& bytes)
{
    juce::uint8 crc = 0;
    for (auto b : bytes)
    {
        crc ^= b;
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint8) ((crc & 0x80) != 0 ? (crc << 1) ^ 0x07 : crc << 1);
    }
    return crc;
}

// A frame header: fixed (frame number) or variable (sample number) blocking, a
// block size of 4608 (code 5) or given in 16 bits (code 7), 44.1 kHz, stereo,
// 16 bits, the number coded as UTF-8 is, and its CRC-8 (spoilt when asked).
Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// A frame header: fixed (frame number) or variable (sample number) blocking, a
// block size of 4608 (code 5) or given in 16 bits (code 7), 44.1 kHz, stereo,
// 16 bits, the number coded as UTF-8 is, and its CRC-8 (spoilt when asked).
Bytes frameHeader (bool variable, juce::uint32 number, int block, bool spoilt = false)
{
    const Bytes start{0xff, (juce::uint8) (variable ? 0xf9 : 0xf8),
                      (juce::uint8) ((block == 4608 ? 0x50 : 0x70) | 0x09), 0x18};
    const auto byte = [] (juce::uint32 v) { return (juce::uint8)v; };
    const Bytes coded = number < 0x80 ? Bytes{byte (number)}
                        : number < 0x800
                            ? Bytes{byte (0xc0 | (number >> 6)), byte (0x80 | (number & 0x3f))}
                            : Bytes{byte (0xe0 | (number >> 12)), byte (0x80 | ((number >> 6) & 0x3f)),
                                    byte (0x80 | (number & 0x3f))};
    const Bytes size = block != 4608
                           ? Bytes{byte ((juce::uint32) (block - 1) >> 8), byte ((juce::uint32) (block - 1))}
                           : Bytes{};
    const auto header = start + coded + size;
    return header + Bytes{(juce::uint8) (crc8 (header) ^ (spoilt ? 1 : 0))};
}
} // namespace

TEST (FlacFrames, TheLastFrameHeaderTellsWhereTheStreamEnds)
{
    const Bytes audio (3000, 0x5a);
    struct Case
    {
        const char* name;
        Bytes file;
        juce::int64 end;
    };
    const Case cases[]{
        {"frames numbered",
         audio + frameHeader (false, 2295, 4608) + audio + frameHeader (false, 2296, 1234) + audio,
         2296 * 4608 + 1234},
        {"samples numbered", audio + frameHeader (true, 60000, 4608) + audio, 60000 + 4608},
        {"the last header's checksum wrong",
         audio + frameHeader (false, 7, 4608) + audio + frameHeader (false, 8, 4608, true) + audio, 8 * 4608},
        {"no frame header", audio, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream in (c.file.data(), c.file.size(), false);
        in.setPosition (11);
        EXPECT_EQ (kv::flacEndFromLastFrame (in, 4608), c.end);
        EXPECT_EQ (in.getPosition(), 11);
    }
}
