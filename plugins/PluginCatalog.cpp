#include "plugins/PluginCatalog.h"

#include <cstdlib>
#include "project/XmlValues.h"

#include <algorithm>
#include <set>

namespace kv
{
namespace
{
const juce::String builtinFormat{"Built-in"};
const juce::String ownMaker{"Brammock Guitars"};
constexpr int stopWaitMs = 10000;

int fourCharCode (const char* code)
{
    return (int)(((juce::uint32) (juce::uint8)code[0] << 24) | ((juce::uint32) (juce::uint8)code[1] << 16) |
                 ((juce::uint32) (juce::uint8)code[2] << 8) | (juce::uint32) (juce::uint8)code[3]);
}

juce::PluginDescription builtin (const char* name, const char* descriptive, const char* category,
                                 const char* version, const char* identifier, const char* code)
{
    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = descriptive;
    d.pluginFormatName = builtinFormat;
    d.category = category;
    d.manufacturerName = ownMaker;
    d.version = version;
    d.fileOrIdentifier = identifier;
    d.uniqueId = d.deprecatedUid = fourCharCode (code);
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.lastFileModTime = d.lastInfoUpdateTime = juce::Time (0);
    return d;
}

juce::String reduced (const juce::String& text)
{
    juce::String out;
    for (auto c : text.toLowerCase())
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    return out;
}

// KORVALINT_VST3_FOLDERS, when set, replaces the usual folders with its own
// colon-separated list (empty: scan none), as VST3 hosts' path variables do.
std::vector<juce::File> defaultVst3Folders()
{
    if (const char* list = std::getenv ("KORVALINT_VST3_FOLDERS"); list != nullptr)
    {
        std::vector<juce::File> folders;
        for (const auto& path : juce::StringArray::fromTokens (juce::String::fromUTF8 (list), ":", ""))
            if (juce::File::isAbsolutePath (path))
                folders.emplace_back (path);
        return folders;
    }
    return {juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".vst3"),
            juce::File ("/usr/lib/vst3"), juce::File ("/usr/local/lib/vst3")};
}
} // namespace

juce::File PluginCatalog::scannerExecutable;

PluginCatalog::PluginCatalog (juce::AudioPluginFormatManager& formats, const juce::File& cache)
    : juce::Thread ("Korvalint plugin scan"), vst3Folders (defaultVst3Folders()), formatManager (formats),
      cacheFile (cache), scanMarker (cache.getSiblingFile ("scanning.txt"))
{
    cacheFromXml (parseCache (cacheFile.loadFileAsString()).get(), bundles, blocked);

    if (scanMarker.existsAsFile())
    {
        const auto path = scanMarker.loadFileAsString().trim();
        if (path.isNotEmpty() && !blocked.contains (path))
            blocked.add (path);
        scanMarker.deleteFile();
        saveCache();
    }

    audioUnits = listAudioUnitEffects();
    merge();
}

PluginCatalog::~PluginCatalog()
{
    // The scan looks at the exit request at every poll of a child, so this
    // returns within a few polls rather than after the child's time-out.
    signalThreadShouldExit();
    stopThread (stopWaitMs);
}

void PluginCatalog::refresh (bool rescanAll)
{
    audioUnits = listAudioUnitEffects();
    merge();
    if (isThreadRunning())
        return;
    forceRescan = rescanAll;
    scanBundles = bundles;
    startThread (juce::Thread::Priority::low);
}

juce::String PluginCatalog::getScanStatus() const
{
    const juce::ScopedLock lock (statusLock);
    if (!isThreadRunning() || scanTotal <= 0 || scanDone <= 0)
        return {};
    return juce::String::fromUTF8 ("Scanning plugins \xc2\xb7 ") +
           juce::File (scanBundle).getFileNameWithoutExtension() + juce::String::fromUTF8 (" \xc2\xb7 ") +
           juce::String (scanDone) + " of " + juce::String (scanTotal);
}

bool PluginCatalog::isScanning() const
{
    return isThreadRunning();
}

juce::String PluginCatalog::normalisedKey (const juce::PluginDescription& d)
{
    return reduced (d.manufacturerName) + "|" + reduced (d.name);
}

std::optional<juce::PluginDescription> PluginCatalog::find (const juce::PluginDescription& d) const
{
    for (const auto& p : plugins)
        if (p.fileOrIdentifier == d.fileOrIdentifier && p.pluginFormatName == d.pluginFormatName)
            return p;
    for (const auto& p : vst3Plugins)
        if (p.fileOrIdentifier == d.fileOrIdentifier && p.name == d.name)
            return p;
    const auto key = normalisedKey (d);
    for (const auto& p : plugins)
        if (normalisedKey (p) == key)
            return p;
    return std::nullopt;
}

std::vector<juce::PluginDescription> PluginCatalog::builtinDescriptions()
{
    return {builtin ("Kalmstak", "Amp for guitar and bass", "Amp", "0.2.1", "builtin:kalmstak", "Kmsk"),
            builtin ("Quillstomp", "Comp, drive, modulation and delay", "Pedals", "1.1.1",
                     "builtin:quillstomp", "Qstp")};
}

bool PluginCatalog::comesBefore (const juce::PluginDescription& a, const juce::PluginDescription& b)
{
    const bool aBuiltin = a.pluginFormatName == builtinFormat, bBuiltin = b.pluginFormatName == builtinFormat;
    if (aBuiltin != bBuiltin)
        return aBuiltin;
    const bool aOwn = a.manufacturerName.equalsIgnoreCase (ownMaker);
    const bool bOwn = b.manufacturerName.equalsIgnoreCase (ownMaker);
    if (aOwn != bOwn)
        return aOwn;
    if (const int byMaker = a.manufacturerName.compareIgnoreCase (b.manufacturerName); byMaker != 0)
        return byMaker < 0;
    return a.name.compareIgnoreCase (b.name) < 0;
}

std::vector<juce::PluginDescription>
PluginCatalog::mergeLists (const std::vector<juce::PluginDescription>& units,
                           const std::vector<juce::PluginDescription>& vst3)
{
    auto list = builtinDescriptions();
    std::set<juce::String> keys;
    for (const auto& unit : units)
    {
        keys.insert (normalisedKey (unit));
        list.push_back (unit);
    }
    for (const auto& effect : vst3)
        if (keys.count (normalisedKey (effect)) == 0)
            list.push_back (effect);
    std::sort (list.begin(), list.end(), comesBefore);
    return list;
}

void PluginCatalog::merge()
{
    vst3Plugins.clear();
    for (const auto& bundle : bundles)
        for (const auto& p : bundle.plugins)
            if (!p.isInstrument)
                vst3Plugins.push_back (p);
    plugins = mergeLists (audioUnits, vst3Plugins);
    if (onChange)
        onChange();
}
} // namespace kv
