#include "platform/DesktopOpen.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace kv::platform
{
namespace
{
// Openers still running; kept so that they are reaped once they end
// instead of lingering as zombies.
std::vector<std::unique_ptr<juce::ChildProcess>>& openers()
{
    static std::vector<std::unique_ptr<juce::ChildProcess>> list;
    return list;
}
} // namespace

bool openWithDesktop (const juce::File& target)
{
    auto& running = openers();
    running.erase (
        std::remove_if (running.begin(), running.end(), [] (const auto& p) { return !p->isRunning(); }),
        running.end());
    if (!target.exists())
        return false;
    auto process = std::make_unique<juce::ChildProcess>();
    if (!process->start (juce::StringArray{"xdg-open", target.getFullPathName()}, 0))
        return false;
    running.push_back (std::move (process));
    return true;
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
