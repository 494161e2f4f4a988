// Cost of the pedal board at 48 kHz with 128-sample blocks, as a share of
// the block's duration: its processBlock alone with all four pedals on (the
// drive oversampled four times) in every drive mode with every modulation
// type (target: at most 1.1 % each), the processing as it was before its
// rewrite for speed (bench/legacy) and as it is timed in alternating rounds
// of the same run; then the engine's device callback with the board in a slot
// while the song plays with click and loop, alone and after the amplifier.

#include "audio/AudioEngine.h"
#include "bench/BlockTiming.h"
#include "amp/KalmstakProcessor.h"
#include "audio/Song.h"
#include "bench/legacy/pedals/Board.h"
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
constexpr double rate = kv::bench::blockRate;
constexpr int blockSize = kv::bench::blockLength;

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
    return kv::makeSong (kv::bench::testSongAudio (rate), rate, juce::File(), rate);
}
} // namespace

int main()
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInit;

    std::printf (
        "Pedal board processBlock at %.0f Hz, %d-sample blocks, all four pedals on, share of the "
        "block's duration (median of 7 alternating rounds of 6000 blocks each; target at most 1.1 %%):\n",
        rate, blockSize);
    kv::bench::printLoad();
    const char* driveNames[] = {"boost", "overdrive", "distortion"};
    const char* modNames[] = {"flanger", "chorus", "phaser"};
    for (int mode = 0; mode < 3; ++mode)
        for (int type = 0; type < 3; ++type)
        {
            QuillstompProcessor board;
            allPedalsOn (board, mode, type);
            board.prepareToPlay (rate, blockSize);
            legacy::qs::Board oldBoard (board);
            oldBoard.prepareToPlay (rate, blockSize);
            juce::AudioBuffer<float> buffer (2, blockSize);
            juce::MidiBuffer midi;
            juce::int64 t = 0;
            const auto fill = [&]
            {
                for (int i = 0; i < blockSize; ++i, ++t)
                {
                    const float x = 0.4f * std::sin (0.02f * (float)t);
                    buffer.setSample (0, i, x);
                    buffer.setSample (1, i, x);
                }
            };
            const auto label = juce::String ("drive ") + driveNames[mode] + ", " + modNames[type];
            kv::bench::compareBlocks (
                label.toRawUTF8(),
                [&]
                {
                    fill();
                    oldBoard.processBlock (buffer);
                },
                [&]
                {
                    fill();
                    board.processBlock (buffer, midi);
                });
        }
    kv::bench::printLoad();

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
    kv::bench::timeBlocks ("pedal board in slot 2", callback);

    engine.chain.setPlugin (0, std::make_unique<KalmstakProcessor>(), juce::PluginDescription(), {});
    kv::bench::timeBlocks ("amplifier in slot 1, pedal board in slot 2", callback);
    return 0;
}
