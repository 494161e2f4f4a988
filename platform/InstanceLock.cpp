#include "platform/InstanceLock.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace kv::platform
{
InstanceLock::InstanceLock (const juce::File& lockFile)
{
    lockFile.getParentDirectory().createDirectory();
    const int handle = ::open (lockFile.getFullPathName().toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (handle < 0)
        return;

    struct flock lock = {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl (handle, F_SETLK, &lock) == 0)
    {
        fd = handle;
        return;
    }
    busy = errno == EAGAIN || errno == EACCES;
    ::close (handle);
}

InstanceLock::~InstanceLock()
{
    if (fd >= 0)
        ::close (fd);
}
} // namespace kv::platform
