// The tips switch and the problem report's entry, until the problem report's
// work lands. That work replaces this file.
#include "main/MainComponent.h"

namespace kv
{
void MainComponent::toggleTips()
{
    tips = !tips;
    settings->setValue ("tips", tips);
    updateTips();
}

void MainComponent::showReportDialog (bool) {}
} // namespace kv
