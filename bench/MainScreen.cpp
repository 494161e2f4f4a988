// The main screen's two recurring costs on the message thread: one tick of its
// 30 Hz timer while a four-minute song plays, and one full paint of the window
// at the 100 % size (scale 1.25, 1150 x 690 pixels). Targets: a tick under
// 1 ms, a paint under 10 ms.

#include <benchmark/benchmark.h>

#include "app/gui/ScaledContent.h"
#include "audio/BeatGrid.h"
#include "main/MainComponent.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 240.0;
constexpr double tempo = 124.0;
constexpr int samplesPerTick = (int)(rate / 30.0);
constexpr int renderBlock = 512;
constexpr double scale = 1.25;

std::shared_ptr<kv::Song> makeFourMinuteSong()
{
    const int length = (int)(songSeconds * rate);
    juce::AudioBuffer<float> audio (2, length);
    std::mt19937 random (7);
    std::uniform_real_distribution<float> noise (-0.05f, 0.05f);
    const double beatSamples = rate * 60.0 / tempo;
    for (int i = 0; i < length; ++i)
    {
        // A decaying thump on every beat over a bed of noise, so the overview
        // has shape the way a song's does.
        const double sinceBeat = std::fmod ((double)i, beatSamples);
        const float thump = (float)(0.6 * std::exp (-sinceBeat / 2400.0) * std::sin (sinceBeat * 0.0125));
        const float bed = noise (random);
        audio.setSample (0, i, thump + bed);
        audio.setSample (1, i, thump - bed);
    }
    return kv::makeSong (std::move (audio), rate, juce::File ("/tmp/Generated song.wav"), rate);
}

/** A main screen without a device, playing a song with a grid, loop, click
    and a zoomed view so that the playhead keeps the view moving. */
struct PlayingScreen
{
    PlayingScreen()
    {
        content.mainComponent =
            std::make_unique<kv::MainComponent> (kv::MainComponent::Options{false, folder});
        auto& screen = *content.mainComponent;
        content.addAndMakeVisible (screen);
        content.setSize (juce::roundToInt (920 * scale), juce::roundToInt (552 * scale));
        screen.stopTimer();

        auto song = makeFourMinuteSong();
        auto grid = std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (tempo, 0.5, songSeconds, 4));
        auto& player = screen.engine.player;
        player.setSampleRate (rate);
        player.setSong (song);
        player.setGrid (grid);
        player.clickOn = true;
        player.loop = true;
        player.loopStart = 10.0;
        player.loopEnd = songSeconds - 10.0;
        screen.waveform.setSong (song);
        screen.waveform.grid = grid;
        screen.waveform.setView (0.0, 20.0);
        player.seek (10.0);
        player.play();
        advance (samplesPerTick * 60); // past the count-in
        // Every part of the screen draws: the input-muted pill and the mix values too.
        screen.engine.inputMute = true;
        screen.mixDragging = true;
        screen.timerCallback();
    }

    ~PlayingScreen()
    {
        content.mainComponent.reset();
        folder.deleteRecursively();
    }

    /** Runs the transport as the device callback would. */
    void advance (int samples)
    {
        for (int done = 0; done < samples; done += renderBlock)
            screen().engine.player.render (output, positions.data(), gains.data(), renderBlock);
    }

    kv::MainComponent& screen() { return *content.mainComponent; }

    juce::File folder = juce::File::createTempFile ("kv-bench-main");
    kv::ScaledContent content;
    juce::AudioBuffer<float> output{3, renderBlock};
    std::vector<juce::int64> positions = std::vector<juce::int64> (renderBlock);
    std::vector<float> gains = std::vector<float> (renderBlock);
};

// Made in main, between the framework's start and end.
PlayingScreen* shared = nullptr;

PlayingScreen& playingScreen()
{
    return *shared;
}

void timerTick (benchmark::State& state)
{
    auto& playing = playingScreen();
    auto& screen = playing.screen();
    auto& engine = screen.engine;
    std::mt19937 random (11);
    std::uniform_real_distribution<float> level (0.0f, 1.0f);

    for (auto _ : state)
    {
        // A thirtieth of a second of playing and metering, between ticks.
        playing.advance (samplesPerTick);
        engine.inputPeak = level (random);
        engine.outputPeakLeft = level (random);
        engine.outputPeakRight = level (random);
        engine.load = 0.3f * level (random);

        const auto start = std::chrono::steady_clock::now();
        screen.timerCallback();
        const auto end = std::chrono::steady_clock::now();
        state.SetIterationTime (std::chrono::duration<double> (end - start).count());
    }
}

void fullPaint (benchmark::State& state)
{
    auto& playing = playingScreen();
    auto& content = playing.content;
    juce::Image image (juce::Image::ARGB, content.getWidth(), content.getHeight(), true);

    for (auto _ : state)
    {
        juce::Graphics g (image);
        content.paintEntireComponent (g, false);
        benchmark::DoNotOptimize (image.getPixelAt (content.getWidth() / 2, content.getHeight() / 2));
    }
}
} // namespace

BENCHMARK (timerTick)->Unit (benchmark::kMillisecond)->UseManualTime();
BENCHMARK (fullPaint)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    // Windows and fonts need the framework started, as in the program, minus
    // the application object.
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    auto playing = std::make_unique<PlayingScreen>();
    shared = playing.get();
    benchmark::RunSpecifiedBenchmarks();
    shared = nullptr;
    playing.reset();
    benchmark::Shutdown();
    return 0;
}
