#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** The program's rotary control with a 270° sweep: dragged up and down, turned
    by the wheel, reset by a double-click. Unipolar 0..1 or bipolar -1..1, with
    an optional ring of ticks and a value arc. Message thread only. */
class Knob : public juce::Component
{
public:
    /** A knob with the given range kind and decoration; value and default 0. */
    Knob (bool bipolar, bool ticks);

    bool bipolar;              ///< range -1..1 with the centre at 0, instead of 0..1
    bool ticks;                ///< draws the tick ring and the value arc
    float value = 0.0f;        ///< current value; the owner may set it (and repaint) without callbacks
    float defaultValue = 0.0f; ///< value restored by a double-click
    float dragStart = 0.0f;    ///< value when the current drag began
    std::function<void (float)> onChange; ///< the user changed the value
    std::function<void (bool)> onGesture; ///< a gesture begins (true) or ends (false)

    /** The pointer angle in radians, clockwise from straight up, for the current value. */
    float pointerAngle() const;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;

private:
    float lowest() const { return bipolar ? -1.0f : 0.0f; }
    float tidy (float candidate) const;
    void applyValue (float candidate);
    void gesture (bool starting);
};
} // namespace kv
