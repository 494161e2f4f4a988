// The handlers of the panels, tuner, take, mix, devices, gear and help menus
// and the problem report, until the controls' and dialogs' work lands. The mix
// knobs already drive the engine so the song can be heard. That work replaces
// this file.
#include "main/MainComponent.h"

namespace kv
{
void MainComponent::showGearMenu() {}
void MainComponent::openManual() {}

void MainComponent::toggleTips()
{
    tips = !tips;
    settings->setValue ("tips", tips);
    updateTips();
}

void MainComponent::showSpeedKeyPanel() {}
void MainComponent::showTempoPanel() {}
void MainComponent::showCountInPanel() {}
void MainComponent::toggleTuner() {}
void MainComponent::showInputMenu() {}
void MainComponent::showOutputMenu() {}

void MainComponent::toggleMute()
{
    engine.inputMute = !engine.inputMute.load();
    muteButton.setToggleState (engine.inputMute, juce::dontSendNotification);
    updateTips();
    repaint (layout::inputPanel);
}

void MainComponent::takeClicked() {}
void MainComponent::showTakeMenu() {}
void MainComponent::clearTake() {}

void MainComponent::blendChanged (float value)
{
    engine.blend = value;
    mixHoldUntilMs = juce::Time::getMillisecondCounterHiRes() + 1500.0;
    sessionDirty = true;
    repaint (layout::mixPanel);
}

void MainComponent::blendGesture (bool starting)
{
    mixDragging = starting;
    if (!starting)
        mixHoldUntilMs = juce::Time::getMillisecondCounterHiRes() + 1500.0;
    repaint (layout::mixPanel);
}

void MainComponent::levelChanged (float value)
{
    engine.out = value;
    sessionDirty = true;
}

void MainComponent::deviceChanged()
{
    updateInputPick();
    updateOutputPick();
    updateFooter();
}

void MainComponent::showReportDialog (bool) {}
} // namespace kv
