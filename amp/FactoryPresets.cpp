#include "amp/FactoryPresets.h"

namespace kspresets
{
const std::vector<Program>& factory()
{
    static const std::vector<Program> programs{
        {"British Crunch", 0, 0, 5.5f, 6.0f, 1.5f}, {"British Lead", 0, 0, 8.5f, 6.5f, 2.5f},
        {"Clean Sparkle", 0, 1, 3.0f, 7.0f, 2.5f},  {"Clean Ambience", 0, 1, 4.0f, 7.0f, 6.5f},
        {"Chime Jangle", 0, 2, 4.5f, 6.5f, 2.0f},   {"Modern Rhythm", 0, 3, 6.5f, 5.0f, 0.5f},
        {"Modern Lead", 0, 3, 8.5f, 6.0f, 2.5f},    {"Vintage Bass", 1, 0, 4.0f, 4.5f, 3.5f},
        {"Studio DI", 1, 1, 2.0f, 5.0f, 5.5f},      {"Growl Bass", 1, 2, 6.0f, 6.0f, 5.0f},
    };
    return programs;
}
} // namespace kspresets
