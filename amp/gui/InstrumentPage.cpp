#include "amp/gui/InstrumentPage.h"

#include "amp/KalmstakProcessor.h"
#include "amp/gui/EditorKit.h"

#include <cmath>

namespace
{
constexpr float pi = juce::MathConstants<float>::pi;
constexpr int captionHeight = 16;
constexpr int dragPixels = 220;
constexpr int tileGap = 8;
constexpr float wellCorner = 7.0f;
constexpr float meterRangeDb = 12.0f;
constexpr float cabHitWidth = 76.0f;
const juce::Colour thumbColour{0xfff6efdf};

juce::String id (int instrument, const char* name)
{
    return juce::String (instrument == 1 ? "b_" : "g_") + name;
}

void drawWell (juce::Graphics& g, float w, float h)
{
    g.setColour (palette::well);
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, wellCorner);
    g.setColour (palette::wellEdge);
    g.drawRoundedRectangle (0.5f, 0.5f, w, h, wellCorner, 1.0f);
}
} // namespace

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& apvts, const juce::String& parameterID,
            const juce::String& text)
    : caption (text)
{
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 90, 20);
    slider.setRotaryParameters (1.25f * pi, 2.75f * pi, true);
    slider.setMouseDragSensitivity (dragPixels);
    addAndMakeVisible (slider);
    attachment =
        std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (apvts, parameterID, slider);
    if (auto* p = apvts.getParameter (parameterID))
    {
        slider.setDoubleClickReturnValue (true, p->convertFrom0to1 (p->getDefaultValue()));
        slider.setName (p->getName (40));
    }
}

void Knob::paint (juce::Graphics& g)
{
    g.setColour (palette::ink);
    g.setFont (uiFont (12.0f, true).withExtraKerningFactor (0.1f));
    g.drawText (caption, 0, 0, getWidth(), std::min (getHeight(), captionHeight),
                juce::Justification::centred, false);
}

void Knob::resized()
{
    slider.setBounds (0, captionHeight, getWidth(), std::max (getHeight() - captionHeight, 0));
}

//==============================================================================
ModelTiles::ModelTiles (int i) : instrument (i) {}

int ModelTiles::tileAt (juce::Point<float> point) const
{
    const int n = models::countOf (instrument);
    const float tw = ((float)getWidth() - (float)tileGap * (float)(n - 1)) / (float)n;
    if (point.y < 0.0f || point.y >= (float)getHeight())
        return -1;
    for (int i = 0; i < n; ++i)
    {
        const float x = (tw + (float)tileGap) * (float)i;
        if (point.x >= x && point.x < x + tw)
            return i;
    }
    return -1;
}

void ModelTiles::paint (juce::Graphics& g)
{
    const int n = models::countOf (instrument);
    const float width = (float)getWidth(), height = (float)getHeight();
    const float tw = (width - (float)tileGap * (float)(n - 1)) / (float)n;
    for (int i = 0; i < n; ++i)
    {
        const auto& m = models::of (instrument, i);
        const juce::Colour colour (m.colour);
        const bool isSelected = i == selected;
        const float x = (tw + (float)tileGap) * (float)i;
        const juce::Rectangle<float> r (x + 0.5f, 0.5f, std::max (tw - 1.0f, 0.0f),
                                        std::max (height - 1.0f, 0.0f));
        g.setColour (isSelected ? colour : palette::tile);
        g.fillRoundedRectangle (r, 7.0f);
        g.setColour (isSelected ? colour : palette::tileEdge);
        g.drawRoundedRectangle (r, 7.0f, 1.0f);

        const float iw = std::max (tw - 21.0f, 0.0f), ih = std::max (height - 17.0f, 0.0f);
        const float nameHeight = std::min (ih, 17.0f);
        g.setColour (isSelected ? palette::cream : palette::ink);
        g.setFont (uiFont (13.0f, true).withExtraKerningFactor (0.1f));
        g.drawText (juce::String (m.name).toUpperCase(),
                    juce::Rectangle<float> (x + 10.5f, 8.5f, iw, nameHeight),
                    juce::Justification::centredLeft, true);
        g.setColour (isSelected ? palette::cream.withAlpha ((juce::uint8)0xd9) : palette::inkSoft);
        g.setFont (uiFont (11.5f, false));
        g.drawFittedText (m.description, juce::roundToInt (x + 10.5f), juce::roundToInt (8.5f + nameHeight),
                          juce::roundToInt (iw), juce::roundToInt (ih - nameHeight),
                          juce::Justification::topLeft, 2, 1.0f);
    }
}

void ModelTiles::mouseDown (const juce::MouseEvent& event)
{
    const int i = tileAt (event.position);
    if (i < 0 || i == selected || attachment == nullptr)
        return;
    attachment->setValueAsCompleteGesture ((float)i);
}

//==============================================================================
void CabSwitch::paint (juce::Graphics& g)
{
    const float cy = (float)getHeight() / 2.0f;
    g.setColour (on ? accent : palette::wellEdge);
    g.fillRoundedRectangle (0.0f, cy - 8.0f, 30.0f, 16.0f, 8.0f);
    g.setColour (thumbColour);
    g.fillEllipse (on ? 16.0f : 2.0f, cy - 6.0f, 12.0f, 12.0f);
    g.setColour (palette::ink);
    g.setFont (uiFont (11.5f, true).withExtraKerningFactor (0.1f));
    g.drawText ("CAB", juce::Rectangle<float> (38.0f, 0.0f, 40.0f, (float)getHeight()),
                juce::Justification::centredLeft, false);
    g.setColour (palette::inkSoft);
    g.setFont (uiFont (12.0f, false));
    g.drawText (
        on ? text : juce::String::fromUTF8 ("Off \xe2\x80\x93 for your own cabinet or IR"),
        juce::Rectangle<float> (78.0f, 0.0f, std::max ((float)getWidth() - 78.0f, 0.0f), (float)getHeight()),
        juce::Justification::centredLeft, false);
}

void CabSwitch::mouseDown (const juce::MouseEvent& event)
{
    if (event.position.x >= cabHitWidth || attachment == nullptr)
        return;
    attachment->setValueAsCompleteGesture (on ? 0.0f : 1.0f);
}

//==============================================================================
const float ReverbView::jitter[12] = {0.92f, 0.71f, 0.85f, 0.64f, 0.97f, 0.78f,
                                      0.88f, 0.69f, 0.94f, 0.81f, 0.74f, 0.90f};

namespace
{
constexpr int maxReflections = 40;
constexpr float tailSeconds = 1.5f;

float reflectionHeight (int i, float amount)
{
    const float decay = 0.8f + amount;
    const float tau = 0.02f + tailSeconds * (float)i / (float)maxReflections;
    return std::max (0.0f, 1.0f - 1.5f * tau / decay) * ReverbView::jitter[i % 12] * (i < 4 ? 0.75f : 0.62f);
}
} // namespace

int ReverbView::barsFor (float amount)
{
    int i = 0;
    while (i < maxReflections && reflectionHeight (i, amount) > 0.01f)
        ++i;
    return i;
}

void ReverbView::paint (juce::Graphics& g)
{
    const float w = std::max ((float)getWidth() - 1.0f, 0.0f), h = std::max ((float)getHeight() - 1.0f, 0.0f);
    drawWell (g, w, h);
    g.setColour (palette::rule);
    g.fillRect (14.5f, h - 11.5f, w - 28.0f, 1.0f);
    g.setColour (palette::inkSoft);
    g.fillRoundedRectangle (14.5f, 10.5f, 3.0f, h - 22.0f, 1.5f);

    const float alpha = 0.35f + 0.65f * std::min (1.0f, 0.15f + 1.2f * amount);
    const auto bar =
        palette::teal.withAlpha ((juce::uint8)juce::roundToInt (255.0f * alpha)).brighter (0.5f * level);
    const float span = w - 38.0f, base = h - 11.5f, maxHeight = h - 22.0f;
    g.setColour (bar);
    for (int i = 0; i < maxReflections; ++i)
    {
        const float f = reflectionHeight (i, amount);
        if (f <= 0.01f)
            break;
        const float tau = 0.02f + tailSeconds * (float)i / (float)maxReflections;
        g.fillRoundedRectangle (22.5f + span * tau / tailSeconds, base - maxHeight * f, 2.0f, maxHeight * f,
                                1.0f);
    }
}

//==============================================================================
void GrMeter::paint (juce::Graphics& g)
{
    const float w = std::max ((float)getWidth() - 1.0f, 0.0f), h = std::max ((float)getHeight() - 1.0f, 0.0f);
    const float right = w - 13.5f, length = w - 28.0f, cy = h / 2.0f + 0.5f;
    drawWell (g, w, h);
    g.setColour (palette::inkSoft);
    g.setFont (uiFont (9.5f, true).withExtraKerningFactor (0.12f));
    g.drawText ("GR", juce::Rectangle<float> (w - 53.5f, 6.5f, 40.0f, 12.0f),
                juce::Justification::centredRight, false);
    g.setColour (palette::wellEdge);
    g.fillRoundedRectangle (14.5f, cy - 4.0f, length, 10.0f, 3.0f);
    if (value > 0.05f)
    {
        g.setColour (palette::olive);
        g.fillRoundedRectangle (14.5f + length * (1.0f - value / meterRangeDb), cy - 4.0f,
                                length * value / meterRangeDb, 10.0f, 3.0f);
    }
    const juce::String labels[] = {"0",
                                   juce::String::fromUTF8 ("\xe2\x88\x92"
                                                           "3"),
                                   juce::String::fromUTF8 ("\xe2\x88\x92"
                                                           "6"),
                                   juce::String::fromUTF8 ("\xe2\x88\x92"
                                                           "9"),
                                   juce::String::fromUTF8 ("\xe2\x88\x92"
                                                           "12")};
    g.setFont (uiFont (9.0f, false));
    for (int k = 0; k <= 4; ++k)
    {
        const float x = right - (float)k * length / 4.0f;
        g.setColour (palette::inkFaint);
        g.drawLine (x, cy + 10.0f, x, cy + 15.0f, 1.0f);
        g.setColour (palette::inkSoft);
        g.drawText (labels[k], juce::Rectangle<float> (x - 15.0f, cy + 15.0f, 30.0f, 12.0f),
                    juce::Justification::centred, false);
    }
}

//==============================================================================
InstrumentPage::InstrumentPage (KalmstakProcessor& p, int i)
    : processor (p), instrument (i), tiles (i), gainKnob (p.apvts, id (i, "gain"), "GAIN"),
      toneKnob (p.apvts, id (i, "tone"), "TONE"), volumeKnob (p.apvts, id (i, "volume"), "VOLUME"),
      effectKnob (p.apvts, i == 1 ? "b_comp" : "g_reverb", i == 1 ? "COMP" : "REVERB")
{
    if (auto* param = p.apvts.getParameter (id (i, "model")))
    {
        tiles.attachment = std::make_unique<juce::ParameterAttachment> (*param,
                                                                        [this] (float v)
                                                                        {
                                                                            tiles.selected =
                                                                                (int)std::lround (v);
                                                                            tiles.repaint();
                                                                        });
        tiles.attachment->sendInitialUpdate();
    }
    tiles.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    if (auto* param = p.apvts.getParameter (id (i, "cab")))
    {
        cabSwitch.attachment = std::make_unique<juce::ParameterAttachment> (*param,
                                                                            [this] (float v)
                                                                            {
                                                                                cabSwitch.on = v > 0.5f;
                                                                                cabSwitch.repaint();
                                                                            });
        cabSwitch.attachment->sendInitialUpdate();
    }
    cabSwitch.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    for (auto* c : std::initializer_list<juce::Component*>{&tiles, &gainKnob, &toneKnob, &volumeKnob,
                                                           &effectKnob, &cabSwitch})
        addAndMakeVisible (c);
    addAndMakeVisible (i == 1 ? (juce::Component&)grMeter : (juce::Component&)reverbView);

    effectKnob.slider.setColour (juce::Slider::rotarySliderFillColourId,
                                 i == 1 ? palette::olive : palette::teal);
    refresh (0.0f);
}

InstrumentPage::~InstrumentPage() = default;

void InstrumentPage::resized()
{
    tiles.setBounds (32, 66, 468, 58);
    gainKnob.setBounds (45, 136, 130, 146);
    toneKnob.setBounds (201, 136, 130, 146);
    volumeKnob.setBounds (357, 136, 130, 146);
    cabSwitch.setBounds (32, 316, 468, 26);
    reverbView.setBounds (548, 66, 180, 70);
    grMeter.setBounds (548, 66, 180, 70);
    effectKnob.setBounds (573, 146, 130, 146);
}

void InstrumentPage::paint (juce::Graphics& g)
{
    const auto& m = models::of (instrument, model);
    const juce::Colour colour (m.colour);
    const auto name = juce::String (instrument == 1 ? "Bass" : "Guitar");
    drawPanel (g, {16.0f, 16.0f, 500.0f, 342.0f}, colour, "AMP",
               name + juce::String::fromUTF8 (" \xc2\xb7 ") + m.name, false);
    g.setColour (palette::rule);
    g.fillRect (32, 306, 468, 1);
    drawPanel (g, {532.0f, 16.0f, 212.0f, 342.0f}, instrument == 1 ? palette::olive : palette::teal,
               instrument == 1 ? "COMP" : "ROOM", {}, false);
    g.setColour (palette::inkSoft);
    g.setFont (uiFont (12.0f, false));
    g.drawText (instrument == 1 ? "Squeeze before the amp" : "Room reverb after the cabinet", 532, 316, 212,
                24, juce::Justification::centred, false);
}

void InstrumentPage::refresh (float dt)
{
    if (tiles.selected != model)
    {
        model = tiles.selected;
        const auto& m = models::of (instrument, model);
        const juce::Colour colour (m.colour);
        for (auto* k : {&gainKnob, &toneKnob, &volumeKnob})
        {
            k->slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
            k->repaint();
        }
        const auto text = juce::String (m.cabinet).replace ("x", juce::String::fromUTF8 ("\xc3\x97"));
        if (colour != cabSwitch.accent || text != cabSwitch.text)
        {
            cabSwitch.accent = colour;
            cabSwitch.text = text;
            cabSwitch.repaint();
        }
        repaint();
    }

    if (instrument == 1)
    {
        const float target = juce::jlimit (0.0f, meterRangeDb, -processor.gainReduction.load());
        const float now = target > grMeter.value
                              ? target
                              : grMeter.value + std::min (4.0f * dt, 1.0f) * (target - grMeter.value);
        if (std::abs (now - grMeter.value) > 0.01f)
        {
            grMeter.value = now;
            grMeter.repaint();
        }
        return;
    }

    const float amount = 0.1f * processor.paramValues[KalmstakProcessor::guitarReverb]->load();
    const float target = juce::jlimit (0.0f, 1.0f, 8.0f * processor.roomLevel.load());
    const float rate = target > reverbView.level ? 20.0f : 4.0f;
    const float now = reverbView.level + std::min (dt * rate, 1.0f) * (target - reverbView.level);
    if (amount != reverbView.amount || std::abs (now - reverbView.level) > 0.003f)
    {
        reverbView.amount = amount;
        reverbView.level = now;
        reverbView.repaint();
    }
}
