#include "app/Settings.h"
#include "audio/TakeFile.h"
#include "platform/AtomicReplace.h"
#include "project/Project.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

namespace
{
// What happened to the names in a folder, as the kernel reports it: a
// replacement done by deleting the target first shows a delete of the
// target's name, which a kill at that moment would make final.
class FolderEvents
{
public:
    explicit FolderEvents (const juce::File& folder) : fd (inotify_init1 (IN_NONBLOCK | IN_CLOEXEC))
    {
        if (fd >= 0)
            inotify_add_watch (fd, folder.getFullPathName().toRawUTF8(),
                               IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO);
    }

    ~FolderEvents()
    {
        if (fd >= 0)
            close (fd);
    }

    bool ok() const { return fd >= 0; }

    /** "delete NAME", "from NAME" and "to NAME" lines, in order. */
    std::vector<std::string> read() const
    {
        std::vector<std::string> events;
        alignas (inotify_event) char buffer[8192];
        for (;;)
        {
            const auto n = ::read (fd, buffer, sizeof (buffer));
            if (n <= 0)
                return events;
            for (ssize_t at = 0; at < n;)
            {
                const auto* e = reinterpret_cast<const inotify_event*> (buffer + at);
                const std::string name = e->len > 0 ? e->name : "";
                if (e->mask & IN_DELETE)
                    events.push_back ("delete " + name);
                if (e->mask & IN_MOVED_FROM)
                    events.push_back ("from " + name);
                if (e->mask & IN_MOVED_TO)
                    events.push_back ("to " + name);
                at += (ssize_t)sizeof (inotify_event) + e->len;
            }
        }
    }

private:
    int fd;
};

juce::AudioBuffer<float> someAudio (float value)
{
    juce::AudioBuffer<float> audio (1, 4800);
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, value * (float)(i % 100) / 100.0f);
    return audio;
}

struct Writer
{
    const char* what;
    const char* fileName;
    // Writes version `n` of the file; true on success.
    std::function<bool (const juce::File& file, int n)> save;
    // Settings go through JUCE's properties file, which names its own temporary file.
    bool ownPartName;
};

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> table{
        {"take file", "song.take.flac",
         [] (const juce::File& file, int n)
         { return kv::writeTakeFile (file, someAudio (0.1f * (float)n), 48000.0); },
         true},
        {"project", "Song.korvalint",
         [] (const juce::File& file, int n)
         {
             kv::Project project;
             project.out = 0.1f * (float)n;
             return project.save (file);
         },
         true},
        {"settings", "Korvalint.settings",
         [] (const juce::File& file, int n)
         {
             auto settings = kv::Settings::open (file.getParentDirectory());
             settings->setValue ("tunerA4", 440 + n);
             return settings->saveIfNeeded();
         },
         false},
        {"the helper itself", "plain.txt",
         [] (const juce::File& file, int n)
         {
             return kv::platform::replaceFileAtomically (
                 file, [n] (juce::FileOutputStream& out)
                 { return out.writeText ("version " + juce::String (n), false, false, nullptr); });
         },
         true},
    };
    return table;
}
} // namespace

// A kill between deleting the old file and renaming the new one would lose
// both; every writer renames over the target instead, so its name is never
// deleted, and no part file is left behind.
TEST (AtomicReplace, EveryWriterRenamesOverTheTargetWithoutDeletingIt)
{
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        kv::test::TempFolder folder;
        const auto file = folder[w.fileName];
        ASSERT_TRUE (w.save (file, 1));
        juce::MemoryBlock first;
        ASSERT_TRUE (file.loadFileAsData (first));

        FolderEvents events (folder.get());
        ASSERT_TRUE (events.ok());
        ASSERT_TRUE (w.save (file, 2));
        juce::MemoryBlock second;
        ASSERT_TRUE (file.loadFileAsData (second));
        EXPECT_NE (second, first);

        const auto seen = events.read();
        std::string all;
        for (const auto& e : seen)
            all += e + "; ";
        SCOPED_TRACE (all);
        const std::string name = w.fileName;
        EXPECT_EQ (std::count (seen.begin(), seen.end(), "delete " + name), 0);
        EXPECT_EQ (std::count (seen.begin(), seen.end(), "to " + name), 1);
        if (w.ownPartName)
        {
            EXPECT_EQ (std::count (seen.begin(), seen.end(), "from " + name + ".part"), 1);
        }
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST (AtomicReplace, AFailedWriteLeavesTheOldFileAndNoPart)
{
    kv::test::TempFolder folder;
    const auto file = folder["keep.txt"];
    ASSERT_TRUE (file.replaceWithText ("old"));

    struct Case
    {
        const char* what;
        std::function<bool (juce::FileOutputStream&)> write;
    };
    const Case cases[] = {
        {"the writer reports failure",
         [] (juce::FileOutputStream& out) { return out.writeText ("half", false, false, nullptr) && false; }},
        {"no writer", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (kv::platform::replaceFileAtomically (file, c.write));
        EXPECT_EQ (file.loadFileAsString(), "old");
        EXPECT_FALSE (kv::platform::partFileFor (file).exists());
    }

    // A stale part file from a crash is not appended to.
    ASSERT_TRUE (kv::platform::partFileFor (file).replaceWithText ("stale stale stale"));
    EXPECT_TRUE (kv::platform::replaceFileAtomically (
        file, [] (juce::FileOutputStream& out) { return out.writeText ("new", false, false, nullptr); }));
    EXPECT_EQ (file.loadFileAsString(), "new");
    EXPECT_FALSE (kv::platform::partFileFor (file).exists());
}
