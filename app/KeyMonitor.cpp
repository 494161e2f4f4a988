#include "app/KeyMonitor.h"
#include "platform/KeyCodes.h"

namespace kv
{
namespace
{
// The C library's case mapping follows the locale, which is "C" here; the
// Latin-1 letters of European layouts are mapped by hand.
juce::String upperCase (const juce::String& text)
{
    constexpr juce::juce_wchar firstSmall = 0xe0, lastSmall = 0xfe, division = 0xf7, caseOffset = 0x20;
    juce::String result;
    for (auto c : text)
        result += juce::String::charToString (c >= firstSmall && c <= lastSmall && c != division
                                                  ? c - caseOffset
                                                  : juce::CharacterFunctions::toUpperCase (c));
    return result;
}
} // namespace

juce::String labelFor (int keyCode, int modifiers, const juce::String& characters)
{
    juce::String label;
    // Held modifiers in the order Control, Option, Shift, Command.
    const std::pair<int, const char*> words[] = {{KeyStroke::control, "Ctrl"},
                                                 {KeyStroke::option, "Alt"},
                                                 {KeyStroke::shift, "Shift"},
                                                 {KeyStroke::command, "Super"}};
    for (const auto& [bit, word] : words)
        if ((modifiers & bit) != 0)
            label << word << "+";

    auto name = keycodes::nameOf (keyCode);
    if (name.isEmpty())
        name = upperCase (characters.trim());
    if (name.isEmpty())
        name = "Key " + juce::String (keyCode);
    return label + name;
}

KeyStroke strokeFor (const KeyEvent& event)
{
    KeyStroke stroke;
    stroke.keyCode = event.keyCode;
    stroke.modifiers =
        event.modifiers & (KeyStroke::shift | KeyStroke::control | KeyStroke::option | KeyStroke::command);
    stroke.label = labelFor (event.keyCode, stroke.modifiers, event.characters);
    stroke.repeat = event.repeat;
    return stroke;
}

bool actsInBackground (const KeyStroke& stroke)
{
    // Shift alone still types (capitals, punctuation), so it doesn't count.
    if ((stroke.modifiers & (KeyStroke::control | KeyStroke::option | KeyStroke::command)) != 0)
        return true;
    return keycodes::isCommandKey (stroke.keyCode);
}

bool KeyMonitor::deliverLocal (const KeyEvent& event)
{
    if (!onKey)
        return false;
    return onKey (strokeFor (event));
}

void KeyMonitor::deliverGlobal (const KeyEvent& event)
{
    if (!onKey)
        return;
    const auto stroke = strokeFor (event);
    if (actsInBackground (stroke))
        onKey (stroke);
}
} // namespace kv
