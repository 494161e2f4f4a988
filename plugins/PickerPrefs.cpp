#include "plugins/PickerPrefs.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kv
{
namespace
{
const juce::Identifier pickerType{"PICKER"};
const char* const attributeNames[] = {"favorites", "recent", "hidden", "open", "crashes"};

// Blank lines (an edited settings file) are dropped; the others stay as written.
juce::StringArray readList (const juce::String& value)
{
    juce::StringArray lines;
    lines.addLines (value);
    for (int i = lines.size(); --i >= 0;)
        if (lines[i].trim().isEmpty())
            lines.remove (i);
    return lines;
}
} // namespace

void PickerPrefs::addRecent (const juce::String& identifier)
{
    recent.removeString (identifier);
    recent.insert (0, identifier);
    while (recent.size() > maxRecent)
        recent.remove (maxRecent);
}

void PickerPrefs::recordCrash (const juce::String& identifier, juce::Time when)
{
    for (int i = crashes.size(); --i >= 0;)
        if (crashes[i].upToFirstOccurrenceOf ("\t", false, false) == identifier)
            crashes.remove (i);
    crashes.add (identifier + "\t" + when.formatted ("%Y-%m-%d"));
    while (crashes.size() > maxCrashes)
        crashes.remove (0);
}

juce::String PickerPrefs::toString() const
{
    juce::ValueTree tree (pickerType);
    const juce::StringArray* lists[] = {&favorites, &recent, &hidden, &open, &crashes};
    for (int i = 0; i < 5; ++i)
        tree.setProperty (attributeNames[i], lists[i]->joinIntoString ("\n"), nullptr);
    const auto xml = tree.createXml();
    return xml != nullptr ? xml->toString() : juce::String();
}

PickerPrefs PickerPrefs::fromString (const juce::String& text)
{
    PickerPrefs prefs;
    const auto xml = juce::parseXML (text);
    if (xml == nullptr)
        return prefs;
    const auto tree = juce::ValueTree::fromXml (*xml);
    if (!tree.isValid())
        return prefs;
    juce::StringArray* lists[] = {&prefs.favorites, &prefs.recent, &prefs.hidden, &prefs.open,
                                  &prefs.crashes};
    for (int i = 0; i < 5; ++i)
        *lists[i] = readList (tree.getProperty (attributeNames[i]).toString());
    return prefs;
}
} // namespace kv
