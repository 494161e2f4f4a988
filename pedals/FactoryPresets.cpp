#include "pedals/FactoryPresets.h"

namespace qs::presets
{
namespace
{
constexpr int boost = 0, overdrive = 1, distortion = 2;
constexpr int flanger = 0, chorus = 1, phaser = 2;
constexpr int dottedEighth = 2, quarter = 3;
constexpr bool on = true, off = false;
} // namespace

const std::array<Preset, numPrograms>& factory()
{
    // name, comp (on, sustain, level), drive (on, mode, drive, tone, level),
    // modulation (on, type, rate, depth), delay (on, sync, note, time, mix, repeats)
    static const std::array<Preset, numPrograms> rows{{
        {"Clean Ambient", on, 5.0f, 0.0f, off, overdrive, 4.0f, 5.0f, 0.0f, on, chorus, 0.6f, 4.0f, on, on,
         quarter, 380.0f, 25.0f, 4.0f},
        {"Clean Comp", on, 5.5f, 0.0f, off, overdrive, 4.0f, 5.0f, 0.0f, off, chorus, 0.8f, 4.5f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
        {"80s Chorus", on, 4.0f, 0.0f, off, overdrive, 4.0f, 5.0f, 0.0f, on, chorus, 0.9f, 6.0f, on, on,
         dottedEighth, 380.0f, 20.0f, 3.0f},
        {"Crunch", off, 5.0f, 0.0f, on, overdrive, 4.0f, 5.5f, 0.0f, off, chorus, 0.8f, 4.5f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
        {"Solo Boost", off, 5.0f, 0.0f, on, overdrive, 6.5f, 6.0f, 4.0f, off, chorus, 0.8f, 4.5f, on, on,
         dottedEighth, 380.0f, 22.0f, 3.5f},
        {"Dotted Eighth", on, 5.0f, 0.0f, off, overdrive, 4.0f, 5.0f, 0.0f, off, chorus, 0.8f, 4.5f, on, on,
         dottedEighth, 380.0f, 35.0f, 5.0f},
        {"Slapback", off, 5.0f, 0.0f, on, boost, 5.0f, 6.0f, 0.0f, off, chorus, 0.8f, 4.5f, on, off,
         dottedEighth, 110.0f, 30.0f, 1.0f},
        {"Bass Squeeze", on, 6.0f, 2.0f, off, overdrive, 4.0f, 5.0f, 0.0f, off, chorus, 0.8f, 4.5f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
        {"Bass Grit", on, 5.0f, 0.0f, on, overdrive, 3.0f, 4.0f, 0.0f, off, chorus, 0.8f, 4.5f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
        {"Heavy", off, 5.0f, 0.0f, on, distortion, 6.0f, 5.0f, 0.0f, off, chorus, 0.8f, 4.5f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
        {"Lead Distortion", off, 5.0f, 0.0f, on, distortion, 7.5f, 6.0f, 2.0f, off, chorus, 0.8f, 4.5f, on,
         on, dottedEighth, 380.0f, 22.0f, 4.0f},
        {"Jet Flanger", off, 5.0f, 0.0f, on, overdrive, 5.0f, 5.5f, 0.0f, on, flanger, 0.25f, 8.0f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
        {"Phase Funk", on, 5.0f, 0.0f, off, overdrive, 4.0f, 5.0f, 0.0f, on, phaser, 1.2f, 5.0f, off, on,
         dottedEighth, 380.0f, 30.0f, 3.5f},
    }};
    return rows;
}
} // namespace qs::presets
