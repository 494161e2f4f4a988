#include "main/MainComponent.h"
#include "ui/Palette.h"

namespace kv
{
void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::page);
}

void MainComponent::paintTime (juce::Graphics&, juce::Rectangle<int>) const {}

void MainComponent::resized()
{
    if (slotCards[0] == nullptr)
        return;
    fileButton.setBounds (736, 69, 150, 22);
    waveform.setBounds (34, 104, 852, 70);
    toStartButton.setBounds (34, 180, 34, 28);
    playButton.setBounds (74, 180, 34, 28);
    stopButton.setBounds (114, 180, 34, 28);
    loopButton.setBounds (154, 180, 34, 28);
    returnButton.setBounds (194, 180, 34, 28);
    if (overlay != nullptr)
        overlay->setBounds (getLocalBounds());
}
} // namespace kv
