#pragma once

// The seven amp models. Each is one row of numbers that sets up the common
// signal chain (filters, clipping stages, tone stack, power stage, cabinet),
// plus the name, description, cabinet text and colour the editor shows.

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace models
{
/** What the editor and the preset files know of a model. */
struct Model
{
    const char* name;
    const char* description;
    /** Cabinet description shown beside the cabinet switch. */
    const char* cabinet;
    /** ARGB colour of the model's tile and panel. */
    std::uint32_t colour;
};

/** The four guitar models in parameter order. */
extern const std::array<Model, 4> guitar;
/** The three bass models in parameter order. */
extern const std::array<Model, 3> bass;

/** The model of an instrument (0 guitar, 1 bass) with the index clamped into its list. */
const Model& of (int instrument, int index);

/** Number of models of an instrument. */
int countOf (int instrument);
} // namespace models

namespace ks
{
/** One model's numbers. Word 6 and the cabinet filter types are whole numbers
    (the types are the character codes 'h', 'l', 'p', or 0 for none). */
using ModelRow = std::array<float, 69>;

/** Word positions of a model row. Pairs marked 0/10 are the ends of a linear
    interpolation over the gain or tone range. */
namespace word
{
enum : int
{
    inputHighPassHz = 0,
    prePeakHz = 1,
    prePeakQ = 2,
    prePeakDb = 3,
    emphasisHz = 4,
    emphasisDb = 5,
    stageCount = 6,
    /** Stage i (0..2) starts at firstStage + stageStride·i: dB at gain 0, dB at
        gain 10, bias, low-pass Hz, high-pass Hz. */
    firstStage = 7,
    stageStride = 5,
    toneBassHz = 22,
    toneBassDb0 = 23,
    toneBassDb10 = 24,
    toneMidHz = 25,
    toneMidQ = 26,
    toneMidDb0 = 27,
    toneMidDb10 = 28,
    toneTrebleHz = 29,
    toneTrebleDb0 = 30,
    toneTrebleDb10 = 31,
    powerDb0 = 32,
    powerDb10 = 33,
    sagDepth = 34,
    presenceHz = 35,
    presenceDb = 36,
    resonanceHz = 37,
    resonanceDb = 38,
    crossoverHz = 39,
    outputTrimDb = 40,
    /** Cabinet filter k (0..6) at firstCabinet + 4k: type, Hz, Q, dB. */
    firstCabinet = 41,
};
}

constexpr int numCabinetFilters = 7;
constexpr int maxStages = 3;

/** Rows of the four guitar models. */
extern const std::array<ModelRow, 4> guitarModel;
/** Rows of the three bass models. */
extern const std::array<ModelRow, 3> bassModel;

/** The row of an instrument's model; out-of-range indices are clamped (negative to 0). */
const ModelRow& modelRow (int instrument, int model);
} // namespace ks
