#pragma once
#include <juce_core/juce_core.h>
#include <vector>

namespace kv
{
/** The timer's load and dropout bookkeeping: quarter-second load samples,
    the tight-load hold, dropouts counted from the device's xrun count, the
    lamp state and the "Dropouts: " log line. Plain state driven by the timer
    with the current time passed in, so tests can run it on their own clock. */
struct LoadWatch
{
    double lastLoadSampleMs = 0.0;
    float loadLast4[4] {};
    float loadLast8[8] {};
    juce::int64 loadSamples = 0;
    bool loadTight = false;
    double tightUntilMs = 0.0;
    int seenDeviceStarts = -1;
    double dropoutIgnoreUntilMs = 0.0;
    int xrunBaseline = 0;
    int dropoutCount = 0;
    std::vector<double> dropoutTimes;
    double dropoutLampUntilMs = 0.0;
    int dropoutsLogged = 0;
    double lastDropoutLogMs = 0.0;
};
} // namespace kv
