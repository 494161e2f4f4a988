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
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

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

    /** The system's reason for the first failed write; 0 for none (or a short file). */
    int error() const { return lastError; }

    /** How many bytes the file is to hold. */
    juce::int64 size() const { return end; }

    void flush() override { drain(); }

    juce::int64 getPosition() override { return position; }

    bool setPosition (juce::int64 newPosition) override
    {
        if (!drain())
            return false;
        if (newPosition < 0 || ::lseek (fd, (off_t)newPosition, SEEK_SET) != (off_t)newPosition)
        {
            lastError = errno;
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
                // A write that stores nothing without a reason is a full disk.
                lastError = written < 0 ? errno : ENOSPC;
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
    int lastError = 0;
};

// What a replaced file had that its new content keeps.
struct OldFile
{
    bool present = false;
    mode_t mode = 0;
    uid_t owner = 0;
    gid_t group = 0;
    dev_t device = 0;
    ino_t inode = 0;
    // Its extended attributes: the user's own, and an access list given with setfacl.
    std::vector<std::pair<std::string, std::string>> attributes;
};

// Why a write of a file failed, kept for the message the user gets: the
// folder of the file a link finally names, and the system's reason.
struct Refusal
{
    std::string file;   // the file that was to be replaced
    std::string reason; // empty: the writer itself gave up (its data was not whole)
};

std::mutex refusalsLock;
std::map<std::string, Refusal> refusals; // by the target's name as the caller gave it

void noteRefusal (const std::string& target, const std::string& file, const std::string& reason)
{
    const std::lock_guard<std::mutex> hold (refusalsLock);
    refusals[target] = {file, reason};
}

void forgetRefusal (const std::string& target)
{
    const std::lock_guard<std::mutex> hold (refusalsLock);
    refusals.erase (target);
}

std::string systemReason (int error)
{
    return error == 0 ? std::string() : std::string (std::strerror (error));
}

// A folder that does not let this user make or rename files in it (unlike a
// full disk or a read-only file system, which refuse the file itself too).
bool folderRefuses (int error)
{
    return error == EACCES || error == EPERM;
}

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

constexpr const char* accessListName = "system.posix_acl_access";

// The extended attributes of the file at `path`. A capability belongs to a
// program file, never to content a save wrote, as set-id bits don't.
std::vector<std::pair<std::string, std::string>> attributesOf (const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> found;
    std::string names;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        const auto size = ::listxattr (path.c_str(), nullptr, 0);
        if (size <= 0)
            return found;
        names.assign ((size_t)size, '\0');
        const auto got = ::listxattr (path.c_str(), names.data(), names.size());
        if (got >= 0)
        {
            names.resize ((size_t)got);
            break;
        }
        if (errno != ERANGE)
            return found;
        names.clear();
    }
    for (size_t at = 0; at < names.size();)
    {
        const std::string name (names.c_str() + at);
        at += name.size() + 1;
        if (name.empty() || name == "security.capability")
            continue;
        const auto size = ::getxattr (path.c_str(), name.c_str(), nullptr, 0);
        if (size < 0)
            continue;
        std::string value ((size_t)size, '\0');
        const auto got = ::getxattr (path.c_str(), name.c_str(), value.data(), value.size());
        if (got < 0)
            continue;
        value.resize ((size_t)got);
        found.emplace_back (name, std::move (value));
    }
    return found;
}

bool diskRefuses (int error)
{
    return error == ENOSPC || error == EDQUOT || error == EIO;
}

// The old file's owner, group and mode on the new one. Only root may give
// a file away, and only to a group it is in may a user move one: where the
// process may not, the file stays its own.
// The attributes come after the owner (a change of owner clears some) and
// before the mode, so an explicit mode still caps what an access list
// grants (the list's mask follows the mode's group bits). An attribute the
// process may not set (another's security label) or that the file system
// takes from no one stays behind: a save is not refused for good over it.
// Only a disk out of room or failing fails the write, as it would the data.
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
    // A part made in a folder with a default access list inherits one the old file may not have had.
    const auto hasList = [&old]
    {
        for (const auto& attribute : old.attributes)
            if (attribute.first == accessListName)
                return true;
        return false;
    };
    if (!hasList() && ::fremovexattr (fd, accessListName) != 0 && diskRefuses (errno))
        return false;
    for (const auto& [name, value] : old.attributes)
        if (::fsetxattr (fd, name.c_str(), value.data(), value.size(), 0) != 0 && diskRefuses (errno))
            return false;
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

// Writes `size` bytes of `source` over the file at `path` itself, for a
// file in a folder where no part file can be made or renamed. Only the
// file the write began with (`old`) is written, never through a link. The
// space is taken before the first byte changes, so a full disk refuses the
// whole write and leaves the old file; only a crash or an I/O error in the
// middle can leave a file between the two, which is why this is the last
// resort. Another save of the file waits for this one (an exclusive lock).
// An explicit mode still caps the file's: a file meant to be private is
// never written while others may read it. Returns 0, or the system's reason.
int writeInPlace (const std::string& path, const OldFile& old, int source, juce::int64 size, int mode)
{
    const int fd = ::open (path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno;
    const auto fail = [fd] (int error)
    {
        ::close (fd);
        return error == 0 ? EIO : error;
    };
    struct stat info;
    if (::fstat (fd, &info) != 0)
        return fail (errno);
    if (!S_ISREG (info.st_mode) || info.st_dev != old.device || info.st_ino != old.inode)
        return fail (EBUSY);
    while (::flock (fd, LOCK_EX) != 0)
        if (errno != EINTR)
            return fail (errno);

    const mode_t keep = info.st_mode & 0777 & (mode == usualMode ? 0777 : (mode_t)mode);
    if ((info.st_mode & 07777) != keep && ::fchmod (fd, keep) != 0)
        return fail (errno);

    // The blocks the new content needs, taken before anything is written; the
    // size stays, so a refusal changes nothing. A file system that can't
    // reserve space still gets the write, whose short writes fail it.
    if (size > 0 && ::fallocate (fd, FALLOC_FL_KEEP_SIZE, 0, (off_t)size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return fail (errno);

    std::vector<char> chunk (65536);
    for (juce::int64 done = 0; done < size;)
    {
        const auto want = (size_t)std::min<juce::int64> ((juce::int64)chunk.size(), size - done);
        const auto got = ::pread (source, chunk.data(), want, (off_t)done);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return fail (got < 0 ? errno : EIO);
        for (ssize_t put = 0; put < got;)
        {
            const auto n = ::pwrite (fd, chunk.data() + put, (size_t)(got - put), (off_t)(done + put));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return fail (n < 0 ? errno : ENOSPC);
            put += n;
        }
        done += got;
    }
    if (::ftruncate (fd, (off_t)size) != 0)
        return fail (errno);
    while (::fsync (fd) != 0)
        if (errno != EINTR)
            return fail (errno);
    return ::close (fd) == 0 ? 0 : errno;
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

juce::String failedWriteText (const juce::File& target)
{
    const auto asNamed = target.getFullPathName().toStdString();
    Refusal refusal;
    {
        const std::lock_guard<std::mutex> hold (refusalsLock);
        const auto found = refusals.find (asNamed);
        if (found != refusals.end())
            refusal = found->second;
    }
    if (refusal.file.empty())
    {
        refusal.file = finalPath (asNamed);
        if (refusal.file.empty())
            refusal.file = asNamed;
    }
    // The folder as the system knows it, without the detours a relative link took.
    auto folder = folderOf (refusal.file);
    char real[PATH_MAX];
    if (::realpath (folder.c_str(), real) != nullptr)
        folder = real;
    auto text = juce::String (nameOf (refusal.file)) + " in " + juce::String (folder);
    if (!refusal.reason.empty())
        text << " (" << juce::String (refusal.reason) << ")";
    return text;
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
    {
        noteRefusal (asNamed, asNamed, systemReason (ELOOP));
        return false;
    }
    const auto refused = [&] (const std::string& reason)
    {
        noteRefusal (asNamed, path, reason);
        return false;
    };

    // The part is named after the file it replaces: after the caller's part
    // name, or for a link, after the file the link names.
    auto stem = path == asNamed ? part.getFileName().toStdString() : nameOf (path);
    if (path == asNamed && stem.size() > 5 && stem.compare (stem.size() - 5, 5, ".part") == 0)
        stem.resize (stem.size() - 5);

    OldFile old;
    struct stat info;
    if (::stat (path.c_str(), &info) == 0 && S_ISREG (info.st_mode))
        old = {true, info.st_mode, info.st_uid, info.st_gid, info.st_dev, info.st_ino, attributesOf (path)};

    // A file that is replaced is the user's alone until it takes the old one's mode.
    const mode_t createMode = old.present ? 0600 : (mode == usualMode ? 0644 : (mode_t)mode);
    int fd = -1;
    struct stat own;
    const auto partPath = createPart (path, stem, createMode, fd, own);
    if (partPath.empty())
    {
        const int error = errno;
        // A file the user may write in a folder the user may not: written in place.
        int inPlace = error;
        if (old.present && folderRefuses (error))
        {
            const int staged = ::memfd_create ("korvalint-save", MFD_CLOEXEC);
            if (staged < 0)
                return refused ("the folder refused a new file: " + systemReason (error));
            bool whole = false;
            {
                PartStream out (staged);
                whole = write && write (out) && out.finish();
                inPlace = whole ? writeInPlace (path, old, staged, out.size(), mode) : out.error();
            }
            ::close (staged);
            if (whole && inPlace == 0)
            {
                forgetRefusal (asNamed);
                return true;
            }
            if (!whole)
                return refused (systemReason (inPlace));
        }
        // The file can't be written either: the folder's refusal is the one to name.
        return refused (folderRefuses (inPlace) ? "the folder refused a new file: " + systemReason (error)
                                                : systemReason (inPlace));
    }

    int error = 0;
    bool ok = false;
    juce::int64 size = 0;
    {
        PartStream out (fd);
        ok = write && write (out) && out.finish();
        error = out.error();
        size = out.size();
    }
    if (ok && !takeOver (fd, own, old, mode))
    {
        ok = false;
        error = errno;
    }
    while (ok && ::fsync (fd) != 0)
    {
        ok = errno == EINTR;
        error = errno;
    }
    // Some file systems report a failed write-back only at the close.
    if (::close (fd) != 0 && ok)
    {
        ok = false;
        error = errno;
    }

    if (ok && stillOurs (partPath, own))
    {
        if (::rename (partPath.c_str(), path.c_str()) == 0)
        {
            syncFolderAt (folderOf (path));
            forgetRefusal (asNamed);
            return true;
        }
        error = errno;
        // A folder that lets the user add files but not replace another's
        // (a shared folder with the sticky bit): the file is written in place
        // from the finished part, where the user may write it.
        if (old.present && folderRefuses (error))
        {
            const int finished = ::open (partPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            struct stat now;
            const bool same = finished >= 0 && ::fstat (finished, &now) == 0 && sameFile (now, own);
            const int inPlace = same ? writeInPlace (path, old, finished, size, mode) : -1;
            if (finished >= 0)
                ::close (finished);
            if (stillOurs (partPath, own))
                ::unlink (partPath.c_str());
            if (inPlace == 0)
            {
                forgetRefusal (asNamed);
                return true;
            }
            return refused (folderRefuses (inPlace) || !same
                                ? "the folder refused the new file: " + systemReason (error)
                                : systemReason (inPlace));
        }
    }

    if (stillOurs (partPath, own))
        ::unlink (partPath.c_str());
    return refused (systemReason (error));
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
