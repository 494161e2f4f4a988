#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>

namespace kv
{
/** A full-size host for one panel or dialog over the main screen: it can darken
    the screen behind, and dismisses on Escape or a press beside the content.
    Message thread only. */
class Overlay : public juce::Component
{
public:
    /** Hosts the content as a visible child. */
    Overlay (std::unique_ptr<juce::Component> content, bool dim, bool closeOnClickOutside);
    /** Destroys the content first. */
    ~Overlay() override;

    std::unique_ptr<juce::Component> content; ///< the hosted panel or dialog
    bool dim;                                 ///< paint a veil over the screen behind
    bool closeOnClickOutside;                 ///< a press outside the content dismisses
    std::function<void()> onDismiss;          ///< asks the owner to close the overlay

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void parentHierarchyChanged() override;
};

/** The frame every dialog shares: a cream card with a dark title band.
    Subclasses call DialogPanel::paint first in their own paint. */
class DialogPanel : public juce::Component
{
public:
    juce::String title; ///< shown in the title band
    void paint (juce::Graphics&) override;
};

/** A row of buttons of which one is selected. */
class Segmented : public juce::Component
{
public:
    /** One button per item; style null gives "segLight" (light) or "seg" with
        widths that follow the labels, a style name gives equal widths. */
    Segmented (const juce::StringArray& items, bool light, const char* style = nullptr);

    juce::OwnedArray<juce::TextButton> buttons; ///< one per item, in item order
    int selected = -1;                          ///< selected item, -1 none
    bool equalWidths;                           ///< equal segments with gaps
    std::function<void (int)> onChange;         ///< a segment was clicked

    /** Selects an item from outside, as a click does but without onChange. */
    void setSelected (int index);

    void resized() override;
};

/** Gives a label the UI font, a colour, left-centred justification and no border. */
void styleLabel (juce::Label& label, float size, juce::Colour colour, bool bold, float kerning);
} // namespace kv
