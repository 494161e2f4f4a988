#include "platform/DesktopOpen.h"
#include "platform/HelperLaunch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace kv::platform
{
bool openWithDesktop (const juce::File& target, std::function<void (bool)> opened)
{
    if (!target.exists())
    {
        if (opened)
            opened (false);
        return false;
    }
    // The runner answers at once, inside run(), only when the opener could not start.
    auto starting = std::make_shared<bool> (true);
    auto failedToStart = std::make_shared<bool> (false);
    desktopHelpers().run (juce::StringArray{"xdg-open", target.getFullPathName()},
                          [starting, failedToStart, opened] (bool ok)
                          {
                              if (*starting)
                                  *failedToStart = true;
                              if (opened)
                                  opened (ok);
                          });
    *starting = false;
    return !*failedToStart;
}

void openLinkWithDesktop (const juce::String& link)
{
    desktopHelpers().run (juce::StringArray{"xdg-open", link}, {});
}

juce::File privateCacheFolder()
{
    const auto value = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    const auto base =
        value.isNotEmpty() && juce::File::isAbsolutePath (value)
            ? juce::File (value)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".cache");
    const auto folder = base.getChildFile ("Korvalint");
    const auto path = folder.getFullPathName().toStdString();
    struct stat info;
    if (::lstat (path.c_str(), &info) != 0)
    {
        base.createDirectory();
        ::mkdir (path.c_str(), S_IRWXU);
    }
    // The mode of the folder itself, never of what a link there names (a
    // folder elsewhere the user shares): opened without following a link,
    // and only when it is this user's own.
    const int fd = ::open (path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0)
    {
        if (::fstat (fd, &info) == 0 && S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() &&
            (info.st_mode & 07777) != S_IRWXU)
            ::fchmod (fd, S_IRWXU);
        ::close (fd);
    }
    return folder;
}

bool writeIfDifferent (const juce::File& file, const void* data, size_t size)
{
    juce::MemoryBlock existing;
    if (file.existsAsFile() && (size_t)file.getSize() == size && file.loadFileAsData (existing) &&
        existing.matches (data, size))
        return true;
    return file.replaceWithData (data, size);
}
} // namespace kv::platform
