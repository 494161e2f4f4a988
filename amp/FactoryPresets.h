#pragma once

// The amplifier's ten factory programs: seven for guitar, three for bass.

#include <vector>

namespace kspresets
{
/** One factory program. Gain, tone and effect are parameter values 0..10;
    the effect is the reverb for guitar rows and the compressor for bass rows. */
struct Program
{
    const char* name;
    /** 0 guitar, 1 bass. */
    int instrument;
    int model;
    float gain, tone, effect;
};

/** The ten programs in program order. Any thread. */
const std::vector<Program>& factory();
} // namespace kspresets
