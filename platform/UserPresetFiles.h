#pragma once
#include <juce_core/juce_core.h>
// The user preset files of the built-in plug-ins (the amplifier and the pedal
// board): one small XML document per preset in a fixed folder, named after
// the preset. Names are compared ignoring letter case, as on the file systems
// the presets were first kept on, so two presets never differ only in case.
// The name a user typed only ever names a file inside the folder.
namespace kv::platform
{
class UserPresetFiles
{
public:
    /** The presets in `folder` whose files end in `extension` (".kspreset"). */
    UserPresetFiles (juce::File folder, juce::String extension);

    /** A typed name as a preset's name: the characters other systems' file names refuse
        removed, trimmed, at most 60 characters; empty when nothing is left. */
    static juce::String cleanName (const juce::String& typed);

    /** The preset files: plain files in the folder with the extension in any letter case
        and a name before it, in natural order ignoring case (names that differ only in
        case by their exact text). Empty when the folder is missing. The first listing of
        the folder in a run gives files whose names are no UTF-8 a readable name (each byte
        one printable character of its own, as Windows-1252 where that is printable),
        never replacing a file; later listings leave such names as they are and unlisted. */
    juce::Array<juce::File> list() const;

    /** The listed preset whose name is exactly `name`; juce::File() when there is none. */
    juce::File find (const juce::String& name) const;

    /** Writes `document` as the preset cleanName (name) through a temporary file, making
        the folder when it is missing, and removes a preset of that name in other letter
        case. The new file; juce::File() when no name is left or nothing could be written,
        and then an old preset of that name is left whole. */
    juce::File save (const juce::String& name, const juce::XmlElement& document) const;

    /** Deletes the listed preset whose name is exactly `name`; true when it is gone. */
    bool remove (const juce::String& name) const;

    const juce::File folder;
    const juce::String extension;
};
} // namespace kv::platform
