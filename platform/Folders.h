#pragma once
#include <juce_core/juce_core.h>

// Where the program keeps its files on Linux. The program was laid out around
// the per-user Library folders of another desktop; each function here names
// the folder it stands in for and maps it onto the XDG base directories.
// Tests point these at temporary folders through XDG_DATA_HOME and
// XDG_STATE_HOME.
namespace kv::platform
{
/** $XDG_DATA_HOME, else ~/.local/share. Stands for ~/Library/Application Support. */
juce::File applicationSupportFolder();

/** $XDG_STATE_HOME, else ~/.local/state. Stands for ~/Library/Logs. */
juce::File logsFolder();

/** $XDG_DATA_HOME/Audio Presets. Stands for ~/Library/Audio/Presets. */
juce::File audioPresetsFolder();

/** The user's music folder, as JUCE finds it (XDG_MUSIC_DIR). Stands for ~/Music. */
juce::File musicFolder();

/** The program's data folder: settings, session, plug-in list.
    Stands for ~/Library/Application Support/Brammock Guitars/Korvalint. */
juce::File dataFolder();

/** The run log's folder. Stands for ~/Library/Logs/Korvalint. */
juce::File logFolder();

/** The folder of saved projects.
    Stands for ~/Library/Audio/Presets/Brammock Guitars/Korvalint. */
juce::File projectsFolder();
} // namespace kv::platform
