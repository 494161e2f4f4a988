#pragma once

// The pedal board's thirteen factory programs. A program sets all eighteen
// parameters; the pedal order is not part of it.

#include <array>

namespace qs::presets
{
/** One factory program, in plain parameter values. */
struct Preset
{
    const char* name;
    bool compOn;
    float sustain, compLevel;
    bool driveOn;
    int driveMode; ///< choice index: 0 Boost, 1 Overdrive, 2 Distortion
    float drive, tone, driveLevel;
    bool modOn;
    int modType; ///< choice index: 0 Flanger, 1 Chorus, 2 Phaser
    float rate, depth;
    bool delayOn, sync;
    int note; ///< index into qs::notes
    float time, mix, repeats;
};

/** Number of factory programs. */
constexpr int numPrograms = 13;

/** The factory programs in program order; program 0 holds the parameter defaults. */
const std::array<Preset, numPrograms>& factory();
} // namespace qs::presets
