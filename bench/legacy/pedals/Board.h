#pragma once

// Benchmark copy of the built-in's processing as it was before it was rewritten
// for speed, so that the benchmark measures the old and the new code in one
// run. Not part of the program; never changed except to keep it building.

// The pedal board's audio side (its processBlock and the pedals it runs),
// taking its parameters from a real board so that both play the same sound.

#include "bench/legacy/pedals/Drive.h"
#include "bench/legacy/pedals/Mod.h"
#include "bench/legacy/pedals/PedalDsp.h"
#include "pedals/QuillstompProcessor.h"

namespace legacy::qs
{
class Board
{
public:
    /** Reads its parameters from the given board's. */
    explicit Board (QuillstompProcessor& parameterSource);

    void prepareToPlay (double sampleRate, int samplesPerBlock);
    /** As QuillstompProcessor::processBlock on stereo in and out without a play head. */
    void processBlock (juce::AudioBuffer<float>& buffer);

private:
    void applyPedals (bool snap) noexcept;
    void runPedal (int pedal, float* const* channels, int numChannels, int numSamples) noexcept;
    void runComp (float* const* channels, int numChannels, int numSamples) noexcept;
    void runEcho (float* const* channels, int numChannels, int numSamples) noexcept;

    QuillstompProcessor& source;
    std::array<std::atomic<float>*, QuillstompProcessor::numParameters> raw{};
    dsp::Comp comp;
    dsp::Drive drive;
    dsp::Mod mod;
    dsp::Echo echo;
    std::array<dsp::Fade, ::qs::numPedals> fades;
    int currentOrder = QuillstompProcessor::defaultOrderWord;
    float orderGain = 1.0f;
    float orderStep = 0.0f;
    bool orderFading = false;
    bool prepared = false;
};
} // namespace legacy::qs
