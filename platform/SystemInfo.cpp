#include "platform/SystemInfo.h"

#include <cstdlib>
#include <sys/utsname.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
juce::String readTrimmed (const char* path)
{
    const juce::File file (path);
    if (!file.existsAsFile())
        return {};
    return file.loadFileAsString().trim();
}

// Values may be quoted with ' or " and use backslash escapes (os-release(5)).
juce::String unquote (juce::String value)
{
    value = value.trim();
    if (value.length() >= 2 && (value[0] == '"' || value[0] == '\'') && value.getLastCharacter() == value[0])
    {
        const auto inner = value.substring (1, value.length() - 1);
        juce::String result;
        for (int i = 0; i < inner.length(); ++i)
        {
            if (inner[i] == '\\' && i + 1 < inner.length())
                ++i;
            result += juce::String::charToString (inner[i]);
        }
        return result;
    }
    return value;
}
} // namespace

juce::String parseOsRelease (const juce::String& text)
{
    juce::StringArray lines;
    lines.addLines (text);
    juce::String prettyName, name, version;
    for (const auto& line : lines)
    {
        const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto value = unquote (line.fromFirstOccurrenceOf ("=", false, false));
        if (key == "PRETTY_NAME")
            prettyName = value;
        else if (key == "NAME")
            name = value;
        else if (key == "VERSION")
            version = value;
    }
    if (prettyName.isNotEmpty())
        return prettyName;
    return (name + " " + version).trim();
}

juce::String operatingSystemDescription()
{
    auto text = readTrimmed ("/etc/os-release");
    if (text.isEmpty())
        text = readTrimmed ("/usr/lib/os-release");
    auto description = parseOsRelease (text);
    if (description.isEmpty())
        description = "Linux";

    utsname names{};
    if (::uname (&names) == 0)
        description << ", Linux " << names.release;
    return description;
}

juce::String machineModel()
{
    return readTrimmed ("/sys/class/dmi/id/product_name");
}

juce::String processorName()
{
    juce::StringArray lines;
    lines.addLines (readTrimmed ("/proc/cpuinfo"));
    for (const auto& line : lines)
        if (line.upToFirstOccurrenceOf (":", false, false).trim() == "model name")
            return line.fromFirstOccurrenceOf (":", false, false).trim();
    return {};
}

std::uint64_t physicalMemoryBytes()
{
    const auto pages = ::sysconf (_SC_PHYS_PAGES);
    const auto pageSize = ::sysconf (_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return std::uint64_t (pages) * std::uint64_t (pageSize);
}

juce::String localeCodeFromName (const juce::String& localeName)
{
    const auto base =
        localeName.upToFirstOccurrenceOf (".", false, false).upToFirstOccurrenceOf ("@", false, false).trim();
    if (base.isEmpty() || base == "C" || base == "POSIX")
        return "C";
    const auto language = base.upToFirstOccurrenceOf ("_", false, false);
    const auto country = base.fromFirstOccurrenceOf ("_", false, false);
    return country.isEmpty() ? language : language + "-" + country;
}

juce::String localeCode()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv (variable); value != nullptr && value[0] != 0)
            return localeCodeFromName (value);
    return "C";
}
} // namespace kv::platform
