#pragma once

// The fixed tables of the pedal board: its four pedals, the note values of
// the synced delay and the captions of the mode switches. Pedals are numbered
// 0 compressor, 1 drive, 2 modulation, 3 delay everywhere.

#include <juce_core/juce_core.h>

#include <array>

namespace qs
{
/** One pedal of the board. */
struct Pedal
{
    const char* name;        ///< shown on its card
    const char* shortName;   ///< shown on a slot card's chip
    const char* description; ///< one line on what it is for
    juce::uint32 colour;     ///< ARGB of its card
    const char* onParam;     ///< ID of its on/off parameter
};

/** Number of pedals on the board. */
constexpr int numPedals = 4;

/** The pedals, indexed by pedal number. */
extern const std::array<Pedal, numPedals> pedals;

/** One choice of "Delay Note". */
struct Note
{
    const char* label;
    double beats; ///< length in beats (quarter notes)
};

/** The note values of the synced delay, in parameter order. */
extern const std::array<Note, 6> notes;

/** Short captions of the drive modes (Boost, Overdrive, Distortion). */
extern const std::array<const char*, 3> driveModes;

/** Short captions of the modulation types (Flanger, Chorus, Phaser). */
extern const std::array<const char*, 3> modModes;
} // namespace qs
