// Cost of one full paint of the main window at 100 % (scale 1.25, 1150 × 690
// pixels) into an image, with a 4-minute song, its bar grid, the mix values
// and the input-muted pill showing, so every part of the screen draws.
// Target: under 10 ms on one core.

#include "app/WindowGeometry.h"
#include "app/gui/ScaledContent.h"
#include "audio/BeatGrid.h"
#include "audio/Song.h"
#include "main/MainComponent.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 240.0;
constexpr int warmUpPaints = 20;
constexpr int measuredPaints = 300;

std::shared_ptr<kv::Song> makeTestSong()
{
    const int length = (int)(rate * songSeconds);
    juce::AudioBuffer<float> audio (2, length);
    for (int c = 0; c < 2; ++c)
    {
        auto* d = audio.getWritePointer (c);
        for (int i = 0; i < length; ++i)
            d[i] =
                0.3f * std::sin (0.01f * (float)i + (float)c) * (0.5f + 0.5f * std::sin ((float)i * 1e-5f));
    }
    return kv::makeSong (std::move (audio), rate, juce::File ("/tmp/bench-song.wav"), rate);
}
} // namespace

int main()
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    const juce::ScopedJuceInitialiser_GUI juceInit;

    const auto folder = juce::File::createTempFile ("kv-bench-paint");
    kv::ScaledContent content;
    content.mainComponent = std::make_unique<kv::MainComponent> (kv::MainComponent::Options{false, folder});
    content.addAndMakeVisible (*content.mainComponent);
    const auto size = kv::windowgeometry::contentSizeFor (kv::windowgeometry::hundredPercentScale);
    content.setSize (size.x, size.y);

    auto& screen = *content.mainComponent;
    auto song = makeTestSong();
    screen.applySong (song, {}, std::nullopt, screen.songGeneration, song);
    screen.tempoAnalysing = false;
    screen.applyGrid (
        std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.5, songSeconds, 4)));
    screen.engine.player.shownPosition = (juce::int64) (rate * 73.4);
    screen.engine.inputMute = true;
    screen.mixDragging = true;
    screen.updateTransport();

    juce::Image image (juce::Image::ARGB, size.x, size.y, true);
    std::vector<double> ms;
    ms.reserve (measuredPaints);
    for (int i = 0; i < warmUpPaints + measuredPaints; ++i)
    {
        const auto start = juce::Time::getHighResolutionTicks();
        {
            juce::Graphics g (image);
            content.paintEntireComponent (g, false);
        }
        if (i >= warmUpPaints)
            ms.push_back (1e3 * juce::Time::highResolutionTicksToSeconds (
                                    juce::Time::getHighResolutionTicks() - start));
    }

    std::sort (ms.begin(), ms.end());
    double sum = 0.0;
    for (auto v : ms)
        sum += v;
    std::printf (
        "Full paint of the main window at %d x %d (scale 1.25): mean %.2f ms  median %.2f ms  p99 %.2f ms  "
        "max %.2f ms\n",
        size.x, size.y, sum / (double)ms.size(), ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back());

    content.mainComponent.reset();
    folder.deleteRecursively();
    return 0;
}
