#include "plugins/SlotRules.h"

#include <map>

namespace kv::slotrules
{
namespace
{
constexpr int formatColumn = 9;
constexpr int flatMenuLimit = 40;
constexpr int groupSize = 25;
const char* const pedalSwitches[] = {"comp_on", "drive_on", "chorus_on", "delay_on"};

juce::String itemText (const juce::String& name, int index)
{
    return name.isEmpty() ? "Preset " + juce::String (index + 1) : name;
}
} // namespace

bool occupied (const Slot& slot)
{
    return slot.processor != nullptr || slot.missing || slot.pending || slot.notice.isNotEmpty();
}

PluginListText pluginListText (const std::vector<juce::PluginDescription>& plugins)
{
    PluginListText text;
    for (const auto& p : plugins)
    {
        if (p.pluginFormatName == "AudioUnit")
            ++text.audioUnits;
        else if (p.pluginFormatName == "VST3")
            ++text.vst3;
        else
            ++text.builtins;
        text.lines << "    " << p.pluginFormatName.paddedRight (' ', formatColumn) << " "
                   << p.manufacturerName << ": " << p.name << "  [" << p.fileOrIdentifier << ", " << p.version
                   << "]\n";
    }
    return text;
}

juce::String pluginListEntry (const PluginListText& text, int total, bool scanning)
{
    return "Plugin list: " + juce::String (total) + " (AU " + juce::String (text.audioUnits) + ", VST3 " +
           juce::String (text.vst3) + ", built-in " + juce::String (text.builtins) +
           (scanning ? ", VST3 scan running" : "") + ")\n" + text.lines.trimEnd();
}

ProgramMenu groupPrograms (const juce::StringArray& names)
{
    const int n = names.size();
    bool allColons = n > 0;
    for (const auto& name : names)
        allColons = allColons && name.containsChar (':');

    ProgramMenu menu;
    menu.submenus = allColons || n > flatMenuLimit;
    auto& groups = menu.groups;
    std::map<juce::String, size_t> byLabel;
    const auto add = [&] (const juce::String& label, int index, const juce::String& text)
    {
        auto found = byLabel.find (label);
        if (found == byLabel.end())
        {
            found = byLabel.emplace (label, groups.size()).first;
            groups.push_back ({label, {}});
        }
        groups[found->second].items.emplace_back (index, text);
    };

    for (int i = 0; i < n; ++i)
    {
        const auto& name = names[i];
        if (allColons)
        {
            add (name.upToFirstOccurrenceOf (":", false, false).trim(), i,
                 name.fromFirstOccurrenceOf (":", false, false).trim());
        }
        else if (n <= flatMenuLimit)
        {
            add ({}, i, itemText (name, i));
        }
        else
        {
            const int first = (i / groupSize) * groupSize;
            add (juce::String (first + 1) + juce::String::fromUTF8 ("\xe2\x80\x93") +
                     juce::String (juce::jmin (first + groupSize, n)),
                 i, itemText (name, i));
        }
    }
    return menu;
}

juce::String pedalParameterFor (int pedalOrder, int chip)
{
    if (chip < 0 || chip > 3)
        return {};
    const int pedal = (pedalOrder >> (4 * chip)) & 0xf;
    return pedal <= 3 ? juce::String (pedalSwitches[pedal]) : juce::String();
}

void flipSwitch (juce::RangedAudioParameter& parameter)
{
    const float raw = parameter.convertFrom0to1 (parameter.getValue());
    const float next = raw > 0.5f ? 0.0f : 1.0f;
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (parameter.convertTo0to1 (next));
    parameter.endChangeGesture();
}
} // namespace kv::slotrules
