#pragma once

// One page of the amplifier's editor: the amp panel (model tiles, gain, tone
// and volume knobs, cabinet switch) in the current model's colour, and the
// effect panel (the room reverb with its reflection picture for guitar, the
// compressor with its gain-reduction meter for bass). Every control is bound
// to a processor parameter through an attachment.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class KalmstakProcessor;

/** A captioned rotary knob bound to one parameter. Message thread. */
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID,
          const juce::String& caption);
    void paint (juce::Graphics& g) override;
    void resized() override;

    juce::Slider slider;
    juce::String caption;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

/** The row of model tiles; a click on another tile selects its model. Message thread. */
class ModelTiles : public juce::Component
{
public:
    explicit ModelTiles (int instrument);
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;
    /** The tile under a point, or -1 for a gap or outside. */
    int tileAt (juce::Point<float> point) const;

    int instrument;
    int selected = 0;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};

/** The cabinet on/off switch with the cabinet's description. Message thread. */
class CabSwitch : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

    bool on = true;
    juce::Colour accent{juce::Colours::transparentBlack};
    juce::String text;
    std::unique_ptr<juce::ParameterAttachment> attachment;
};

/** A picture of the room's reflections that brightens with its level. Message thread. */
class ReverbView : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
    /** Reflection bars painted for an amount (the ones with visible height). */
    static int barsFor (float amount);

    float amount = 0.0f;
    float level = 0.0f;
    static const float jitter[12];
};

/** The compressor's gain reduction as a bar growing from the right. Message thread. */
class GrMeter : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;

    float value = 0.0f;
};

/** See the file comment. Message thread. */
class InstrumentPage : public juce::Component
{
public:
    InstrumentPage (KalmstakProcessor& processor, int instrument);
    ~InstrumentPage() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Follows the model's colour and animates the meter or reverb view; dt in seconds. */
    void refresh (float dt);

    KalmstakProcessor& processor;
    int instrument;
    ModelTiles tiles;
    Knob gainKnob, toneKnob, volumeKnob, effectKnob;
    CabSwitch cabSwitch;
    ReverbView reverbView;
    GrMeter grMeter;
    int model = -1;
};
