#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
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

bool writePart (const juce::File& part, const std::function<bool (juce::FileOutputStream&)>& write)
{
    juce::FileOutputStream out (part);
    if (out.failedToOpen())
        return false;
    if (!write || !write (out))
        return false;
    out.flush(); // fsyncs on POSIX
    return !out.getStatus().failed();
}
} // namespace

juce::File partFileFor (const juce::File& target)
{
    return childFileNamed (target.getParentDirectory(), target.getFileName() + ".part");
}

bool replaceFileAtomically (const juce::File& target, const juce::File& part,
                            const std::function<bool (juce::FileOutputStream&)>& write)
{
    if (target == juce::File() || part == juce::File() || part == target)
        return false;

    // JUCE's output stream appends to an existing file.
    if (part.exists() && !part.deleteFile())
        return false;

    if (writePart (part, write) &&
        ::rename (part.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
    {
        syncFolder (target.getParentDirectory());
        return true;
    }

    part.deleteFile();
    return false;
}

bool replaceFileAtomically (const juce::File& target,
                            const std::function<bool (juce::FileOutputStream&)>& write)
{
    return replaceFileAtomically (target, partFileFor (target), write);
}
} // namespace kv::platform
