// Cost of the engine's device callback per block at 48 kHz with 128-sample
// blocks, as a share of the block's duration: with an empty chain, and with
// a real VST3 effect from /usr/lib/vst3 in a slot. The song plays with the
// click on, so the transport, the take history and the mix all run.

#include "audio/AudioEngine.h"
#include "bench/BlockTiming.h"
#include "audio/Song.h"
#include "tests/support/FakeProcessors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = kv::bench::blockRate;
constexpr int blockSize = kv::bench::blockLength;

std::shared_ptr<kv::Song> makeTestSong()
{
    return kv::makeSong (kv::bench::testSongAudio (rate), rate, juce::File(), rate);
}

void report (const char* what, kv::AudioEngine& engine, kv::test::FakeAudioDevice& device)
{
    std::vector<float> in ((size_t)blockSize), outL ((size_t)blockSize), outR ((size_t)blockSize);
    const float* inputs[] = {in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    juce::int64 t = 0;
    engine.audioDeviceAboutToStart (&device);
    kv::bench::timeBlocks (what,
                           [&]
                           {
                               for (auto& x : in)
                                   x = 0.4f * std::sin (0.02f * (float)t++);
                               engine.audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});
                           });
}
} // namespace

int main()
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInit;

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

    std::printf ("Engine callback at %.0f Hz, %d-sample blocks (share of the block's duration):\n", rate,
                 blockSize);
    report ("empty chain", engine, device);

    for (const char* name : {"ZamComp", "ZamDelay"})
    {
        const juce::File bundle (juce::String ("/usr/lib/vst3/") + name + ".vst3");
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
        {
            std::printf ("%s: not found (install zam-plugins)\n", name);
            continue;
        }
        juce::String error;
        auto instance = format.createInstanceFromDescription (*found[0], rate, blockSize, error);
        if (instance == nullptr)
        {
            std::printf ("%s: cannot load (%s)\n", name, error.toRawUTF8());
            continue;
        }
        engine.chain.setPlugin (0, std::move (instance), *found[0], {});
        const juce::String label = juce::String ("VST3 ") + name + " in slot 1";
        report (label.toRawUTF8(), engine, device);
        engine.chain.clearAll();
    }
    return 0;
}
