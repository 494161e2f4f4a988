// The gear and help menus, the device pickers, the tips switch and the
// problem report, until their own work lands. That work replaces this file.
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

void MainComponent::showInputMenu() {}
void MainComponent::showOutputMenu() {}

void MainComponent::deviceChanged()
{
    updateInputPick();
    updateOutputPick();
    updateFooter();
}

void MainComponent::showReportDialog (bool) {}
} // namespace kv
