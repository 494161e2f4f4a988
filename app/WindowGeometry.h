#pragma once
#include <juce_graphics/juce_graphics.h>

#include <optional>
#include <vector>

// The main window's geometry as plain arithmetic: which display it opens on,
// the scale that fits there, where it goes, how a resize keeps the design's
// aspect ratio, and how the fixed design space is scaled into the window.
// Nothing here touches a window or the display list, so every rule can be
// checked against made-up display layouts.
namespace kv::windowgeometry
{
constexpr int designWidth = 920;
constexpr int designHeight = 552;
constexpr double aspect = 5.0 / 3.0; ///< content width over content height
constexpr double hundredPercentScale = 1.25;
constexpr double minScale = 0.75;
constexpr double maxScale = 2.0;
constexpr int minContentWidth = 690;  ///< 920 × 0.75
constexpr int maxContentWidth = 1840; ///< 920 × 2
constexpr int probeOffset = 40;       ///< the saved corner is probed this far inside the window
constexpr int titleAllowance = 32;    ///< room kept for a title bar above the window

/** One display as the placement sees it: its whole area and its usable area (without panels and docks). */
struct Display
{
    juce::Rectangle<int> totalArea;
    juce::Rectangle<int> userArea;
};

/** Clamps a UI scale to 0.75 … 2.0. */
double clampScale (double scale);

/** A scale as the percentage shown to users: round(scale / 1.25 × 100). */
int percentOf (double scale);

/** The window size in pixels for a scale: round(920 × scale), round(552 × scale). */
juce::Point<int> contentSizeFor (double scale);

/** Index of the display to open on: the first whose total area holds the probe
    point (saved corner + 40, 40), else the nearest by centre (later wins ties);
    the primary display when nothing was saved or found; -1 when there is none. */
int chooseDisplay (const std::vector<Display>& displays, int primaryIndex,
                   std::optional<juce::Point<int>> savedPos);

/** The largest scale that fits a user area: min((H × 0.96 − 32) / 552, W × 0.96 / 920). */
double largestFittingScale (juce::Rectangle<int> userArea);

/** The scale to open at: the saved one when it fits, else the largest fitting one but never below 0.75. */
double fittedScale (double savedScale, juce::Rectangle<int> userArea);

/** The window's top-left: the saved corner when the window lies wholly inside the
    user area with room for a title bar above it, else centred in the user area. */
juce::Point<int> placeWindow (std::optional<juce::Point<int>> savedPos, juce::Point<int> windowSize,
                              juce::Rectangle<int> userArea);

/** Adjusts proposed window bounds so the content keeps the 5/3 aspect and a width
    of 690 … 1840; the dragged edges decide which side follows and which edge stays. */
juce::Rectangle<int> constrainBounds (juce::Rectangle<int> proposed, juce::BorderSize<int> frame,
                                      double aspectRatio, int minWidth, int maxWidth, bool stretchingTop,
                                      bool stretchingLeft, bool stretchingBottom, bool stretchingRight);

/** How the design space is drawn into a content area of this size: uniform scale and offset. */
struct ScaledPlacement
{
    double scale = 1.0;
    float x = 0.0f;
    float y = 0.0f;

    /** The transform: scale by `scale`, then move by (x, y). */
    juce::AffineTransform transform() const
    {
        return juce::AffineTransform::scale ((float)scale).translated (x, y);
    }
};

/** Fits 920 × 552 into width × height, centred. */
ScaledPlacement scaledPlacement (int width, int height);
} // namespace kv::windowgeometry
