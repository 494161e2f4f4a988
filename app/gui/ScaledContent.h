#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include "main/MainComponent.h"

#include <memory>

namespace kv
{
/** The main window's content: lays the main screen out at its design size of
    920 × 552 and draws it through a uniform scale, centred, with the window
    colour in the bars beside it. Message thread. */
class ScaledContent : public juce::Component
{
public:
    ~ScaledContent() override;

    /** Fills with the window colour; shows in the bars beside the scaled screen. */
    void paint (juce::Graphics& g) override;

    /** Re-fits the main screen's transform and updates its UI scale. */
    void resized() override;

    std::unique_ptr<MainComponent> mainComponent; ///< the main screen, a child laid out at 920 × 552
};
} // namespace kv
