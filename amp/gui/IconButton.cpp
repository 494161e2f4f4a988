#include "amp/gui/IconButton.h"

#include "amp/gui/EditorKit.h"

namespace
{
constexpr float corner = 6.0f;
constexpr float chevronHeight = 0.17f, chevronDepth = 0.09f, chevronWidth = 1.8f;
} // namespace

IconButton::IconButton (int k, const juce::String& text) : juce::Button (text), kind (k)
{
    setTooltip (text);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const float w = std::max (0.0f, (float)getWidth() - 1.0f), h = std::max (0.0f, (float)getHeight() - 1.0f);
    const float d = std::min (w, h);
    const float x0 = (w - d) / 2.0f + 0.5f, y0 = (h - d) / 2.0f + 0.5f;

    auto fill = palette::chip;
    if (down)
        fill = fill.darker (0.3f);
    else if (highlighted)
        fill = fill.brighter (0.15f);
    g.setColour (fill);
    g.fillRoundedRectangle (x0, y0, d, d, corner);
    g.setColour (highlighted || down ? palette::headText : palette::chipEdge);
    g.drawRoundedRectangle (x0 + 0.5f, y0 + 0.5f, d - 1.0f, d - 1.0f, corner, 1.0f);

    g.setColour (palette::cream);
    const float cx = x0 + d / 2.0f, cy = y0 + d / 2.0f;
    if (kind == help)
    {
        g.setFont (uiFont (d / 2.0f, true));
        g.drawText ("?", juce::Rectangle<float> (x0, y0 - 0.5f, d, d), juce::Justification::centred, false);
        return;
    }
    const float hh = chevronHeight * d, k = (kind == previous ? 1.0f : -1.0f) * chevronDepth * d;
    juce::Path chevron;
    chevron.startNewSubPath (cx + k, cy - hh);
    chevron.lineTo (cx - k, cy);
    chevron.lineTo (cx + k, cy + hh);
    g.strokePath (chevron, juce::PathStrokeType (chevronWidth, juce::PathStrokeType::curved,
                                                 juce::PathStrokeType::rounded));
}
