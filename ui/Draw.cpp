#include "ui/Draw.h"
#include "ui/Look.h"
#include <cmath>

namespace kv
{
void drawPanel (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour headerColour,
                const juce::String& title)
{
    constexpr float radius = 10.0f;
    constexpr float bandHeight = 32.0f;

    g.setColour (juce::Colour (0x40000000));
    g.fillRoundedRectangle (area.translated (0.0f, 2.0f), radius);
    g.setColour (palette::panel);
    g.fillRoundedRectangle (area, radius);

    const float band = juce::jmin (bandHeight, area.getHeight());
    juce::Path header;
    header.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), band, radius, radius, true, true,
                                false, false);
    g.setColour (headerColour);
    g.fillPath (header);

    g.setColour (palette::cream);
    g.setFont (uiFont (13.0f, true).withExtraKerningFactor (0.14f));
    g.drawText (title,
                juce::Rectangle<float> (area.getX() + 14.0f, area.getY(),
                                        juce::jmax (0.0f, area.getWidth() - 28.0f), band),
                juce::Justification::centredLeft, true);
}

void drawIcon (juce::Graphics& g, const juce::Path& icon, juce::Rectangle<float> area, juce::Colour colour,
               float strokeWidth)
{
    auto path = icon;
    path.applyTransform (juce::AffineTransform::scale (area.getWidth(), area.getHeight())
                             .translated (area.getX(), area.getY()));
    g.setColour (colour);
    if (strokeWidth > 0.0f)
        g.strokePath (path, juce::PathStrokeType (strokeWidth, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    else
        g.fillPath (path);
}

namespace icons
{
juce::Path play()
{
    juce::Path p;
    p.addTriangle (0.2f, 0.0f, 0.2f, 1.0f, 1.0f, 0.5f);
    return p;
}

juce::Path pause()
{
    juce::Path p;
    p.addRectangle (0.12f, 0.0f, 0.28f, 1.0f);
    p.addRectangle (0.6f, 0.0f, 0.28f, 1.0f);
    return p;
}

juce::Path stop()
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 1.0f, 1.0f);
    return p;
}

juce::Path toStart()
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 0.18f, 1.0f);
    p.addTriangle (1.0f, 0.0f, 1.0f, 1.0f, 0.22f, 0.5f);
    return p;
}

juce::Path previousSong()
{
    juce::Path p;
    p.addRectangle (0.0f, 0.0f, 0.14f, 1.0f);
    p.addTriangle (0.58f, 0.0f, 0.58f, 1.0f, 0.16f, 0.5f);
    p.addTriangle (1.0f, 0.0f, 1.0f, 1.0f, 0.58f, 0.5f);
    return p;
}

juce::Path nextSong()
{
    juce::Path p;
    p.addTriangle (0.0f, 0.0f, 0.0f, 1.0f, 0.42f, 0.5f);
    p.addTriangle (0.42f, 0.0f, 0.42f, 1.0f, 0.84f, 0.5f);
    p.addRectangle (0.86f, 0.0f, 0.14f, 1.0f);
    return p;
}

juce::Path loop()
{
    constexpr float radius = 0.42f;
    const float end = juce::MathConstants<float>::twoPi - 0.2f;
    auto at = [radius] (float a)
    { return juce::Point<float> (0.5f + radius * std::sin (a), 0.5f - radius * std::cos (a)); };

    juce::Path p;
    p.startNewSubPath (at (0.5f));
    for (float a = 0.55f; a < end; a += 0.05f)
        p.lineTo (at (a));
    p.lineTo (at (end));

    p.startNewSubPath (0.5f, -0.02f);
    p.lineTo (0.68f, 0.12f);
    p.lineTo (0.5f, 0.26f);
    return p;
}

juce::Path returnArrow()
{
    juce::Path p;
    p.startNewSubPath (0.95f, 0.05f);
    p.lineTo (0.95f, 0.62f);
    p.lineTo (0.08f, 0.62f);
    p.startNewSubPath (0.36f, 0.32f);
    p.lineTo (0.06f, 0.62f);
    p.lineTo (0.36f, 0.92f);
    return p;
}

juce::Path metronome()
{
    juce::Path p;
    p.startNewSubPath (0.38f, 0.04f);
    p.lineTo (0.62f, 0.04f);
    p.lineTo (0.86f, 0.96f);
    p.lineTo (0.14f, 0.96f);
    p.closeSubPath();
    p.startNewSubPath (0.5f, 0.74f);
    p.lineTo (0.8f, 0.14f);
    p.startNewSubPath (0.24f, 0.78f);
    p.lineTo (0.76f, 0.78f);
    return p;
}

juce::Path tuningFork()
{
    juce::Path p;
    p.startNewSubPath (0.2f, 0.0f);
    p.lineTo (0.2f, 0.4f);
    p.quadraticTo (0.2f, 0.7f, 0.5f, 0.7f);
    p.quadraticTo (0.8f, 0.7f, 0.8f, 0.4f);
    p.lineTo (0.8f, 0.0f);
    p.startNewSubPath (0.5f, 0.7f);
    p.lineTo (0.5f, 1.0f);
    return p;
}

juce::Path gear()
{
    constexpr int teeth = 16;
    constexpr float halfWidth = 0.18f;
    juce::Path p;
    bool first = true;
    for (int i = 0; i < teeth; ++i)
    {
        const float a = juce::MathConstants<float>::twoPi * (float)i / (float)teeth;
        const float r = (i % 2 == 0) ? 0.5f : 0.38f;
        for (const float b : {a - halfWidth, a + halfWidth})
        {
            const juce::Point<float> pt (0.5f + r * std::sin (b), 0.5f - r * std::cos (b));
            if (first)
                p.startNewSubPath (pt);
            else
                p.lineTo (pt);
            first = false;
        }
    }
    p.closeSubPath();
    p.addEllipse (0.33f, 0.33f, 0.34f, 0.34f);
    p.setUsingNonZeroWinding (false);
    return p;
}

juce::Path speechBubble()
{
    juce::Path p;
    p.addRoundedRectangle (0.0f, 0.04f, 1.0f, 0.68f, 0.16f);
    p.addTriangle (0.2f, 0.72f, 0.46f, 0.72f, 0.18f, 0.98f);
    p.addEllipse (0.175f, 0.305f, 0.15f, 0.15f);
    p.addEllipse (0.425f, 0.305f, 0.15f, 0.15f);
    p.addEllipse (0.675f, 0.305f, 0.15f, 0.15f);
    p.setUsingNonZeroWinding (false);
    return p;
}

juce::Path cross()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (1.0f, 1.0f);
    p.startNewSubPath (1.0f, 0.0f);
    p.lineTo (0.0f, 1.0f);
    return p;
}
} // namespace icons
} // namespace kv
