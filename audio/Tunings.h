#pragma once

// The fixed table of instrument tunings the tuner can follow. Row 0 is the
// chromatic mode (no strings); then guitar, baritone and bass tunings in the
// order the tuner's menu shows them, one consecutive run of rows per group.
// A tuning is known by its row index inside the running program and by its
// id in stored settings.

#include <juce_core/juce_core.h>

#include <vector>

namespace kv
{

/** One instrument tuning: its stable key, menu group, shown name and open strings. */
struct Tuning
{
    /** Stable key stored in the settings ("tunerTuning"). */
    const char* id = "";

    /** Menu group; empty for the chromatic row. */
    const char* group = "";

    /** Name shown in the menu. */
    const char* name = "";

    /** MIDI note number of each open string, lowest string first; empty for the chromatic row. */
    std::vector<int> notes;

    /** The tuning's note names are spelled with flats instead of sharps. */
    bool flats = false;
};

/** The constant table of 23 tunings, row 0 chromatic. Built once on first use
    (thread-safe) and kept until the program ends. Any thread. */
const std::vector<Tuning>& tunings();

/** Row index of a stored tuning id (exact text); an unknown or empty id gives 0
    (chromatic). Any thread. */
int tuningIndexForId (const juce::String& id);

/** A row index limited to the table (0..22). Any thread. */
int clampTuningIndex (int index);

} // namespace kv
