#include "amp/gui/KalmstakLookAndFeel.h"

#include "amp/gui/EditorKit.h"

namespace
{
constexpr float comboCorner = 6.0f;
constexpr int tickCount = 11;
constexpr float tickInner = 0.47f, tickOuter = 0.5f;
constexpr float trackRadius = 0.43f, trackWidth = 3.0f;
constexpr float knobRadius = 0.32f;
constexpr float minimumArc = 0.01f;

juce::Point<float> onCircle (float cx, float cy, float r, float angle)
{
    return {cx + r * std::sin (angle), cy - r * std::cos (angle)};
}
} // namespace

KalmstakLookAndFeel::KalmstakLookAndFeel()
{
    const auto selection = palette::teal.withAlpha ((juce::uint8)0x4c);
    const std::pair<int, juce::Colour> colours[] = {
        {juce::Slider::textBoxTextColourId, palette::ink},
        {juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack},
        {juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack},
        {juce::Slider::textBoxHighlightColourId, selection},
        {juce::Label::textColourId, palette::ink},
        {juce::Label::textWhenEditingColourId, palette::ink},
        {juce::TextEditor::textColourId, palette::ink},
        {juce::TextEditor::backgroundColourId, palette::cream},
        {juce::TextEditor::highlightColourId, selection},
        {juce::TextEditor::highlightedTextColourId, palette::ink},
        {juce::CaretComponent::caretColourId, palette::ink},
        {juce::ComboBox::textColourId, palette::cream},
        {juce::ComboBox::arrowColourId, palette::cream},
        {juce::PopupMenu::backgroundColourId, palette::header},
        {juce::PopupMenu::textColourId, palette::cream},
        {juce::PopupMenu::headerTextColourId, palette::headText},
        {juce::PopupMenu::highlightedBackgroundColourId, juce::Colour (0xffb8662c)},
        {juce::PopupMenu::highlightedTextColourId, palette::cream},
    };
    for (const auto& [id, colour] : colours)
        setColour (id, colour);
}

KalmstakLookAndFeel::~KalmstakLookAndFeel() = default;

juce::Font KalmstakLookAndFeel::getPopupMenuFont()
{
    return uiFont (14.0f, false);
}

juce::Font KalmstakLookAndFeel::getComboBoxFont (juce::ComboBox&)
{
    return uiFont (14.0f, false);
}

juce::Component*
KalmstakLookAndFeel::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* parent = options.getParentComponent())
        return parent;
    if (auto* target = options.getTargetComponent())
    {
        auto* top = target;
        while (top->getParentComponent() != nullptr)
            top = top->getParentComponent();
        return top;
    }
    return nullptr;
}

void KalmstakLookAndFeel::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                                        juce::ComboBox& box)
{
    const juce::Rectangle<float> body (0.5f, 0.5f, std::max (0.0f, (float)width - 1.0f),
                                       std::max (0.0f, (float)height - 1.0f));
    g.setColour (palette::chip);
    g.fillRoundedRectangle (body, comboCorner);
    g.setColour (box.isMouseOver (true) ? palette::headText : palette::chipEdge);
    g.drawRoundedRectangle (body, comboCorner, 1.0f);

    const float w = (float)width, mid = (float)height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (w - 20.5f, mid - 2.5f, w - 11.5f, mid - 2.5f, w - 16.0f, mid + 3.0f);
    g.setColour (palette::cream.withAlpha ((juce::uint8)0xd9));
    g.fillPath (arrow);
}

void KalmstakLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPos, float startAngle, float endAngle,
                                            juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const float size = (float)std::min (width, height);
    const float cx = (float)x + (float)width / 2.0f, cy = (float)y + (float)height / 2.0f;
    const juce::PathStrokeType arcStroke (trackWidth, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);

    g.setColour (palette::inkSoft);
    for (int i = 0; i < tickCount; ++i)
    {
        const float t = (float)i / (float)(tickCount - 1);
        const float angle = startAngle + t * (endAngle - startAngle);
        const bool major = i == 0 || i == tickCount / 2 || i == tickCount - 1;
        g.drawLine (juce::Line<float> (onCircle (cx, cy, tickInner * size, angle),
                                       onCircle (cx, cy, tickOuter * size, angle)),
                    major ? 1.6f : 1.0f);
    }

    const float r = trackRadius * size;
    juce::Path track;
    track.addCentredArc (cx, cy, r, r, 0.0f, startAngle, endAngle, true);
    g.setColour (palette::rule);
    g.strokePath (track, arcStroke);

    const float valueAngle = startAngle + sliderPos * (endAngle - startAngle);
    if (valueAngle - startAngle > minimumArc)
    {
        juce::Path value;
        value.addCentredArc (cx, cy, r, r, 0.0f, startAngle, valueAngle, true);
        g.setColour (fill);
        g.strokePath (value, arcStroke);
    }

    const float kr = knobRadius * size;
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x40));
    g.fillEllipse (cx - kr, cy - kr + 2.0f, 2.0f * kr, 2.0f * kr);
    juce::ColourGradient body (juce::Colour (0xff4a433c), cx - 0.2f * kr, cy - 0.3f * kr,
                               juce::Colour (0xff161411), cx + 0.9f * kr, cy + 0.9f * kr, true);
    body.addColour (0.6, juce::Colour (0xff25211d));
    g.setGradientFill (body);
    g.fillEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr);
    g.setColour (juce::Colour (0xff0e0c0a));
    g.drawEllipse (cx - kr, cy - kr, 2.0f * kr, 2.0f * kr, 1.5f);

    g.setColour (palette::cream);
    g.drawLine (juce::Line<float> (onCircle (cx, cy, 0.35f * kr, valueAngle),
                                   onCircle (cx, cy, 0.9f * kr, valueAngle)),
                std::max (0.028f * size, 2.5f));

    if (slider.isMouseOverOrDragging())
    {
        g.setColour (fill.withAlpha ((juce::uint8)0x59));
        g.drawEllipse (cx - kr - 2.0f, cy - kr - 2.0f, 2.0f * kr + 4.0f, 2.0f * kr + 4.0f, 1.5f);
    }
}

juce::Label* KalmstakLookAndFeel::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setFont (uiFont (13.0f, false));
    label->setColour (juce::Label::textColourId, palette::ink);
    label->setColour (juce::Label::backgroundColourId, juce::Colours::transparentBlack);
    label->setColour (juce::Label::outlineColourId, juce::Colours::transparentBlack);
    return label;
}
