#include "main/MainComponent.h"

namespace kv
{
void MainComponent::timerCallback()
{
    updateTake();
    updateTransport();
    serviceSet();
    flushSpeedKey();
}
} // namespace kv
