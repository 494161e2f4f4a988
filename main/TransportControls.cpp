#include "main/MainComponent.h"

namespace kv
{
namespace
{
void toggle (std::atomic<bool>& flag)
{
    auto old = flag.load();
    while (!flag.compare_exchange_weak (old, !old))
    {
    }
}
} // namespace

void MainComponent::transportPlay()
{
    engine.player.togglePlay();
    updateTransport();
}

void MainComponent::transportStop()
{
    engine.player.stop();
    updateTransport();
}

void MainComponent::transportToStart()
{
    // The next timer tick shows where it went.
    engine.player.toStart();
}

void MainComponent::toggleLoop()
{
    auto song = engine.player.song;
    if (song == nullptr)
        return;

    auto& player = engine.player;
    if (player.loopEnd <= player.loopStart + 0.05)
    {
        player.loopStart = 0.0;
        player.loopEnd = (double)song->audio.getNumSamples() / song->sampleRate;
    }
    toggle (player.loop);
    updateTransport();
    sessionDirty = true;
}

void MainComponent::toggleReturn()
{
    toggle (engine.player.returnOnStop);
    updateTransport();
    sessionDirty = true;
}

void MainComponent::toggleCountIn()
{
    toggle (engine.player.countInOn);
    sessionDirty = true;
    updateTransport();
}

void MainComponent::toggleClick()
{
    toggle (engine.player.clickOn);
    saveClickSettings();
    updateTransport();
}

void MainComponent::saveClickSettings()
{
    const auto& player = engine.player;
    settings->setValue ("clickOn", player.clickOn.load());
    settings->setValue ("clickFromSongStart", player.clickFromSongStart.load());
    settings->setValue ("clickOnlyOne", player.clickOnlyOne.load());
    settings->setValue ("clickAccent", player.clickAccent.load());
}

void MainComponent::seekTo (double seconds)
{
    engine.player.seek (juce::jmax (seconds, 0.0));
}

void MainComponent::loopChanged (double start, double end)
{
    start = juce::jmax (start, 0.0);
    if (!Waveform::isLoopLongEnough (start, end))
        return;
    auto& player = engine.player;
    player.loopStart = start;
    player.loopEnd = end;
    player.loop = true;
    updateTransport();
    sessionDirty = true;
}
} // namespace kv
