#include <gtest/gtest.h>

#include "app/KeyBindings.h"

namespace
{
using kv::KeyBindings;
using kv::KeyStroke;

KeyStroke stroke (int code, int mods, const char* label)
{
    KeyStroke s;
    s.keyCode = code;
    s.modifiers = mods;
    s.label = juce::String::fromUTF8 (label);
    return s;
}

// Lines of a stored "keys" value: jump step, then the given stroke texts.
juce::String stored (const juce::String& jump, std::initializer_list<const char*> strokes)
{
    juce::StringArray lines (jump);
    for (auto* s : strokes)
        lines.add (juce::String::fromUTF8 (s));
    return lines.joinIntoString ("\n");
}

TEST (KeyStroke, TextForms)
{
    struct Case
    {
        const char* text;
        int code, mods;
        const char* label;
    };
    const Case cases[] = {
        {"49:0:Space", 49, 0, "Space"},
        {"41:1:Shift:x", 41, 1, "Shift:x"},
        {"37:8:\xe2\x8c\x98L", 37, 8, "\xe2\x8c\x98L"},
        {"12:zz:Q", 12, 0, "Q"},
        {"7:3:", 7, 3, ""},
        {"49:0", -1, 0, ""},
        {"", -1, 0, ""},
        {"Space", -1, 0, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto s = KeyStroke::fromString (juce::String::fromUTF8 (c.text));
        EXPECT_EQ (s.keyCode, c.code);
        EXPECT_EQ (s.modifiers, c.mods);
        EXPECT_EQ (s.label, juce::String::fromUTF8 (c.label));
        EXPECT_FALSE (s.repeat);
        if (c.code != -1)
        {
            EXPECT_EQ (KeyStroke::fromString (s.toString()).toString(), s.toString());
        }
    }
    EXPECT_EQ (KeyStroke().toString(), "");
    EXPECT_EQ (stroke (37, 8, "\xe2\x8c\x98L").toString(), juce::String::fromUTF8 ("37:8:\xe2\x8c\x98L"));
}

TEST (KeyStroke, SameKeyIgnoresLabelAndRepeat)
{
    auto a = stroke (49, 0, "Space");
    auto b = stroke (49, 0, "other");
    b.repeat = true;
    EXPECT_TRUE (a.sameKey (b));
    EXPECT_FALSE (a.sameKey (stroke (49, 1, "Space")));
    EXPECT_FALSE (KeyStroke().sameKey (KeyStroke()));
    EXPECT_FALSE (a.sameKey (KeyStroke()));
}

TEST (KeyBindings, DefaultsAndRoundTrip)
{
    const auto keys = KeyBindings::defaults();
    EXPECT_EQ (keys.jumpSeconds, 5.0);
    EXPECT_EQ (keys.strokes[KeyBindings::playPause].toString(), "49:0:Space");
    EXPECT_EQ (keys.strokes[KeyBindings::back].label, juce::String::fromUTF8 ("\xe2\x86\x90"));
    EXPECT_EQ (keys.strokes[KeyBindings::record].toString(), "15:0:R");
    EXPECT_EQ (KeyBindings::rowText (KeyBindings::click), "Click on / off");
    EXPECT_EQ (keys.actionFor (stroke (8, 0, "")), KeyBindings::click);
    EXPECT_EQ (keys.actionFor (stroke (8, 1, "")), -1);

    // The member default is twelve unassigned strokes.
    for (const auto& s : KeyBindings().strokes)
        EXPECT_FALSE (s.isAssigned());

    auto changed = keys;
    changed.jumpSeconds = 2.5;
    changed.strokes[KeyBindings::loop] = stroke (37, 8, "\xe2\x8c\x98L");
    changed.strokes[KeyBindings::mute] = {};
    changed.strokes[KeyBindings::record] = {};
    const auto text = changed.toSettingsText();
    juce::StringArray lines;
    lines.addLines (text);
    EXPECT_EQ (lines.size(), 13);
    EXPECT_EQ (lines[12], "");
    EXPECT_FALSE (text.endsWith ("\n\n\n"));

    const auto back = KeyBindings::fromSettingsText (text, true);
    EXPECT_EQ (back.toSettingsText(), text);
    EXPECT_EQ (back.jumpSeconds, 2.5);
}

TEST (KeyBindings, ReadingRules)
{
    const auto defaults = KeyBindings::defaults().toSettingsText();
    struct Case
    {
        const char* name;
        juce::String text;
        bool clickMark;
        double jump;
        int countInCode, clickCode, muteCode, recordCode, loopCode;
    };
    const Case cases[] = {
        {"one line only", "12", false, 5.0, 35, 8, 46, 15, 37},
        {"jump too small", stored ("0.5", {"49:0:Space"}), false, 1.0, 35, 8, 46, 15, 37},
        {"jump too large", stored ("90", {"49:0:Space"}), false, 30.0, 35, 8, 46, 15, 37},
        {"jump not a number", stored ("nan", {"49:0:Space"}), false, 1.0, 35, 8, 46, 15, 37},
        {"jump junk", stored ("junk", {"49:0:Space"}), false, 1.0, 35, 8, 46, 15, 37},
        {"eleven lines, count-in on C, no click",
         stored ("5", {"49:0:Space", "123:0:a", "124:0:b", "36:0:Return", "37:0:L", "8:0:C", "17:0:T",
                       "121:0:d", "116:0:u", ""}),
         false, 5.0, 35, 8, 46, 15, 37},
        {"same, but loop on P",
         stored ("5", {"49:0:Space", "123:0:a", "124:0:b", "36:0:Return", "35:0:P", "8:0:C", "17:0:T",
                       "121:0:d", "116:0:u", ""}),
         false, 5.0, 8, -1, 46, 15, 35},
        {"click unassigned but marked as known",
         stored ("5", {"49:0:Space", "123:0:a", "124:0:b", "36:0:Return", "37:0:L", "8:0:C", "17:0:T",
                       "121:0:d", "116:0:u", "", "", ""}),
         true, 5.0, 8, -1, -1, -1, 37},
        {"twelve lines with mute on R: record unassigned",
         stored ("5", {"49:0:Space", "123:0:a", "124:0:b", "36:0:Return", "37:0:L", "35:0:P", "17:0:T",
                       "121:0:d", "116:0:u", "8:0:C", "15:0:R"}),
         true, 5.0, 35, 8, 15, -1, 37},
        {"current defaults", defaults, true, 5.0, 35, 8, 46, 15, 37},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto keys = KeyBindings::fromSettingsText (c.text, c.clickMark);
        EXPECT_EQ (keys.jumpSeconds, c.jump);
        EXPECT_EQ (keys.strokes[KeyBindings::countIn].keyCode, c.countInCode);
        EXPECT_EQ (keys.strokes[KeyBindings::click].keyCode, c.clickCode);
        EXPECT_EQ (keys.strokes[KeyBindings::mute].keyCode, c.muteCode);
        EXPECT_EQ (keys.strokes[KeyBindings::record].keyCode, c.recordCode);
        EXPECT_EQ (keys.strokes[KeyBindings::loop].keyCode, c.loopCode);
    }

    // CR LF and CR line ends read the same as LF.
    const auto crlf = KeyBindings::fromSettingsText (defaults.replace ("\n", "\r\n"), true);
    EXPECT_EQ (crlf.toSettingsText(), defaults);
}
} // namespace
