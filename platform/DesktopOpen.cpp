#include "platform/DesktopOpen.h"
#include "platform/HelperLaunch.h"

#include <sys/stat.h>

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
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), S_IRWXU);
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
