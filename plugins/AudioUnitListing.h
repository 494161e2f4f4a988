#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>
#include <utility>

/** Turning what the system's AudioUnit registry tells about a component into a
    plug-in description, without loading it. The registry exists only on
    macOS; these pure pieces are shared by the listing there and by tests. */
namespace kv::audiounit
{
/** A registry name "maker: plug-in" split at its first colon into (maker, name),
    both trimmed; without a colon the maker is empty and the name unchanged. */
std::pair<juce::String, juce::String> splitName (const juce::String& registryName);

/** A four-character code as text, from its most significant byte, ending at
    the first zero byte; printable replaces bytes outside 0x20..0x7e by "?". */
juce::String codeText (juce::uint32 code, bool printable);

/** "major.minor.revision" from a 32-bit component version (16, 8, 8 bits). */
juce::String versionText (juce::uint32 version);

/** The description of one registry component, or nothing when its name is empty after the split. */
std::optional<juce::PluginDescription> describe (juce::uint32 type, juce::uint32 subtype,
                                                 juce::uint32 manufacturer, const juce::String& registryName,
                                                 juce::uint32 version);
} // namespace kv::audiounit
