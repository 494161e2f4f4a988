// Cost of the engine's device callback per block at 48 kHz with 128-sample
// blocks, as a share of the block's duration: with an empty chain, and with
// a real VST3 effect from /usr/lib/vst3 in a slot. The song plays with the
// click on, so the transport, the take history and the mix all run.

#include "audio/AudioEngine.h"
#include "audio/Song.h"
#include "tests/support/FakeProcessors.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int warmUpBlocks = 2000;
constexpr int measuredBlocks = 40000;

std::shared_ptr<kv::Song> makeTestSong()
{
    const int length = (int)(rate * 30.0);
    juce::AudioBuffer<float> audio (2, length);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < length; ++i)
            audio.setSample (c, i, 0.3f * std::sin (0.01f * (float)i + (float)c));
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}

void report (const char* what, kv::AudioEngine& engine, kv::test::FakeAudioDevice& device)
{
    std::vector<float> in ((size_t)blockSize), outL ((size_t)blockSize), outR ((size_t)blockSize);
    const float* inputs[] = {in.data()};
    float* outputs[] = {outL.data(), outR.data()};
    std::vector<double> seconds;
    seconds.reserve (measuredBlocks);
    juce::int64 t = 0;

    const auto block = [&]
    {
        for (auto& x : in)
            x = 0.4f * std::sin (0.02f * (float)t++);
        engine.audioDeviceIOCallbackWithContext (inputs, 1, outputs, 2, blockSize, {});
    };

    engine.audioDeviceAboutToStart (&device);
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
    std::printf (
        "%-34s mean %7.3f %%  median %7.3f %%  p99 %7.3f %%  max %7.3f %%  (%.2f us per block of %.3f ms)\n",
        what, percent (sum / (double)seconds.size()), percent (seconds[seconds.size() / 2]),
        percent (seconds[seconds.size() * 99 / 100]), percent (seconds.back()),
        1e6 * sum / (double)seconds.size(), 1e3 * blockSeconds);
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
