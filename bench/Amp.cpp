// Cost of the built-in amplifier's processBlock at 48 kHz with 128-sample
// blocks, as a share of the block's duration (target: under 2 % of one core):
// guitar with the room on, and bass with the compressor working.

#include "amp/KalmstakProcessor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int warmUpBlocks = 2000;
constexpr int measuredBlocks = 40000;

void report (const char* what, int program)
{
    KalmstakProcessor amp;
    amp.setCurrentProgram (program);
    amp.prepareToPlay (rate, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    std::vector<double> seconds;
    seconds.reserve (measuredBlocks);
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

    for (int i = 0; i < warmUpBlocks; ++i)
        block();
    for (int i = 0; i < measuredBlocks; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        block();
        seconds.push_back (
            juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
    }

    std::sort (seconds.begin(), seconds.end());
    double sum = 0.0;
    for (auto s : seconds)
        sum += s;
    const double blockSeconds = blockSize / rate;
    const auto percent = [blockSeconds] (double s) { return 100.0 * s / blockSeconds; };
    std::printf (
        "%-34s mean %6.3f %%  median %6.3f %%  p99 %6.3f %%  max %6.3f %%  (%.2f us per block of %.3f ms)\n",
        what, percent (sum / (double)seconds.size()), percent (seconds[seconds.size() / 2]),
        percent (seconds[seconds.size() * 99 / 100]), percent (seconds.back()),
        1e6 * sum / (double)seconds.size(), 1e3 * blockSeconds);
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
