#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// The nonlinear heart of the amplifier, run at twice the device rate: input
// filters, up to three clipping stages with anti-derivative anti-aliasing,
// the tone stack, a sagging power stage, presence, resonance and a DC
// blocker, followed by an automatic output level that keeps the loudness of
// a model roughly the same over its gain range.

#include "bench/legacy/amp/Biquad.h"
#include "amp/Models.h"

#include <array>

namespace legacy::ks
{
using ::ks::maxStages;
using ::ks::ModelRow;
using ::ks::modelRow;
using ::ks::numCabinetFilters;
namespace word = ::ks::word;

/** The soft clipper u / sqrt(u² + 1). */
double clip (double u) noexcept;

/** One clipping stage with first-order anti-derivative anti-aliasing. */
struct ClipStage
{
    double previousInput = 0.0;
    double previousAntiDerivative = 1.0;
    float bias = 0.0f;
    /** clip(bias): the stage's output at rest, taken off its output. */
    float restOutput = 0.0f;
    float gainFactor = 1.0f;
    float lowPassCoefficient = 1.0f, lowPassState = 0.0f;
    float highPassCoefficient = 0.0f, highPassState = 0.0f;

    /** Puts the anti-derivative memory at the stage's rest point (input = bias). */
    void rest() noexcept;
    /** The anti-aliased clipper for input u; remembers u. */
    double shape (double u) noexcept;
};

/** See the file comment. Message-thread set-up through Amp; process() is real-time safe. */
class AmpCore
{
public:
    /** Sets the core rate (twice the device rate). */
    void setRate (double coreRate) noexcept { rate = coreRate; }
    double getRate() const noexcept { return rate; }

    /** Loads a model row: filters, stages, power stage; clears all state and
        recomputes everything for the given gain and tone (0..1). */
    void load (const ModelRow& row, float gain, float tone) noexcept;

    /** Recomputes what depends on gain and on tone, each only when it changed. */
    void update (float gain, float tone) noexcept;

    /** Clears every filter, stage, sag and DC state; coefficients stay. */
    void clear() noexcept;

    /** One sample at the core rate. */
    float process (float x) noexcept;

    /** Number of clipping stages in use. */
    int stages() const noexcept { return stageCount; }
    const ClipStage& stage (int i) const noexcept { return clipStages[(size_t)i]; }
    float powerDrive() const noexcept { return drive; }
    float outputLevel() const noexcept { return level; }

    // The core's filters in signal order, public for tests of their responses.
    Biquad inputHighPass, prePeak, emphasisCut, emphasisRestore, toneBass, toneMid, toneTreble, presence,
        resonance;

private:
    void updateGain (float gain) noexcept;
    void updateTone (float tone) noexcept;

    const ModelRow* row = nullptr;
    double rate = 96000.0;
    int stageCount = 0;
    std::array<ClipStage, maxStages> clipStages;
    ClipStage power;
    float drive = 1.0f;
    float sagDepth = 0.0f, sagEnvelope = 0.0f, sagAttack = 1.0f, sagRelease = 1.0f;
    float dcCoefficient = 0.0f, dcState = 0.0f;
    float level = 1.0f;
    float lastGain = -1.0f, lastTone = -1.0f;
    // Filters a model leaves out are skipped rather than run as identities.
    bool prePeakOn = false, emphasisOn = false, presenceOn = false, resonanceOn = false;
    bool computed = false;
};
} // namespace legacy::ks
