#pragma once

// The controls of the pedal cards: a small captioned knob, the footswitch
// with its LED, the delay's tempo sync toggle and the three-way mode switch.
// Each is bound to one parameter of the pedal board and changes it as a
// host-visible gesture. Message thread only.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

namespace qs
{
/** A rotary knob with its caption above and an editable value box below. */
class SmallKnob : public juce::Component
{
public:
    SmallKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
               const juce::String& caption, juce::Colour colour);
    ~SmallKnob() override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Slider slider;
    juce::String caption;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

/** The stomp switch of a pedal with its LED and ON/OFF label. */
class Footswitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    Footswitch (juce::RangedAudioParameter& parameter, const juce::String& name);
    ~Footswitch() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool isOn = false;
    bool isPressed = false;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};

/** The delay's SYNC toggle with the caption of the time in effect below it. */
class SyncSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    SyncSwitch (juce::RangedAudioParameter& parameter, juce::Colour accent);
    ~SyncSwitch() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    bool isOn = false;
    juce::Colour accent;
    juce::String caption;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};

/** Three segments in a well, the chosen one filled with the pedal's colour. */
class ModeSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    ModeSwitch (juce::RangedAudioParameter& parameter, const std::array<const char*, 3>& labels,
                juce::Colour accent);
    ~ModeSwitch() override;
    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    int index = 0;
    juce::StringArray labels;
    juce::Colour accent;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};
} // namespace qs
