#include "main/LoadWatch.h"

#include <algorithm>

namespace kv
{
LoadWatch::Outcome LoadWatch::sample (double nowMs, const Reading& reading)
{
    lastLoadSampleMs = nowMs;
    storeLoad (reading.load);
    updateTight (nowMs);
    countDropouts (nowMs, reading.xruns, reading.deviceStarts, reading.stalled);

    Outcome outcome;
    outcome.logLine = dropoutLine (nowMs, reading);
    outcome.lamp = lampAt (nowMs);
    outcome.lampChanged = outcome.lamp != lampState;
    lampState = outcome.lamp;
    return outcome;
}

int LoadWatch::lampAt (double nowMs) const noexcept
{
    if (dropoutLampUntilMs > nowMs)
        return dropouts;
    return loadTight ? tight : normal;
}

float LoadWatch::recentPeak() const noexcept
{
    return *std::max_element (std::begin (loadLast4), std::end (loadLast4));
}

void LoadWatch::storeLoad (float load) noexcept
{
    loadLast4[loadSamples % 4] = load;
    loadLast8[loadSamples % 8] = load;
    ++loadSamples;
}

void LoadWatch::updateTight (double nowMs) noexcept
{
    const auto high = std::count_if (std::begin (loadLast8), std::end (loadLast8),
                                     [] (float load) { return load >= tightLoad; });
    if (high >= tightSamples)
    {
        loadTight = true;
        tightUntilMs = nowMs + tightHoldMs;
    }
    else if (loadTight && nowMs >= tightUntilMs)
    {
        loadTight = false;
    }
}

void LoadWatch::countDropouts (double nowMs, int xruns, int deviceStarts, bool stalled)
{
    // A device that has just started often stumbles; the first check after
    // start-up counts as such a start too, since seenDeviceStarts begins at -1.
    // An audio thread stuck in a plug-in misses every buffer until it returns
    // (and the device may count the last of them a little later): that is
    // one fault, told by its own log line, not a stream of dropouts.
    if (deviceStarts != seenDeviceStarts || stalled)
    {
        seenDeviceStarts = deviceStarts;
        dropoutIgnoreUntilMs = nowMs + startIgnoreMs;
    }

    // The baseline follows a count that went down (a new device counts from 0).
    if (nowMs < dropoutIgnoreUntilMs || xruns < xrunBaseline)
    {
        xrunBaseline = xruns;
    }
    else if (xruns > xrunBaseline)
    {
        const int fresh = xruns - xrunBaseline;
        dropoutCount += fresh;
        for (int i = 0; i < fresh && dropoutTimes.size() < maxDropoutTimes; ++i)
            dropoutTimes.push_back (nowMs);
        xrunBaseline = xruns;
        loadTight = true;
        tightUntilMs = std::max (tightUntilMs, nowMs + tightHoldMs);
    }

    dropoutTimes.erase (std::remove_if (dropoutTimes.begin(), dropoutTimes.end(),
                                        [nowMs] (double t) { return nowMs - t > dropoutWindowMs; }),
                        dropoutTimes.end());
    if ((int)dropoutTimes.size() >= lampDropouts)
        dropoutLampUntilMs = dropoutTimes.back() + dropoutWindowMs;
}

juce::String LoadWatch::dropoutLine (double nowMs, const Reading& reading)
{
    // Dropouts within the window after a line are summed into the next one,
    // so a stuttering device cannot flood the log.
    if (dropoutsLogged >= dropoutCount || nowMs - lastDropoutLogMs <= dropoutWindowMs)
        return {};

    lastDropoutLogMs = nowMs;
    juce::String line;
    line << "Dropouts: " << (dropoutCount - dropoutsLogged) << " (buffer " << reading.blockSize
         << " samples at " << juce::roundToInt (reading.sampleRate) << " Hz, peak load "
         << juce::roundToInt (recentPeak() * 100.0f) << " %)";
    dropoutsLogged = dropoutCount;
    return line;
}
} // namespace kv
