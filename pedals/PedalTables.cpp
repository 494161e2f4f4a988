#include "pedals/PedalTables.h"

namespace qs
{
const std::array<Pedal, numPedals> pedals{{
    {"COMP", "CMP", "Even and longer notes", 0xff8a7f3c, "comp_on"},
    {"DRIVE", "DRV", "Crunch and solo boost", 0xffb5652a, "drive_on"},
    {"MODULATION", "MOD", "Flanger, chorus, phaser", 0xff2f6e6a, "chorus_on"},
    {"DELAY", "DLY", "Echo", 0xff566b80, "delay_on"},
}};

const std::array<Note, 6> notes{{
    {"1/16", 0.25},
    {"1/8", 0.5},
    {"1/8.", 0.75},
    {"1/4", 1.0},
    {"1/4.", 1.5},
    {"1/2", 2.0},
}};

const std::array<const char*, 3> driveModes{"BOOST", "OD", "DIST"};
const std::array<const char*, 3> modModes{"FLANGER", "CHORUS", "PHASER"};
} // namespace qs
