#include "panels/NoteText.h"
#include "ui/Look.h"

namespace kv
{
namespace
{
const char* const sharps[12] = {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
const char* const flatNames[12] = {"C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"};

// Sizes of the drawn signs relative to a = 0.6 × the font height.
constexpr float signScale = 0.6f;
constexpr float sharpAdvance = 0.72f, flatAdvance = 0.58f;

float signUnit (const juce::Font& font)
{
    return signScale * font.getHeight();
}
} // namespace

juce::String noteLetter (int note, bool flats)
{
    const int pitchClass = ((note % 12) + 12) % 12;
    return flats ? flatNames[pitchClass] : sharps[pitchClass];
}

namespace notetext
{
bool isAccidental (const juce::String& text)
{
    return text.length() == 2 && juce::String ("ABCDEFG").containsChar (text[0]) &&
           (text[1] == '#' || text[1] == 'b');
}

void drawSharp (juce::Graphics& g, juce::Rectangle<float> r)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float s = juce::jmax (1.2f, 0.11f * w);
    juce::Path p;
    p.addRectangle (x + 0.3f * w, y + 0.08f * h, s, 0.92f * h);
    p.addRectangle (x + 0.62f * w, y, s, 0.92f * h);
    for (const auto& [yR, yL] : {std::pair{0.3f, 0.42f}, std::pair{0.62f, 0.74f}})
    {
        juce::Path bar;
        bar.startNewSubPath (x, y + yL * h);
        bar.lineTo (x + w, y + yR * h);
        bar.lineTo (x + w, y + yR * h + 0.13f * h);
        bar.lineTo (x, y + yL * h + 0.13f * h);
        bar.closeSubPath();
        p.addPath (bar);
    }
    g.fillPath (p);
}

void drawFlat (juce::Graphics& g, juce::Rectangle<float> r)
{
    const float x = r.getX(), y = r.getY(), w = r.getWidth(), h = r.getHeight();
    const float s = juce::jmax (1.2f, 0.16f * w);
    g.fillRect (juce::Rectangle<float> (x, y, s, h));
    juce::Path bowl;
    bowl.startNewSubPath (x + 0.5f * s, y + 0.6f * h);
    bowl.cubicTo (x + 0.5f * s + 0.55f * w, y + 0.4f * h, x + 1.05f * w, y + 0.62f * h, x + 0.5f * s,
                  y + h - 0.3f * s);
    g.strokePath (
        bowl, juce::PathStrokeType (0.95f * s, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

float noteTextWidth (const juce::Font& font, const juce::String& text, bool upper)
{
    if (text.isEmpty())
        return 0.0f;
    const float a = signUnit (font);
    auto tokens = juce::StringArray::fromTokens (text, " ", "");
    float width = 0.0f;
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];
        if (i > 0)
            width += textWidth (font, " ");
        if (isAccidental (token))
            width +=
                textWidth (font, token.substring (0, 1)) + (token[1] == '#' ? sharpAdvance : flatAdvance) * a;
        else
            width += textWidth (font, upper ? token.toUpperCase() : token);
    }
    return width;
}

float drawNoteText (juce::Graphics& g, const juce::Font& font, const juce::String& text, float x,
                    float baseline, bool upper)
{
    g.setFont (font);
    if (text.isEmpty())
        return x;
    const float a = signUnit (font);
    const float base = std::round (baseline);
    auto tokens = juce::StringArray::fromTokens (text, " ", "");
    for (int i = 0; i < tokens.size(); ++i)
    {
        const auto& token = tokens[i];
        if (i > 0)
            x += textWidth (font, " ");
        const int left = juce::roundToInt (x);
        if (isAccidental (token))
        {
            const auto letter = token.substring (0, 1);
            g.drawSingleLineText (letter, left, (int)base);
            x += textWidth (font, letter) + 0.06f * a;
            if (token[1] == '#')
            {
                drawSharp (g, {x, base - 1.02f * a, 0.58f * a, a});
                x += 0.66f * a;
            }
            else
            {
                drawFlat (g, {x, base - 1.08f * a, 0.44f * a, 1.08f * a});
                x += 0.52f * a;
            }
        }
        else
        {
            const auto shown = upper ? token.toUpperCase() : token;
            g.drawSingleLineText (shown, left, (int)base);
            x += textWidth (font, shown);
        }
    }
    return x;
}
} // namespace notetext
} // namespace kv
