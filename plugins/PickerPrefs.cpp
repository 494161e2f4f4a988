#include "plugins/PickerPrefs.h"
#include "app/Settings.h"

#include <juce_data_structures/juce_data_structures.h>

namespace kv
{
namespace
{
const juce::Identifier pickerType{"PICKER"};
const char* const attributeNames[] = {"favorites", "recent", "hidden", "open", "crashes"};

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
    // One reader for the stored lists: the settings' own, which parses the
    // text with the guards every outside XML gets.
    const auto lists = Settings::readPickerLists (text);
    PickerPrefs prefs;
    prefs.favorites = lists.favorites;
    prefs.recent = lists.recent;
    prefs.hidden = lists.hidden;
    prefs.open = lists.open;
    prefs.crashes = lists.crashes;
    return prefs;
}
} // namespace kv
