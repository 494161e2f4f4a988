#include "audio/BeatAnalysis.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

// Analysis time of a generated 4-minute song (stereo, 44.1 kHz, 128 BPM), reported as
// seconds of analysis per minute of audio: a rock beat, and four-on-the-floor with loud
// off-beat hi-hats, whose beats are tracked a second time with the kick.
namespace
{
constexpr double sampleRate = 44100.0;
constexpr double songMinutes = 4.0;
constexpr double bpm = 128.0;
constexpr double twoPi = 6.283185307179586;

juce::AudioBuffer<float> makeSong (bool fourOnTheFloor)
{
    const int length = (int) (songMinutes * 60.0 * sampleRate);
    juce::AudioBuffer<float> audio (2, length);
    audio.clear();
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);

    const auto add = [&] (double at, double seconds, auto&& sample)
    {
        const int first = (int) std::lround (at * sampleRate);
        for (int i = 0; i < (int) (seconds * sampleRate) && first + i < length; ++i)
        {
            const auto v = (float) sample (i / sampleRate);
            audio.addSample (0, first + i, v);
            audio.addSample (1, first + i, v);
        }
    };

    const double beat = 60.0 / bpm;
    for (int b = 0; b * beat < songMinutes * 60.0; ++b)
    {
        const double at = b * beat;
        if (b % 2 == 0 || fourOnTheFloor)
        {
            double phase = 0.0;
            add (at, 0.3, [&] (double t)
            {
                phase += twoPi * (50.0 + 90.0 * std::exp (-t / 0.03)) / sampleRate;
                return 0.9 * std::exp (-t / 0.12) * std::sin (phase);
            });
        }
        else
        {
            add (at, 0.2, [&] (double t) { return 0.5 * noise (random) * std::exp (-t / 0.07); });
        }
        if (fourOnTheFloor)
            add (at + 0.5 * beat, 0.05, [&] (double t) { return 0.3 * noise (random) * std::exp (-t / 0.015); });
        else
            for (double half : { 0.0, 0.5 })
                add (at + half * beat, 0.05, [&] (double t) { return 0.1 * noise (random) * std::exp (-t / 0.015); });
        // A bass note per beat keeps the low band busy, as in a real mix.
        add (at, beat, [&] (double t) { return 0.2 * std::sin (twoPi * (b % 8 < 4 ? 55.0 : 73.4) * t) * std::exp (-t / 0.4); });
    }
    return audio;
}

void analyseFourMinuteSong (benchmark::State& state)
{
    const auto audio = makeSong (state.range (0) != 0);
    std::size_t beats = 0;
    for (auto _ : state)
    {
        const auto result = kv::analyseBeats (audio, sampleRate, nullptr);
        beats = result.grid.beats.size();
        benchmark::DoNotOptimize (beats);
    }
    state.counters["s_per_audio_minute"] =
        benchmark::Counter (songMinutes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["beats"] = (double) beats;
}
} // namespace

BENCHMARK (analyseFourMinuteSong)->ArgName ("fourOnTheFloor")->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
