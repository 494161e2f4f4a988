// The built-in plug-ins' user preset files, kept by one shared piece for the
// amplifier and the pedal board: names from the table save, list, load and
// delete inside the preset folder and nowhere else.
#include "amp/KalmstakProcessor.h"
#include "pedals/QuillstompProcessor.h"
#include "platform/UserPresetFiles.h"
#include "support/AwkwardNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <utility>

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

namespace hooks
{
// Set on a thread: renameat2 refuses RENAME_NOREPLACE, as on file systems without it.
thread_local bool noReplaceRefused = false;
// Called once with the new name just before the thread's next rename or link:
// another program making a file of that name at that moment.
thread_local std::function<void (const char* to)> beforeMove;

template<typename Fn> Fn next (std::atomic<Fn>& cache, const char* name) noexcept
{
    auto fn = cache.load (std::memory_order_relaxed);
    if (fn == nullptr)
    {
        fn = (Fn)dlsym (RTLD_NEXT, name);
        cache.store (fn, std::memory_order_relaxed);
    }
    return fn;
}

void moving (const char* to)
{
    if (auto plant = std::exchange (beforeMove, nullptr))
        plant (to);
}
} // namespace hooks

extern "C"
{
    int renameat2 (int fromFolder, const char* from, int toFolder, const char* to,
                   unsigned int flags) noexcept
    {
        using Fn = int (*) (int, const char*, int, const char*, unsigned int);
        static std::atomic<Fn> real{nullptr};
        if (hooks::noReplaceRefused && (flags & RENAME_NOREPLACE) != 0)
        {
            errno = EINVAL;
            return -1;
        }
        hooks::moving (to);
        return hooks::next (real, "renameat2") (fromFolder, from, toFolder, to, flags);
    }

    int rename (const char* from, const char* to) noexcept
    {
        using Fn = int (*) (const char*, const char*);
        static std::atomic<Fn> real{nullptr};
        hooks::moving (to);
        return hooks::next (real, "rename") (from, to);
    }

    int link (const char* from, const char* to) noexcept
    {
        using Fn = int (*) (const char*, const char*);
        static std::atomic<Fn> real{nullptr};
        hooks::moving (to);
        return hooks::next (real, "link") (from, to);
    }
} // extern "C"

namespace
{
// A preset file's text as the amplifier saves it, saved in a folder of its own.
juce::String presetText()
{
    kv::test::TempFolder scratch{"kv-presettext"};
    KalmstakProcessor::presetFolderOverride = scratch.get();
    juce::String text;
    {
        KalmstakProcessor amp;
        text = amp.saveUserPreset ("Plain").loadFileAsString();
    }
    KalmstakProcessor::presetFolderOverride = juce::File();
    return text;
}

std::string pathOf (const juce::File& folder, const std::string& bytes)
{
    return folder.getFullPathName().toStdString() + "/" + bytes;
}

// Makes a file under a name given as bytes (the framework's files take text).
bool writeNamed (const juce::File& folder, const std::string& bytes, const juce::String& text)
{
    FILE* f = ::fopen (pathOf (folder, bytes).c_str(), "w");
    if (f == nullptr)
        return false;
    ::fputs (text.toRawUTF8(), f);
    return ::fclose (f) == 0;
}

bool existsNamed (const juce::File& folder, const std::string& bytes)
{
    struct stat info
    {
    };
    return ::lstat (pathOf (folder, bytes).c_str(), &info) == 0;
}

juce::StringArray listedNames (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : kv::platform::UserPresetFiles (folder, ".kspreset").list())
        names.add (f.getFileNameWithoutExtension());
    return names;
}
} // namespace

// A preset file whose name is no UTF-8 (copied from an older system) is
// listed under a readable name: each byte one printable character of its
// own, as Windows-1252 reads it where that is printable, so two such names
// never read as one (the framework's table reads the five bytes 1252 leaves
// undefined all as a bell). It then loads and deletes by that name; a file
// that is no preset, or one whose readable name a listed preset already has,
// is left alone.
TEST (UserPresetFiles, NamesThatAreNoUtf8AreListedUnderReadableNames)
{
    kv::test::TempFolder temp{"kv-presetbytes"};
    const auto folder = temp["presets"];
    const auto u = [] (const char* text) { return juce::String::fromUTF8 (text); };
    const auto text = presetText();
    ASSERT_TRUE (text.contains ("<"));

    struct Case
    {
        const char* what;
        std::string bytes;   // the file's name on disk
        bool preset;         // a preset (else a text file)
        juce::String listed; // the name it is listed under; empty: not listed
    };
    const Case cases[] = {
        {"Latin-1", "Caf\xe9 tone.kspreset", true, u ("Caf\xc3\xa9 tone")},
        {"bytes that read as a byte-order mark", "\xff\xfe.kspreset", true, u ("\xc3\xbf\xc3\xbe")},
        {"Windows-1252 quotes, extension in capitals", "\x93Lead\x94.KSPRESET", true,
         u ("\xe2\x80\x9cLead\xe2\x80\x9d")},
        {"a cut UTF-8 sequence", "Clean \xc3.kspreset", true, u ("Clean \xc3\x83")},
        {"undefined in 1252: 81", "Lead\x81.kspreset", true, u ("Lead\xe2\x90\xa2")},
        {"undefined in 1252: 8D", "Lead\x8d.kspreset", true, u ("Lead\xe2\x90\xa3")},
        {"undefined in 1252: 8F", "Lead\x8f.kspreset", true, u ("Lead\xe2\x90\xa4")},
        {"undefined in 1252: 90", "Lead\x90.kspreset", true, u ("Lead\xe2\x90\xa5")},
        {"undefined in 1252: 9D", "Lead\x9d.kspreset", true, u ("Lead\xe2\x90\xa6")},
        {"control bytes", "Tab\x09\x7f\xe9.kspreset", true, u ("Tab\xe2\x90\x89\xe2\x90\xa1\xc3\xa9")},
        {"no preset", "Notes \xe9.txt", false, {}},
        {"clashes with a listed preset", "CRUNCH\xc0.kspreset", true, {}},
    };
    ASSERT_TRUE (folder.createDirectory().wasOk());
    // The preset the last case would clash with, by its readable name in other letter case.
    ASSERT_TRUE (writeNamed (folder, "crunch\xc3\x80.kspreset", text));
    for (const auto& c : cases)
        ASSERT_TRUE (writeNamed (folder, c.bytes, c.preset ? text : juce::String ("notes")));

    const auto names = listedNames (folder);
    SCOPED_TRACE (names.joinIntoString (" | "));
    for (const auto& name : names)
        for (auto p = name.getCharPointer(); !p.isEmpty(); ++p)
            EXPECT_TRUE (*p >= 0x20 && *p != 0x7f && !(*p >= 0x80 && *p < 0xa0))
                << name << ": character " << (int)*p << " is not printable";
    int listed = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        if (c.listed.isEmpty())
        {
            EXPECT_TRUE (existsNamed (folder, c.bytes)) << "left under its own name";
            continue;
        }
        ++listed;
        EXPECT_TRUE (names.contains (c.listed));
        EXPECT_FALSE (existsNamed (folder, c.bytes));
    }
    EXPECT_EQ (names.size(), listed) << "every name listed once, none two";

    KalmstakProcessor::presetFolderOverride = folder;
    {
        KalmstakProcessor amp;
        for (const auto& c : cases)
        {
            if (c.listed.isEmpty())
                continue;
            SCOPED_TRACE (c.what);
            const auto file = kv::platform::UserPresetFiles (folder, ".kspreset").find (c.listed);
            ASSERT_TRUE (file.existsAsFile());
            EXPECT_TRUE (amp.loadUserPreset (file));
            EXPECT_TRUE (KalmstakProcessor::deleteUserPreset (c.listed));
            EXPECT_FALSE (file.exists());
        }
    }
    KalmstakProcessor::presetFolderOverride = juce::File();
}

// Names are given once per run, when the folder is first listed: a file that
// comes later keeps its name and stays out of the list until the next start.
TEST (UserPresetFiles, UnreadableNamesAreRenamedOnlyAtTheFirstListing)
{
    kv::test::TempFolder temp{"kv-presetonce"};
    const auto folder = temp["presets"];
    const auto text = presetText();
    ASSERT_TRUE (folder.createDirectory().wasOk());
    ASSERT_TRUE (writeNamed (folder, "First\xe9.kspreset", text));

    EXPECT_EQ (listedNames (folder), juce::StringArray (juce::String::fromUTF8 ("First\xc3\xa9")));
    ASSERT_TRUE (writeNamed (folder, "Later\xe9.kspreset", text));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (listedNames (folder), juce::StringArray (juce::String::fromUTF8 ("First\xc3\xa9")));
    EXPECT_TRUE (existsNamed (folder, "Later\xe9.kspreset"));
    EXPECT_FALSE (existsNamed (folder, "Later\xc3\xa9.kspreset"));
}

// On a file system without RENAME_NOREPLACE the name is given by a new link,
// which fails where the name exists: a file that appears at the readable name
// after the folder was read is never replaced.
TEST (UserPresetFiles, RenamingWithoutTheNoReplaceFlagNeverReplacesAFile)
{
    kv::test::TempFolder temp{"kv-presetlink"};
    const auto text = presetText();
    for (const bool appears : {false, true})
    {
        SCOPED_TRACE (appears ? "a file appears at the name" : "the name stays free");
        const auto folder = temp[appears ? "appears" : "free"];
        ASSERT_TRUE (folder.createDirectory().wasOk());
        ASSERT_TRUE (writeNamed (folder, "Caf\xe9.kspreset", text));
        const std::string readable = "Caf\xc3\xa9.kspreset";
        if (appears)
            hooks::beforeMove = [&] (const char* to)
            {
                if (std::string (to) == pathOf (folder, readable))
                    writeNamed (folder, readable, "appeared");
            };
        hooks::noReplaceRefused = true;
        const auto names = listedNames (folder);
        hooks::noReplaceRefused = false;
        hooks::beforeMove = nullptr;

        // The file that appeared was not there when the folder was read; the next listing has it.
        EXPECT_EQ (names, appears ? juce::StringArray()
                                  : juce::StringArray (juce::String::fromUTF8 ("Caf\xc3\xa9")));
        EXPECT_EQ (listedNames (folder), juce::StringArray (juce::String::fromUTF8 ("Caf\xc3\xa9")));
        ASSERT_TRUE (existsNamed (folder, readable));
        const auto file = folder.getChildFile (juce::String::fromUTF8 (readable.c_str()));
        EXPECT_EQ (file.loadFileAsString(), appears ? juce::String ("appeared") : text);
        EXPECT_EQ (existsNamed (folder, "Caf\xe9.kspreset"), appears);
    }
}
