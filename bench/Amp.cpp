// Cost of the built-in amplifier's processBlock at 48 kHz with 128-sample
// blocks, as a share of the block's duration (target: at most 0.7 % on every
// factory program), for every factory program: the processing as it was
// before its rewrite for speed (bench/legacy) and as it is, timed in
// alternating rounds of the same run.

#include "amp/FactoryPresets.h"
#include "amp/KalmstakProcessor.h"
#include "bench/BlockTiming.h"
#include "bench/legacy/amp/Amp.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = kv::bench::blockRate;
constexpr int blockSize = kv::bench::blockLength;

legacy::ks::Settings legacySettings (const ks::Settings& s)
{
    legacy::ks::Settings l;
    l.instrument = s.instrument;
    l.model = s.model;
    l.gain = s.gain;
    l.tone = s.tone;
    l.volume = s.volume;
    l.effect = s.effect;
    l.cabinet = s.cabinet;
    return l;
}

void report (int program)
{
    KalmstakProcessor amp;
    amp.setCurrentProgram (program);
    amp.prepareToPlay (rate, blockSize);
    legacy::ks::Amp oldAmp;
    oldAmp.prepare (rate, legacySettings (amp.readSettings()));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    // A plucked note every half second keeps the clipping, room and compressor
    // busy; made before timing so that only the amplifier is measured.
    constexpr int noteSamples = 24000;
    std::vector<float> note ((size_t)noteSamples);
    for (int t = 0; t < noteSamples; ++t)
        note[(size_t)t] =
            (float)(0.5 * std::exp (-4.0 * t / rate) * std::sin (2.0 * 3.14159265 * 110.0 * t / rate));
    int position = 0;

    const auto fill = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, note.data() + position, blockSize);
        position = (position + blockSize) % (noteSamples - blockSize);
    };
    const auto newBlock = [&]
    {
        fill();
        amp.processBlock (buffer, midi);
    };
    // What processBlock does, on the old amplifier.
    const auto oldBlock = [&]
    {
        fill();
        const juce::ScopedNoDenormals noDenormals;
        float* left = buffer.getWritePointer (0);
        const float* second = buffer.getReadPointer (1);
        for (int i = 0; i < blockSize; ++i)
            left[i] = (left[i] + second[i]) * 0.5f;
        oldAmp.process (left, buffer.getWritePointer (1), blockSize, legacySettings (amp.readSettings()));
    };

    const auto& row = kspresets::factory()[(size_t)program];
    const auto label = juce::String (row.instrument == 1 ? "bass, " : "guitar, ") + row.name;
    kv::bench::compareBlocks (label.toRawUTF8(), oldBlock, newBlock);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    std::printf ("Amplifier processBlock at %.0f Hz, %d-sample blocks, share of the block's duration "
                 "(median of 7 alternating rounds of 6000 blocks each; target at most 0.7 %%):\n",
                 rate, blockSize);
    kv::bench::printLoad();
    for (int program = 0; program < (int)kspresets::factory().size(); ++program)
        report (program);
    kv::bench::printLoad();
    return 0;
}
