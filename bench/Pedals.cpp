// Cost of the pedal board at 48 kHz with 128-sample blocks, as a share of
// the block's duration: its processBlock alone with all four pedals on (the
// drive oversampled four times) in each drive mode and modulation type, and
// the engine's device callback with the board in a slot while the song plays
// with click and loop, alone and after the amplifier.

#include "audio/AudioEngine.h"
#include "amp/KalmstakProcessor.h"
#include "audio/Song.h"
#include "pedals/QuillstompProcessor.h"
#include "tests/support/FakeProcessors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int warmUpBlocks = 2000;
constexpr int measuredBlocks = 40000;

void report (const char* what, const std::function<void()>& block)
{
    std::vector<double> seconds;
    seconds.reserve (measuredBlocks);
    for (int i = 0; i < warmUpBlocks; ++i)
        block();
    for (int i = 0; i < measuredBlocks; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        block();
        seconds.push_back (
            juce::Time::highResolutionTicksToSeconds (juce::Time::getHighResolutionTicks() - start));
    }

    std::sort (seconds.begin(), seconds.end());
    double sum = 0.0;
    for (auto s : seconds)
        sum += s;
    const double blockSeconds = blockSize / rate;
    const auto percent = [blockSeconds] (double s) { return 100.0 * s / blockSeconds; };
    std::printf ("%-44s mean %7.3f %%  median %7.3f %%  p99 %7.3f %%  max %7.3f %%  (%.2f us per block)\n",
                 what, percent (sum / (double)seconds.size()), percent (seconds[seconds.size() / 2]),
                 percent (seconds[seconds.size() * 99 / 100]), percent (seconds.back()),
                 1e6 * sum / (double)seconds.size());
}

void set (QuillstompProcessor& board, const char* id, float plainValue)
{
    auto* p = board.apvts.getParameter (id);
    p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
}

void allPedalsOn (QuillstompProcessor& board, int driveMode, int modType)
{
    for (const auto& pedal : qs::pedals)
        set (board, pedal.onParam, 1.0f);
    set (board, "drive_mode", (float)driveMode);
    set (board, "chorus_mode", (float)modType);
}

std::shared_ptr<kv::Song> makeTestSong()
{
    const int length = (int)(rate * 30.0);
    juce::AudioBuffer<float> audio (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, 0.3f * std::sin (0.01f * (float)i + (float)c));
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}
} // namespace

int main()
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInit;

    std::printf ("Pedal board processBlock at %.0f Hz, %d-sample blocks, all four pedals on "
                 "(share of the block's duration; target under 3 %%):\n",
                 rate, blockSize);
    const char* driveNames[] = {"boost", "overdrive", "distortion"};
    const char* modNames[] = {"flanger", "chorus", "phaser"};
    for (int mode = 0; mode < 3; ++mode)
    {
        QuillstompProcessor board;
        allPedalsOn (board, mode, mode);
        board.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        juce::int64 t = 0;
        const auto label = juce::String ("drive ") + driveNames[mode] + ", " + modNames[mode];
        report (label.toRawUTF8(),
                [&]
                {
                    for (int i = 0; i < blockSize; ++i, ++t)
                    {
                        const float x = 0.4f * std::sin (0.02f * (float)t);
                        buffer.setSample (0, i, x);
                        buffer.setSample (1, i, x);
                    }
                    board.processBlock (buffer, midi);
                });
    }

    std::printf (
        "\nEngine callback with song, click and loop (target under 10 %% together with the amplifier):\n");
    kv::test::FakeAudioDevice device (rate, blockSize, 1, 2);
    kv::AudioEngine engine;
    engine.player.setSong (makeTestSong());
    engine.player.setGrid (std::make_shared<kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.0, 30.0, 4)));
    engine.player.clickOn = true;
    engine.player.loop = true;
    engine.player.loopStart = 1.0;
    engine.player.loopEnd = 20.0;
    engine.player.countInOn = false;
    engine.player.seek (1.0);
    engine.player.play();

    auto board = std::make_unique<QuillstompProcessor>();
    allPedalsOn (*board, 1, 1);
    engine.chain.setPlugin (1, std::move (board), juce::PluginDescription(), {});

    std::vector<float> in ((size_t)blockSize), outL ((size_t)blockSize), outR ((size_t)blockSize);
    const float* inputs[] = {in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    juce::int64 t = 0;
    engine.audioDeviceAboutToStart (&device);
    const auto callback = [&]
    {
        for (auto& x : in)
            x = 0.4f * std::sin (0.02f * (float)t++);
        engine.audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});
    };
    report ("pedal board in slot 2", callback);

    engine.chain.setPlugin (0, std::make_unique<KalmstakProcessor>(), juce::PluginDescription(), {});
    report ("amplifier in slot 1, pedal board in slot 2", callback);
    return 0;
}
