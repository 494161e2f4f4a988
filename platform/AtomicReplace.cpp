#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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

    /** Hands the rest to the file and checks that the file holds every byte
        written, then makes it durable. */
    bool finish()
    {
        if (!drain())
            return false;
        struct stat info;
        if (::fstat (fd, &info) != 0 || (juce::int64)info.st_size != end)
            return false;
        while (::fsync (fd) != 0)
            if (errno != EINTR)
                return false;
        return true;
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

bool writePart (const juce::File& part, const std::function<bool (juce::OutputStream&)>& write, int mode)
{
    // O_EXCL: the part was removed just before, so a name that exists again
    // (a link planted there, another save of the same file) is never written through.
    const int fd =
        ::open (part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, (mode_t)mode);
    if (fd < 0)
        return false;
    bool ok = false;
    {
        PartStream out (fd);
        ok = write && write (out) && out.finish();
    }
    // Some file systems report a failed write-back only here.
    return ::close (fd) == 0 && ok;
}
} // namespace

// Makes a finished rename durable: the folder entry lives in the folder's
// own data. A folder that cannot be synced (some network file systems)
// still holds the renamed file, so this is best effort.
void syncFolder (const juce::File& folder)
{
    const int fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    while (::fsync (fd) != 0 && errno == EINTR)
    {
    }
    ::close (fd);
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

    if (part.exists() && !part.deleteFile())
        return false;

    if (writePart (part, write, mode) &&
        ::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
    {
        syncFolder (target.getParentDirectory());
        return true;
    }

    part.deleteFile();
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
} // namespace kv::platform
