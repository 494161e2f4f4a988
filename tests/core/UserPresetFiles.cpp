// The built-in plug-ins' user preset files, kept by one shared piece for the
// amplifier and the pedal board: names from the table save, list, load and
// delete inside the preset folder and nowhere else.
#include "amp/KalmstakProcessor.h"
#include "pedals/QuillstompProcessor.h"
#include "platform/UserPresetFiles.h"
#include "support/AwkwardNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace
{
struct Kind
{
    const char* label;
    juce::File* folderOverride;
    const char* extension;
    std::function<juce::File (const juce::String&)> save;
    std::function<bool (const juce::File&)> load;
    std::function<juce::Array<juce::File>()> list;
    std::function<bool (const juce::String&)> remove;
};
} // namespace

TEST (UserPresetFiles, AwkwardNamesStayInThePresetFolder)
{
    kv::test::TempFolder temp{"kv-presetnames"};
    kv::test::WorkingFolderWatch watch (temp["working"]);
    ASSERT_TRUE (watch.ok());

    KalmstakProcessor amp;
    QuillstompProcessor board;
    const Kind kinds[] = {
        {"amplifier", &KalmstakProcessor::presetFolderOverride, ".kspreset",
         [&amp] (const juce::String& n)
         { return amp.saveUserPreset (KalmstakProcessor::cleanPresetName (n)); },
         [&amp] (const juce::File& f) { return amp.loadUserPreset (f); },
         [] { return KalmstakProcessor::getUserPresets(); },
         [] (const juce::String& n) { return KalmstakProcessor::deleteUserPreset (n); }},
        {"pedal board", &QuillstompProcessor::presetFolderOverride, ".qspreset",
         [&board] (const juce::String& n) { return board.saveUserPreset (n); },
         [&board] (const juce::File& f) { return board.loadUserPreset (f); },
         [&board] { return board.getUserPresets(); },
         [] (const juce::String& n) { return QuillstompProcessor::deleteUserPreset (n); }},
    };

    // The preset's name, or nothing for a name that is refused.
    struct Case
    {
        const char* label;
        std::optional<juce::String> savedAs;
    };
    const auto table = kv::test::awkwardNames();
    const Case expected[] = {
        {"tilde", juce::String ("~x")},  {"two dots", juce::String ("..")},
        {"one dot", juce::String (".")}, {"slash", juce::String ("ab")},
        {"dash", juce::String ("-x")},   {"300 bytes", table[5].name.substring (0, 60)},
        {"only spaces", std::nullopt},
    };
    ASSERT_EQ (table.size(), std::size (expected));

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.label);
        const auto folder = temp[juce::String ("presets ") + kind.label];
        *kind.folderOverride = folder;
        for (size_t i = 0; i < table.size(); ++i)
        {
            SCOPED_TRACE (table[i].label);
            const auto file = kind.save (table[i].name);
            if (!expected[i].savedAs.has_value())
            {
                EXPECT_EQ (file, juce::File());
                continue;
            }
            const auto name = *expected[i].savedAs;
            EXPECT_EQ (file.getParentDirectory(), folder);
            EXPECT_EQ (file.getFileName(), name + kind.extension);
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_TRUE (kind.list().contains (file));
            EXPECT_TRUE (kind.load (file));
            EXPECT_EQ (kv::platform::UserPresetFiles (folder, kind.extension).find (name), file);
        }
        EXPECT_EQ (kind.list().size(), (int)table.size() - 1);

        for (size_t i = 0; i < table.size(); ++i)
        {
            if (expected[i].savedAs.has_value())
            {
                EXPECT_TRUE (kind.remove (*expected[i].savedAs)) << table[i].label;
            }
        }
        EXPECT_TRUE (kind.list().isEmpty());
        EXPECT_FALSE (kind.remove ("~x")) << "nothing left to delete";
        *kind.folderOverride = juce::File();
    }
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}

// A preset file whose name is no UTF-8 (copied from an older system) is
// listed under the name the framework reads for such bytes (Windows-1252),
// and from then on loads and deletes by that name; a file that is no preset,
// or one whose readable name a listed preset already has, is left alone.
TEST (UserPresetFiles, NamesThatAreNoUtf8AreListedAsTheFrameworkReadsThem)
{
    kv::test::TempFolder temp{"kv-presetbytes"};
    const auto folder = temp["presets"];
    KalmstakProcessor::presetFolderOverride = folder;
    KalmstakProcessor amp;
    const auto u = [] (const char* text) { return juce::String::fromUTF8 (text); };

    struct Case
    {
        const char* what;
        std::string bytes;   // the file's name on disk
        bool preset;         // a saved preset (else a text file)
        juce::String listed; // the name it is listed under; empty: not listed
    };
    const Case cases[] = {
        {"Latin-1", "Caf\xe9 tone.kspreset", true, u ("Caf\xc3\xa9 tone")},
        {"bytes that read as a byte-order mark", "\xff\xfe.kspreset", true, u ("\xc3\xbf\xc3\xbe")},
        {"Windows-1252 quotes, extension in capitals", "\x93Lead\x94.KSPRESET", true,
         u ("\xe2\x80\x9cLead\xe2\x80\x9d")},
        {"a cut UTF-8 sequence", "Clean \xc3.kspreset", true, u ("Clean \xc3\x83")},
        {"no preset", "Notes \xe9.txt", false, {}},
        {"clashes with a listed preset", "CRUNCH\xc0.kspreset", true, {}},
    };
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // The preset the last case would clash with, by its readable name in other letter case.
    const auto listedCrunch = amp.saveUserPreset (u ("crunch\xc3\x80"));
    ASSERT_NE (listedCrunch, juce::File());

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto path = folder.getFullPathName().toStdString() + "/" + c.bytes;
        if (c.preset)
        {
            const auto saved = amp.saveUserPreset ("Plain");
            ASSERT_NE (saved, juce::File());
            ASSERT_EQ (::rename (saved.getFullPathName().toRawUTF8(), path.c_str()), 0);
        }
        else
        {
            FILE* f = ::fopen (path.c_str(), "w");
            ASSERT_NE (f, nullptr);
            ::fputs ("notes", f);
            ::fclose (f);
        }

        juce::StringArray names;
        for (const auto& f : KalmstakProcessor::getUserPresets())
            names.add (f.getFileNameWithoutExtension());
        if (c.listed.isEmpty())
        {
            struct stat info
            {
            };
            EXPECT_EQ (::lstat (path.c_str(), &info), 0) << "left under its own name";
            EXPECT_EQ (names.size(), 1) << names.joinIntoString (" | ");
            continue;
        }
        EXPECT_TRUE (names.contains (c.listed)) << names.joinIntoString (" | ");
        const auto file = kv::platform::UserPresetFiles (folder, ".kspreset").find (c.listed);
        ASSERT_TRUE (file.existsAsFile());
        EXPECT_TRUE (amp.loadUserPreset (file));
        EXPECT_TRUE (KalmstakProcessor::deleteUserPreset (c.listed));
        EXPECT_FALSE (file.exists());
    }
    KalmstakProcessor::presetFolderOverride = juce::File();
}
