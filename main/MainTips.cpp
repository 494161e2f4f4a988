#include "main/MainComponent.h"

namespace kv
{
void MainComponent::updateTips()
{
    tipsButton.setToggleState (tips, juce::dontSendNotification);
    waveform.showTips = tips;
}
} // namespace kv
