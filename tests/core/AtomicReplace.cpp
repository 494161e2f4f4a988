// Every writer of the program replaces its file whole or not at all: the
// rename goes over the target (never a delete first), a write the disk cuts
// short leaves the old file byte for byte, and the new file is synced before
// the rename and the folder after it. The writers' system calls are watched
// by replacing write, fsync, fdatasync and rename in this binary (as the
// real-time-safety test replaces the allocation functions); each hook
// forwards to the real function and notes the call only on a thread that
// asked for it. fsetxattr is replaced the same way, to refuse one attribute.

#include "amp/KalmstakProcessor.h"
#include "app/Settings.h"
#include "audio/TakeFile.h"
#include "pedals/QuillstompProcessor.h"
#include "platform/AtomicReplace.h"
#include "project/Project.h"
#include "project/TakeExport.h"
#include "sets/SetList.h"
#include "support/FileSizeLimit.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <set>
#include <string>
#include <sys/inotify.h>
#include <csignal>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <thread>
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
// fsetxattr on this thread refuses the attribute of this name with this
// error, as a file system refuses another's label or runs out of room.
thread_local std::string refusedAttribute;
thread_local int attributeRefusal = 0;
// Called with the path of each file the noting thread is about to create,
// just before the create: what another program could put there at that moment.
thread_local std::function<void (const std::string& path)> beforeCreate;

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

    // open and open64 are one function on this system; the library may name either.
    static int createHook (const char* name, const char* path, int flags, mode_t mode)
    {
        using Fn = int (*) (const char*, int, ...);
        static std::atomic<Fn> realOpen{nullptr}, realOpen64{nullptr};
        if (calls::noting && (flags & O_CREAT) != 0 && calls::beforeCreate)
        {
            calls::noting = false;
            calls::beforeCreate (path);
            calls::noting = true;
        }
        return calls::next (std::string (name) == "open" ? realOpen : realOpen64, name) (path, flags, mode);
    }

    int open (const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if ((flags & O_CREAT) != 0)
        {
            va_list args;
            va_start (args, flags);
            mode = va_arg (args, mode_t);
            va_end (args);
        }
        return createHook ("open", path, flags, mode);
    }

    int open64 (const char* path, int flags, ...)
    {
        mode_t mode = 0;
        if ((flags & O_CREAT) != 0)
        {
            va_list args;
            va_start (args, flags);
            mode = va_arg (args, mode_t);
            va_end (args);
        }
        return createHook ("open64", path, flags, mode);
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

    int fsetxattr (int fd, const char* name, const void* value, size_t size, int flags) noexcept
    {
        using Fn = int (*) (int, const char*, const void*, size_t, int);
        static std::atomic<Fn> real{nullptr};
        if (!calls::refusedAttribute.empty() && calls::refusedAttribute == name)
        {
            errno = calls::attributeRefusal;
            return -1;
        }
        return calls::next (real, "fsetxattr") (fd, name, value, size, flags);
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

// The folder's path as the kernel names it (/tmp may be reached through a link).
std::string realFolderPath (const juce::File& file)
{
    char real[PATH_MAX];
    if (::realpath (file.getParentDirectory().getFullPathName().toRawUTF8(), real) == nullptr)
        return {};
    return real;
}

// A part file of the file's own is "<name>.<tag>.part" beside it.
bool isPartName (const std::string& name, const juce::File& file)
{
    const auto stem = file.getFileName().toStdString() + ".";
    return name.size() > stem.size() + 5 && name.compare (0, stem.size(), stem) == 0 &&
           name.compare (name.size() - 5, 5, ".part") == 0;
}

bool isPartPath (const std::string& path, const juce::File& file)
{
    const auto slash = path.rfind ('/');
    if (slash == std::string::npos || !isPartName (path.substr (slash + 1), file))
        return false;
    const auto folder = path.substr (0, slash);
    return folder == realFolderPath (file) ||
           folder == file.getParentDirectory().getFullPathName().toStdString();
}

// The part files left beside `file`.
int partsLeft (const juce::File& file)
{
    int n = 0;
    for (const auto& f :
         file.getParentDirectory().findChildFiles (juce::File::findFilesAndDirectories, false))
        n += isPartName (f.getFileName().toStdString(), file) ? 1 : 0;
    return n;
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
            EXPECT_EQ (partsLeft (place.file), 0);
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
        EXPECT_EQ (std::count_if (seen.begin(), seen.end(),
                                  [&] (const std::string& e)
                                  { return e.rfind ("from ", 0) == 0 && isPartName (e.substr (5), file); }),
                   1);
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
        EXPECT_GT (std::count_if (seen.begin(), seen.end(),
                                  [&] (const std::string& line) {
                                      return line.rfind ("write ", 0) == 0 &&
                                             isPartPath (line.substr (6), inPieces.file);
                                  }),
                   1);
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
        EXPECT_EQ (partsLeft (place.file), 0);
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

        const auto folder = realFolderPath (file);
        ASSERT_FALSE (folder.empty());
        const auto roleOf = [&] (const std::string& path) -> std::string
        {
            if (isPartPath (path, file))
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
        EXPECT_EQ (partsLeft (file), 0);
    }

    // A stale part file from a crash is not appended to, nor a link there
    // followed, nor removed: the name may be another save's live part.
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
        EXPECT_EQ (part.isSymbolicLink(), link);
        EXPECT_EQ (part.loadFileAsString(), link ? "not to be touched" : "stale stale stale");
        EXPECT_FALSE (file.isSymbolicLink());
        EXPECT_EQ (elsewhere.loadFileAsString(), "not to be touched");
        EXPECT_EQ (partsLeft (file), 0);
        ASSERT_TRUE (part.deleteFile());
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
    EXPECT_EQ (partsLeft (target), 0);
}

namespace
{
bool writeText (const juce::File& file, const char* text, int mode = kv::platform::usualMode)
{
    return kv::platform::replaceFileAtomically (
        file, [text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); }, mode);
}

struct stat statOf (const juce::File& file)
{
    struct stat info
    {
    };
    ::stat (file.getFullPathName().toRawUTF8(), &info);
    return info;
}
} // namespace

// Two saves of one file at once (two threads here; two program instances
// saving one project do the same): each writes a part of its own, so the
// file only ever holds a whole save that succeeded, and both succeed, the
// later rename winning. One writer reports failure every other round after
// writing all its bytes: those bytes never become the file. A third thread
// watches the file all along.
TEST (AtomicReplace, TwoSavesOfOneFileAtOnceLeaveOneWholeSave)
{
    kv::test::TempFolder folder;
    const auto file = folder["shared.bin"];
    constexpr size_t size = 3 * 1024 * 1024;
    constexpr int rounds = 30;
    const auto valueOf = [] (int round, int writer) { return (char)(1 + (2 * round + writer) % 250); };
    const auto fails = [] (int round, int writer) { return writer == 1 && round % 2 == 1; };
    std::set<char> failedValues;
    for (int round = 0; round < rounds; ++round)
        for (int writer : {0, 1})
            if (fails (round, writer))
                failedValues.insert (valueOf (round, writer));

    const auto save = [&] (int round, int writer)
    {
        return kv::platform::replaceFileAtomically (
            file,
            [&] (juce::OutputStream& out)
            {
                std::vector<char> chunk (65536, valueOf (round, writer));
                for (size_t done = 0; done < size; done += chunk.size())
                    if (!out.write (chunk.data(), chunk.size()))
                        return false;
                return !fails (round, writer);
            });
    };
    {
        std::vector<char> first (size, (char)-1);
        ASSERT_TRUE (file.replaceWithData (first.data(), first.size()));
    }

    // What the watcher saw: sizes other than a whole save's, files not of one
    // save's bytes, and files of a save that failed.
    std::atomic<bool> watching{true};
    std::atomic<int> shortSizes{0}, mixed{0}, ofAFailedSave{0}, looks{0};
    std::thread watcher (
        [&]
        {
            std::vector<char> bytes (size + 1);
            while (watching.load())
            {
                struct stat info
                {
                };
                if (::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (size_t)info.st_size != size)
                    ++shortSizes;
                const int fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
                if (fd < 0)
                    continue;
                size_t got = 0;
                for (ssize_t n = 1; n > 0 && got < bytes.size(); got += (size_t)std::max<ssize_t> (n, 0))
                    n = ::read (fd, bytes.data() + got, bytes.size() - got);
                ::close (fd);
                ++looks;
                if (got != size)
                    ++shortSizes;
                else if (std::any_of (bytes.begin(), bytes.begin() + (long)size,
                                      [&] (char c) { return c != bytes[0]; }))
                    ++mixed;
                else if (failedValues.count (bytes[0]) != 0)
                    ++ofAFailedSave;
            }
        });

    for (int round = 0; round < rounds; ++round)
    {
        SCOPED_TRACE ("round " + std::to_string (round));
        std::atomic<int> ready{0};
        bool saved[2] = {false, false};
        std::vector<std::thread> writers;
        for (int writer : {0, 1})
            writers.emplace_back (
                [&, writer]
                {
                    ++ready;
                    while (ready.load() < 2)
                        std::this_thread::yield();
                    saved[writer] = save (round, writer);
                });
        for (auto& t : writers)
            t.join();
        EXPECT_TRUE (saved[0]);
        EXPECT_EQ (saved[1], !fails (round, 1));
        const auto now = bytesOf (file);
        ASSERT_EQ (now.getSize(), size);
        const auto value = static_cast<const char*> (now.getData())[0];
        EXPECT_TRUE (value == valueOf (round, 0) || (saved[1] && value == valueOf (round, 1)))
            << "the file holds " << (int)value;
        EXPECT_EQ (partsLeft (file), 0);
    }
    watching = false;
    watcher.join();
    EXPECT_GT (looks.load(), 0);
    EXPECT_EQ (shortSizes.load(), 0);
    EXPECT_EQ (mixed.load(), 0);
    EXPECT_EQ (ofAFailedSave.load(), 0);
}

// A replaced file keeps its mode and owner: a file the user made private
// stays private, one shared with a group stays shared. An explicit mode (the
// problem report's 0600) is also the most the file keeps, so a private file
// never opens up because the old one was readable.
TEST (AtomicReplace, AReplacedFileKeepsItsModeAndOwner)
{
    kv::test::TempFolder folder;
    struct Case
    {
        const char* what;
        int before; // -1: no file yet
        int mode;
        mode_t after;
    };
    const auto umaskNow = []
    {
        const auto old = ::umask (022);
        ::umask (old);
        return old;
    }();
    const Case cases[] = {
        {"private", 0600, kv::platform::usualMode, 0600},
        {"for the group to read", 0640, kv::platform::usualMode, 0640},
        {"for all to read", 0644, kv::platform::usualMode, 0644},
        {"for the group to write", 0664, kv::platform::usualMode, 0664},
        {"read only", 0444, kv::platform::usualMode, 0444},
        {"set-id bits dropped", 04755, kv::platform::usualMode, 0755},
        {"a private report over a readable file", 0644, 0600, 0600},
        {"a report kept private", 0600, 0644, 0600},
        {"new", -1, kv::platform::usualMode, (mode_t)(0644 & ~umaskNow)},
        {"new and private", -1, 0600, 0600},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder[juce::String (c.what) + ".txt"];
        if (c.before >= 0)
        {
            ASSERT_TRUE (file.replaceWithText ("old"));
            ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), (mode_t)c.before), 0);
        }
        ASSERT_TRUE (writeText (file, "new", c.mode));
        EXPECT_EQ (file.loadFileAsString(), "new");
        EXPECT_EQ (statOf (file).st_mode & 07777, c.after);
        EXPECT_EQ (partsLeft (file), 0);
    }

    // Every writer keeps a private file private.
    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place place (w);
        ASSERT_TRUE (w.save (place.file, 1));
        ASSERT_EQ (::chmod (place.file.getFullPathName().toRawUTF8(), 0600), 0);
        ASSERT_TRUE (w.save (place.file, 2));
        EXPECT_EQ (statOf (place.file).st_mode & 0777, 0600u);
    }

    // Owner and group, where the process may give them (root here; a user
    // may not, and its file stays its own). Each may differ alone.
    struct Owned
    {
        const char* what;
        uid_t owner;
        gid_t group;
    };
    const Owned owners[] = {
        {"another owner and group", 4321, 8765},
        {"another group alone", ::getuid(), 8765},
        {"another owner alone", 4321, ::getgid()},
    };
    for (const auto& o : owners)
    {
        SCOPED_TRACE (o.what);
        const auto owned = folder[juce::String (o.what) + ".txt"];
        ASSERT_TRUE (owned.replaceWithText ("old"));
        if (::chown (owned.getFullPathName().toRawUTF8(), o.owner, o.group) != 0)
            GTEST_SKIP() << "files can't be given away here";
        ASSERT_TRUE (writeText (owned, "new"));
        EXPECT_EQ (owned.loadFileAsString(), "new");
        EXPECT_EQ (statOf (owned).st_uid, o.owner);
        EXPECT_EQ (statOf (owned).st_gid, o.group);
    }
}

// A file kept elsewhere and linked in stays linked: the link is left as it
// is and the file it names (through a chain, relative or absolute) gets the
// new content, written beside it. Every writer does this.
TEST (AtomicReplace, ALinkedFileStaysALinkAndItsFileGetsTheSave)
{
    struct Kind
    {
        const char* what;
        // Links `file` to `real` (in a folder beside file's own).
        std::function<bool (const juce::File& file, const juce::File& real)> link;
    };
    const auto makeLink = [] (const std::string& to, const juce::File& at)
    { return ::symlink (to.c_str(), at.getFullPathName().toRawUTF8()) == 0; };
    const Kind kinds[] = {
        {"an absolute link", [&] (const juce::File& file, const juce::File& real)
         { return makeLink (real.getFullPathName().toStdString(), file); }},
        {"a relative link", [&] (const juce::File& file, const juce::File& real)
         { return makeLink ("../elsewhere/" + real.getFileName().toStdString(), file); }},
        {"a chain of links",
         [&] (const juce::File& file, const juce::File& real)
         {
             const auto middle = real.getParentDirectory().getSiblingFile ("middle").getChildFile ("link");
             return middle.getParentDirectory().createDirectory().wasOk() &&
                    makeLink ("../elsewhere/" + real.getFileName().toStdString(), middle) &&
                    makeLink (middle.getFullPathName().toStdString(), file);
         }},
    };
    for (const auto& w : writers())
    {
        for (const auto& kind : kinds)
        {
            SCOPED_TRACE (std::string (w.what) + ", " + kind.what);
            Place place (w), model (w);
            const auto real = place.file.getParentDirectory()
                                  .getSiblingFile ("elsewhere")
                                  .getChildFile ("Kept " + place.file.getFileName());
            ASSERT_TRUE (real.getParentDirectory().createDirectory().wasOk());
            ASSERT_EQ (saveInChild (w, real, 1), 0);
            ASSERT_TRUE (kind.link (place.file, real));
            const auto linkText = place.file.getLinkedTarget();

            ASSERT_TRUE (w.save (place.file, 2));
            ASSERT_TRUE (w.save (model.file, 2));
            EXPECT_TRUE (place.file.isSymbolicLink());
            EXPECT_EQ (place.file.getLinkedTarget(), linkText);
            EXPECT_TRUE (bytesOf (real) == bytesOf (model.file)) << "the linked file has the new content";
            EXPECT_EQ (partsLeft (place.file), 0);
            EXPECT_EQ (partsLeft (real), 0);
        }
    }
}

// A write never writes through a name it did not create, nor removes or
// renames one: a link or a file put at the name it is about to create (by
// another program, at that very moment) is left exactly as it was, and the
// write takes another name; a part name that comes to name another file
// while the write runs is never renamed over the target or removed.
TEST (AtomicReplace, AWriteNeverWritesThroughANameItDidNotCreate)
{
    kv::test::TempFolder folder;
    const auto file = folder["song.txt"], victim = folder["victim.txt"];
    std::vector<std::string> planted;

    struct Case
    {
        const char* what;
        int plants; // names planted just before the writer's creates
        bool link;  // a link to the victim, else a file of its own
        bool saved; // what the write reports
    };
    const Case cases[] = {
        {"a link at the part's name", 1, true, true},
        {"a file at the part's name", 1, false, true},
        {"a link at every name it tries", 1000, true, false},
        {"a file at every name it tries", 1000, false, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (file.replaceWithText ("old"));
        ASSERT_TRUE (victim.replaceWithText ("the victim"));
        planted.clear();
        int left = c.plants;
        calls::beforeCreate = [&] (const std::string& path)
        {
            if (left-- <= 0 || path.find (".part") == std::string::npos)
                return;
            planted.push_back (path);
            if (c.link)
                ASSERT_EQ (::symlink (victim.getFullPathName().toRawUTF8(), path.c_str()), 0);
            else
                ASSERT_TRUE (juce::File (path).replaceWithText ("planted"));
        };
        bool saved = !c.saved;
        calls::during ([&] { saved = writeText (file, "new"); });
        calls::beforeCreate = nullptr;

        EXPECT_EQ (saved, c.saved);
        EXPECT_EQ (file.loadFileAsString(), c.saved ? "new" : "old");
        EXPECT_FALSE (file.isSymbolicLink());
        EXPECT_EQ (victim.loadFileAsString(), "the victim");
        ASSERT_FALSE (planted.empty());
        for (const auto& path : planted)
        {
            const juce::File p (path);
            EXPECT_EQ (p.isSymbolicLink(), c.link) << path;
            EXPECT_EQ (p.loadFileAsString(), c.link ? "the victim" : "planted") << path;
            p.deleteFile();
        }
        EXPECT_EQ (partsLeft (file), 0);
    }

    // The part's name taken over while the write runs: the part moved away
    // and a file of someone else's put at its name.
    for (const bool writeFails : {false, true})
    {
        SCOPED_TRACE (writeFails ? "and the write fails" : "and the write succeeds");
        ASSERT_TRUE (file.replaceWithText ("old"));
        juce::File taken;
        const bool saved = kv::platform::replaceFileAtomically (
            file,
            [&] (juce::OutputStream& out)
            {
                for (const auto& f : folder.get().findChildFiles (juce::File::findFiles, false, "*.part"))
                    taken = f;
                if (taken == juce::File() || !taken.moveFileTo (folder["moved away"]) ||
                    !taken.replaceWithText ("someone else's"))
                    return false;
                return out.writeText ("new", false, false, nullptr) && !writeFails;
            });
        EXPECT_FALSE (saved);
        ASSERT_NE (taken, juce::File());
        EXPECT_EQ (file.loadFileAsString(), "old");
        EXPECT_EQ (taken.loadFileAsString(), "someone else's");
        taken.deleteFile();
        folder["moved away"].deleteFile();
    }
}

// A write killed midway leaves its part file behind; the data folder's clean-up
// at start removes exactly such files and nothing that merely looks like one.
TEST (AtomicReplace, APartAKilledWriteLeftIsRemovedAndNothingElse)
{
    kv::test::TempFolder folder;
    const auto file = folder["session.korvalint"];
    ASSERT_TRUE (file.replaceWithText ("old"));

    const pid_t child = fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        kv::platform::replaceFileAtomically (file,
                                             [] (juce::OutputStream& out)
                                             {
                                                 out.writeText ("half a save", false, false, nullptr);
                                                 out.flush();
                                                 raise (SIGKILL);
                                                 return true;
                                             });
        _exit (0);
    }
    int status = 0;
    ASSERT_EQ (waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFSIGNALED (status));
    ASSERT_EQ (partsLeft (file), 1);

    const auto elsewhere = folder["elsewhere.txt"];
    ASSERT_TRUE (elsewhere.replaceWithText ("not to be touched"));
    const juce::StringArray kept = {
        "notes.part",    "x.0123456789ABCDEF.part",    "x.0123456789abcde.part",      "session.korvalint",
        "elsewhere.txt", "link.0123456789abcdef.part", "folder.0123456789abcdef.part"};
    for (const auto& name : kept)
    {
        if (name.startsWith ("link."))
        {
            ASSERT_EQ (
                symlink (elsewhere.getFullPathName().toRawUTF8(), folder[name].getFullPathName().toRawUTF8()),
                0);
        }
        else if (name.startsWith ("folder."))
        {
            ASSERT_TRUE (folder[name].createDirectory());
        }
        else if (!folder[name].exists())
        {
            ASSERT_TRUE (folder[name].replaceWithText ("kept"));
        }
    }

    EXPECT_EQ (kv::platform::removeLeftoverParts (folder.get()), 1);
    EXPECT_EQ (partsLeft (file), 0);
    EXPECT_EQ (file.loadFileAsString(), "old");
    for (const auto& name : kept)
    {
        SCOPED_TRACE (name.toStdString());
        EXPECT_TRUE (folder[name].exists() || folder[name].isSymbolicLink());
    }
    EXPECT_EQ (elsewhere.loadFileAsString(), "not to be touched");
}

namespace
{
// An access list as `setfacl -m u:<user>:rw` leaves it, in the form the
// kernel stores it: a version, then tag, permissions and id of each entry,
// sorted by tag.
std::string accessList (uid_t user)
{
    std::string bytes;
    const auto add32 = [&bytes] (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes += (char)((v >> (8 * i)) & 0xff);
    };
    const auto entry = [&] (std::uint16_t tag, std::uint16_t permissions, std::uint32_t id)
    {
        bytes += (char)(tag & 0xff);
        bytes += (char)(tag >> 8);
        bytes += (char)(permissions & 0xff);
        bytes += (char)(permissions >> 8);
        add32 (id);
    };
    constexpr std::uint32_t none = 0xffffffff;
    add32 (2);
    entry (0x01, 6, none); // the owner: rw
    entry (0x02, 6, user); // the user named: rw
    entry (0x04, 4, none); // the group: r
    entry (0x10, 6, none); // the mask: rw
    entry (0x20, 4, none); // others: r
    return bytes;
}

// An extended attribute's value; "(none)" where the file has none of that name.
std::string attributeOf (const juce::File& file, const char* name)
{
    std::string value (4096, '\0');
    const auto n = ::getxattr (file.getFullPathName().toRawUTF8(), name, value.data(), value.size());
    if (n < 0)
        return "(none)";
    value.resize ((size_t)n);
    return value;
}

bool setAttribute (const juce::File& file, const char* name, const std::string& value)
{
    return ::setxattr (file.getFullPathName().toRawUTF8(), name, value.data(), value.size(), 0) == 0;
}

constexpr uid_t someUser = 4321;
constexpr uid_t nobody = 65534;

// Runs `body` in a child that is user `uid` (its group the same number, no
// others), as a user without root's rights is refused what root is not.
// Returns the child's status and what it put in `said`.
std::pair<int, std::string> asUser (uid_t uid, const std::function<int (std::string& said)>& body)
{
    int channel[2];
    if (::pipe2 (channel, O_CLOEXEC) != 0)
        return {-1, {}};
    const int status = kv::test::inChildWithFileSizeLimit (
        RLIM_INFINITY,
        [&]
        {
            ::close (channel[0]);
            if (::setgroups (0, nullptr) != 0 || ::setresgid (uid, uid, uid) != 0 ||
                ::setresuid (uid, uid, uid) != 0)
                return 91;
            std::string said;
            const int result = body (said);
            const char* at = said.data();
            for (size_t left = said.size(); left > 0;)
            {
                const auto n = ::write (channel[1], at, left);
                if (n <= 0)
                    return 92;
                at += n;
                left -= (size_t)n;
            }
            return result;
        });
    ::close (channel[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read (channel[0], buffer, sizeof (buffer))) > 0;)
        said.append (buffer, (size_t)n);
    ::close (channel[0]);
    return {status, said};
}

// Whether user `uid` may open the file for `flags` (O_RDONLY, O_WRONLY).
bool userMayOpen (uid_t uid, const juce::File& file, int flags)
{
    return asUser (uid,
                   [&] (std::string&)
                   {
                       const int fd = ::open (file.getFullPathName().toRawUTF8(), flags | O_CLOEXEC);
                       if (fd < 0)
                           return 1;
                       ::close (fd);
                       return 0;
                   })
               .first == 0;
}

bool chmodTo (const juce::File& file, mode_t mode)
{
    return ::chmod (file.getFullPathName().toRawUTF8(), mode) == 0;
}

bool chownTo (const juce::File& file, uid_t owner)
{
    return ::chown (file.getFullPathName().toRawUTF8(), owner, owner) == 0;
}
} // namespace

// A file given an access list (setfacl) or attributes of the user's own keeps
// them: on a real tmpfs, every writer's second save leaves both as they were,
// and the user the list names may still write the file. An explicit mode
// caps the list as it caps the mode: a private file's list grants nobody anything.
TEST (AtomicReplace, AReplacedFileKeepsItsAccessListAndAttributes)
{
    kv::test::SmallDisk disk ("kv-atomic-acl");
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    ASSERT_TRUE (chmodTo (disk.get(), 0755));
    const auto probe = disk["probe"];
    ASSERT_TRUE (probe.replaceWithText ("probe"));
    ASSERT_TRUE (setAttribute (probe, "user.korvalint.test", "x")) << "no user attributes on tmpfs here";
    ASSERT_TRUE (setAttribute (probe, "system.posix_acl_access", accessList (nobody)))
        << "no access lists on tmpfs here";
    const auto list = attributeOf (probe, "system.posix_acl_access");

    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        const auto file = disk[w.what].getChildFile (w.fileName);
        ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
        if (w.prepare)
            w.prepare (sourcesFor (file));
        ASSERT_TRUE (w.save (file, 1));
        ASSERT_TRUE (setAttribute (file, "user.korvalint.note", "the take from Tuesday"));
        ASSERT_TRUE (setAttribute (file, "system.posix_acl_access", list));
        ASSERT_FALSE (userMayOpen (someUser, file, O_WRONLY));
        ASSERT_TRUE (userMayOpen (nobody, file, O_WRONLY));

        ASSERT_TRUE (w.save (file, 2));
        EXPECT_EQ (attributeOf (file, "user.korvalint.note"), "the take from Tuesday");
        EXPECT_TRUE (attributeOf (file, "system.posix_acl_access") == list) << "the access list is lost";
        EXPECT_TRUE (userMayOpen (nobody, file, O_WRONLY));
        EXPECT_FALSE (userMayOpen (someUser, file, O_WRONLY));
        EXPECT_EQ (partsLeft (file), 0);
        file.getParentDirectory().deleteRecursively();
        sourcesFor (file).deleteRecursively();
    }

    const auto report = disk["report.txt"];
    ASSERT_TRUE (writeText (report, "old"));
    ASSERT_TRUE (setAttribute (report, "system.posix_acl_access", list));
    ASSERT_TRUE (userMayOpen (nobody, report, O_RDONLY));
    ASSERT_TRUE (writeText (report, "private", 0600));
    EXPECT_EQ (statOf (report).st_mode & 0777, 0600u);
    EXPECT_FALSE (userMayOpen (nobody, report, O_RDONLY)) << "the list still lets another user read it";

    // In a folder whose default list gives new files to another user, a file
    // that had no list of its own gets none either.
    const auto inheriting = disk["inheriting"];
    ASSERT_TRUE (inheriting.createDirectory().wasOk());
    ASSERT_TRUE (setAttribute (inheriting, "system.posix_acl_default", list));
    const auto plain = inheriting.getChildFile ("plain.txt");
    ASSERT_TRUE (plain.replaceWithText ("old"));
    ASSERT_EQ (::removexattr (plain.getFullPathName().toRawUTF8(), "system.posix_acl_access"), 0);
    ASSERT_TRUE (chmodTo (plain, 0640));
    ASSERT_FALSE (userMayOpen (nobody, plain, O_RDONLY));
    ASSERT_TRUE (writeText (plain, "new"));
    EXPECT_EQ (attributeOf (plain, "system.posix_acl_access"), "(none)");
    EXPECT_FALSE (userMayOpen (nobody, plain, O_RDONLY)) << "the file took the folder's list";
}

// A file the user may write in a folder the user may not (a shared folder
// whose owner gave out the file only), or in a shared folder with the sticky
// bit where the file is another user's, is written in place: every writer
// saves it, and it stays the same file. A full disk still leaves the old file
// whole, as the space is taken before the first byte changes; a file that
// must be private is not written while others may read it.
TEST (AtomicReplace, AFileTheUserMayWriteInAFolderTheUserMayNotIsWrittenInPlace)
{
    kv::test::TempFolder root ("kv-atomic-folder");
    ASSERT_TRUE (chmodTo (root.get(), 0755));

    for (const auto& w : writers())
    {
        SCOPED_TRACE (w.what);
        Place place (w), model (w);
        ASSERT_TRUE (chmodTo (place.root.get(), 0755));
        ASSERT_EQ (saveInChild (w, place.file, 1), 0);
        ASSERT_EQ (saveInChild (w, model.file, 2), 0);
        ASSERT_TRUE (chmodTo (place.file, 0666));
        ASSERT_TRUE (chmodTo (place.file.getParentDirectory(), 0555));
        const auto inode = statOf (place.file).st_ino;

        EXPECT_EQ (asUser (someUser, [&] (std::string&) { return w.save (place.file, 2) ? 0 : 1; }).first, 0);
        EXPECT_TRUE (bytesOf (place.file) == bytesOf (model.file)) << "the file is not the second save";
        EXPECT_EQ (statOf (place.file).st_ino, inode);
        EXPECT_EQ (statOf (place.file).st_mode & 07777, 0666u);
        EXPECT_EQ (partsLeft (place.file), 0);
        chmodTo (place.file.getParentDirectory(), 0755);
    }

    const auto save = [] (const juce::File& file, const std::string& text, int mode = kv::platform::usualMode)
    {
        return asUser (someUser,
                       [&] (std::string& said)
                       {
                           const bool saved = writeText (file, text.c_str(), mode);
                           said = kv::platform::failedWriteText (file).toStdString();
                           return saved ? 0 : 1;
                       });
    };

    // Another user's file in a sticky folder open to all.
    const auto shared = root["shared"];
    ASSERT_TRUE (shared.createDirectory().wasOk() && chmodTo (shared, 01777));
    const auto theirs = shared.getChildFile ("Gig.korvalintset");
    ASSERT_TRUE (theirs.replaceWithText ("old") && chmodTo (theirs, 0666) && chownTo (theirs, 5555));
    EXPECT_EQ (save (theirs, "new").first, 0);
    EXPECT_EQ (theirs.loadFileAsString(), "new");
    EXPECT_EQ (statOf (theirs).st_uid, 5555u);
    EXPECT_EQ (partsLeft (theirs), 0);

    // A private file is not written while others may read it, and this user can't close it.
    const auto locked = root["locked"];
    ASSERT_TRUE (locked.createDirectory().wasOk());
    const auto open = locked.getChildFile ("report.txt");
    ASSERT_TRUE (open.replaceWithText ("old") && chmodTo (open, 0666) && chmodTo (locked, 0555));
    EXPECT_EQ (save (open, "private", 0600).first, 1);
    EXPECT_EQ (open.loadFileAsString(), "old");
    EXPECT_EQ (statOf (open).st_mode & 0777, 0666u);

    // A save whose writer fails midway never touches the file.
    const auto failing = asUser (someUser,
                                 [&] (std::string&)
                                 {
                                     return kv::platform::replaceFileAtomically (
                                                open,
                                                [] (juce::OutputStream& out)
                                                {
                                                    out.writeText ("half", false, false, nullptr);
                                                    out.flush();
                                                    return false;
                                                })
                                                ? 0
                                                : 1;
                                 });
    EXPECT_EQ (failing.first, 1);
    EXPECT_EQ (open.loadFileAsString(), "old");

    // A full disk: the old file stays whole.
    kv::test::SmallDisk disk ("kv-atomic-inplace");
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    const auto full = disk["locked/song.txt"];
    ASSERT_TRUE (full.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (full.replaceWithText ("old") && chmodTo (full, 0666));
    ASSERT_TRUE (chmodTo (disk.get(), 0755) && chmodTo (full.getParentDirectory(), 0555));
    ASSERT_TRUE (disk.fill());
    const std::string big (256 * 1024, 'n');
    const auto [fullStatus, fullSaid] = save (full, big);
    EXPECT_EQ (fullStatus, 1);
    EXPECT_TRUE (full.loadFileAsString() == "old") << "the old file was written over in part";
    EXPECT_EQ (fullSaid, "song.txt in " + realFolderPath (full) + " (" + std::strerror (ENOSPC) + ")");
    ASSERT_TRUE (disk.makeRoom());
    EXPECT_EQ (save (full, big).first, 0);
    EXPECT_TRUE (full.loadFileAsString().toStdString() == big);
}

// A save that can't be made says which folder refused it and why: the folder
// of the file a link finally names (not the link's own, which may be
// writable), with the system's reason.
TEST (AtomicReplace, AFailedWriteNamesTheFolderThatRefusedAndWhy)
{
    kv::test::TempFolder root ("kv-atomic-refusal");
    ASSERT_TRUE (chmodTo (root.get(), 0755));
    const auto locked = root["locked"], mine = root["mine"];
    ASSERT_TRUE (locked.createDirectory().wasOk() && mine.createDirectory().wasOk());
    const auto readOnly = locked.getChildFile ("Gig.korvalintset");
    ASSERT_TRUE (readOnly.replaceWithText ("old") && chmodTo (readOnly, 0644) && chmodTo (locked, 0555));
    ASSERT_TRUE (chownTo (mine, someUser));
    const auto link = mine.getChildFile ("Shared gig.korvalintset");
    ASSERT_EQ (::symlink (readOnly.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    const auto refusedText = "Gig.korvalintset in " + realFolderPath (readOnly) +
                             " (the folder refused a new file: " + std::strerror (EACCES) + ")";

    for (const auto& target : {readOnly, link})
    {
        SCOPED_TRACE (target.getFullPathName().toStdString());
        const auto [status, said] = asUser (someUser,
                                            [&] (std::string& text)
                                            {
                                                const bool saved = writeText (target, "new");
                                                text = kv::platform::failedWriteText (target).toStdString();
                                                return saved ? 0 : 1;
                                            });
        EXPECT_EQ (status, 1);
        EXPECT_EQ (said, refusedText);
        EXPECT_EQ (readOnly.loadFileAsString(), "old");
    }

    // A file system mounted read-only refuses root as well.
    kv::test::SmallDisk disk ("kv-atomic-readonly");
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    const auto kept = disk["Sets/Gig.korvalintset"];
    ASSERT_TRUE (kept.getParentDirectory().createDirectory().wasOk() && kept.replaceWithText ("old"));
    ASSERT_EQ (
        ::mount ("tmpfs", disk.get().getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
        0);
    const auto rootLink = root["Gig.korvalintset"];
    ASSERT_EQ (::symlink (kept.getFullPathName().toRawUTF8(), rootLink.getFullPathName().toRawUTF8()), 0);
    EXPECT_FALSE (writeText (rootLink, "new"));
    EXPECT_EQ (kv::platform::failedWriteText (rootLink).toStdString(),
               "Gig.korvalintset in " + realFolderPath (kept) + " (" + std::strerror (EROFS) + ")");
    // A save that works again leaves nothing of the failure behind.
    ASSERT_EQ (::mount ("tmpfs", disk.get().getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT, nullptr), 0);
    ASSERT_TRUE (writeText (rootLink, "new"));
    EXPECT_EQ (kept.loadFileAsString(), "new");
    EXPECT_EQ (kv::platform::failedWriteText (rootLink).toStdString(),
               "Gig.korvalintset in " + realFolderPath (kept));
}

// The system may refuse one extended attribute of a replaced file: one it
// won't let this user set (another's label: EPERM, or a name the file system
// doesn't take) stays behind while the save goes through and keeps the
// others; a disk out of room or failing fails the save as it would the data,
// and the old file stays whole with all it had.
TEST (AtomicReplace, AnAttributeTheSystemRefusesStaysBehindUnlessTheDiskRefusesIt)
{
    kv::test::SmallDisk disk ("kv-atomic-refused-attribute");
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    struct Row
    {
        int error;
        bool saved;
    };
    for (const auto& row : {Row{EPERM, true}, Row{EOPNOTSUPP, true}, Row{EACCES, true}, Row{ENOSPC, false},
                            Row{EDQUOT, false}, Row{EIO, false}})
    {
        SCOPED_TRACE (std::strerror (row.error));
        const auto file = disk["Song.korvalint"];
        ASSERT_TRUE (writeText (file, "old"));
        ASSERT_TRUE (setAttribute (file, "user.korvalint.before", "first") &&
                     setAttribute (file, "user.korvalint.refused", "second") &&
                     setAttribute (file, "user.korvalint.after", "third"))
            << "no user attributes on tmpfs here";

        calls::refusedAttribute = "user.korvalint.refused";
        calls::attributeRefusal = row.error;
        const bool saved = writeText (file, "new");
        calls::refusedAttribute.clear();

        EXPECT_EQ (saved, row.saved);
        EXPECT_EQ (file.loadFileAsString().toStdString(), row.saved ? "new" : "old");
        EXPECT_EQ (attributeOf (file, "user.korvalint.before"), "first");
        EXPECT_EQ (attributeOf (file, "user.korvalint.refused"), row.saved ? "(none)" : "second");
        EXPECT_EQ (attributeOf (file, "user.korvalint.after"), "third");
        EXPECT_EQ (partsLeft (file), 0);
        ASSERT_TRUE (file.deleteFile());
    }
}
