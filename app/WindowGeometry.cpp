#include "app/WindowGeometry.h"

#include <cmath>

namespace kv::windowgeometry
{
namespace
{
// Share of a display the window may take at most when its scale is fitted.
constexpr double usableShare = 0.96;

// Halves round away from zero (75 % is 862.5 × 517.5 pixels, which must give
// 863 × 518); juce::roundToInt would round them to even.
int roundHalfAway (double value)
{
    return (int)std::lround (value);
}
} // namespace

double clampScale (double scale)
{
    return juce::jlimit (minScale, maxScale, scale);
}

int percentOf (double scale)
{
    return roundHalfAway (scale / hundredPercentScale * 100.0);
}

juce::Point<int> contentSizeFor (double scale)
{
    return {roundHalfAway (designWidth * scale), roundHalfAway (designHeight * scale)};
}

int chooseDisplay (const std::vector<Display>& displays, int primaryIndex,
                   std::optional<juce::Point<int>> savedPos)
{
    if (savedPos.has_value() && !displays.empty())
    {
        const auto probe = *savedPos + juce::Point<int> (probeOffset, probeOffset);
        for (size_t i = 0; i < displays.size(); ++i)
            if (displays[i].totalArea.contains (probe))
                return (int)i;

        int nearest = -1;
        double nearestDistance = 0.0;
        for (size_t i = 0; i < displays.size(); ++i)
        {
            const auto centre = displays[i].totalArea.toDouble().getCentre();
            const auto distance = centre.getDistanceFrom (probe.toDouble());
            if (nearest < 0 || distance <= nearestDistance)
            {
                nearest = (int)i;
                nearestDistance = distance;
            }
        }
        return nearest;
    }

    return primaryIndex >= 0 && primaryIndex < (int)displays.size() ? primaryIndex : -1;
}

double largestFittingScale (juce::Rectangle<int> userArea)
{
    return std::min ((userArea.getHeight() * usableShare - titleAllowance) / designHeight,
                     userArea.getWidth() * usableShare / designWidth);
}

double fittedScale (double savedScale, juce::Rectangle<int> userArea)
{
    const auto largest = largestFittingScale (userArea);
    return savedScale > largest ? std::max (largest, minScale) : savedScale;
}

juce::Point<int> placeWindow (std::optional<juce::Point<int>> savedPos, juce::Point<int> windowSize,
                              juce::Rectangle<int> userArea)
{
    if (savedPos.has_value())
    {
        const auto [x, y] = *savedPos;
        if (x >= userArea.getX() && y >= userArea.getY() && x + windowSize.x <= userArea.getRight() &&
            y + windowSize.y <= userArea.getBottom() && y - titleAllowance >= userArea.getY())
            return *savedPos;
    }
    return {userArea.getX() + userArea.getWidth() / 2 - windowSize.x / 2,
            userArea.getY() + userArea.getHeight() / 2 - windowSize.y / 2};
}

juce::Rectangle<int> constrainBounds (juce::Rectangle<int> proposed, juce::BorderSize<int> frame,
                                      double aspectRatio, int minWidth, int maxWidth, bool stretchingTop,
                                      bool stretchingLeft, bool stretchingBottom, bool stretchingRight)
{
    const bool heightLeads = (stretchingTop || stretchingBottom) && !stretchingLeft && !stretchingRight;
    int contentWidth = heightLeads
                           ? roundHalfAway ((proposed.getHeight() - frame.getTopAndBottom()) * aspectRatio)
                           : proposed.getWidth() - frame.getLeftAndRight();
    contentWidth = juce::jlimit (minWidth, maxWidth, contentWidth);

    auto result = proposed;
    const int newWidth = contentWidth + frame.getLeftAndRight();
    if (stretchingLeft)
        result.setX (proposed.getX() + proposed.getWidth() - newWidth);
    result.setWidth (newWidth);

    const int newHeight = roundHalfAway (contentWidth / aspectRatio) + frame.getTopAndBottom();
    if (stretchingTop)
        result.setY (proposed.getY() + proposed.getHeight() - newHeight);
    result.setHeight (newHeight);
    return result;
}

ScaledPlacement scaledPlacement (int width, int height)
{
    ScaledPlacement p;
    p.scale = std::min ((double)width / designWidth, (double)height / designHeight);
    p.x = (float)((width - designWidth * p.scale) / 2.0);
    p.y = (float)((height - designHeight * p.scale) / 2.0);
    return p;
}
} // namespace kv::windowgeometry
