#include "plugins/gui/PluginPicker.h"

#include "ui/Look.h"
#include "ui/Palette.h"

#include <cmath>

namespace kv
{
namespace
{
const juce::Colour gold{0xffe7c08a};
const juce::Colour coral{0xffe07a52};
constexpr juce::int64 crashMarkDays = 30;
constexpr int noon = 12;

juce::Colour creamAt (juce::uint8 alpha)
{
    return palette::cream.withAlpha (alpha);
}

juce::String star()
{
    return juce::String::fromUTF8 ("\xe2\x98\x85");
}
} // namespace

juce::String PluginPicker::crashMark (const juce::StringArray& crashes, const juce::String& identifier,
                                      juce::Time now)
{
    for (const auto& entry : crashes)
    {
        if (entry.upToFirstOccurrenceOf ("\t", false, false) != identifier)
            continue;
        juce::StringArray parts;
        parts.addTokens (entry.fromFirstOccurrenceOf ("\t", false, false), "-", "");
        if (parts.size() != 3)
            continue;
        const juce::Time when (parts[0].getIntValue(), parts[1].getIntValue() - 1, parts[2].getIntValue(),
                               noon, 0, 0, 0, true);
        const auto age = now.toMilliseconds() - when.toMilliseconds();
        if (age > crashMarkDays * 24 * 3600 * 1000)
            return {};
        auto text = when.formatted ("%d %b");
        while (text.startsWithChar ('0'))
            text = text.substring (1);
        return "crashed " + text;
    }
    return {};
}

void PluginPicker::paint (juce::Graphics& g)
{
    const auto area = panel.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x59));
    g.fillRoundedRectangle (area.getX() - 2.0f, area.getY() + 4.0f, area.getWidth() + 4.0f,
                            area.getHeight() + 4.0f, 8.0f);
    g.setColour (palette::head);
    g.fillRoundedRectangle (area, 7.0f);
    g.setColour (palette::menuLine);
    g.drawRoundedRectangle (area.reduced (0.5f), 7.0f, 1.0f);

    const int px = panel.getX(), py = panel.getY();
    const auto title = (currentId.isEmpty() ? "ADD TO SLOT " : "REPLACE SLOT ") + juce::String (slot + 1);
    const auto titleFont = uiFont (11.0f, true).withExtraKerningFactor (0.12f);
    g.setFont (titleFont);
    g.setColour (palette::headText);
    g.drawText (title, juce::Rectangle<int> (px + 14, py + 8, panel.getWidth() - 28, 16),
                juce::Justification::centredLeft, true);
    if (currentName.isNotEmpty())
    {
        const int width = (int)std::ceil (textWidth (titleFont, title));
        g.setFont (uiFont (11.5f, true));
        g.setColour (palette::cream);
        g.drawText (juce::String::fromUTF8 ("\xc2\xb7 ") + currentName,
                    juce::Rectangle<int> (px + 14 + width + 6, py + 8, juce::jmax (0, 272 - (width + 6)), 16),
                    juce::Justification::centredLeft, true);
    }

    const auto button = rescanButton.getBounds();
    g.setColour (palette::menuLine);
    g.fillRect (px, button.getY() - 5, panel.getWidth(), 1);

    g.setFont (uiFont (11.0f, false));
    g.setColour (palette::headText);
    const auto footer = status.isNotEmpty() ? status : juce::String ((int)plugins.size()) + " effects";
    g.drawText (footer,
                juce::Rectangle<int> (button.getRight() + 8, button.getY(),
                                      juce::jmax (0, px + panel.getWidth() - 10 - (button.getRight() + 8)),
                                      button.getHeight()),
                juce::Justification::centredRight, true);
}

void PluginPicker::paintListBoxItem (int rowIndex, juce::Graphics& g, int width, int height, bool selected)
{
    if (rowIndex < 0 || rowIndex >= (int)rows.size())
        return;
    const auto& row = rows[(size_t)rowIndex];
    if (row.isGroup)
        paintGroupRow (row, g, width, height, rowIndex == hoverRow);
    else
        paintPluginRow (row, g, width, height, selected, rowIndex == hoverRow);
}

void PluginPicker::paintGroupRow (const Row& row, juce::Graphics& g, int width, int height, bool hovered)
{
    int x = 6;
    const auto colour = row.label.startsWith (star()) ? gold : palette::headText;
    if (row.key.isNotEmpty())
    {
        if (hovered)
        {
            g.setColour (creamAt (0x0f));
            g.fillRoundedRectangle (2.0f, 2.0f, (float)width - 4.0f, (float)height - 2.0f, 4.0f);
        }
        juce::Path triangle;
        if (prefs.open.contains (row.key))
            triangle.addTriangle (6.0f, 11.0f, 13.0f, 11.0f, 9.5f, 16.0f);
        else
            triangle.addTriangle (7.0f, 9.5f, 7.0f, 16.5f, 12.0f, 13.0f);
        g.setColour (palette::headText);
        g.fillPath (triangle);
        x = 18;
    }

    const auto font = uiFont (10.5f, true).withExtraKerningFactor (0.12f);
    g.setFont (font);
    g.setColour (colour);
    g.drawText (row.label, juce::Rectangle<int> (x, 0, width - x - 6, height - 2),
                juce::Justification::bottomLeft, true);
    if (row.key.isNotEmpty())
    {
        const int after = x + (int)std::ceil (textWidth (font, row.label)) + 5;
        g.setFont (uiFont (10.5f, false));
        g.drawText ("(" + juce::String (row.count) + ")", juce::Rectangle<int> (after, 0, 60, height - 2),
                    juce::Justification::bottomLeft, false);
    }
    if (row.clearable)
    {
        g.setFont (uiFont (10.0f, true).withExtraKerningFactor (0.1f));
        g.setColour (hovered ? palette::cream : palette::headText);
        g.drawText ("CLEAR", juce::Rectangle<int> (width - 56, 0, 50, height - 2),
                    juce::Justification::bottomRight, false);
    }
}

void PluginPicker::paintPluginRow (const Row& row, juce::Graphics& g, int width, int height, bool selected,
                                   bool hovered)
{
    const auto& p = plugins[(size_t)row.index];
    const auto id = p.createIdentifierString();
    const bool builtin = isBuiltin (row.index);

    const juce::Rectangle<float> background (2.0f, 1.0f, (float)width - 4.0f, (float)height - 2.0f);
    if (selected)
    {
        g.setColour (palette::rust);
        g.fillRoundedRectangle (background, 4.0f);
    }
    else if (hovered)
    {
        g.setColour (creamAt (0x0f));
        g.fillRoundedRectangle (background, 4.0f);
    }

    if (id == currentId)
    {
        g.setColour (gold);
        g.fillEllipse (6.0f, (float)height / 2.0f - 2.5f, 5.0f, 5.0f);
    }

    const auto nameFont = uiFont (13.5f, false);
    const int nameWidth = juce::jmin ((int)std::ceil (textWidth (nameFont, row.label)) + 2, width - 74);
    g.setFont (nameFont);
    g.setColour (row.hidden && !selected ? palette::inkFaint : palette::cream);
    g.drawText (row.label, juce::Rectangle<int> (16, 0, nameWidth, height), juce::Justification::centredLeft,
                true);

    juce::String tag = p.pluginFormatName;
    if (builtin)
        tag = p.category.toUpperCase();
    else if (tag == "AudioUnit")
        tag = "AU";
    // A long tag ("PEDALS") reaches further left than the usual 40 units:
    // the second text ends before it instead of running into it.
    const int tagLeft = width - 24 - (int)std::ceil (textWidth (uiFont (11.0f, false), tag));
    const int secondRight = juce::jmin (width - 58, tagLeft - 6);
    if (nameWidth + 24 < secondRight)
    {
        const juce::Rectangle<int> second (nameWidth + 22, 0, secondRight - (nameWidth + 22), height);
        if (const auto mark = crashMark (prefs.crashes, id, juce::Time::getCurrentTime()); mark.isNotEmpty())
        {
            g.setFont (uiFont (11.0f, true));
            g.setColour (selected ? palette::cream : coral);
            g.drawText (mark, second, juce::Justification::centredLeft, true);
        }
        else if (row.showMaker)
        {
            g.setFont (uiFont (11.0f, false));
            g.setColour (selected ? creamAt (0xcc) : palette::headText);
            g.drawText (builtin ? p.descriptiveName : p.manufacturerName, second,
                        juce::Justification::centredLeft, true);
        }
    }

    g.setFont (uiFont (11.0f, false));
    g.setColour (selected ? palette::cream : palette::headText);
    g.drawText (tag, juce::Rectangle<int> (width - 64, 0, 40, height), juce::Justification::centredRight,
                false);

    if (!builtin)
    {
        const bool favourite = prefs.favorites.contains (id);
        if (favourite || hovered)
        {
            g.setFont (uiFont (14.0f, false));
            g.setColour (favourite ? gold : (selected ? creamAt (0x99) : palette::inkSoft));
            g.drawText (star(), juce::Rectangle<int> (width - 24, 0, 24, height),
                        juce::Justification::centred, false);
        }
    }
}
} // namespace kv
