#include "app/gui/ScaledContent.h"
#include "app/WindowGeometry.h"

namespace kv
{
ScaledContent::~ScaledContent() = default;

void ScaledContent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff2b2824));
}

void ScaledContent::resized()
{
    if (mainComponent == nullptr)
        return;

    mainComponent->setBounds (0, 0, windowgeometry::designWidth, windowgeometry::designHeight);
    if (getWidth() <= 0 || getHeight() <= 0)
        return; // a zero scale would leave a transform that cannot be inverted
    const auto placement = windowgeometry::scaledPlacement (getWidth(), getHeight());
    mainComponent->setTransform (placement.transform());
    mainComponent->uiScale = windowgeometry::clampScale (placement.scale);
}
} // namespace kv
