#include "app/AppLog.h"
#include "app/CrashHandlers.h"
#include "platform/LoadedImages.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <climits>
#include <cstdlib>

namespace kv::applog
{
namespace
{
juce::String withoutTrailingSlashes (juce::String path)
{
    while (path.length() > 1 && path.endsWithChar ('/'))
        path = path.dropLastCharacters (1);
    return path;
}

// The loader keeps the path a library was opened with, which may run
// through a symbolic link where the description names the real folder, or
// the other way round; both spellings count.
juce::StringArray bundleSpellings (const juce::String& bundle)
{
    juce::StringArray spellings;
    spellings.add (withoutTrailingSlashes (bundle));
    if (char* resolved = ::realpath (bundle.toRawUTF8(), nullptr))
    {
        spellings.addIfNotAlreadyThere (withoutTrailingSlashes (juce::String::fromUTF8 (resolved)));
        std::free (resolved);
    }
    return spellings;
}

juce::String resolved (const juce::String& path)
{
    juce::String real;
    if (char* r = ::realpath (path.toRawUTF8(), nullptr))
    {
        real = juce::String::fromUTF8 (r);
        std::free (r);
    }
    return real;
}

bool liesInBundle (const juce::String& imagePath, const juce::StringArray& bundles)
{
    for (const auto& bundle : bundles)
        // A VST3 module may also be a single library file rather than a folder.
        if (imagePath.startsWith (bundle + "/") || imagePath == bundle)
            return true;
    return false;
}
} // namespace

// Runs without the log's lock: listing the loaded images takes the dynamic
// loader's lock, and a library being loaded on another thread may log.
void registerPluginCode (const juce::PluginDescription& description)
{
    juce::String bundle;
    if (description.pluginFormatName == "VST3")
        bundle = description.fileOrIdentifier;
    // Audio Units do not exist on Linux; other formats have no bundle to look in.

    if (bundle.isEmpty())
    {
        if (description.pluginFormatName != "Built-in")
            write ("Plugin code: " + description.name + " not found among the loaded files (" +
                   description.pluginFormatName + ")");
        return;
    }

    platform::refreshLoadedImages();

    const auto bundles = bundleSpellings (bundle);
    const auto identifier = description.createIdentifierString();
    const auto name = logName (description);
    for (const auto& segment : platform::loadedCodeSegments())
    {
        // A library opened again through a fresh link to its bundle (after it failed to open
        // once) carries the link's path.
        if (!liesInBundle (segment.path, bundles) && !liesInBundle (resolved (segment.path), bundles))
            continue;
        if (addCodeRange (segment.start, segment.end, identifier, name))
            write ("Plugin code: " + description.name + " at 0x" +
                   juce::String::toHexString ((juce::int64)segment.start) + " (" +
                   juce::String ((juce::int64) ((segment.end - segment.start) / 1024)) + " KB)");
    }
}
} // namespace kv::applog
