#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv
{
/** Keeps the main window's content at the design's 5/3 aspect ratio and
    690 … 1840 pixels wide while the user resizes it. Message thread. */
class WindowConstrainer : public juce::ComponentBoundsConstrainer
{
public:
    ~WindowConstrainer() override;

    /** Runs the framework's check, then fits the proposed bounds to the aspect and width limits. */
    void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previousBounds,
                      const juce::Rectangle<int>& limits, bool isStretchingTop, bool isStretchingLeft,
                      bool isStretchingBottom, bool isStretchingRight) override;

    /** Runs onResizeEnd when it is set. */
    void resizeEnd() override;

    juce::BorderSize<int> frame; ///< what lies between the bounds being checked and the content
    double aspect = 5.0 / 3.0;   ///< content width over content height
    int minWidth = 690;          ///< content pixels
    int maxWidth = 1840;         ///< content pixels
    std::function<void()> onResizeEnd;
};
} // namespace kv
