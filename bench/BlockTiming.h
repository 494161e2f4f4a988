#pragma once
// Times one audio block of work many times and prints its cost as a share of
// the block's duration (mean, median, 99th percentile, worst), the way the
// processing benchmarks report it.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace kv::bench
{
constexpr double blockRate = 48000.0;
constexpr int blockLength = 128;

inline void timeBlocks (const char* what, const std::function<void()>& block, int warmUpBlocks = 2000,
                        int measuredBlocks = 40000)
{
    std::vector<double> seconds;
    seconds.reserve ((size_t)measuredBlocks);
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
    const double blockSeconds = blockLength / blockRate;
    const auto percent = [blockSeconds] (double s) { return 100.0 * s / blockSeconds; };
    std::printf (
        "%-44s mean %7.3f %%  median %7.3f %%  p99 %7.3f %%  max %7.3f %%  (%.2f us per block of %.3f ms)\n",
        what, percent (sum / (double)seconds.size()), percent (seconds[seconds.size() / 2]),
        percent (seconds[seconds.size() * 99 / 100]), percent (seconds.back()),
        1e6 * sum / (double)seconds.size(), 1e3 * blockSeconds);
}

/** A 30 s stereo song of two slow sines, for benchmarks that need something playing. */
inline juce::AudioBuffer<float> testSongAudio (double rate)
{
    const int length = (int)(rate * 30.0);
    juce::AudioBuffer<float> audio (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, 0.3f * std::sin (0.01f * (float)i + (float)c));
    return audio;
}
} // namespace kv::bench
