// Every writer of the program replaces its file whole or not at all: the
// rename goes over the target (never a delete first), a write the disk cuts
// short leaves the old file byte for byte, and the new file is synced before
// the rename and the folder after it. The writers' system calls are watched
// by replacing write, fsync, fdatasync and rename in this binary (as the
// real-time-safety test replaces the allocation functions); each hook
// forwards to the real function and notes the call only on a thread that
// asked for it.

#include "amp/KalmstakProcessor.h"
#include "app/Settings.h"
#include "audio/TakeFile.h"
#include "pedals/QuillstompProcessor.h"
#include "platform/AtomicReplace.h"
#include "project/Project.h"
#include "project/TakeExport.h"
#include "sets/SetList.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

//==============================================================================
// The probe.
namespace calls
{
// Set on a thread while its calls are noted; cleared inside a hook so the
// noting itself is never noted.
thread_local bool noting = false;
// "write PATH", "fsync PATH" and "rename FROM<tab>TO" lines of the noting thread.
thread_local std::vector<std::string> seen;
// Above 0: every write on the noting thread stores at most this many bytes,
// as write(2) may when the disk runs out or a signal arrives.
thread_local ssize_t shortWrites = 0;
// With shortWrites: the write says it stored all it was given, as a broken
// file system might; the file comes out shorter than what was written.
thread_local bool lyingWrites = false;

std::string pathOf (int fd)
{
    char link[64];
    std::snprintf (link, sizeof (link), "/proc/self/fd/%d", fd);
    char path[PATH_MAX];
    const auto n = ::readlink (link, path, sizeof (path) - 1);
    return n > 0 ? std::string (path, (size_t)n) : std::string();
}

void note (const std::string& what)
{
    noting = false;
    seen.push_back (what);
    noting = true;
}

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

// Notes the calls of `body` on this thread.
std::vector<std::string> during (const std::function<void()>& body, ssize_t shortWriteBytes = 0,
                                 bool lying = false)
{
    seen.clear();
    shortWrites = shortWriteBytes;
    lyingWrites = lying;
    noting = true;
    body();
    noting = false;
    shortWrites = 0;
    lyingWrites = false;
    return std::move (seen);
}
} // namespace calls

extern "C"
{
    ssize_t write (int fd, const void* data, size_t size)
    {
        using Fn = ssize_t (*) (int, const void*, size_t);
        static std::atomic<Fn> real{nullptr};
        const size_t given = size;
        if (calls::noting && calls::shortWrites > 0)
            size = std::min (size, (size_t)calls::shortWrites);
        auto result = calls::next (real, "write") (fd, data, size);
        if (calls::noting && calls::lyingWrites && result >= 0)
            result = (ssize_t)given;
        const int error = errno;
        if (calls::noting)
            calls::note ("write " + calls::pathOf (fd));
        errno = error;
        return result;
    }

    int fsync (int fd)
    {
        using Fn = int (*) (int);
        static std::atomic<Fn> real{nullptr};
        if (calls::noting)
            calls::note ("fsync " + calls::pathOf (fd));
        return calls::next (real, "fsync") (fd);
    }

    int fdatasync (int fd)
    {
        using Fn = int (*) (int);
        static std::atomic<Fn> real{nullptr};
        if (calls::noting)
            calls::note ("fsync " + calls::pathOf (fd));
        return calls::next (real, "fdatasync") (fd);
    }

    int rename (const char* from, const char* to) noexcept
    {
        using Fn = int (*) (const char*, const char*);
        static std::atomic<Fn> real{nullptr};
        if (calls::noting)
            calls::note (std::string ("rename ") + from + "\t" + to);
        return calls::next (real, "rename") (from, to);
    }

    int renameat (int fromFolder, const char* from, int toFolder, const char* to) noexcept
    {
        using Fn = int (*) (int, const char*, int, const char*);
        static std::atomic<Fn> real{nullptr};
        if (calls::noting)
            calls::note (std::string ("rename ") + from + "\t" + to);
        return calls::next (real, "renameat") (fromFolder, from, toFolder, to);
    }
} // extern "C"

//==============================================================================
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

juce::AudioBuffer<float> someAudio (int channels, float value)
{
    juce::AudioBuffer<float> audio (channels, 4800);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, value * (float)((i + 17 * c) % 100) / 100.0f);
    return audio;
}

juce::MemoryBlock someBytes (int n, size_t size)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (n);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

kv::PlaybackSettings somePlayback (int n)
{
    kv::PlaybackSettings p;
    p.file = "/home/someone/Music/Song " + juce::String (n) + ".flac";
    p.loop = true;
    p.loopStart = 1.5 * n;
    p.loopEnd = 9.25 * n;
    return p;
}

// The folder that a writer's sources (files it copies) live in, beside the written file's folder.
juce::File sourcesFor (const juce::File& file)
{
    return file.getParentDirectory().getSiblingFile ("sources");
}

struct Writer
{
    const char* what;
    const char* fileName;
    // Writes version `n` (1 or 2, each different) of the file; true on success.
    std::function<bool (const juce::File& file, int n)> save;
    // Makes what save reads, in sourcesFor (file); none when it reads nothing.
    std::function<void (const juce::File& sources)> prepare;
};

template<typename Processor> bool savePreset (const juce::File& file, int n)
{
    Processor::presetFolderOverride = file.getParentDirectory();
    bool saved = false;
    {
        Processor processor;
        for (auto* parameter : processor.getParameters())
            parameter->setValueNotifyingHost (0.1f * (float)n);
        saved = processor.saveUserPreset (file.getFileNameWithoutExtension()) == file;
    }
    Processor::presetFolderOverride = juce::File();
    return saved;
}

const std::vector<Writer>& writers()
{
    static const std::vector<Writer> table{
        {"settings",
         "Korvalint.settings",
         [] (const juce::File& file, int n)
         {
             auto settings = kv::Settings::open (file.getParentDirectory());
             settings->setValue ("tunerA4", 440 + n);
             juce::StringArray recent;
             for (int i = 0; i < 8; ++i)
                 recent.add ("/home/someone/Music/Album " + juce::String (n) + "/Track " + juce::String (i) +
                             ".flac");
             settings->setValue ("recentFiles", recent.joinIntoString ("\n"));
             return settings->save();
         },
         {}},
        {"session",
         "session.korvalint",
         [] (const juce::File& file, int n)
         {
             kv::Project session;
             session.out = 0.1f * (float)n;
             session.hasPlayback = true;
             session.playback = somePlayback (n);
             session.slots[0].used = true;
             session.slots[0].description.name = "Some plug-in";
             session.slots[0].state = someBytes (n, 6000);
             return session.save (file);
         },
         {}},
        {"project",
         "Song.korvalint",
         [] (const juce::File& file, int n)
         {
             kv::Project project;
             project.out = 0.1f * (float)n;
             for (auto& slot : project.slots)
             {
                 slot.used = true;
                 slot.description.name = "Some plug-in";
                 slot.state = someBytes (n, 4000);
             }
             return project.save (file);
         },
         {}},
        {"set",
         "Gig.korvalintset",
         [] (const juce::File& file, int n)
         {
             kv::SetList set;
             set.name = "Gig";
             set.pause = n;
             for (int i = 0; i < 30; ++i)
             {
                 kv::SetSong song;
                 song.settings = somePlayback (n + i);
                 song.length = 100.0 + i;
                 set.songs.push_back (song);
             }
             return kv::writeSetFile (set, file);
         },
         {}},
        {"amplifier preset", "Lead.kspreset", savePreset<KalmstakProcessor>, {}},
        {"pedal board preset", "Lead.qspreset", savePreset<QuillstompProcessor>, {}},
        {"take",
         "song.take.flac",
         [] (const juce::File& file, int n)
         { return kv::writeTakeFile (file, someAudio (1, 0.1f * (float)n), 48000.0); },
         {}},
        {"take export",
         "Take.wav",
         [] (const juce::File& file, int n)
         { return kv::writeWavFile (file, someAudio (2, 0.1f * (float)n), 48000.0); },
         {}},
        {"take copy", "Song.take.flac.new",
         [] (const juce::File& file, int n)
         {
             return kv::platform::copyFileAtomically (
                 sourcesFor (file).getChildFile ("session.take.flac." + juce::String (n)), file);
         },
         [] (const juce::File& sources)
         {
             sources.createDirectory();
             for (int n : {1, 2})
             {
                 const auto bytes = someBytes (n, 60000 + (size_t)n);
                 sources.getChildFile ("session.take.flac." + juce::String (n))
                     .replaceWithData (bytes.getData(), bytes.getSize());
             }
         }},
        {"the helper itself",
         "plain.txt",
         [] (const juce::File& file, int n)
         {
             return kv::platform::replaceFileAtomically (
                 file,
                 [n] (juce::OutputStream& out)
                 {
                     for (int i = 0; i < 500; ++i)
                         if (!out.writeText ("version " + juce::String (n) + " line " + juce::String (i) +
                                                 "\n",
                                             false, false, nullptr))
                             return false;
                     return true;
                 });
         },
         {}},
    };
    return table;
}

// A writer's file in a fresh folder of its own, with its sources made.
struct Place
{
    explicit Place (const Writer& w) : file (root["files"].getChildFile (w.fileName))
    {
        file.getParentDirectory().createDirectory();
        if (w.prepare)
            w.prepare (sourcesFor (file));
    }

    kv::test::TempFolder root{"kv-atomic"};
    juce::File file;
};

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    return bytes;
}

// Saves version n in a child: 0 when the writer reported success, 1 when it reported failure.
int saveInChild (const Writer& w, const juce::File& file, int n, rlim_t limit = RLIM_INFINITY)
{
    return kv::test::inChildWithFileSizeLimit (limit, [&] { return w.save (file, n) ? 0 : 1; });
}

// The part file's path as the kernel names it (/tmp may be reached through a link).
std::string realPartPath (const juce::File& file)
{
    char real[PATH_MAX];
    if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), real) == nullptr)
        return {};
    return std::string (real) + "/" + file.getFileName().toStdString() + ".part";
}

std::string joined (const std::vector<std::string>& lines)
{
    std::string all;
    for (const auto& line : lines)
        all += line + "\n";
    return all;
}
} // namespace

//==============================================================================
// A disk that runs full takes part of a write and refuses the rest. Each
// writer is cut short at half of its new file and one byte before its end
// (where a single write takes all but the last bytes, which a stream that
// takes a short write for a whole one never notices): it must say it failed
// and leave the old file exactly as it was, without a part file.
TEST (AtomicReplace, AWriteTheDiskCutsShortFailsAndLeavesTheOldFile)
{
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place newOne (w);
        ASSERT_EQ (saveInChild (w, newOne.file, 2), 0);
        const auto newSize = (rlim_t)newOne.file.getSize();
        ASSERT_GT (newSize, 2u);

        for (const rlim_t limit : {newSize / 2, newSize - 1})
        {
            SCOPED_TRACE ("limit " + std::to_string (limit) + " of " + std::to_string (newSize) + " bytes");
            Place place (w);
            ASSERT_EQ (saveInChild (w, place.file, 1), 0);
            const auto old = bytesOf (place.file);
            ASSERT_GT (old.getSize(), 0u);

            EXPECT_EQ (saveInChild (w, place.file, 2, limit), 1) << "the writer's answer";
            EXPECT_TRUE (bytesOf (place.file) == old) << "the old file changed";
            EXPECT_FALSE (kv::platform::partFileFor (place.file).exists());
            EXPECT_EQ (
                place.file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                1);
        }
    }
}

// A kill between deleting the old file and renaming the new one would lose
// both; every writer renames over the target instead, so its name is never
// deleted, and no part file is left behind.
TEST (AtomicReplace, EveryWriterRenamesOverTheTargetWithoutDeletingIt)
{
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place place (w);
        const auto& file = place.file;
        ASSERT_TRUE (w.save (file, 1));
        const auto first = bytesOf (file);

        FolderEvents events (file.getParentDirectory());
        ASSERT_TRUE (events.ok());
        ASSERT_TRUE (w.save (file, 2));
        EXPECT_NE (bytesOf (file), first);

        const auto seen = events.read();
        SCOPED_TRACE (joined (seen));
        const std::string name = w.fileName;
        EXPECT_EQ (std::count (seen.begin(), seen.end(), "delete " + name), 0);
        EXPECT_EQ (std::count (seen.begin(), seen.end(), "to " + name), 1);
        EXPECT_EQ (std::count (seen.begin(), seen.end(), "from " + name + ".part"), 1);
        EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

// write(2) may store only part of what it is given and succeed; the rest
// goes on in the next call, and the file comes out the same.
TEST (AtomicReplace, ShortWritesAreContinued)
{
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place whole (w), inPieces (w);
        ASSERT_TRUE (w.save (whole.file, 2));
        bool saved = false;
        const auto seen = calls::during ([&] { saved = w.save (inPieces.file, 2); }, 100);
        EXPECT_TRUE (saved);
        EXPECT_TRUE (bytesOf (inPieces.file) == bytesOf (whole.file));
        EXPECT_GT (std::count (seen.begin(), seen.end(), "write " + realPartPath (inPieces.file)), 1);
    }
}

// A file that holds less than was written to it (a write that reported
// more than it stored) is never renamed over the old one.
TEST (AtomicReplace, APartFileShorterThanWhatWasWrittenIsNotRenamed)
{
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place place (w);
        ASSERT_TRUE (w.save (place.file, 1));
        const auto old = bytesOf (place.file);
        bool saved = true;
        calls::during ([&] { saved = w.save (place.file, 2); }, 100, true);
        EXPECT_FALSE (saved);
        EXPECT_TRUE (bytesOf (place.file) == old);
        EXPECT_FALSE (kv::platform::partFileFor (place.file).exists());
    }
}

// The new file's data must be on disk before the rename makes it the file,
// and the rename itself (the folder's data) before the save reports success:
// a power cut in between leaves an empty or an old file otherwise.
TEST (AtomicReplace, EveryWriterSyncsTheFileThenRenamesThenSyncsTheFolder)
{
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place place (w);
        const auto& file = place.file;
        ASSERT_TRUE (w.save (file, 1));

        bool saved = false;
        const auto seen = calls::during ([&] { saved = w.save (file, 2); });
        EXPECT_TRUE (saved);

        const auto realPart = realPartPath (file);
        ASSERT_FALSE (realPart.empty());
        const auto folder = realPart.substr (0, realPart.rfind ('/'));
        const auto partPath = kv::platform::partFileFor (file).getFullPathName().toStdString();
        const auto roleOf = [&] (const std::string& path) -> std::string
        {
            if (path == realPart || path == partPath)
                return "part";
            if (path == folder + "/" + w.fileName || path == file.getFullPathName().toStdString())
                return "file";
            if (path == folder)
                return "folder";
            return {};
        };

        std::vector<std::string> order;
        for (const auto& line : seen)
        {
            std::string step;
            if (line.rfind ("rename ", 0) == 0)
            {
                const auto rest = line.substr (7);
                const auto tab = rest.find ('\t');
                const auto from = roleOf (rest.substr (0, tab)), to = roleOf (rest.substr (tab + 1));
                if (!from.empty() || !to.empty())
                    step = "rename " + from + " over " + to;
            }
            else
            {
                const auto space = line.find (' ');
                const auto role = roleOf (line.substr (space + 1));
                if (!role.empty())
                    step = line.substr (0, space) + " " + role;
            }
            if (!step.empty() && (order.empty() || order.back() != step))
                order.push_back (step);
        }
        SCOPED_TRACE (joined (seen));
        EXPECT_EQ (order, (std::vector<std::string>{"write part", "fsync part", "rename part over file",
                                                    "fsync folder"}));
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
        std::function<bool (juce::OutputStream&)> write;
    };
    const Case cases[] = {
        {"the writer reports failure",
         [] (juce::OutputStream& out) { return out.writeText ("half", false, false, nullptr) && false; }},
        {"no writer", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_FALSE (kv::platform::replaceFileAtomically (file, c.write));
        EXPECT_EQ (file.loadFileAsString(), "old");
        EXPECT_FALSE (kv::platform::partFileFor (file).exists());
    }

    // A stale part file from a crash is not appended to, nor a link there followed.
    const auto part = kv::platform::partFileFor (file);
    const auto elsewhere = folder["elsewhere.txt"];
    for (const bool link : {false, true})
    {
        SCOPED_TRACE (link ? "a link" : "a file");
        ASSERT_TRUE (elsewhere.replaceWithText ("not to be touched"));
        if (link)
            ASSERT_EQ (symlink (elsewhere.getFullPathName().toRawUTF8(), part.getFullPathName().toRawUTF8()),
                       0);
        else
            ASSERT_TRUE (part.replaceWithText ("stale stale stale"));
        EXPECT_TRUE (kv::platform::replaceFileAtomically (
            file, [] (juce::OutputStream& out) { return out.writeText ("new", false, false, nullptr); }));
        EXPECT_EQ (file.loadFileAsString(), "new");
        EXPECT_FALSE (part.exists());
        EXPECT_FALSE (file.isSymbolicLink());
        EXPECT_EQ (elsewhere.loadFileAsString(), "not to be touched");
    }
}

// The take copy is whole or not there, and a source that can't be read copies nothing.
TEST (AtomicReplace, ACopyIsTheWholeSourceOrNothing)
{
    kv::test::TempFolder folder;
    const auto source = folder["source.flac"], target = folder["target.flac"];
    const auto bytes = someBytes (3, 600000);
    ASSERT_TRUE (source.replaceWithData (bytes.getData(), bytes.getSize()));
    ASSERT_TRUE (target.replaceWithText ("old"));

    EXPECT_FALSE (kv::platform::copyFileAtomically (folder["missing.flac"], target));
    EXPECT_EQ (target.loadFileAsString(), "old");
    EXPECT_FALSE (kv::platform::copyFileAtomically (folder.get(), target)); // a folder reads nothing
    EXPECT_EQ (target.loadFileAsString(), "old");

    EXPECT_TRUE (kv::platform::copyFileAtomically (source, target));
    EXPECT_TRUE (bytesOf (target) == bytes);
    EXPECT_TRUE (bytesOf (source) == bytes);
    EXPECT_FALSE (kv::platform::partFileFor (target).exists());
}
