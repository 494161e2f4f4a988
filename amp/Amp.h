#pragma once

// The amplifier's whole DSP state and its chunk processor: compressor (bass),
// two-times oversampled amp core with the bass crossover, cabinet, room
// (guitar), volume, and the fade that hides model and instrument changes.
// Parameter changes reach the sound through fixed-length linear ramps; a
// model or instrument change fades out, swaps with all state cleared and
// fades back in.

#include "amp/AmpCore.h"
#include "amp/AmpSettings.h"
#include "amp/Biquad.h"
#include "amp/Compressor.h"
#include "amp/Room.h"

#include <array>

namespace ks
{
/** The polyphase all-pass half-band pair that runs the core at twice the rate. */
struct Oversampler
{
    struct Section
    {
        float a = 0.0f, previousInput = 0.0f, previousOutput = 0.0f;
        float process (float x) noexcept
        {
            const float y = a * (x - previousOutput) + previousInput;
            previousInput = x;
            previousOutput = y;
            return y;
        }
    };
    using Chain = std::array<Section, 3>;

    Oversampler();
    void reset() noexcept;
    static float run (Chain& chain, float x) noexcept;

    Chain upA, upB, downA, downB;
    float heldB = 0.0f;
};

/** See the file comment. prepare() allocates (message thread); the rest is real-time safe. */
class Amp
{
public:
    static constexpr int maxChunk = 32;

    /** Sets everything up for a rate and the given settings, applied at once. */
    void prepare (double sampleRate, const Settings& settings);

    /** Applies settings at once (no ramps, no fade) and clears all DSP state. */
    void resetTo (const Settings& settings) noexcept;

    /** Runs a block: left holds the mono input and receives the left output;
        right receives the right output or is null. An unprepared amp passes
        silence. */
    void process (float* left, float* right, int n, const Settings& settings) noexcept;

    /** One chunk of 1..32 samples with the current settings and ramps. */
    void processChunk (float* left, float* right, int n) noexcept;

    /** Loads the current instrument and model into the core, crossover and cabinet. */
    void applyModel (const Settings& s) noexcept;

    bool isPrepared() const noexcept { return prepared; }
    double getSampleRate() const noexcept { return sampleRate; }
    /** Bass compressor's reduction of the last chunk in dB, 0 for guitar. */
    float gainReduction() const noexcept { return current.instrument == 1 ? compressor.meter() : 0.0f; }
    /** Peak of the room's left wet output over the last chunk. */
    float roomLevel() const noexcept { return roomPeak; }
    bool changePending() const noexcept { return pending; }
    const Settings& currentSettings() const noexcept { return current; }

    AmpCore core;
    Room room;
    Compressor compressor;
    std::array<Biquad, numCabinetFilters> cabinet;
    LinearRamp gainRamp, toneRamp, effectRamp, volumeRamp, cabinetRamp, fade;

private:
    void applyNow() noexcept;
    void clearState() noexcept;
    /** The crossover (bass models that have one) and the core over n samples at twice the rate, in place. */
    void runCore (float* samples, int n) noexcept;

    double sampleRate = 48000.0;
    bool prepared = false;
    bool pending = false;
    bool crossoverOn = false;
    bool roomIdle = true;
    Settings current, target;
    Oversampler oversampler;
    Biquad lowPass1, lowPass2, highPass1, highPass2;
    float roomPeak = 0.0f;
};
} // namespace ks
