#include "ui/Look.h"
#include <BinaryData.h>
#include <cmath>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace kv
{
namespace
{
juce::Typeface::Ptr& regularFace()
{
    static juce::Typeface::Ptr face;
    return face;
}

juce::Typeface::Ptr& boldFace()
{
    static juce::Typeface::Ptr face;
    return face;
}

const juce::String tipSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");
constexpr float tipHeight = 26.0f;
constexpr float tipPlainSize = 12.5f;
constexpr float tipKeySize = 11.0f;
constexpr float tipKeyExtra = 16.0f;

// Disabled tints multiply the alpha; hover and press follow the framework's
// brighter/darker, except that a see-through fill gets a faint ink wash.
juce::Colour pressedFill (juce::Colour fill)
{
    return fill.getAlpha() == 0 ? juce::Colour (0x142b2621) : fill.darker (0.2f);
}

juce::Colour hoveredFill (juce::Colour fill)
{
    return fill.getAlpha() == 0 ? juce::Colour (0x0d2b2621) : fill.brighter (0.12f);
}

void splitRuns (const juce::String& source, bool dim, std::vector<TipRun>& runs)
{
    auto text = source;
    while (text.isNotEmpty())
    {
        const int open = text.indexOfChar ('[');
        if (open < 0)
            break;
        const int close = text.indexOfChar (open + 1, ']');
        if (close < 0)
            break;
        if (open > 0)
            runs.push_back ({text.substring (0, open), false, dim});
        runs.push_back ({text.substring (open + 1, close), true, dim});
        text = text.substring (close + 1);
    }
    if (text.isNotEmpty())
        runs.push_back ({text, false, dim});
}

bool hasLineBreak (const juce::String& text)
{
    return text.containsChar ('\n') || text.containsChar ('\r');
}

// JUCE's Linux loader dereferences the face without checking it, so data that
// FreeType cannot open, or a face without a character map, would crash it.
bool isLoadableFont (const juce::MemoryBlock& data)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType (&library) != 0)
        return false;
    FT_Face face = nullptr;
    bool usable = false;
    if (FT_New_Memory_Face (library, static_cast<const FT_Byte*> (data.getData()), (FT_Long)data.getSize(), 0,
                            &face) == 0)
    {
        usable = face->num_charmaps > 0;
        FT_Done_Face (face);
    }
    FT_Done_FreeType (library);
    return usable;
}

juce::Typeface::Ptr readFace (const juce::String& path)
{
    if (!juce::File::isAbsolutePath (path))
        return {};
    juce::MemoryBlock data;
    if (!juce::File (path).loadFileAsData (data) || data.getSize() == 0)
        return {};
    if (!isLoadableFont (data))
        return {};
    return juce::Typeface::createSystemTypefaceFor (data.getData(), data.getSize());
}
} // namespace

juce::Font uiFont (float height, bool bold)
{
    juce::Font font (height, juce::Font::plain);
    font.setTypefaceStyle (bold ? "Bold" : "Regular");
    return font;
}

float textWidth (const juce::Font& font, const juce::String& text)
{
    if (text.isEmpty())
        return 0.0f;
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (font, text, 0.0f, 0.0f);
    return glyphs.getBoundingBox (0, -1, true).getWidth();
}

juce::Colour scaleAlpha (juce::Colour colour, float factor)
{
    const int alpha = juce::jmin (255, juce::roundToInt (colour.getAlpha() * factor));
    return colour.withAlpha ((juce::uint8)alpha);
}

void styleButton (juce::Button& button, const juce::String& style, juce::Colour accent, float fontSize,
                  bool bold)
{
    auto& props = button.getProperties();
    props.set ("style", style);
    props.set ("accent", (juce::int64)accent.getARGB());
    props.set ("fontSize", (double)fontSize);
    props.set ("bold", bold);
    button.setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

std::vector<TipRun> parseTip (const juce::String& tip)
{
    std::vector<TipRun> runs;
    const int sep = tip.indexOf (tipSeparator);
    const auto headText = sep < 0 ? tip : tip.substring (0, sep);
    splitRuns (headText, false, runs);
    if (sep >= 0)
        splitRuns ("   " + tip.substring (sep + tipSeparator.length()), true, runs);
    return runs;
}

float runWidth (const TipRun& run)
{
    if (run.key)
        return textWidth (uiFont (tipKeySize, true), run.text) + tipKeyExtra;
    return textWidth (uiFont (tipPlainSize, false), run.text);
}

//==============================================================================
Look::Look()
{
    const std::pair<int, juce::Colour> colours[] = {
        {0x1005700, palette::page},
        {0x1000281, palette::ink},
        {0x1000102, palette::cream},
        {0x1000103, palette::cream},
        {0x1006501, palette::ink},
        {0x1000201, palette::ink},
        {0x1000200, juce::Colour (0xfffffaf0)},
        {0x1000202, juce::Colour (0x4c8a7a3a)},
        {0x1000203, palette::ink},
        {0x1000205, palette::border},
        {0x1000206, palette::brass},
        {0x1000204, palette::ink},
        {0x1000b00, palette::cream},
        {0x1000a00, palette::ink},
        {0x1000e00, palette::inkSoft},
        {0x1000c00, palette::border},
        {0x1000700, palette::head},
        {0x1000600, palette::cream},
        {0x1000601, palette::headText},
        {0x1000900, palette::rust},
        {0x1000800, palette::cream},
        {0x1002800, palette::cream},
        {0x1002810, palette::border},
        {0x1002820, palette::ink},
        {0x1000400, juce::Colour (0x996b6156)},
        {0x1001300, palette::cream},
        {0x1001310, palette::teal},
        {0x1001200, palette::chipBorder},
        {0x1001400, palette::ink},
        {0x1001700, juce::Colour (0x00000000)},
        {0x1001500, juce::Colour (0x00000000)},
    };
    for (const auto& [id, colour] : colours)
        setColour (id, colour);

    // Linux has no system file dialog to fall back on everywhere, so the
    // framework's own chooser shows: its file list sits on the cream list
    // background and needs dark text to be readable.
    setColour (juce::DirectoryContentsDisplayComponent::textColourId, palette::ink);
    setColour (juce::DirectoryContentsDisplayComponent::highlightColourId, palette::teal);
    setColour (juce::DirectoryContentsDisplayComponent::highlightedTextColourId, palette::cream);
}

Look::~Look() = default;

void Look::setUiFonts (juce::Typeface::Ptr regular, juce::Typeface::Ptr bold)
{
    regularFace() = regular;
    boldFace() = bold;
    // Fonts already resolved keep their old typefaces otherwise.
    juce::Typeface::clearTypefaceCache();
}

std::pair<juce::Typeface::Ptr, juce::Typeface::Ptr> Look::readUiFonts (const juce::String& fontsVariable)
{
    juce::StringArray tokens;
    if (fontsVariable.isNotEmpty())
    {
        int from = 0;
        for (;;)
        {
            const int at = fontsVariable.indexOfChar (from, ';');
            if (at < 0)
            {
                tokens.add (fontsVariable.substring (from));
                break;
            }
            tokens.add (fontsVariable.substring (from, at));
            from = at + 1;
        }
    }

    if (tokens.size() == 2)
        return {readFace (tokens[0]), readFace (tokens[1])};

    return {juce::Typeface::createSystemTypefaceFor (BinaryData::LatoRegular_ttf,
                                                     (size_t)BinaryData::LatoRegular_ttfSize),
            juce::Typeface::createSystemTypefaceFor (BinaryData::LatoBold_ttf,
                                                     (size_t)BinaryData::LatoBold_ttfSize)};
}

void Look::chooseUiFonts()
{
    if (regularFace() != nullptr)
        return;
    auto [regular, bold] = readUiFonts (juce::SystemStats::getEnvironmentVariable ("KORVALINT_FONTS", {}));
    setUiFonts (regular, bold);
}

juce::Typeface::Ptr Look::regularUiFace()
{
    return regularFace();
}
juce::Typeface::Ptr Look::boldUiFace()
{
    return boldFace();
}

juce::Typeface::Ptr Look::getTypefaceForFont (const juce::Font& font)
{
    if (regularFace() == nullptr || font.getTypefaceName() != juce::Font::getDefaultSansSerifFontName())
        return LookAndFeel_V4::getTypefaceForFont (font);

    const auto style = font.getTypefaceStyle();
    if ((style.containsIgnoreCase ("bold") || style.containsIgnoreCase ("semi")) && boldFace() != nullptr)
        return boldFace();
    return regularFace();
}

void Look::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                 bool highlighted, bool down)
{
    const auto& props = button.getProperties();
    const auto style = props.getWithDefault ("style", juce::String()).toString();
    const bool on = button.getToggleState();

    juce::Colour fill, edge;
    float radius = 6.0f;
    if (style == "accent")
    {
        const auto accent = juce::Colour ((juce::uint32) (juce::int64)props.getWithDefault ("accent", 0));
        fill = edge = accent;
    }
    else if (style == "outline")
    {
        fill = juce::Colour (0x00000000);
        edge = on ? palette::brass : palette::line;
    }
    else if (style == "pick")
    {
        fill = juce::Colour (0x33000000);
        edge = juce::Colour (0x40ffffff);
        radius = 5.0f;
    }
    else if (style == "segLight")
    {
        fill = on ? palette::brass : juce::Colour (0x00000000);
        edge = palette::border;
    }
    else if (style == "seg")
    {
        fill = on ? palette::teal : juce::Colour (0x00000000);
        edge = palette::chipBorder;
    }
    else
    {
        fill = on ? palette::teal : palette::chip;
        edge = on ? palette::teal : palette::chipBorder;
    }

    if (!button.isEnabled())
    {
        fill = scaleAlpha (fill, 0.4f);
        edge = scaleAlpha (edge, 0.4f);
    }
    else if (down)
        fill = pressedFill (fill);
    else if (highlighted)
        fill = hoveredFill (fill);

    const auto box = juce::Rectangle<float> (0.5f, 0.5f, (float)juce::jmax (0, button.getWidth() - 1),
                                             (float)juce::jmax (0, button.getHeight() - 1));
    g.setColour (fill);
    g.fillRoundedRectangle (box, radius);
    g.setColour (edge);
    g.drawRoundedRectangle (box, radius, 1.0f);
}

juce::Font Look::getTextButtonFont (juce::TextButton&, int)
{
    return uiFont (12.0f, true);
}

void Look::drawButtonText (juce::Graphics& g, juce::TextButton& button, bool, bool)
{
    const auto& props = button.getProperties();
    const auto style = props.getWithDefault ("style", juce::String()).toString();
    const bool on = button.getToggleState();

    auto colour = palette::cream;
    if (style == "outline")
        colour = on ? palette::brass : palette::inkSoft;
    else if (style == "segLight")
        colour = on ? palette::cream : palette::ink;
    if (!button.isEnabled())
        colour = scaleAlpha (colour, 0.5f);

    const auto size = (float)(double)props.getWithDefault ("fontSize", 12.0);
    const bool bold = (bool)props.getWithDefault ("bold", true);
    const int padLeft = (int)props.getWithDefault ("padLeft", 0);

    const int width = juce::jmax (0, juce::jmax (0, button.getWidth() - 12) - padLeft);
    if (width <= 0)
        return;
    g.setColour (colour);

    // The UI faces have no ◀ and ▶ and the framework does not fall back to
    // another face on every system: the step arrows are drawn.
    const auto text = button.getButtonText();
    const bool left = text == juce::String::fromUTF8 ("\xe2\x97\x80");
    if (left || text == juce::String::fromUTF8 ("\xe2\x96\xb6"))
    {
        constexpr float arrowHeightPerUnit = 0.62f, arrowAspect = 0.87f;
        const float h = size * arrowHeightPerUnit, w = h * arrowAspect;
        const float cx = 6.0f + (float)padLeft + (float)width / 2.0f, cy = (float)button.getHeight() / 2.0f;
        juce::Path arrow;
        if (left)
            arrow.addTriangle (cx + w / 2.0f, cy - h / 2.0f, cx + w / 2.0f, cy + h / 2.0f, cx - w / 2.0f, cy);
        else
            arrow.addTriangle (cx - w / 2.0f, cy - h / 2.0f, cx - w / 2.0f, cy + h / 2.0f, cx + w / 2.0f, cy);
        g.fillPath (arrow);
        return;
    }

    g.setFont (uiFont (size, bold).withExtraKerningFactor (bold ? 0.06f : 0.0f));
    g.drawFittedText (button.getButtonText(), 6 + padLeft, 0, width, button.getHeight(),
                      juce::Justification::centred, 1, 0.8f);
}

void Look::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const float y = (float)juce::jmin (3, (button.getHeight() - 16) / 2);
    const auto alpha = (juce::uint8) (button.isEnabled() ? 0xff : 0x73);
    const bool on = button.getToggleState();

    g.setColour ((on ? palette::brass : palette::cream).withAlpha (alpha));
    g.fillRoundedRectangle (0.0f, y, 16.0f, 16.0f, 4.0f);

    const auto edge = on ? palette::brass : (highlighted ? palette::ink : palette::inkSoft);
    g.setColour (edge.withAlpha (alpha));
    g.drawRoundedRectangle (0.75f, y + 0.75f, 14.5f, 14.5f, 4.0f, 1.5f);

    if (on)
    {
        juce::Path tick;
        tick.startNewSubPath (4.0f, y + 8.0f);
        tick.lineTo (7.0f, y + 11.5f);
        tick.lineTo (12.5f, y + 4.0f);
        g.setColour (palette::cream);
        g.strokePath (
            tick, juce::PathStrokeType (1.8f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (palette::ink.withAlpha (alpha));
    g.setFont (uiFont (13.0f, false));
    g.drawText (button.getButtonText(), 26, 0, juce::jmax (0, button.getWidth() - 26), 22,
                juce::Justification::centredLeft, true);
}

void Look::fillTextEditorBackground (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    g.setColour (editor.findColour (juce::TextEditor::backgroundColourId));
    g.fillRoundedRectangle (0.0f, 0.0f, (float)width, (float)height, 5.0f);
}

void Look::drawTextEditorOutline (juce::Graphics& g, int width, int height, juce::TextEditor& editor)
{
    const bool focused = editor.hasKeyboardFocus (true);
    g.setColour (editor.findColour (focused ? juce::TextEditor::focusedOutlineColourId
                                            : juce::TextEditor::outlineColourId));
    g.drawRoundedRectangle (0.5f, 0.5f, (float)width - 1.0f, (float)height - 1.0f, 5.0f, 1.0f);
}

void Look::drawPopupMenuBackground (juce::Graphics& g, int width, int height)
{
    g.fillAll (palette::head);
    g.setColour (palette::menuLine);
    g.drawRect (0, 0, width, height, 1);
}

juce::Font Look::getPopupMenuFont()
{
    return uiFont (13.5f, false);
}

juce::Component* Look::getParentComponentForMenuOptions (const juce::PopupMenu::Options& options)
{
    if (auto* parent = options.getParentComponent())
        return parent;
    if (auto* target = options.getTargetComponent())
        return target->getTopLevelComponent();
    return nullptr;
}

void Look::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                         juce::ComboBox& box)
{
    const auto area = juce::Rectangle<float> (0.5f, 0.5f, (float)juce::jmax (0, width - 1),
                                              (float)juce::jmax (0, height - 1));
    g.setColour (box.findColour (juce::ComboBox::backgroundColourId));
    g.fillRoundedRectangle (area, 5.0f);
    g.setColour (box.hasKeyboardFocus (false) ? palette::brass
                                              : box.findColour (juce::ComboBox::outlineColourId));
    g.drawRoundedRectangle (area, 5.0f, 1.0f);

    const float w = (float)width, mid = (float)height / 2.0f;
    juce::Path arrow;
    arrow.addTriangle (w - 18.0f, mid - 2.5f, w - 10.0f, mid - 2.5f, w - 14.0f, mid + 0.5f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.fillPath (arrow);
}

juce::Font Look::getComboBoxFont (juce::ComboBox&)
{
    return uiFont (13.0f, false);
}

juce::Font Look::getLabelFont (juce::Label& label)
{
    return label.getFont();
}

void Look::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                             float, juce::Slider::SliderStyle, juce::Slider& slider)
{
    const float cy = (float)y + (float)height / 2.0f;
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.fillRoundedRectangle ((float)x, cy - 2.0f, (float)width, 4.0f, 2.0f);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.fillRoundedRectangle (juce::jmin ((float)x, sliderPos), cy - 2.0f,
                            juce::jmax (0.0f, sliderPos - (float)x), 4.0f, 2.0f);
    g.setColour (slider.findColour (juce::Slider::thumbColourId));
    g.fillEllipse (sliderPos - 7.0f, cy - 7.0f, 14.0f, 14.0f);
}

juce::Rectangle<int> Look::getTooltipBounds (const juce::String& tip, juce::Point<int> mouse,
                                             juce::Rectangle<int> parentArea)
{
    if (hasLineBreak (tip))
        return LookAndFeel_V4::getTooltipBounds (tip, mouse, parentArea);

    float total = 20.0f;
    for (const auto& run : parseTip (tip))
        total += runWidth (run);
    const int w = (int)std::ceil (total);
    const int h = (int)tipHeight;

    const int x = juce::jmax (parentArea.getX(), juce::jmin (mouse.x + 12, parentArea.getRight() - w));
    const int y = juce::jmax (parentArea.getY(), juce::jmin (mouse.y + 18, parentArea.getBottom() - h));
    return {x, y, juce::jmin (w, parentArea.getWidth()), juce::jmin (h, parentArea.getHeight())};
}

void Look::drawTooltip (juce::Graphics& g, const juce::String& tip, int width, int height)
{
    if (hasLineBreak (tip))
    {
        LookAndFeel_V4::drawTooltip (g, tip, width, height);
        return;
    }

    const float h = (float)height;
    g.setColour (juce::Colour (0xf726231f));
    g.fillRoundedRectangle (0.0f, 0.0f, (float)width, h, 5.0f);

    float x = 10.0f;
    for (const auto& run : parseTip (tip))
    {
        const float w = runWidth (run);
        if (run.key)
        {
            const juce::Rectangle<float> upper (x + 2.0f, 5.0f, w - 4.0f, h - 10.0f);
            g.setColour (run.dim ? palette::headText : palette::panel);
            g.fillRoundedRectangle (upper.translated (0.0f, 1.0f), 3.5f);
            g.setColour (run.dim ? juce::Colour (0xffaba28c) : palette::cream);
            g.fillRoundedRectangle (upper, 3.5f);
            g.setColour (palette::ink);
            g.setFont (uiFont (tipKeySize, true));
            g.drawText (run.text, upper, juce::Justification::centred, false);
        }
        else
        {
            g.setColour (run.dim ? palette::headText : palette::cream);
            g.setFont (uiFont (tipPlainSize, false));
            g.drawText (run.text, juce::Rectangle<float> (x, 0.0f, w + 2.0f, h),
                        juce::Justification::centredLeft, false);
        }
        x += w;
    }
}

} // namespace kv
