#pragma once
// Times one audio block of work many times and prints its cost as a share of
// the block's duration (mean, median, 99th percentile, worst), the way the
// processing benchmarks report it.
#include <juce_core/juce_core.h>

#include <algorithm>
#include <chrono>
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

/** Median cost of one block of work as a share of the block's duration, in per cent. */
inline double medianShare (const std::function<void()>& block, int warmUpBlocks, int measuredBlocks)
{
    // The steady clock in nanoseconds: JUCE's high-resolution ticks count
    // microseconds, coarse against blocks that take some tens of them.
    using Clock = std::chrono::steady_clock;
    std::vector<double> seconds;
    seconds.reserve ((size_t)measuredBlocks);
    for (int i = 0; i < warmUpBlocks; ++i)
        block();
    for (int i = 0; i < measuredBlocks; ++i)
    {
        const auto start = Clock::now();
        block();
        seconds.push_back (std::chrono::duration<double> (Clock::now() - start).count());
    }
    std::nth_element (seconds.begin(), seconds.begin() + (long)seconds.size() / 2, seconds.end());
    return 100.0 * seconds[seconds.size() / 2] / (blockLength / blockRate);
}

/** Times an old and a new way of doing the same block of work in alternating
    rounds, so that both meet the same load of a shared machine, and prints
    the median of each round's median for both (per cent of the block's
    duration), the new one's change and the spread of the rounds. */
inline void compareBlocks (const char* what, const std::function<void()>& oldBlock,
                           const std::function<void()>& newBlock, int rounds = 7, int measuredBlocks = 6000)
{
    std::vector<double> olds, news;
    for (int r = 0; r < rounds; ++r)
    {
        olds.push_back (medianShare (oldBlock, 500, measuredBlocks));
        news.push_back (medianShare (newBlock, 500, measuredBlocks));
    }
    std::sort (olds.begin(), olds.end());
    std::sort (news.begin(), news.end());
    const double o = olds[olds.size() / 2], n = news[news.size() / 2];
    std::printf ("%-40s old %6.3f %%  new %6.3f %%  (%+5.1f %%)  rounds old %.3f..%.3f new %.3f..%.3f\n",
                 what, o, n, 100.0 * (n - o) / o, olds.front(), olds.back(), news.front(), news.back());
    std::fflush (stdout);
}

/** The machine's load averages, for the record of a benchmark run. */
inline void printLoad()
{
    auto fields = juce::StringArray::fromTokens (juce::File ("/proc/loadavg").loadFileAsString(), true);
    fields.removeRange (3, fields.size());
    std::printf ("load average (1, 5, 15 min): %s\n", fields.joinIntoString (" ").toRawUTF8());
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
