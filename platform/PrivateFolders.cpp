#include "platform/PrivateFolders.h"
#include "platform/DesktopOpen.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform
{
bool isPrivateFolder (const juce::File& folder)
{
    struct stat info;
    if (folder == juce::File() || ::lstat (folder.getFullPathName().toRawUTF8(), &info) != 0)
        return false;
    return S_ISDIR (info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

juce::File makeFreshPrivateFolder (const juce::File& parent, const juce::String& prefix)
{
    if (parent == juce::File())
        return {};
    auto pattern = parent.getChildFile (prefix + "-XXXXXX").getFullPathName().toStdString();
    if (::mkdtemp (pattern.data()) == nullptr)
        return {};
    const juce::File made (juce::String::fromUTF8 (pattern.c_str()));
    if (!isPrivateFolder (made))
    {
        ::rmdir (pattern.c_str()); // ours, and still empty
        return {};
    }
    return made;
}

juce::File privateRuntimeFolder()
{
    const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    if (runtime.isNotEmpty() && juce::File::isAbsolutePath (runtime) &&
        isPrivateFolder (juce::File (runtime)))
        return juce::File (runtime);
    const auto cache = privateCacheFolder();
    return isPrivateFolder (cache) ? cache : juce::File();
}
} // namespace kv::platform
