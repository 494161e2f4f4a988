#include "app/KeyBindings.h"

#include <cmath>

namespace kv
{
namespace
{
struct DefaultKey
{
    int keyCode;
    const char* label;
    const char* rowText;
};

// Virtual key codes of the original keyboard layout the bindings were first
// stored with; the key monitors translate to and from them.
const DefaultKey defaultKeys[KeyBindings::numActions] = {
    {49, "Space", "Play / Pause"},
    {123, "\xe2\x86\x90", "Back"},
    {124, "\xe2\x86\x92", "Forward"},
    {36, "Return", "To start point / loop start"},
    {37, "L", "Loop on / off"},
    {35, "P", "Count-in on / off"},
    {17, "T", "Tuner open / close"},
    {121, "Page Down", "Set: next song"},
    {116, "Page Up", "Set: previous song"},
    {8, "C", "Click on / off"},
    {46, "M", "Mute your instrument"},
    {15, "R", "Record: REC / TAKE / off"},
};

KeyStroke defaultStroke (int action)
{
    KeyStroke s;
    s.keyCode = defaultKeys[action].keyCode;
    s.label = juce::String::fromUTF8 (defaultKeys[action].label);
    return s;
}

bool takenByAnotherAction (const KeyBindings& keys, int action, const KeyStroke& stroke)
{
    for (int i = 0; i < KeyBindings::numActions; ++i)
        if (i != action && keys.strokes[(size_t)i].sameKey (stroke))
            return true;
    return false;
}

// An action added after a value was stored gets its default key unless the
// user has since put another action on that key.
void giveDefaultUnlessTaken (KeyBindings& keys, int action)
{
    const auto stroke = defaultStroke (action);
    keys.strokes[(size_t)action] = takenByAnotherAction (keys, action, stroke) ? KeyStroke() : stroke;
}
} // namespace

juce::String KeyStroke::toString() const
{
    if (!isAssigned())
        return {};
    return juce::String (keyCode) + ":" + juce::String (modifiers) + ":" + label;
}

KeyStroke KeyStroke::fromString (const juce::String& text)
{
    KeyStroke stroke;
    const auto first = text.indexOfChar (':');
    if (first < 0)
        return stroke;
    const auto second = text.indexOfChar (first + 1, ':');
    if (second < 0)
        return stroke;

    stroke.keyCode = text.substring (0, first).getIntValue();
    stroke.modifiers = text.substring (first + 1, second).getIntValue();
    stroke.label = text.substring (second + 1);
    return stroke;
}

void KeyBindings::assign (Action action, const KeyStroke& stroke)
{
    for (auto& s : strokes)
        if (s.sameKey (stroke))
            s = KeyStroke();
    auto& target = strokes[(size_t)action];
    target = stroke;
    target.repeat = false;
}

KeyBindings KeyBindings::defaults()
{
    KeyBindings keys;
    for (int i = 0; i < numActions; ++i)
        keys.strokes[(size_t)i] = defaultStroke (i);
    return keys;
}

juce::String KeyBindings::rowText (Action action)
{
    return action >= 0 && action < numActions ? juce::String (defaultKeys[action].rowText) : juce::String();
}

int KeyBindings::actionFor (const KeyStroke& stroke) const
{
    for (int i = 0; i < numActions; ++i)
        if (strokes[(size_t)i].sameKey (stroke))
            return i;
    return -1;
}

KeyBindings KeyBindings::fromSettingsText (const juce::String& text, bool hasClickMark)
{
    auto keys = defaults();
    juce::StringArray lines;
    lines.addLines (text);
    const int numLines = lines.size();

    if (numLines >= 2)
    {
        // The text reader turns "nan" into a NaN, which no limit catches. It counts
        // as text that is no number, which the reader turns into 0.
        const auto jump = lines[0].getDoubleValue();
        keys.jumpSeconds = juce::jlimit (minJumpSeconds, maxJumpSeconds, std::isnan (jump) ? 0.0 : jump);
        for (int i = 0; i < numActions && i + 1 < numLines; ++i)
            keys.strokes[(size_t)i] = KeyStroke::fromString (lines[i + 1]);
    }

    // Values from before the click key had the count-in on plain C.
    const bool knowsClick = numLines >= 11 && (hasClickMark || keys.strokes[click].isAssigned());
    if (!knowsClick)
    {
        const auto& countInStroke = keys.strokes[countIn];
        if (countInStroke.keyCode == defaultKeys[click].keyCode && countInStroke.modifiers == 0 &&
            !takenByAnotherAction (keys, countIn, defaultStroke (countIn)))
            keys.strokes[countIn] = defaultStroke (countIn);

        giveDefaultUnlessTaken (keys, click);
    }

    if (numLines <= 11)
        giveDefaultUnlessTaken (keys, mute);
    if (numLines <= 12)
        giveDefaultUnlessTaken (keys, record);

    return keys;
}

juce::String KeyBindings::toSettingsText() const
{
    juce::StringArray lines;
    lines.add (juce::String (jumpSeconds));
    for (const auto& stroke : strokes)
        lines.add (stroke.toString());
    return lines.joinIntoString ("\n");
}
} // namespace kv
