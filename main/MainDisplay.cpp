#include "main/MainComponent.h"

namespace kv
{
void MainComponent::updateTransport()
{
    const bool loaded = engine.player.song != nullptr;
    for (auto* b : { &toStartButton, &playButton, &stopButton, &loopButton, &returnButton })
        b->setEnabled (loaded);
}

juce::String MainComponent::timeText() const
{
    return {};
}

void MainComponent::updateFooter() {}
void MainComponent::updateProjectButton() {}
void MainComponent::updateInputPick() {}
void MainComponent::updateOutputPick() {}
} // namespace kv
