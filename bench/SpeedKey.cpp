// Speed and key render figures: a generated 4-minute stereo 44.1 kHz song
// at 0.75 speed and at +2 semitones, with one worker and with this
// machine's workers.

#include "audio/SpeedKey.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace
{
constexpr double rate = 44100.0;
constexpr double songSeconds = 240.0;

std::shared_ptr<kv::Song> makeTestSong()
{
    const int n = (int)(songSeconds * rate);
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = audio.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            // A chord with a beat-like envelope and a little noise.
            const double envelope = 0.4 + 0.6 * std::exp (-8.0 * std::fmod (t, 0.5));
            x[i] =
                (float)(envelope * (0.2 * std::sin (juce::MathConstants<double>::twoPi * 220.0 * t) +
                                    0.15 * std::sin (juce::MathConstants<double>::twoPi * (277.18 + ch) * t) +
                                    0.1 * std::sin (juce::MathConstants<double>::twoPi * 329.63 * t))) +
                0.02f * (random.nextFloat() * 2.0f - 1.0f);
        }
    }
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto song = makeTestSong();
    const int hardware = (int)std::thread::hardware_concurrency();

    std::printf ("4-minute stereo song at 44.1 kHz, %d hardware threads\n", hardware);

    struct Setting
    {
        const char* name;
        double speed, semitones;
    };
    for (const auto& setting : {Setting{"0.75 speed", 0.75, 0.0}, Setting{"+2 semitones", 1.0, 2.0}})
        for (int threads : {1, hardware})
        {
            const auto plan = kv::planStretch (song->audio.getNumSamples(), rate, setting.speed, threads);
            const auto start = std::chrono::steady_clock::now();
            const auto out = kv::stretchSong (*song, setting.speed, setting.semitones, nullptr, threads);
            const double seconds =
                std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
            const double length = out != nullptr ? out->audio.getNumSamples() / rate : 0.0;
            std::printf (
                "  %-13s %d worker(s), %zu segment(s): %.2f s for %.1f s of output (%.1fx real time)\n",
                setting.name, plan.workers, plan.segments.size(), seconds, length, length / seconds);
        }

    return 0;
}
