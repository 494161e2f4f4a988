// One tuner tick (drain the FIFO, detect, turn the period into a reading) at
// the common device rates, on a plucked low E. The tick runs 30 times a second
// on the message thread, so it should stay well under a couple of
// milliseconds.

#include "audio/PitchDetector.h"

#include <chrono>
#include <cmath>
#include <cstdio>

int main()
{
    constexpr int ticks = 200;
    constexpr double frequency = 82.41;
    for (const double rate : {44100.0, 48000.0, 96000.0, 192000.0})
    {
        const int tickSamples = (int)(rate / 30.0);
        std::vector<float> buffer (32768);
        juce::AbstractFifo fifo ((int)buffer.size());
        kv::TunerTracker tracker;
        double phase = 0.0;
        double worst = 0.0, total = 0.0;
        int readings = 0;
        for (int t = 0; t < ticks + 10; ++t)
        {
            int s1, n1, s2, n2;
            fifo.prepareToWrite (tickSamples, s1, n1, s2, n2);
            for (int i = 0; i < n1 + n2; ++i)
            {
                phase += frequency / rate;
                const double x = 0.3 * std::sin (juce::MathConstants<double>::twoPi * phase) +
                                 0.2 * std::sin (juce::MathConstants<double>::twoPi * 2.0 * phase) +
                                 0.1 * std::sin (juce::MathConstants<double>::twoPi * 3.0 * phase);
                buffer[(size_t)(i < n1 ? s1 + i : s2 + i - n1)] = (float)x;
            }
            fifo.finishedWrite (n1 + n2);

            const auto start = std::chrono::steady_clock::now();
            tracker.drain (fifo, buffer, rate);
            tracker.analyse (rate, t * 33.3);
            const double ms =
                std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            if (t >= 10) // the window is full from here on
            {
                total += ms;
                worst = std::max (worst, ms);
                readings += tracker.hasPitch ? 1 : 0;
            }
        }
        std::printf ("tuner tick at %6.0f Hz: mean %.3f ms, worst %.3f ms (%d of %d ticks with a reading)\n",
                     rate, total / ticks, worst, readings, ticks);
    }
    return 0;
}
