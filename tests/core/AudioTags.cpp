#include "platform/AudioTags.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf (const std::string& text)
{
    return Bytes (text.begin(), text.end());
}

Bytes operator+ (Bytes a, const Bytes& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// An ID3v2.4 header for a body of `body` bytes; flags 0x10 says a footer follows the body.
Bytes id3v2Header (std::uint32_t body, std::uint8_t flags)
{
    Bytes header = bytesOf ("ID3");
    header.insert (header.end(), {4, 0, flags});
    for (int shift : {21, 14, 7, 0})
        header.push_back ((std::uint8_t) ((body >> shift) & 0x7f));
    return header;
}

// An APEv2 header or footer stating `size` bytes of items and footer.
Bytes apeBlock (std::uint32_t size, bool header, bool tagHasHeader = false)
{
    Bytes block = bytesOf ("APETAGEX");
    const auto word = [&block] (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            block.push_back ((std::uint8_t) (v >> (8 * i)));
    };
    word (2000);
    word (size);
    word (1);
    word ((header ? 0x20000000u : 0) | (header || tagHasHeader ? 0x80000000u : 0));
    block.resize (32, 0);
    return block;
}

// One APEv2 item (value size, flags, key, value) of `bytes` bytes in all.
Bytes apeItem (const std::string& key, size_t bytes)
{
    const auto value = (std::uint32_t) (bytes - 8 - key.size() - 1);
    Bytes item;
    for (int i = 0; i < 4; ++i)
        item.push_back ((std::uint8_t) (value >> (8 * i)));
    item.insert (item.end(), 4, 0);
    item.insert (item.end(), key.begin(), key.end());
    item.push_back (0);
    item.insert (item.end(), value, 'v');
    return item;
}

Bytes id3v1()
{
    Bytes tag (128, 0);
    std::memcpy (tag.data(), "TAGA title", 10);
    return tag;
}

// A Lyrics3 tag of either version: v1 ends in "LYRICSEND", v2 in its size and "LYRICS200".
Bytes lyrics3 (bool version2)
{
    const std::string body =
        "LYRICSBEGIN" + std::string (version2 ? "IND0000210LYR00011[00:01]words" : "[00:01]words");
    if (!version2)
        return bytesOf (body + "LYRICSEND");
    char size[7];
    std::snprintf (size, sizeof size, "%06d", (int)body.size());
    return bytesOf (body + size + "LYRICS200");
}

Bytes mp3FrameHeader()
{
    return {0xff, 0xfb, 0x90, 0x64}; // MPEG 1 layer III, 128 kbit/s, 44.1 kHz
}
} // namespace

// Each tag's length from its first bytes, with what follows it in the packet
// (more tags, the next frame) left out.
TEST (AudioTags, EachTagIsMeasuredFromItsFirstBytes)
{
    struct Case
    {
        const char* name;
        Bytes bytes;
        juce::int64 length;
    };
    const Case cases[]{
        {"ID3v2 without a footer", id3v2Header (300, 0) + Bytes (300, 1) + mp3FrameHeader(), 310},
        {"ID3v2 with a footer", id3v2Header (300, 0x10) + Bytes (300, 1) + bytesOf ("3DI") + Bytes (7, 0),
         320},
        {"ID3v2 with a size byte above 0x7f", id3v2Header (300, 0) + Bytes (300, 1), 0},
        {"APEv2 header", apeBlock (32 + 50, true) + Bytes (50, 'x') + apeBlock (32 + 50, false, true),
         32 + 82},
        // A header's stated size is a hint: its footer ends the tag.
        {"APEv2 header stating 100 kB more",
         apeBlock (32 + 50 + 100 * 1024, true) + Bytes (50, 'x') +
             apeBlock (32 + 50 + 100 * 1024, false, true) + mp3FrameHeader(),
         32 + 82},
        {"APEv2 footer", apeBlock (32 + 50, false) + mp3FrameHeader(), 32},
        {"ID3v1", id3v1() + mp3FrameHeader(), 128},
        {"Lyrics3 v1, then ID3v1", lyrics3 (false) + id3v1(), (juce::int64)lyrics3 (false).size()},
        {"Lyrics3 v2, then ID3v1", lyrics3 (true) + id3v1(), (juce::int64)lyrics3 (true).size()},
        {"Lyrics3 whose end lies further on", bytesOf ("LYRICSBEGIN[00:01]wor"), 21},
        {"a frame", mp3FrameHeader() + Bytes (413, 0), 0},
        {"too short for a tag", bytesOf ("ID"), 0},
    };
    for (auto c : cases)
    {
        SCOPED_TRACE (c.name);
        if (std::string (c.name) == "ID3v2 with a size byte above 0x7f")
            c.bytes[7] = 0x80;
        EXPECT_EQ (kv::tagBytesAt (c.bytes.data(), (juce::int64)c.bytes.size()), c.length);
    }
}

TEST (AudioTags, AnApeFooterStatesTheItemsBeforeIt)
{
    const auto footer = apeBlock (32 + 70, false), header = apeBlock (32 + 70, true);
    EXPECT_TRUE (kv::isApeFooter (footer.data()));
    EXPECT_FALSE (kv::isApeFooter (header.data()));
    EXPECT_EQ (kv::apeItemsBeforeFooter (footer.data()), 70);
    EXPECT_EQ (kv::apeItemsBeforeFooter (header.data()), 0);
    EXPECT_EQ (kv::apeItemsBeforeFooter (apeBlock (10, false).data()), 0);
}

// An APEv2 tag at the end of the file, alone or before the tags that close a
// file (Lyrics3, ID3v1), with or without its header. The size its footer states
// is a hint: the tag is where its items run up to the footer (a broken writer
// states more, up to the whole file), and the audio before them stays audio.
TEST (AudioTags, AnApeTagAtTheEndIsFoundFromItsFooter)
{
    const Bytes audio (5000, 0x55), items = apeItem ("Comment", 700), filler (700, 'i');
    struct Case
    {
        const char* name;
        Bytes file;
        juce::int64 from, to;
    };
    const auto footerOnly = items + apeBlock (32 + 700, false);
    const auto withHeader = apeBlock (32 + 700, true) + items + apeBlock (32 + 700, false, true);
    const Case cases[]{
        {"footer only", audio + footerOnly, 5000, 5000 + 732},
        {"with its header", audio + withHeader, 5000, 5000 + 764},
        {"before ID3v1", audio + footerOnly + id3v1(), 5000, 5000 + 732},
        {"before Lyrics3 v2 and ID3v1", audio + footerOnly + lyrics3 (true) + id3v1(), 5000, 5000 + 732},
        {"none", audio + id3v1(), 0, 0},
        {"a footer stating 100 kB more", audio + items + apeBlock (32 + 700 + 100 * 1024, false), 5000,
         5000 + 732},
        {"a footer stating the whole file", audio + items + apeBlock (32 + 700 + 5000, false), 5000,
         5000 + 732},
        {"a header and footer stating more than the file",
         audio + apeBlock (1 << 30, true) + items + apeBlock (1 << 30, false, true), 5000, 5000 + 764},
        {"a footer claiming more than the file", audio + items + apeBlock (1 << 30, false), 5000, 5000 + 732},
        {"items that don't run up to the footer: the footer alone",
         audio + filler + apeBlock (32 + 700, false), 5700, 5700 + 32},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryInputStream in (c.file.data(), c.file.size(), false);
        in.setPosition (17);
        const auto tag = kv::apeTagAtTheEnd (in);
        EXPECT_EQ (tag.from, c.from);
        EXPECT_EQ (tag.to, c.to);
        EXPECT_EQ (in.getPosition(), 17);
    }
}
