#include "update/gui/UpdateStub.h"
#include "main/MainComponent.h"

namespace kv
{
// No update endpoint is asked yet.
void MainComponent::startUpdateCheck (bool) {}
void MainComponent::showUpdateDialog() {}
void MainComponent::refreshUpdateBadge()
{
    updateBadge.setVisible (false);
}
} // namespace kv
