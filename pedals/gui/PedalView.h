#pragma once

// The card of one pedal on the pedal board editor: a coloured title strip
// that is also the handle for dragging the card to another place in the
// signal order, the pedal's knobs, its mode switch (drive and modulation) or
// tempo sync toggle (delay), and its footswitch. A switched-off card is
// veiled. The card only reports drags; the editor moves the cards.

#include "pedals/gui/PedalControls.h"

#include <functional>

class QuillstompProcessor;

namespace qs
{
class PedalView : public juce::Component, public juce::TooltipClient
{
public:
    /** The card of a pedal (0 compressor, 1 drive, 2 modulation, 3 delay). Message thread. */
    PedalView (QuillstompProcessor& processor, int pedal);
    ~PedalView() override;

    void mouseMove (const juce::MouseEvent& e) override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void paintOverChildren (juce::Graphics& g) override;
    void resized() override;
    juce::String getTooltip() override;

    /** Takes the switched-on state, and for the delay the visible time knob
        and the sync caption, from the processor. Message thread. */
    void refresh();

    /** Called once when a drag of the title strip begins. */
    std::function<void()> onDragStart;
    /** Called on release after a drag. */
    std::function<void()> onDragEnd;
    /** Called on every drag move with the pointer's horizontal offset from the press, in screen pixels. */
    std::function<void (int)> onDrag;

    QuillstompProcessor& processor;
    int pedal;
    juce::Colour colour;
    juce::OwnedArray<SmallKnob> knobs;
    Footswitch footswitch;
    std::unique_ptr<SyncSwitch> syncSwitch;
    std::unique_ptr<ModeSwitch> modeSwitch;
    bool isOn = false;
    bool dragArmed = false;
    bool dragging = false;

    /** Height of the title strip, the drag handle. */
    static constexpr int titleHeight = 36;

private:
    void addKnob (const juce::String& parameterId, const juce::String& caption);
};
} // namespace qs
