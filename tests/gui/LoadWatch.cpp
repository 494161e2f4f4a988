#include "main/LoadWatch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{
using kv::LoadWatch;

// A monotonic clock starts long before the screen does; the first log line
// may come at once.
constexpr double t0 = 100000.0;
constexpr double tick = LoadWatch::sampleIntervalMs;
constexpr int unchecked = -1;

// What the audio side shows at one moment, and the lamp expected after the
// sample taken then (unchecked = any). Between two steps the watch is sampled
// every quarter second with load 0 and the previous step's counters.
struct Step
{
    double atMs; // after t0
    float load;
    int xruns;
    int deviceStarts;
    int lamp;
    bool stalled = false; // the audio thread is stuck in a plug-in from here on
};

struct LogLine
{
    double atMs; // after t0
    std::string text;
};

struct Case
{
    const char* name;
    std::vector<Step> steps;
    std::vector<LogLine> log;
    int dropoutCount;
    size_t dropoutTimes;
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.name;
}

LoadWatch::Reading reading (float load, int xruns, int starts, bool stalled)
{
    LoadWatch::Reading r;
    r.load = load;
    r.xruns = xruns;
    r.deviceStarts = starts;
    r.stalled = stalled;
    r.blockSize = 256;
    r.sampleRate = 47999.6;
    return r;
}

std::string line (int dropouts, int peakPercent)
{
    return "Dropouts: " + std::to_string (dropouts) + " (buffer 256 samples at 48000 Hz, peak load " +
           std::to_string (peakPercent) + " %)";
}

const Case cases[] = {
    {"two high samples in eight stay normal",
     {{0, 0.95f, 0, 0, 0}, {tick, 0.95f, 0, 0, 0}, {7 * tick, 0.2f, 0, 0, 0}},
     {},
     0,
     0},
    {"three of the last eight at 0.9 or above are tight",
     {{0, 0.95f, 0, 0, 0}, {3 * tick, 0.9f, 0, 0, 0}, {7 * tick, 0.91f, 0, 0, 1}},
     {},
     0,
     0},
    {"a sample eight back no longer counts",
     {{0, 0.95f, 0, 0, 0}, {tick, 0.95f, 0, 0, 0}, {8 * tick, 0.95f, 0, 0, 0}},
     {},
     0,
     0},
    // The three high samples stay among the last eight until 7 ticks, so the
    // hold ends 4 s after that sample.
    {"the tight state holds 4 s after the last tight sample",
     {{0, 0.95f, 0, 0, unchecked},
      {tick, 0.95f, 0, 0, unchecked},
      {2 * tick, 0.95f, 0, 0, 1},
      {7 * tick, 0.0f, 0, 0, 1},
      {22 * tick, 0.0f, 0, 0, 1},
      {23 * tick, 0.0f, 0, 0, 0}},
     {},
     0,
     0},
    {"dropouts within 3 s of a device start are ignored",
     {{0, 0.0f, 0, 0, 0}, {1000, 0.0f, 2, 0, 0}, {2750, 0.0f, 4, 0, 0}, {3000, 0.73f, 5, 0, 1}},
     {{3000, line (1, 73)}},
     1,
     1},
    {"a later device start ignores 3 s again",
     {{0, 0.0f, 0, 0, 0}, {5000, 0.0f, 0, 1, 0}, {7750, 0.0f, 3, 1, 0}, {8000, 0.73f, 4, 1, 1}},
     {{8000, line (1, 73)}},
     1,
     1},
    {"a count going down resets the baseline",
     {{0, 0.0f, 7, 0, 0}, {3000, 0.0f, 7, 0, 0}, {4000, 0.0f, 1, 0, 0}, {5000, 0.73f, 2, 0, 1}},
     {{5000, line (1, 73)}},
     1,
     1},
    {"two dropouts within 10 s only make the load tight",
     {{0, 0.0f, 0, 0, 0}, {4000, 0.0f, 1, 0, 1}, {8000, 0.0f, 2, 0, 1}, {12000, 0.0f, 2, 0, 0}},
     {{4000, line (1, 0)}},
     2,
     2},
    {"a third dropout within 10 s lights the lamp until 10 s after it",
     {{0, 0.0f, 0, 0, 0},
      {4000, 0.0f, 1, 0, 1},
      {8000, 0.0f, 2, 0, 1},
      {12000, 0.0f, 3, 0, 2},
      {21750, 0.0f, 3, 0, 2},
      {22000, 0.0f, 3, 0, 0}},
     {{4000, line (1, 0)}, {14250, line (2, 0)}},
     3,
     1},
    {"three dropouts spread over more than 10 s stay tight",
     {{0, 0.0f, 0, 0, 0}, {4000, 0.0f, 1, 0, 1}, {9000, 0.0f, 2, 0, 1}, {14250, 0.0f, 3, 0, 1}},
     {{4000, line (1, 0)}, {14250, line (2, 0)}},
     3,
     2},
    {"dropouts within 10 s of a line are summed into the next",
     {{0, 0.0f, 0, 0, 0},
      {4000, 0.73f, 1, 0, 1},
      {6000, 0.0f, 3, 0, unchecked},
      {9000, 0.0f, 6, 0, 2},
      {14000, 0.0f, 6, 0, unchecked},
      {14250, 0.0f, 6, 0, 2}},
     {{4000, line (1, 73)}, {14250, line (5, 0)}},
     6,
     5},
    // A JACK server counts every buffer the stuck client misses.
    {"buffers missed while a plug-in keeps the audio thread are no dropouts, up to 3 s after it returns",
     {{0, 0.0f, 0, 0, 0},
      {4000, 0.0f, 0, 0, 0, true},
      {10000, 0.0f, 580, 0, 0, true},
      {20000, 0.0f, 1160, 0, 0, true},
      {21000, 0.0f, 1161, 0, 0},
      {23500, 0.0f, 1162, 0, 0},
      {25000, 0.0f, 1163, 0, 1}},
     {{25000, line (1, 0)}},
     1,
     1},
    {"the dropout list stops at 64 while the count grows",
     {{0, 0.0f, 0, 0, 0}, {3000, 0.0f, 100, 0, 2}},
     {{3000, line (100, 0)}},
     100,
     LoadWatch::maxDropoutTimes},
};

class LoadWatchRules : public ::testing::TestWithParam<Case>
{
};

TEST_P (LoadWatchRules, FollowTheClock)
{
    const auto& c = GetParam();
    LoadWatch watch;
    std::vector<std::pair<double, juce::String>> lines;

    auto take = [&] (double atMs, float load, int xruns, int starts, bool stalled)
    {
        const double now = t0 + atMs;
        EXPECT_TRUE (watch.isDue (now)) << "at " << atMs;
        const auto outcome = watch.sample (now, reading (load, xruns, starts, stalled));
        if (outcome.logLine.isNotEmpty())
            lines.emplace_back (atMs, outcome.logLine);
        return outcome;
    };

    int lamp = 0;
    double at = 0.0;
    int xruns = 0, starts = 0;
    bool stalled = false;
    for (const auto& step : c.steps)
    {
        for (; at < step.atMs; at += tick)
        {
            const auto outcome = take (at, 0.0f, xruns, starts, stalled);
            EXPECT_EQ (outcome.lampChanged, outcome.lamp != lamp) << "at " << at;
            lamp = outcome.lamp;
        }
        xruns = step.xruns;
        starts = step.deviceStarts;
        stalled = step.stalled;
        const auto outcome = take (step.atMs, step.load, xruns, starts, stalled);
        EXPECT_EQ (outcome.lampChanged, outcome.lamp != lamp) << "at " << step.atMs;
        lamp = outcome.lamp;
        if (step.lamp != unchecked)
        {
            EXPECT_EQ (outcome.lamp, step.lamp) << "at " << step.atMs;
        }
        at = step.atMs + tick;
        EXPECT_FALSE (watch.isDue (t0 + step.atMs + tick - 1.0));
    }

    ASSERT_EQ (lines.size(), c.log.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ (lines[i].first, c.log[i].atMs);
        EXPECT_EQ (lines[i].second, juce::String (c.log[i].text));
    }
    EXPECT_EQ (watch.dropoutCount, c.dropoutCount);
    EXPECT_EQ (watch.dropoutTimes.size(), c.dropoutTimes);
}

INSTANTIATE_TEST_SUITE_P (Table, LoadWatchRules, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& info)
                          {
                              juce::String name (info.param.name);
                              return name
                                  .retainCharacters (
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ")
                                  .replaceCharacter (' ', '_')
                                  .toStdString();
                          });

TEST (LoadWatch, PeakInTheLogIsTheLargestOfTheLastFourSamples)
{
    LoadWatch watch;
    const float loads[] = {0.99f, 0.2f, 0.61f, 0.3f, 0.4f};
    double now = t0;
    for (const float load : loads)
    {
        watch.sample (now, reading (load, 0, 0, false));
        now += tick;
    }
    // 0.99 has left the last four; 0.61 is the largest that remains.
    EXPECT_FLOAT_EQ (watch.recentPeak(), 0.61f);
}
} // namespace
