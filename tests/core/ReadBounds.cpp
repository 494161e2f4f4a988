// Every file the program writes and reads again: what its writer accepts, its
// reader accepts. Each file grows here by one element at a time until its
// text holds exactly as many marks as the readers allow, where it must come
// back whole; one element more, and the writer refuses before writing, so
// the file written last stays as it was.
#include "plugins/PluginCatalog.h"
#include "project/XmlValues.h"
#include "sets/SetList.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace kv
{
namespace
{
int marksInFile (const juce::File& file)
{
    const auto text = file.loadFileAsString();
    int marks = 0;
    for (auto p = text.getCharPointer(); !p.isEmpty(); ++p)
        marks += *p == '<' ? 1 : 0;
    return marks;
}

// A set of n songs; every song beyond the first three adds one mark. The
// first three carry a grid and a take, as a set's songs often do.
SetList setOf (int n)
{
    SetList set;
    set.name = "Long";
    for (int i = 0; i < n; ++i)
    {
        SetSong song;
        song.settings.file = "/music/song " + juce::String (i) + ".wav";
        song.length = 180.0;
        if (i < 3)
        {
            song.settings.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 180.0, 4));
            TakeRef take;
            take.file = "take.flac";
            take.rate = 48000.0;
            take.songLength = 48000 * 180;
            take.ranges = {{0, 48000}};
            song.settings.take = take;
        }
        set.songs.push_back (std::move (song));
    }
    return set;
}

juce::PluginDescription pluginNumber (int i)
{
    juce::PluginDescription d;
    d.pluginFormatName = "VST3";
    d.manufacturerName = "Maker";
    d.name = "Effect " + juce::String (i);
    d.fileOrIdentifier = "/v/Effects.vst3";
    d.uniqueId = i;
    return d;
}

// A cache of n bundles; a bundle without plug-ins (a failed one) is one mark.
std::vector<PluginCatalog::CachedBundle> cacheOf (int n)
{
    std::vector<PluginCatalog::CachedBundle> list;
    for (int i = 0; i < n; ++i)
    {
        PluginCatalog::CachedBundle b;
        b.path = "/v/Bundle " + juce::String (i) + ".vst3";
        b.modified = 1000 + i;
        b.failed = i >= 2;
        if (i < 2)
            b.plugins = {pluginNumber (i)};
        list.push_back (std::move (b));
    }
    return list;
}

struct Kind
{
    const char* name;
    int bound; // most marks its reader accepts
    // Writes the file with n elements; false when the writer refused.
    std::function<bool (int n, const juce::File& file)> write;
    // The number of elements read back; empty when the reader refused the file.
    std::function<std::optional<int> (const juce::File& file)> read;
};
} // namespace

TEST (ReadBounds, WhatEachWriterWritesItsReaderReadsAndOneMoreIsRefusedBeforeWriting)
{
    test::TempFolder folder{"kv-bounds"};
    const juce::StringArray blocked{"/v/Crashed.vst3"};

    const Kind kinds[] = {
        {"set file", xmlvalues::maxDocumentMarks,
         [] (int n, const juce::File& f) { return writeSetFile (setOf (n), f); },
         [] (const juce::File& f) -> std::optional<int>
         {
             if (auto set = readSetFile (f))
                 return (int)set->songs.size();
             return std::nullopt;
         }},
        {"plug-in cache", PluginCatalog::maxCacheMarks,
         [&blocked] (int n, const juce::File& f)
         { return PluginCatalog::writeCacheFile (f, cacheOf (n), blocked); },
         [] (const juce::File& f) -> std::optional<int>
         {
             // As a catalogue reads its cache when it is made.
             juce::AudioPluginFormatManager formats;
             PluginCatalog catalog (formats, f);
             if (catalog.blocked.isEmpty())
                 return std::nullopt;
             return (int)catalog.bundles.size();
         }},
        {"scan result", xmlvalues::maxDocumentMarks,
         [] (int n, const juce::File& f)
         {
             juce::XmlElement scan ("SCAN");
             for (int i = 0; i < n; ++i)
                 scan.addChildElement (pluginNumber (i).createXml().release());
             return PluginCatalog::writeScanResult (scan, f);
         },
         [] (const juce::File& f) -> std::optional<int>
         {
             bool failed = false;
             const auto found = PluginCatalog::readScanResult (f, failed);
             if (failed)
                 return std::nullopt;
             return (int)found.size();
         }},
    };

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.name);
        const auto file = folder[juce::String (kind.name).replace (" ", "-") + ".xml"];

        // Grown one element at a time from a small file, where each element is one mark.
        ASSERT_TRUE (kind.write (4, file));
        const int perElement = marksInFile (file);
        ASSERT_TRUE (kind.write (5, file));
        ASSERT_EQ (marksInFile (file) - perElement, 1);
        const int atBound = 5 + kind.bound - marksInFile (file);

        ASSERT_TRUE (kind.write (atBound, file));
        EXPECT_EQ (marksInFile (file), kind.bound);
        EXPECT_EQ (kind.read (file), std::optional<int> (atBound));

        // One more: refused before writing, the file written last stays readable.
        EXPECT_FALSE (kind.write (atBound + 1, file));
        EXPECT_EQ (marksInFile (file), kind.bound);
        EXPECT_EQ (kind.read (file), std::optional<int> (atBound));
    }
}

TEST (ReadBounds, ASetOfFiveHundredSongsWithGridsAndTakesIsKept)
{
    test::TempFolder folder{"kv-bounds"};
    SetList set;
    set.name = "Songbook";
    for (int i = 0; i < 500; ++i)
    {
        auto song = setOf (1).songs[0];
        song.settings.file = "/music/" + juce::String (i) + ".wav";
        if (i % 3 == 2)
            song.settings.take.reset();
        set.songs.push_back (std::move (song));
    }
    EXPECT_TRUE (setFitsFile (set));
    const auto file = folder["Songbook.korvalintset"];
    ASSERT_TRUE (writeSetFile (set, file));
    const auto back = readSetFile (file);
    ASSERT_TRUE (back.has_value());
    EXPECT_EQ (back->songs.size(), 500u);
}
} // namespace kv
