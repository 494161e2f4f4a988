#include "ui/Widgets.h"
#include "ui/Draw.h"
#include "ui/Look.h"
#include <cmath>

namespace kv
{
namespace
{
// The load lamp's separator, in front of the footer text that follows it.
const juce::String loadDot = juce::String::fromUTF8 (" \xc2\xb7 ");
const juce::String minusSign = juce::String::fromUTF8 ("\xe2\x88\x92");

juce::Rectangle<float> boxOf (const juce::Component& c)
{
    return {0.5f, 0.5f, (float)juce::jmax (0, c.getWidth() - 1), (float)juce::jmax (0, c.getHeight() - 1)};
}

void paintBox (juce::Graphics& g, juce::Rectangle<float> box, float radius, juce::Colour fill,
               juce::Colour edge)
{
    g.setColour (fill);
    g.fillRoundedRectangle (box, radius);
    g.setColour (edge);
    g.drawRoundedRectangle (box, radius, 1.0f);
}

juce::Colour tinted (juce::Colour fill, bool highlighted, bool down)
{
    if (down)
        return fill.darker (0.2f);
    if (highlighted)
        return fill.brighter (0.12f);
    return fill;
}

int ceilWidth (const juce::Font& font, const juce::String& text)
{
    return (int)std::ceil (textWidth (font, text));
}

juce::Font tabFont()
{
    return uiFont (10.5f, true).withExtraKerningFactor (0.12f);
}
juce::Font lampFont()
{
    return uiFont (10.0f, true).withExtraKerningFactor (0.12f);
}
} // namespace

//==============================================================================
IconButton::IconButton (juce::Path iconPath, const juce::String& text, bool isStroked)
    : juce::Button (text), icon (std::move (iconPath)), label (text), stroked (isStroked)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void IconButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool on = getToggleState();
    const bool enabled = isEnabled();
    juce::Colour fill, edge, content;
    float radius;

    if (!translucent)
    {
        fill = on ? palette::teal : palette::chip;
        edge = on ? palette::teal : palette::chipBorder;
        if (!enabled)
        {
            fill = scaleAlpha (fill, 0.35f);
            edge = scaleAlpha (edge, 0.35f);
        }
        else
            fill = tinted (fill, highlighted, down);
        radius = 6.0f;
        content = enabled ? palette::cream : scaleAlpha (palette::cream, 0.5f);
    }
    else
    {
        if (on)
            fill = palette::cream;
        else
            fill = juce::Colour (down ? 0x4c000000u : (highlighted ? 0x1f000000u : 0x33000000u));
        edge = on ? palette::cream : juce::Colour (0x40ffffff);
        radius = 5.0f;
        content = on ? palette::rust : (enabled ? palette::cream : scaleAlpha (palette::cream, 0.5f));
    }

    paintBox (g, boxOf (*this), radius, fill, edge);

    const float W = (float)juce::jmax (0, getWidth() - 1);
    const float H = (float)juce::jmax (0, getHeight() - 1);

    if (label.isEmpty())
    {
        drawIcon (g, icon, {(W - 10.0f) / 2.0f + 0.5f, (H - 10.0f) / 2.0f + 0.5f, 10.0f, 10.0f}, content,
                  stroked ? 1.6f : 0.0f);
    }
    else if (!icon.isEmpty())
    {
        const auto font = uiFont (11.0f, true).withExtraKerningFactor (0.08f);
        const float t = (float)ceilWidth (font, label);
        const float x0 = W / 2.0f + 0.5f - (16.0f + t) / 2.0f;
        drawIcon (g, icon, {x0, H / 2.0f + 0.5f - 5.5f, 11.0f, 11.0f}, content, stroked ? 1.5f : 0.0f);
        g.setColour (content);
        g.setFont (font);
        g.drawText (label, juce::Rectangle<float> (x0 + 16.0f, 0.5f, t + 2.0f, H),
                    juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (content);
        g.setFont (uiFont (9.5f, true));
        g.drawText (label, boxOf (*this), juce::Justification::centred, true);
    }
}

//==============================================================================
TabSwitch::TabSwitch (const juce::StringArray& labels) : tabs (labels)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

int TabSwitch::tabWidth (int i) const
{
    return ceilWidth (tabFont(), tabs[i]) + 20 + (i == dotIndex ? 13 : 0);
}

int TabSwitch::getPreferredWidth() const
{
    int total = 4;
    for (int i = 0; i < tabs.size(); ++i)
        total += ceilWidth (tabFont(), tabs[i]) + 22 + (i == dotIndex ? 13 : 0);
    return total;
}

juce::Rectangle<float> TabSwitch::tabArea (int i) const
{
    float x = 2.0f;
    for (int k = 0; k < i; ++k)
        x += (float)tabWidth (k) + 2.0f;
    return {x, 2.0f, (float)tabWidth (i), (float)getHeight() - 4.0f};
}

int TabSwitch::tabAt (juce::Point<float> p) const
{
    for (int i = 0; i < tabs.size(); ++i)
        if (tabArea (i).contains (p))
            return i;
    return -1;
}

void TabSwitch::mouseMove (const juce::MouseEvent& e)
{
    const int now = tabAt (e.position);
    if (now != hover)
    {
        hover = now;
        repaint();
    }
}

void TabSwitch::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void TabSwitch::mouseDown (const juce::MouseEvent& e)
{
    const int i = tabAt (e.position);
    if (i < 0 || i == selected)
        return;
    selected = i;
    repaint();
    if (onChange)
        onChange (i);
}

void TabSwitch::paint (juce::Graphics& g)
{
    const float h = (float)getHeight();
    g.setColour (juce::Colour (0x2e000000));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    g.setFont (tabFont());
    for (int i = 0; i < tabs.size(); ++i)
    {
        const auto area = tabArea (i);
        if (i == selected)
        {
            g.setColour (palette::cream);
            g.fillRoundedRectangle (area, 4.0f);
        }
        else if (i == hover)
        {
            g.setColour (juce::Colour (0x1affffff));
            g.fillRoundedRectangle (area, 4.0f);
        }

        auto textArea = area;
        if (i == dotIndex)
        {
            g.setColour (dotColour);
            g.fillEllipse (area.getX() + 10.0f, h / 2.0f - 3.5f, 7.0f, 7.0f);
            textArea = {area.getX() + 13.0f, 2.0f, area.getWidth() - 13.0f, h - 4.0f};
        }
        g.setColour (i == selected ? palette::teal : palette::cream.withAlpha ((juce::uint8)0xbf));
        g.drawText (tabs[i], textArea, juce::Justification::centred, true);
    }
}

//==============================================================================
ChipSwitch::ChipSwitch() : juce::Button ("switch")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void ChipSwitch::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float x0 = ((float)getWidth() - 26.0f) / 2.0f;
    const float y0 = ((float)getHeight() - 14.0f) / 2.0f;
    const bool on = getToggleState();

    auto fill = on ? onColour : palette::chipBorder;
    if (highlighted)
        fill = fill.brighter (0.15f);
    g.setColour (fill);
    g.fillRoundedRectangle (x0, y0, 26.0f, 14.0f, 7.0f);
    g.setColour (juce::Colour (0x40000000));
    g.drawRoundedRectangle (x0 + 0.5f, y0 + 0.5f, 25.0f, 13.0f, 7.0f, 1.0f);

    g.setColour (on ? palette::cream : juce::Colour (0xffcfc8bb));
    g.fillEllipse (x0 + (on ? 14.0f : 2.0f), y0 + 2.0f, 10.0f, 10.0f);
}

//==============================================================================
SpeedKeyChip::SpeedKeyChip() : juce::Button ("speedkey")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

juce::String SpeedKeyChip::keyText (double x)
{
    const double n = std::round (x);
    const int whole = (int)n;
    const int cents = (int)std::round ((x - n) * 100.0);

    juce::String text =
        whole == 0 ? juce::String ("0") : (whole > 0 ? "+" : minusSign) + juce::String (std::abs (whole));
    if (cents != 0)
        text << " " << (cents > 0 ? juce::String ("+") : minusSign) << juce::String (std::abs (cents))
             << " ct";
    return text;
}

void SpeedKeyChip::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    const bool enabled = isEnabled();
    const bool neutral = std::abs (speed - 1.0) < 1e-6 && std::abs (semitones) < 1e-6;
    const auto box = boxOf (*this);

    juce::Colour text;
    if (neutral)
    {
        const int alpha = down ? 76 : (highlighted ? 31 : 51);
        auto fill = juce::Colour ((juce::uint8)0, (juce::uint8)0, (juce::uint8)0, (juce::uint8)alpha);
        if (!enabled)
            fill = scaleAlpha (fill, 0.5f);
        paintBox (g, box, 5.0f, fill, juce::Colour (0x40ffffff));
        text = palette::cream;
    }
    else
    {
        paintBox (g, box, 5.0f, enabled ? palette::cream : scaleAlpha (palette::cream, 0.5f), palette::cream);
        text = palette::teal;
    }
    if (!enabled)
        text = scaleAlpha (text, 0.5f);
    g.setColour (text);

    const auto capsFont = uiFont (11.0f, true).withExtraKerningFactor (0.1f);
    if (preparing)
    {
        g.setFont (capsFont);
        g.drawText ("PREPARING" + juce::String::fromUTF8 ("\xe2\x80\xa6"), box, juce::Justification::centred,
                    true);
        return;
    }

    const auto valueFont = uiFont (11.5f, false);
    const std::pair<juce::String, juce::Font> pieces[] = {
        {"SPEED ", capsFont},
        {juce::String (juce::roundToInt (speed * 100.0)) + " %", valueFont},
        {juce::String::fromUTF8 ("  \xc2\xb7  "), valueFont},
        {"KEY ", capsFont},
        {keyText (semitones), valueFont},
    };
    int total = 0;
    for (const auto& [piece, font] : pieces)
        total += ceilWidth (font, piece);

    float x = box.getCentreX() - (float)total / 2.0f;
    for (const auto& [piece, font] : pieces)
    {
        const int w = ceilWidth (font, piece);
        g.setFont (font);
        g.drawText (piece, juce::Rectangle<float> (x, box.getY(), (float)w, box.getHeight()),
                    juce::Justification::centredLeft, false);
        x += (float)w;
    }
}

//==============================================================================
TakeButton::TakeButton() : juce::Button ("take")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void TakeButton::mouseDown (const juce::MouseEvent& e)
{
    // The menu click must neither press nor toggle the button. The focus that
    // the press grabbed has already shown the button as down, and a release
    // over a down button clicks it, so that state is undone here and the
    // press's drag and release are kept from the base class.
    menuPress = e.mods.isRightButtonDown() || e.mods.isCtrlDown();
    if (menuPress)
    {
        setState (juce::Button::buttonOver);
        if (onContextMenu)
            onContextMenu();
        return;
    }
    juce::Button::mouseDown (e);
}

void TakeButton::mouseDrag (const juce::MouseEvent& e)
{
    if (!menuPress)
        juce::Button::mouseDrag (e);
}

void TakeButton::mouseUp (const juce::MouseEvent& e)
{
    if (!menuPress)
    {
        juce::Button::mouseUp (e);
        return;
    }
    menuPress = false;
    setState (isMouseOver (true) ? juce::Button::buttonOver : juce::Button::buttonNormal);
}

void TakeButton::paintButton (juce::Graphics& g, bool highlighted, bool down)
{
    auto fill = state == 1 ? palette::meterHot : (state == 2 ? palette::teal : palette::chip);
    const auto edge = state == 0 ? palette::chipBorder : fill;
    fill = tinted (fill, highlighted, down);
    paintBox (g, boxOf (*this), 6.0f, fill, edge);

    const float W = (float)juce::jmax (0, getWidth() - 1);
    const float H = (float)juce::jmax (0, getHeight() - 1);
    const auto font = uiFont (11.0f, true).withExtraKerningFactor (0.08f);
    const juce::String text = state == 2 ? "TAKE" : "REC";
    const float t = (float)ceilWidth (font, text);
    const float x0 = W / 2.0f + 0.5f - (t + 15.0f) / 2.0f;
    const float cy = H / 2.0f + 0.5f;

    if (state == 2)
    {
        juce::Path mark;
        mark.addTriangle (x0 + 1.0f, cy - 5.0f, x0 + 1.0f, cy + 5.0f, x0 + 9.0f, cy);
        g.setColour (palette::cream);
        g.fillPath (mark);
    }
    else
    {
        g.setColour (state == 0 ? palette::ledOff
                                : palette::cream.withAlpha ((juce::uint8) (lit ? 255 : 89)));
        g.fillEllipse (x0, cy - 4.5f, 9.0f, 9.0f);
    }

    g.setColour (palette::cream);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (x0 + 15.0f, 0.5f, t + 2.0f, H),
                juce::Justification::centredLeft, true);
}

//==============================================================================
MuteButton::MuteButton() : juce::Button ("mute")
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MuteButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const float W = (float)juce::jmax (0, getWidth() - 1), H = (float)juce::jmax (0, getHeight() - 1);
    const bool muted = getToggleState();
    if (muted)
    {
        g.setColour (palette::meterHot.withAlpha ((juce::uint8)0x59));
        g.fillRoundedRectangle (-1.0f, -1.0f, W + 3.0f, H + 3.0f, 5.0f);
        paintBox (g, boxOf (*this), 4.0f, palette::meterHot, palette::meterHot);
        g.setColour (palette::cream);
    }
    else
    {
        paintBox (g, boxOf (*this), 4.0f, highlighted ? palette::cream.brighter (0.05f) : palette::cream,
                  palette::line);
        g.setColour (palette::inkSoft);
    }
    g.setFont (uiFont (10.0f, true));
    g.drawText ("M", getLocalBounds(), juce::Justification::centred, false);
}

//==============================================================================
void CountBadge::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    g.setColour (palette::head);
    g.fillEllipse (0.0f, 0.0f, w, h);
    g.setColour (palette::rust);
    g.fillEllipse (2.0f, 2.0f, juce::jmax (0.0f, w - 4.0f), juce::jmax (0.0f, h - 4.0f));
    g.setColour (palette::cream);
    g.setFont (uiFont (9.0f, true));
    g.drawText (text, getLocalBounds(), juce::Justification::centred, true);
}

//==============================================================================
void Meter::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    juce::Path body;
    body.addRoundedRectangle (0.0f, 0.0f, w, h, 3.0f);
    g.setColour (palette::chip);
    g.fillPath (body);

    const float v = juce::jlimit (0.0f, 1.0f, (level + 60.0f) / 60.0f);
    if (v <= 0.0f)
        return;

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (body);
    const float top = h - v * h;
    auto zone = [&] (juce::Colour colour, float upper, float lower)
    {
        if (upper < lower)
        {
            g.setColour (colour);
            g.fillRect (juce::Rectangle<float> (0.0f, upper, w, lower - upper));
        }
    };
    zone (palette::teal, juce::jmax (top, 0.3f * h), h);
    zone (palette::meterMid, juce::jmax (top, 0.12f * h), 0.3f * h);
    zone (palette::meterHot, juce::jmax (top, 0.0f), 0.12f * h);
}

//==============================================================================
int LoadLamp::preferredWidth()
{
    return 16 + ceilWidth (lampFont(), "LOAD") + ceilWidth (uiFont (12.0f, false), loadDot);
}

void LoadLamp::paint (juce::Graphics& g)
{
    const float h = (float)getHeight();
    juce::Colour dot = palette::teal.brighter (0.35f);
    if (state == 1)
        dot = palette::meterMid;
    else if (state == 2)
    {
        dot = palette::meterHot;
        g.setColour (palette::meterHot.withAlpha ((juce::uint8)0x59));
        g.fillEllipse (0.0f, h / 2.0f - 6.0f, 12.0f, 12.0f);
    }
    g.setColour (dot);
    g.fillEllipse (2.0f, h / 2.0f - 4.0f, 8.0f, 8.0f);

    const int t = ceilWidth (lampFont(), "LOAD");
    g.setColour (palette::headText);
    g.setFont (lampFont());
    g.drawText ("LOAD", juce::Rectangle<float> (16.0f, 0.0f, (float)t + 2.0f, h),
                juce::Justification::centredLeft, false);
    g.setFont (uiFont (12.0f, false));
    g.drawText (loadDot, juce::Rectangle<float> ((float)t + 16.0f, 0.0f, (float)getWidth(), h),
                juce::Justification::centredLeft, false);
}
} // namespace kv
