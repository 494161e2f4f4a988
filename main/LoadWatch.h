#pragma once
#include <juce_core/juce_core.h>
#include <vector>

namespace kv
{
/** The main screen's load and dropout bookkeeping: quarter-second samples of
    the audio callback's load, the tight-load hold, dropouts counted from the
    device's xrun count, the lamp state and the "Dropouts: " log line.

    It owns no clock: every call gets the current time in milliseconds of a
    monotonic counter, so a test can drive it on a clock of its own. Message
    thread (or any single thread). */
class LoadWatch
{
public:
    /** Time between two load samples, ms. */
    static constexpr double sampleIntervalMs = 250.0;
    /** A load sample at or above this share of the block time counts as tight. */
    static constexpr float tightLoad = 0.9f;
    /** Tight samples among the last eight that make the load tight. */
    static constexpr int tightSamples = 3;
    /** How long the tight state is held at least, ms. */
    static constexpr double tightHoldMs = 4000.0;
    /** Dropouts are not counted for this long after a device start or a stalled audio thread, ms. */
    static constexpr double startIgnoreMs = 3000.0;
    /** Dropouts this close together light the lamp, and log lines are at least this far apart, ms. */
    static constexpr double dropoutWindowMs = 10000.0;
    /** Dropouts within dropoutWindowMs that light the lamp. */
    static constexpr int lampDropouts = 3;
    /** Most dropout times kept. */
    static constexpr size_t maxDropoutTimes = 64;

    /** The lamp's states, as kv::LoadLamp shows them. */
    enum Lamp : int
    {
        normal = 0,
        tight = 1,
        dropouts = 2
    };

    /** What the audio side published since the last sample. */
    struct Reading
    {
        float load = 0.0f;           ///< highest callback time over block time since the last sample
        int xruns = 0;               ///< the device's dropout count so far
        int deviceStarts = 0;        ///< the engine's device-start counter
        bool stalled = false;        ///< the audio thread is stuck in a plug-in (its log line says so)
        int blockSize = 512;         ///< the engine's largest sub-block, samples (for the log line)
        double sampleRate = 48000.0; ///< the engine's rate, Hz (for the log line)
    };

    /** What the caller has to do after a sample. */
    struct Outcome
    {
        int lamp = normal;        ///< the lamp state now (a Lamp value)
        bool lampChanged = false; ///< it differs from the state of the previous sample
        juce::String logLine;     ///< a "Dropouts: " line to write to the run log; empty for none
    };

    /** True when the next sample is due at nowMs. */
    bool isDue (double nowMs) const noexcept { return nowMs - lastLoadSampleMs >= sampleIntervalMs; }

    /** Takes one sample: stores the load, updates the tight state, counts new
        dropouts, and tells the lamp state and any log line. */
    Outcome sample (double nowMs, const Reading& reading);

    /** The lamp state at nowMs from the current state (a Lamp value). */
    int lampAt (double nowMs) const noexcept;

    /** The largest of the last four load samples. */
    float recentPeak() const noexcept;

    double lastLoadSampleMs = 0.0;
    float loadLast4[4]{};
    float loadLast8[8]{};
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
    /** The lamp state given by the previous sample. */
    int lampState = normal;

private:
    void storeLoad (float load) noexcept;
    void updateTight (double nowMs) noexcept;
    void countDropouts (double nowMs, int xruns, int deviceStarts, bool stalled);
    juce::String dropoutLine (double nowMs, const Reading& reading);
};
} // namespace kv
