// Cost of the built-in amplifier's processBlock at 48 kHz with 128-sample
// blocks, as a share of the block's duration (target: under 2 % of one core):
// guitar with the room on, and bass with the compressor working.

#include "amp/KalmstakProcessor.h"
#include "bench/BlockTiming.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = kv::bench::blockRate;
constexpr int blockSize = kv::bench::blockLength;

void report (const char* what, int program)
{
    KalmstakProcessor amp;
    amp.setCurrentProgram (program);
    amp.prepareToPlay (rate, blockSize);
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

    const auto block = [&]
    {
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom (c, 0, note.data() + position, blockSize);
        position = (position + blockSize) % (noteSamples - blockSize);
        amp.processBlock (buffer, midi);
    };

    kv::bench::timeBlocks (what, block);
}
} // namespace

int main()
{
    const juce::ScopedJuceInitialiser_GUI juceInit;
    report ("guitar, British Crunch, room on", 0);
    report ("guitar, Clean Ambience, long room", 3);
    report ("bass, Vintage Bass, compressor", 7);
    report ("bass, Growl Bass, crossover", 9);
    return 0;
}
