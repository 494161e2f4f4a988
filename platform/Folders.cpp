#include "platform/Folders.h"

namespace kv::platform
{
namespace
{
// XDG says a relative path in these variables is invalid and must be ignored.
juce::File xdgFolder (const char* variable, const char* fallbackUnderHome)
{
    const auto value = juce::SystemStats::getEnvironmentVariable (variable, {});
    if (value.isNotEmpty() && juce::File::isAbsolutePath (value))
        return juce::File (value);
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (fallbackUnderHome);
}
} // namespace

juce::File applicationSupportFolder()
{
    return xdgFolder ("XDG_DATA_HOME", ".local/share");
}
juce::File logsFolder()
{
    return xdgFolder ("XDG_STATE_HOME", ".local/state");
}
juce::File audioPresetsFolder()
{
    return applicationSupportFolder().getChildFile ("Audio Presets");
}
juce::File musicFolder()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory);
}
juce::File dataFolder()
{
    return applicationSupportFolder().getChildFile ("Brammock Guitars/Korvalint");
}
juce::File logFolder()
{
    return logsFolder().getChildFile ("Korvalint");
}
juce::File projectsFolder()
{
    return audioPresetsFolder().getChildFile ("Brammock Guitars/Korvalint");
}
} // namespace kv::platform
