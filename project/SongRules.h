#pragma once
// Small rules of the song road that need no window: when a speed and key
// count as neutral, the recent-files list, which grid a song gets from its
// stored settings, and which files a drop or the chooser takes.
#include "audio/BeatGrid.h"
#include "project/PlaybackSettings.h"
#include <juce_core/juce_core.h>
#include <memory>

namespace kv::songrules
{
/** A speed within 0.0001 of 1 with a shift within 0.0001 of 0 is never stretched. */
bool isNeutral (double speed, double semitones);

/** Puts path first, without duplicates (exact comparison), keeping at most 8 entries. */
void addRecentFile (juce::StringArray& recent, const juce::String& path);

/** The grid a song gets from its stored settings when it plays at speed s (stored grids
    are in seconds at speed 1): the stored grid, scaled by 1 / s unless s is 1; else a
    4/4 grid from an older file's tempo above 1 BPM; else none. */
std::shared_ptr<const BeatGrid> playerGrid (const PlaybackSettings& stored, double s, double lengthSeconds);

/** ".korvalint", any letter case. */
bool isProjectFile (const juce::File& file);
/** ".korvalintset", any letter case. */
bool isSetFile (const juce::File& file);

/** The song chooser's patterns: every format the program reads. */
inline const char* const chooserPatterns = "*.wav;*.aif;*.aiff;*.mp3;*.m4a;*.aac;*.flac;*.ogg;*.caf;*.opus";
} // namespace kv::songrules
