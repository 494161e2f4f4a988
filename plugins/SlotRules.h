#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include "audio/Chain.h"

#include <vector>

/** The decisions behind the main screen's slot handlers, kept apart from the
    widgets so they can be checked without a window: what counts as an
    occupied slot, the texts and counts of the plug-in list in the log, how a
    plug-in's programs are grouped in its menu, and which pedal a chip of the
    built-in pedal board switches. Message thread. */
namespace kv::slotrules
{
/** A slot is occupied when it has a processor, is missing, is loading or shows a notice. */
bool occupied (const Slot& slot);

/** The plug-in list as written to the log: one line per entry and the counts by format. */
struct PluginListText
{
    juce::String lines; ///< "    <format padded to 9> <maker>: <name>  [<file>, <version>]\n" per entry
    int audioUnits = 0;
    int vst3 = 0;
    int builtins = 0;
};

/** Lines and counts for a list of plug-ins, in list order. */
PluginListText pluginListText (const std::vector<juce::PluginDescription>& plugins);

/** The log entry for a list: the count line, a line feed and the lines without trailing white space. */
juce::String pluginListEntry (const PluginListText& text, int total, bool scanning);

/** One submenu of a program menu (an empty label: the items stand in the menu itself). */
struct ProgramGroup
{
    juce::String label;
    std::vector<std::pair<int, juce::String>> items; ///< (program index, item text)
};

/** A plug-in's program menu: one flat group, or submenus in the order their labels first appear. */
struct ProgramMenu
{
    bool submenus = false;
    std::vector<ProgramGroup> groups;
};

/** Programs grouped for the menu: by the part before ":" when every name has one,
    flat up to 40 programs, else in groups of 25 labelled "1–25", "26–50", … */
ProgramMenu groupPrograms (const juce::StringArray& programNames);

/** The on-parameter of the pedal shown in chip position chip (0..3) of a pedal
    order (four 4-bit fields); empty when the field names no pedal. */
juce::String pedalParameterFor (int pedalOrder, int chip);

/** Flips a switch parameter (raw value above 0.5 → 0, else 1) as one change gesture. */
void flipSwitch (juce::RangedAudioParameter& parameter);
} // namespace kv::slotrules
