#include "plugins/AudioUnitListing.h"
#include "plugins/PluginCatalog.h"

namespace kv
{
namespace audiounit
{
std::pair<juce::String, juce::String> splitName (const juce::String& registryName)
{
    const int colon = registryName.indexOfChar (':');
    if (colon < 0)
        return {{}, registryName};
    return {registryName.substring (0, colon).trim(), registryName.substring (colon + 1).trim()};
}

juce::String codeText (juce::uint32 code, bool printable)
{
    juce::String text;
    for (int shift = 24; shift >= 0; shift -= 8)
    {
        const auto byte = (juce::uint8) ((code >> shift) & 0xff);
        if (byte == 0)
            break;
        constexpr juce::uint8 firstPrintable = 0x20, lastPrintable = 0x7e;
        if (printable && (byte < firstPrintable || byte > lastPrintable))
            text += '?';
        else
            text += (juce::juce_wchar)byte; // Latin-1
    }
    return text;
}

juce::String versionText (juce::uint32 version)
{
    return juce::String (version >> 16) + "." + juce::String ((version >> 8) & 0xff) + "." +
           juce::String (version & 0xff);
}

std::optional<juce::PluginDescription> describe (juce::uint32 type, juce::uint32 subtype,
                                                 juce::uint32 manufacturer, const juce::String& registryName,
                                                 juce::uint32 version)
{
    auto [maker, name] = splitName (registryName);
    if (name.isEmpty())
        return std::nullopt;
    if (maker.isEmpty())
        maker = codeText (manufacturer, true).trim();
    if (maker.isEmpty())
        maker = "Unknown";

    juce::PluginDescription d;
    d.name = name;
    d.descriptiveName = name;
    d.pluginFormatName = "AudioUnit";
    d.category = "Effect";
    d.manufacturerName = maker;
    d.version = versionText (version);
    d.fileOrIdentifier = "AudioUnit:Effects/" + codeText (type, false) + "," + codeText (subtype, false) +
                         "," + codeText (manufacturer, false);
    d.uniqueId = d.deprecatedUid = (int)subtype;
    d.isInstrument = false;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    d.lastFileModTime = d.lastInfoUpdateTime = juce::Time (0);
    return d;
}
} // namespace audiounit

std::vector<juce::PluginDescription> PluginCatalog::listAudioUnitEffects()
{
    // The AudioUnit registry is a macOS service; there is none to ask here.
    return {};
}
} // namespace kv
