// Cost of the transport's render per second of audio, with the beat click and a
// looped passage that counts in again at every repeat, at 48 kHz.

#include <benchmark/benchmark.h>

#include "audio/BeatGrid.h"
#include "audio/Player.h"
#include "audio/Song.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 60.0;

std::shared_ptr<kv::Song> makeBenchSong()
{
    auto song = std::make_shared<kv::Song>();
    const int length = (int)(songSeconds * rate);
    song->audio.setSize (2, length);
    for (int channel = 0; channel < 2; ++channel)
    {
        auto* samples = song->audio.getWritePointer (channel);
        for (int i = 0; i < length; ++i)
            samples[i] = 0.3f * (float)std::sin (0.01 * i + channel);
    }
    song->sampleRate = rate;
    song->sourceRate = rate;
    return song;
}

void renderOneSecond (benchmark::State& state)
{
    const int blockSize = (int)state.range (0);
    const int loopRestart = (int)state.range (1);

    kv::Player player;
    player.setSampleRate (rate);
    player.setSong (makeBenchSong());
    player.setGrid (
        std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (128.0, 0.2, songSeconds, 4)));
    player.clickOn = true;
    player.loop = true;
    player.loopStart = 10.0;
    player.loopEnd = 14.0;
    player.loopRestart = loopRestart;
    player.seek (10.0);
    player.play();

    juce::AudioBuffer<float> output (3, blockSize);
    std::vector<juce::int64> positions ((size_t)blockSize);
    std::vector<float> gains ((size_t)blockSize);
    const int perSecond = (int)rate;

    for (auto _ : state)
    {
        for (int done = 0; done < perSecond; done += blockSize)
        {
            const int n = std::min (blockSize, perSecond - done);
            player.render (output, positions.data(), gains.data(), n);
            benchmark::DoNotOptimize (output.getReadPointer (2));
        }
        benchmark::ClobberMemory();
    }

    // Seconds of audio rendered per second of processor time.
    state.counters["audioSecondsPerSecond"] =
        benchmark::Counter ((double)state.iterations(), benchmark::Counter::kIsRate);
}
} // namespace

// Arguments: block size, loop restart mode.
BENCHMARK (renderOneSecond)
    ->ArgNames ({"block", "loopRestart"})
    ->Args ({512, 0})
    ->Args ({512, 1})
    ->Args ({512, 2})
    ->Args ({64, 1})
    ->Unit (benchmark::kMicrosecond);

BENCHMARK_MAIN();
