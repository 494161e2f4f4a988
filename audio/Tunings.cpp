#include "audio/Tunings.h"

namespace kv
{

namespace
{
std::vector<Tuning> makeTable()
{
    return {
        {"chromatic", "", "Chromatic", {}, false},
        {"g6-standard", "Guitar 6", "Standard", {40, 45, 50, 55, 59, 64}, false},
        {"g6-eb", "Guitar 6", "Eb Standard", {39, 44, 49, 54, 58, 63}, true},
        {"g6-d", "Guitar 6", "D Standard", {38, 43, 48, 53, 57, 62}, false},
        {"g6-drop-d", "Guitar 6", "Drop D", {38, 45, 50, 55, 59, 64}, false},
        {"g6-drop-cs", "Guitar 6", "Drop C#", {37, 44, 49, 54, 58, 63}, false},
        {"g6-drop-c", "Guitar 6", "Drop C", {36, 43, 48, 53, 57, 62}, false},
        {"g6-open-g", "Guitar 6", "Open G", {38, 43, 50, 55, 59, 62}, false},
        {"g6-open-d", "Guitar 6", "Open D", {38, 45, 50, 54, 57, 62}, false},
        {"g6-dadgad", "Guitar 6", "DADGAD", {38, 45, 50, 55, 57, 62}, false},
        {"g7-standard", "Guitar 7", "Standard", {35, 40, 45, 50, 55, 59, 64}, false},
        {"g7-drop-a", "Guitar 7", "Drop A", {33, 40, 45, 50, 55, 59, 64}, false},
        {"g8-standard", "Guitar 8", "Standard", {30, 35, 40, 45, 50, 55, 59, 64}, false},
        {"g8-drop-e", "Guitar 8", "Drop E", {28, 35, 40, 45, 50, 55, 59, 64}, false},
        {"bt-b", "Baritone", "B Standard", {35, 40, 45, 50, 54, 59}, false},
        {"bt-a", "Baritone", "A Standard", {33, 38, 43, 48, 52, 57}, false},
        {"bt-c", "Baritone", "C Standard", {36, 41, 46, 51, 55, 60}, true},
        {"bt-drop-a", "Baritone", "Drop A", {33, 40, 45, 50, 54, 59}, false},
        {"b4-standard", "Bass 4", "Standard", {28, 33, 38, 43}, false},
        {"b4-eb", "Bass 4", "Eb Standard", {27, 32, 37, 42}, true},
        {"b4-drop-d", "Bass 4", "Drop D", {26, 33, 38, 43}, false},
        {"b5-standard", "Bass 5", "Standard", {23, 28, 33, 38, 43}, false},
        {"b6-standard", "Bass 6", "Standard", {23, 28, 33, 38, 43, 48}, false},
    };
}
} // namespace

const std::vector<Tuning>& tunings()
{
    static const std::vector<Tuning> table = makeTable();
    return table;
}

int tuningIndexForId (const juce::String& id)
{
    if (id.isEmpty())
        return 0;

    const auto& table = tunings();
    for (size_t row = 0; row < table.size(); ++row)
        if (id == table[row].id)
            return (int)row;

    return 0;
}

int clampTuningIndex (int index)
{
    return juce::jlimit (0, (int)tunings().size() - 1, index);
}

} // namespace kv
