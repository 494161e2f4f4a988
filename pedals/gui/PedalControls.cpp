#include "pedals/gui/PedalControls.h"

#include "pedals/gui/PedalLook.h"

namespace qs
{
namespace
{
constexpr int captionHeight = 15;
constexpr int valueBoxWidth = 72, valueBoxHeight = 18;
constexpr int dragPixelsForFullRange = 200;
constexpr int maxAccessibleNameLength = 40;
constexpr float toggleRowHeight = 20.0f;

const juce::Colour ledOn{0xfff2c23a};
const juce::Colour ledOff = ledOn.interpolatedWith (juce::Colour (0xff4a463f), 0.78f);
const juce::Colour glowCentre{0x8cf2c23a};
const juce::Colour bezel{0xff3b3630};
const juce::Colour thumb{0xfff6efdf};

struct Disc
{
    float inset, size;
    juce::uint8 r, g, b;
    juce::uint32 outline;
};
constexpr Disc discs[] = {
    {21.0f, 42.0f, 185, 178, 164, 0xff7d766a},
    {15.0f, 30.0f, 217, 211, 198, 0xff9a9283},
    {9.0f, 18.0f, 236, 231, 220, 0xffaaa294},
};
constexpr float discTop[] = {33.0f, 39.0f, 45.0f};

juce::uint8 pressedChannel (juce::uint8 c)
{
    return (juce::uint8) (c * 25 / 28);
}
} // namespace

//==============================================================================
SmallKnob::SmallKnob (juce::AudioProcessorValueTreeState& state, const juce::String& parameterId,
                      const juce::String& captionText, juce::Colour colour)
    : caption (captionText)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, valueBoxWidth, valueBoxHeight);
    slider.setRotaryParameters (juce::MathConstants<float>::pi * 1.25f,
                                juce::MathConstants<float>::pi * 2.75f, true);
    slider.setMouseDragSensitivity (dragPixelsForFullRange);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, parameterId, slider);
    if (auto* parameter = state.getParameter (parameterId))
    {
        // A double-click, or a click with Alt, returns to the default.
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);
        slider.setTitle (parameter->getName (maxAccessibleNameLength));
        slider.setName (parameter->getName (maxAccessibleNameLength));
    }
    addAndMakeVisible (slider);
}

SmallKnob::~SmallKnob() = default;

void SmallKnob::paint (juce::Graphics& g)
{
    g.setColour (palette::ink);
    g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.12f));
    g.drawText (caption, 0, 0, getWidth(), std::min (getHeight(), captionHeight),
                juce::Justification::centred, true);
}

void SmallKnob::resized()
{
    slider.setBounds (0, captionHeight, getWidth(), std::max (0, getHeight() - captionHeight));
}

//==============================================================================
Footswitch::Footswitch (juce::RangedAudioParameter& parameter, const juce::String& name)
{
    setName (name);
    attachment = std::make_unique<juce::ParameterAttachment> (parameter,
                                                              [this] (float value)
                                                              {
                                                                  isOn = value > 0.5f;
                                                                  repaint();
                                                              });
    attachment->sendInitialUpdate();
}

Footswitch::~Footswitch() = default;

void Footswitch::mouseDown (const juce::MouseEvent&)
{
    isPressed = true;
    attachment->setValueAsCompleteGesture (isOn ? 0.0f : 1.0f);
    repaint();
}

void Footswitch::mouseUp (const juce::MouseEvent&)
{
    isPressed = false;
    repaint();
}

void Footswitch::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), cx = w * 0.5f;
    if (isOn)
    {
        g.setGradientFill (juce::ColourGradient (glowCentre, cx, 12.0f, glowCentre.withAlpha ((juce::uint8)0),
                                                 cx + 15.0f, 12.0f, true));
        g.fillEllipse (cx - 15.0f, -3.0f, 30.0f, 30.0f);
    }
    g.setColour (bezel);
    g.fillEllipse (cx - 7.5f, 4.5f, 15.0f, 15.0f);
    g.setColour (isOn ? ledOn : ledOff);
    g.fillEllipse (cx - 5.0f, 7.0f, 10.0f, 10.0f);
    if (isOn)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8)0xb2));
        g.fillEllipse (cx - 2.6f, 8.8f, 3.4f, 3.4f);
    }
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x38));
    g.fillEllipse (cx - 21.0f, 35.0f, 42.0f, 42.0f);

    for (size_t i = 0; i < std::size (discs); ++i)
    {
        const auto& d = discs[i];
        const auto fill =
            isPressed ? juce::Colour (pressedChannel (d.r), pressedChannel (d.g), pressedChannel (d.b))
                      : juce::Colour (d.r, d.g, d.b);
        const juce::Rectangle<float> area (cx - d.inset, discTop[i], d.size, d.size);
        g.setColour (fill);
        g.fillEllipse (area);
        g.setColour (juce::Colour (d.outline));
        g.drawEllipse (area, 1.0f);
    }

    g.setColour (isOn ? palette::ink : palette::inkSoft);
    g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.14f));
    g.drawText (isOn ? "ON" : "OFF", 0, 82, getWidth(), 16, juce::Justification::centred, false);
}

//==============================================================================
SyncSwitch::SyncSwitch (juce::RangedAudioParameter& parameter, juce::Colour accentColour)
    : accent (accentColour)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    attachment = std::make_unique<juce::ParameterAttachment> (parameter,
                                                              [this] (float value)
                                                              {
                                                                  isOn = value > 0.5f;
                                                                  repaint();
                                                              });
    attachment->sendInitialUpdate();
}

SyncSwitch::~SyncSwitch() = default;

void SyncSwitch::mouseDown (const juce::MouseEvent& e)
{
    if (e.position.y < toggleRowHeight)
        attachment->setValueAsCompleteGesture (isOn ? 0.0f : 1.0f);
}

void SyncSwitch::paint (juce::Graphics& g)
{
    const int w = getWidth();
    const float x0 = std::floor ((float)w * 0.5f - 37.0f);
    g.setColour (isOn ? accent : palette::wellEdge);
    g.fillRoundedRectangle (x0, 1.0f, 30.0f, 16.0f, 8.0f);
    g.setColour (thumb);
    g.fillEllipse (isOn ? x0 + 16.0f : x0 + 2.0f, 3.0f, 12.0f, 12.0f);

    g.setColour (palette::ink);
    g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.14f));
    g.drawText ("SYNC", juce::Rectangle<float> (x0 + 38.0f, 0.0f, 40.0f, 18.0f),
                juce::Justification::centredLeft, false);

    g.setColour (palette::inkSoft);
    g.setFont (uiFont (11.5f, false));
    g.drawFittedText (caption, 0, 22, w, 16, juce::Justification::centred, 1, 0.9f);
}

//==============================================================================
ModeSwitch::ModeSwitch (juce::RangedAudioParameter& parameter, const std::array<const char*, 3>& texts,
                        juce::Colour accentColour)
    : accent (accentColour)
{
    for (const auto* t : texts)
        labels.add (t);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
    attachment = std::make_unique<juce::ParameterAttachment> (parameter,
                                                              [this] (float value)
                                                              {
                                                                  index = juce::jlimit (
                                                                      0, 2, juce::roundToInt (value));
                                                                  repaint();
                                                              });
    attachment->sendInitialUpdate();
}

ModeSwitch::~ModeSwitch() = default;

void ModeSwitch::mouseDown (const juce::MouseEvent& e)
{
    const float w = (float)getWidth(), h = (float)getHeight(), s = w / 3.0f;
    const auto p = e.position;
    if (p.y < h * 0.5f - 17.0f || p.y >= h * 0.5f + 17.0f)
        return;
    for (int i = 0; i < 3; ++i)
        if (p.x >= (float)i * s && p.x < (float)i * s + s && i != index)
            attachment->setValueAsCompleteGesture ((float)i);
}

void ModeSwitch::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight(), s = w / 3.0f, y0 = h * 0.5f - 11.0f;
    const auto well = juce::Rectangle<float> (0.0f, y0, w, 22.0f).reduced (0.5f);
    g.setColour (palette::well);
    g.fillRoundedRectangle (well, 11.0f);

    const float corner = 9.5f;
    juce::Path selection;
    selection.addRoundedRectangle ((float)index * s + 1.5f, y0 + 1.5f, std::max (s - 3.0f, 0.0f), 19.0f,
                                   corner, corner, index == 0, index == 2, index == 0, index == 2);
    g.setColour (accent);
    g.fillPath (selection);

    g.setColour (palette::wellEdge);
    g.drawRoundedRectangle (well, 11.0f, 1.0f);

    g.setFont (uiFont (9.5f, true).withExtraKerningFactor (0.05f));
    for (int i = 0; i < labels.size(); ++i)
    {
        g.setColour (i == index ? palette::cream : palette::inkSoft);
        g.drawText (labels[i], juce::Rectangle<float> ((float)i * s, y0, s, 22.0f),
                    juce::Justification::centred, true);
    }
}
} // namespace qs
