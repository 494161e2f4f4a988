#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
// The part file as the writers see it. write(2) may store only part of what
// it was given (a full disk, a file-size limit) and still succeed: the rest
// is written again, and a write that stores nothing fails the stream for good,
// so the file never holds a gap where data went missing.
class PartStream final : public juce::OutputStream
{
public:
    explicit PartStream (int fileDescriptor) : fd (fileDescriptor) {}

    void flush() override { drain(); }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (!drain())
            return false;
        if (newPosition < 0 || ::lseek (fd, (off_t)newPosition, SEEK_SET) != (off_t)newPosition)
        {
            failed = true;
            return false;
        }
        position = newPosition;
        return true;
    }

    bool write (const void* data, size_t numBytes) override
    {
        if (failed)
            return false;
        // The framework writes empty strings with a null pointer, which memcpy must never see.
        if (numBytes == 0)
            return true;
        if (numBytes > capacity - used)
        {
            if (!drain())
                return false;
            if (numBytes >= capacity)
                return writeAll (data, numBytes) && advance (numBytes);
        }
        std::memcpy (buffer.get() + used, data, numBytes);
        used += numBytes;
        return advance (numBytes);
    }

    /** Hands the rest to the file and checks that the file holds every byte written. */
    bool finish()
    {
        if (!drain())
            return false;
        struct stat info;
        return ::fstat (fd, &info) == 0 && (juce::int64)info.st_size == end;
    }

private:
    static constexpr size_t capacity = 65536;

    bool advance (size_t numBytes)
    {
        position += (juce::int64)numBytes;
        end = std::max (end, position);
        return true;
    }

    bool drain()
    {
        if (failed)
            return false;
        const size_t count = used;
        used = 0;
        return writeAll (buffer.get(), count);
    }

    bool writeAll (const void* data, size_t numBytes)
    {
        auto* from = static_cast<const char*> (data);
        while (numBytes > 0)
        {
            const auto written = ::write (fd, from, numBytes);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
            {
                failed = true;
                return false;
            }
            from += written;
            numBytes -= (size_t)written;
        }
        return true;
    }

    const int fd;
    juce::HeapBlock<char> buffer{capacity};
    size_t used = 0;
    juce::int64 position = 0, end = 0;
    bool failed = false;
};

// What a replaced file had that its new content keeps.
struct OldFile
{
    bool present = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
};

std::string folderOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? std::string (".")
           : slash == 0               ? std::string ("/")
                                      : path.substr (0, slash);
}

std::string nameOf (const std::string& path)
{
    const auto slash = path.rfind ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// The file a target finally names. A project or set kept elsewhere and
// linked in stays linked: its own file gets the new content, and the part
// file goes beside it, as a rename only works within one file system.
// Empty for a chain of links that does not end.
std::string finalPath (std::string path)
{
    for (int hop = 0; hop < 40; ++hop)
    {
        struct stat info;
        if (::lstat (path.c_str(), &info) != 0 || !S_ISLNK (info.st_mode))
            return path;
        char to[PATH_MAX];
        const auto n = ::readlink (path.c_str(), to, sizeof (to));
        if (n <= 0 || (size_t)n >= sizeof (to))
            return {};
        const std::string link (to, (size_t)n);
        path = link[0] == '/' ? link : folderOf (path) + "/" + link;
    }
    return {};
}

// Sixty-four bits no other write is likely to pick; the exclusive create
// catches the rest.
std::string newTag()
{
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits = 0;
    if (::getrandom (&bits, sizeof (bits), GRND_NONBLOCK) != (ssize_t)sizeof (bits))
        bits = ((std::uint64_t)::getpid() << 32) ^ ((std::uint64_t)::gettid() << 16) ^
               (std::uint64_t)std::chrono::steady_clock::now().time_since_epoch().count();
    bits ^= counter.fetch_add (1, std::memory_order_relaxed);
    char text[17];
    std::snprintf (text, sizeof (text), "%016llx", (unsigned long long)bits);
    return text;
}

// "<stem>.<tag>.part", the stem cut at a character's start where the whole
// would pass Linux's 255 bytes (names are sized to leave room for ".part" only).
std::string partName (std::string stem, const std::string& tag)
{
    constexpr size_t maxNameBytes = 255;
    const std::string suffix = "." + tag + ".part";
    if (stem.size() + suffix.size() > maxNameBytes)
    {
        size_t cut = maxNameBytes - suffix.size();
        while (cut > 0 && ((unsigned char)stem[cut] & 0xC0) == 0x80)
            --cut;
        stem.resize (cut);
    }
    return stem + suffix;
}

bool sameFile (const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True while `path` still names the file this write made; anything else
// there (a name swapped in after the create) is never renamed or removed.
bool stillOurs (const std::string& path, const struct stat& own)
{
    struct stat now;
    return ::lstat (path.c_str(), &now) == 0 && sameFile (now, own);
}

// The old file's owner, group and mode on the new one. Only root may give
// a file away, and only to a group it is in may a user move one: where the
// process may not, the file stays its own.
bool takeOver (int fd, const struct stat& own, const OldFile& old, int mode)
{
    if (!old.present)
        return true;
    if (own.st_uid != old.owner || own.st_gid != old.group)
    {
        if (::fchown (fd, old.owner, old.group) != 0)
        {
            if (errno != EPERM)
                return false;
            if (own.st_gid != old.group && ::fchown (fd, (uid_t)-1, old.group) != 0 && errno != EPERM)
                return false;
        }
    }
    // Set-id bits belong to a program file, never to content a save wrote.
    const mode_t keep = old.mode & 0777 & (mode == usualMode ? 0777 : (mode_t)mode);
    return ::fchmod (fd, keep) == 0;
}

// Makes a part file of this write's own beside `path` (see the header), an
// open descriptor in `fd`, and what it is in `own`. Empty when none could be made.
std::string createPart (const std::string& path, const std::string& stem, mode_t createMode, int& fd,
                        struct stat& own)
{
    const auto folder = folderOf (path);
    for (int attempt = 0; attempt < 16; ++attempt)
    {
        const auto candidate = folder + "/" + partName (stem, newTag());
        // O_EXCL: a name that exists, a link there included, is never opened.
        fd = ::open (candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, createMode);
        if (fd >= 0)
        {
            if (::fstat (fd, &own) == 0)
                return candidate;
            ::close (fd);
            fd = -1;
            ::unlink (candidate.c_str());
            return {};
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}
} // namespace

// Makes a finished rename durable: the folder entry lives in the folder's
// own data. A folder that cannot be synced (some network file systems)
// still holds the renamed file, so this is best effort.
static void syncFolderAt (const std::string& folder)
{
    const int fd = ::open (folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (::fsync (fd) != 0 && errno == EINTR)
    {
    }
    ::close (fd);
}

void syncFolder (const juce::File& folder)
{
    syncFolderAt (folder.getFullPathName().toStdString());
}

juce::File partFileFor (const juce::File& target)
{
    return childFileNamed (target.getParentDirectory(), target.getFileName() + ".part");
}

bool replaceFileAtomically (const juce::File& target, const juce::File& part,
                            const std::function<bool (juce::OutputStream&)>& write, int mode)
{
    if (target == juce::File() || part == juce::File() || part == target)
        return false;

    const auto asNamed = target.getFullPathName().toStdString();
    const auto path = finalPath (asNamed);
    if (path.empty())
        return false;

    // The part is named after the file it replaces: after the caller's part
    // name, or for a link, after the file the link names.
    auto stem = path == asNamed ? part.getFileName().toStdString() : nameOf (path);
    if (path == asNamed && stem.size() > 5 && stem.compare (stem.size() - 5, 5, ".part") == 0)
        stem.resize (stem.size() - 5);

    OldFile old;
    struct stat info;
    if (::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode))
        old = {true, info.st_mode, info.st_uid, info.st_gid};

    // A file that is replaced is the user's alone until it takes the old one's mode.
    const mode_t createMode = old.present ? 0600 : (mode == usualMode ? 0644 : (mode_t)mode);
    int fd = -1;
    struct stat own;
    const auto partPath = createPart (path, stem, createMode, fd, own);
    if (partPath.empty())
        return false;

    bool ok = false;
    {
        PartStream out (fd);
        ok = write && write (out) && out.finish();
    }
    ok = ok && takeOver (fd, own, old, mode);
    while (ok && ::fsync (fd) != 0)
        ok = errno == EINTR;
    // Some file systems report a failed write-back only at the close.
    ok = ::close (fd) == 0 && ok;

    if (ok && stillOurs (partPath, own) && ::rename (partPath.c_str(), path.c_str()) == 0)
    {
        syncFolderAt (folderOf (path));
        return true;
    }

    if (stillOurs (partPath, own))
        ::unlink (partPath.c_str());
    return false;
}

bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                            int mode)
{
    return replaceFileAtomically (target, partFileFor (target), write, mode);
}

bool copyFileAtomically (const juce::File& source, const juce::File& target)
{
    juce::FileInputStream in (source);
    if (!in.openedOk())
        return false;
    const auto expected = in.getTotalLength();
    return replaceFileAtomically (target,
                                  [&in, expected] (juce::OutputStream& out)
                                  {
                                      juce::HeapBlock<char> chunk (65536);
                                      juce::int64 copied = 0;
                                      for (;;)
                                      {
                                          const int n = in.read (chunk.get(), 65536);
                                          if (n <= 0)
                                              break;
                                          if (!out.write (chunk.get(), (size_t)n))
                                              return false;
                                          copied += n;
                                      }
                                      return in.getStatus().wasOk() && copied == expected;
                                  });
}

int removeLeftoverParts (const juce::File& folder)
{
    const auto isTag = [] (const std::string& name, size_t at)
    {
        for (size_t i = at; i < at + 16; ++i)
            if (!std::isxdigit ((unsigned char)name[i]) || std::isupper ((unsigned char)name[i]))
                return false;
        return true;
    };
    DIR* dir = ::opendir (folder.getFullPathName().toRawUTF8());
    if (dir == nullptr)
        return 0;
    const int fd = ::dirfd (dir);
    int removed = 0;
    while (const auto* entry = ::readdir (dir))
    {
        const std::string name = entry->d_name;
        constexpr size_t suffix = 1 + 16 + 5; // ".<tag>.part"
        if (name.size() <= suffix || name.compare (name.size() - 5, 5, ".part") != 0 ||
            name[name.size() - suffix] != '.' || !isTag (name, name.size() - suffix + 1))
            continue;
        struct stat info;
        if (::fstatat (fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG (info.st_mode))
            continue;
        if (::unlinkat (fd, name.c_str(), 0) == 0)
            ++removed;
    }
    ::closedir (dir);
    return removed;
}
} // namespace kv::platform
