#pragma once

// The square buttons of the built-in editors' preset bar: previous, next and help.

#include <juce_gui_basics/juce_gui_basics.h>

/** A dark square button with a chevron or a question mark. Message thread. */
class IconButton : public juce::Button
{
public:
    enum Kind
    {
        previous = 0,
        next = 1,
        help = 2,
    };

    /** A button of a kind whose name and tooltip are the text. */
    IconButton (int kind, const juce::String& text);

    void paintButton (juce::Graphics& g, bool highlighted, bool down) override;

    int kind;
};
