#include "amp/gui/EditorKit.h"

namespace
{
constexpr float panelCorner = 10.0f;
constexpr float bandHeight = 36.0f;
constexpr float shadowDrop = 2.0f;
constexpr float titleInset = 16.0f;
} // namespace

juce::Font uiFont (float height, bool bold)
{
    juce::Font font (height, juce::Font::plain);
    font.setTypefaceStyle (bold ? "Bold" : "Regular");
    return font;
}

juce::Rectangle<float> drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour,
                                  const juce::String& title, const juce::String& subtitle, bool centred)
{
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x40));
    g.fillRoundedRectangle (area.translated (0.0f, shadowDrop), panelCorner);
    g.setColour (palette::panel);
    g.fillRoundedRectangle (area, panelCorner);

    const float band = std::min (area.getHeight(), bandHeight);
    juce::Path header;
    header.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), band, panelCorner, panelCorner,
                                true, true, false, false);
    g.setColour (colour);
    g.fillPath (header);

    const juce::Rectangle<float> text (area.getX() + titleInset, area.getY(),
                                       std::max (area.getWidth() - 2.0f * titleInset, 0.0f), band);
    g.setColour (palette::cream);
    g.setFont (uiFont (13.0f, true).withExtraKerningFactor (0.16f));
    g.drawText (title, text, centred ? juce::Justification::centred : juce::Justification::centredLeft,
                false);
    if (subtitle.isNotEmpty())
    {
        g.setColour (palette::cream.withAlpha ((juce::uint8)0xeb));
        g.setFont (uiFont (12.5f, false));
        g.drawText (subtitle, text, juce::Justification::centredRight, false);
    }
    return {area.getX(), area.getY() + band, area.getWidth(), area.getHeight() - band};
}
