#pragma once

// A generated stand-in for a real song, shared by the benchmarks: a rock beat
// (kick, snare, hi-hats) with a bass line and a few chord tones, in stereo,
// so decoders, the resampler and the beat analysis see busy, music-like audio.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <random>

namespace kv::bench
{
inline juce::AudioBuffer<float> makeBeatSong (double sampleRate, double seconds, double bpm = 128.0,
                                              bool fourOnTheFloor = false)
{
    constexpr double twoPi = 6.283185307179586;
    const int length = (int)(seconds * sampleRate);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    const auto add = [&] (double at, double span, float left, float right, auto&& sample)
    {
        const int first = (int)std::lround (at * sampleRate);
        float* l = audio.getWritePointer (0);
        float* r = audio.getWritePointer (1);
        for (int i = 0; i < (int)(span * sampleRate) && first + i < length; ++i)
        {
            const auto v = (float)sample (i / sampleRate);
            l[first + i] += left * v;
            r[first + i] += right * v;
        }
    };

    const double beat = 60.0 / bpm;
    const double chords[4][3] = {
        {220.0, 277.2, 329.6}, {196.0, 246.9, 293.7}, {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
    for (int b = 0; b * beat < seconds; ++b)
    {
        const double at = b * beat;
        if (b % 2 == 0 || fourOnTheFloor)
        {
            double phase = 0.0;
            add (at, 0.3, 0.9f, 0.9f,
                 [&] (double t)
                 {
                     phase += twoPi * (50.0 + 90.0 * std::exp (-t / 0.03)) / sampleRate;
                     return 0.8 * std::exp (-t / 0.12) * std::sin (phase);
                 });
        }
        else
        {
            add (at, 0.2, 0.8f, 0.7f,
                 [&] (double t) { return 0.45 * noise (random) * std::exp (-t / 0.07); });
        }
        for (double half : {0.0, 0.5})
            add (at + half * beat, 0.05, 0.5f, 0.9f,
                 [&] (double t) {
                     return (fourOnTheFloor && half > 0 ? 0.3 : 0.1) * noise (random) * std::exp (-t / 0.015);
                 });

        const double bass = b % 8 < 4 ? 55.0 : 73.4;
        add (at, beat, 1.0f, 1.0f,
             [&] (double t) { return 0.2 * std::sin (twoPi * bass * t) * std::exp (-t / 0.4); });

        if (b % 4 == 0)
            for (double f : chords[(b / 4) % 4])
                add (at, 4 * beat, 0.6f, 0.8f,
                     [&] (double t) {
                         return 0.05 * (std::sin (twoPi * f * t) + 0.3 * std::sin (twoPi * 2.0 * f * t)) *
                                std::exp (-t / 1.5);
                     });
    }
    return audio;
}
} // namespace kv::bench
