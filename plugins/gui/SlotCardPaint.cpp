#include "plugins/gui/SlotCard.h"

#include "ui/Draw.h"
#include "ui/Look.h"
#include "ui/Palette.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr float corner = 8.0f;
constexpr juce::uint8 dimTextAlpha = 0x73;
constexpr juce::uint8 dimSoftAlpha = 0x99;
constexpr juce::uint8 hoverAlpha = 0x14;
const juce::Colour ledLit{0xfff2c23a};
const juce::Colour ledDark{0xff4a463f};
const juce::Colour housing{0xff3b3630};
constexpr float ledDarkening = 0.78f;

constexpr int noticeMaxLines = 4;
constexpr float noticeMinScale = 0.9f;

juce::Font noticeFont()
{
    return uiFont (11.0f, false);
}

juce::Rectangle<int> noticeArea (int cardWidth)
{
    return {10, 118, cardWidth - 20, 60};
}

juce::String missingNotice()
{
    return "Settings are kept. Install the plugin or remove the slot.";
}

juce::String loadingText()
{
    return juce::String::fromUTF8 ("Loading\xe2\x80\xa6");
}
} // namespace

void SlotCard::paint (juce::Graphics& g)
{
    if (state.empty)
    {
        paintEmpty (g);
        return;
    }

    const float w = (float)getWidth(), h = (float)getHeight();
    const bool hovered = isHovered();
    const bool dim = isDim();
    const auto mouse = getMouseXYRelative();

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (dragging ? 0x0d : 0x26)));
    g.fillRoundedRectangle (0.0f, 1.0f, w, h, corner);
    const juce::Rectangle<float> body (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    g.setColour (dragging ? palette::cream.withAlpha ((juce::uint8)0x80) : palette::cream);
    g.fillRoundedRectangle (body, corner);
    g.setColour (dragOver ? palette::rust : palette::border);
    g.drawRoundedRectangle (body, corner, dragOver ? 2.0f : 1.0f);

    g.setColour (palette::rust);
    g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.1f));
    g.drawText (juce::String (index + 1), juce::Rectangle<int> (10, 6, 30, 16),
                juce::Justification::centredLeft, false);

    constexpr float crossSize = 8.0f;
    const auto crossColour = hovered && removeArea.contains (mouse) ? palette::ink : palette::inkFaint;
    drawIcon (g, icons::cross(),
              juce::Rectangle<float> (crossSize, crossSize).withCentre (removeArea.toFloat().getCentre()),
              crossColour, 1.4f);

    const auto name = nameArea();
    if (hovered && !state.loading && name.contains (mouse))
    {
        g.setColour (palette::ink.withAlpha (hoverAlpha));
        g.fillRoundedRectangle (name.toFloat(), 4.0f);
    }

    g.setColour (dim ? palette::ink.withAlpha (dimTextAlpha) : palette::ink);
    g.setFont (uiFont (15.0f, true));
    if (nameWraps())
        g.drawFittedText (state.name, juce::Rectangle<int> (10, 27, getWidth() - 20, 44),
                          juce::Justification::topLeft, 2, 0.85f);
    else
        g.drawFittedText (state.name, juce::Rectangle<int> (10, 26, getWidth() - 20, 20),
                          juce::Justification::centredLeft, 1, 0.6f);

    if (state.chips.isEmpty() || state.loading)
    {
        g.setColour (dim ? palette::inkSoft.withAlpha (dimSoftAlpha) : palette::inkSoft);
        g.setFont (uiFont (11.5f, false));
        g.drawFittedText (state.loading ? loadingText() : state.maker,
                          juce::Rectangle<int> (10, 76, getWidth() - 20, 16),
                          juce::Justification::centredLeft, 1, 0.9f);
    }
    else
    {
        paintChips (g, hovered, dim);
    }

    paintBadgeAndNotice (g);
}

void SlotCard::paintEmpty (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const bool lit = isHovered() || dragOver;
    const juce::Rectangle<float> area (1.0f, 1.0f, w - 2.0f, h - 2.0f);
    if (lit)
    {
        g.setColour (palette::rust.withAlpha ((juce::uint8)0x0f));
        g.fillRoundedRectangle (area, corner);
    }
    juce::Path outline;
    outline.addRoundedRectangle (area, corner);
    juce::Path dashed;
    const float dashes[] = {6.0f, 4.0f};
    juce::PathStrokeType (2.0f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (lit ? palette::rust : palette::line);
    g.fillPath (dashed);

    g.setColour (lit ? palette::rust : palette::inkFaint);
    g.setFont (uiFont (34.0f, false));
    g.drawText ("+", juce::Rectangle<float> (0.0f, h / 2.0f - 34.0f, w, 40.0f), juce::Justification::centred,
                false);
    g.setFont (uiFont (13.0f, false));
    g.drawText ("Add plugin", juce::Rectangle<float> (0.0f, h / 2.0f + 6.0f, w, 20.0f),
                juce::Justification::centredTop, false);
}

void SlotCard::paintChips (juce::Graphics& g, bool hovered, bool dim)
{
    const float cw = chipWidth();
    const auto mouse = getMouseXYRelative();
    const auto faded = [dim] (juce::Colour c) { return dim ? c.withAlpha ((juce::uint8)0x99) : c; };
    for (int i = 0; i < state.chips.size(); ++i)
    {
        const float cx = ((float)i + 0.5f) * cw + 10.0f;
        const bool on = (state.chipsOn >> i) & 1;
        const auto area = chipArea (i);
        if (hovered && area.contains (mouse))
        {
            g.setColour (palette::ink.withAlpha (hoverAlpha));
            g.fillRoundedRectangle (area.toFloat(), 4.0f);
        }
        if (on && !dim)
        {
            g.setGradientFill (juce::ColourGradient (juce::Colour (0x8cf2c23a), cx, 80.0f,
                                                     juce::Colour (0x00f2c23a), cx + 9.0f, 80.0f, true));
            g.fillEllipse (cx - 9.0f, 71.0f, 18.0f, 18.0f);
        }
        g.setColour (faded (housing));
        g.fillEllipse (cx - 4.8f, 75.2f, 9.6f, 9.6f);
        g.setColour (faded (
            on ? ledLit : ledLit.interpolatedWith (ledDark, ledDarkening).withAlpha ((juce::uint8)0xff)));
        g.fillEllipse (cx - 3.4f, 76.6f, 6.8f, 6.8f);

        g.setColour (faded (on ? palette::ink : palette::inkFaint));
        g.setFont (uiFont (8.0f, true).withExtraKerningFactor (0.06f));
        g.drawText (state.chips[i], juce::Rectangle<float> (cx - cw / 2.0f, 85.0f, cw, 10.0f),
                    juce::Justification::centred, false);
    }
}

void SlotCard::paintBadgeAndNotice (juce::Graphics& g)
{
    juce::String badge = state.detail;
    auto colour = palette::inkSoft;
    if (state.missing)
        badge = "NOT INSTALLED";
    else if (state.failed)
        badge = "PLUGIN ERROR";
    else if (state.notice.isNotEmpty())
        badge = "COULDN'T LOAD";
    if (state.missing || state.failed || state.notice.isNotEmpty())
        colour = palette::rust;

    if (badge.isNotEmpty() && !state.loading)
    {
        const auto font = uiFont (10.0f, false);
        const float tw = std::ceil (textWidth (font, badge));
        const juce::Rectangle<float> box (10.0f, 97.0f, tw + 10.0f, 15.0f);
        g.setColour (colour.withAlpha ((juce::uint8)0xb2));
        g.drawRoundedRectangle (box, 3.0f, 1.0f);
        g.setColour (colour);
        g.setFont (font);
        g.drawText (badge, box, juce::Justification::centred, false);
    }

    if (state.missing || state.notice.isNotEmpty())
    {
        g.setColour (palette::inkSoft);
        g.setFont (noticeFont());
        g.drawFittedText (state.missing ? missingNotice() : state.notice, noticeArea (getWidth()),
                          juce::Justification::topLeft, noticeMaxLines, noticeMinScale);
    }
}

bool SlotCard::noticeFits (const juce::String& text, int cardWidth)
{
    // Laid out as paint lays it out; a cut text ends in "..." in place of its last glyphs.
    juce::GlyphArrangement laidOut;
    laidOut.addFittedText (noticeFont(), text, 0.0f, 0.0f, (float)noticeArea (cardWidth).getWidth(),
                           (float)noticeArea (cardWidth).getHeight(), juce::Justification::topLeft,
                           noticeMaxLines, noticeMinScale);
    juce::String shown;
    for (int i = 0; i < laidOut.getNumGlyphs(); ++i)
        if (!laidOut.getGlyph (i).isWhitespace())
            shown << laidOut.getGlyph (i).getCharacter();
    return shown == text.removeCharacters (" \t\r\n");
}
} // namespace kv
