#include "app/gui/WindowConstrainer.h"
#include "app/WindowGeometry.h"

namespace kv
{
WindowConstrainer::~WindowConstrainer() = default;

void WindowConstrainer::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                                     const juce::Rectangle<int>& limits, bool isStretchingTop,
                                     bool isStretchingLeft, bool isStretchingBottom, bool isStretchingRight)
{
    ComponentBoundsConstrainer::checkBounds (bounds, previousBounds, limits, isStretchingTop,
                                             isStretchingLeft, isStretchingBottom, isStretchingRight);
    bounds = windowgeometry::constrainBounds (bounds, frame, aspect, minWidth, maxWidth, isStretchingTop,
                                              isStretchingLeft, isStretchingBottom, isStretchingRight);
}

void WindowConstrainer::resizeEnd()
{
    if (onResizeEnd)
        onResizeEnd();
}
} // namespace kv
