#include "update/gui/UpdateStub.h"
#include "main/MainComponent.h"

namespace kv
{
juce::String update::currentVersion()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("KORVALINT_VERSION_OVERRIDE", {});
    return env.isNotEmpty() ? env : juce::String ("1.1.1");
}

// No update endpoint is asked yet.
void MainComponent::startUpdateCheck (bool) {}
void MainComponent::showUpdateDialog() {}
void MainComponent::refreshUpdateBadge()
{
    updateBadge.setVisible (false);
}
} // namespace kv
