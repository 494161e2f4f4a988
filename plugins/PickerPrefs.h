#pragma once
#include <juce_core/juce_core.h>

namespace kv
{
/** The plug-in picker's remembered lists, stored as one XML text under the
    settings key "pluginList". Entries that name a plug-in are its identifier
    string (juce::PluginDescription::createIdentifierString); comparisons are
    exact. Message thread. */
struct PickerPrefs
{
    /** Most entries of `recent`. */
    static constexpr int maxRecent = 5;
    /** Most entries of `crashes`. */
    static constexpr int maxCrashes = 50;

    juce::StringArray favorites; ///< favourite plug-ins, in the order they were added
    juce::StringArray recent;    ///< plug-ins last put into a slot, newest first, at most 5
    juce::StringArray hidden;    ///< plug-ins hidden from the list
    juce::StringArray open;      ///< keys of the expanded groups (maker, "Unknown", "#hidden")
    juce::StringArray crashes;   ///< identifier, TAB, local date "%Y-%m-%d"; oldest first, at most 50

    /** Puts an identifier at the front of `recent`, dropping its other entries and the oldest beyond 5. */
    void addRecent (const juce::String& identifier);

    /** Records a crash in a plug-in at the given local time: earlier entries of it go,
        the new one is appended, the oldest beyond 50 are dropped. */
    void recordCrash (const juce::String& identifier, juce::Time when);

    /** The stored text: an XML element PICKER with the five lists joined by line feeds. */
    juce::String toString() const;

    /** Reads a stored text; whatever cannot be read gives empty lists. */
    static PickerPrefs fromString (const juce::String& text);
};
} // namespace kv
