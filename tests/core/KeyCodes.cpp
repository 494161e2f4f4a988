#include <gtest/gtest.h>

#include "app/KeyMonitor.h"
#include "platform/KeyCodes.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

// The Linux key table, the stroke conversion and the rules that sit on it.
namespace
{
namespace kc = kv::keycodes;
using kv::KeyStroke;

const juce::String leftArrow = juce::String::fromUTF8 ("\xe2\x86\x90");

TEST (KeyCodes, KeySymbolsMapToStoredCodesAndBack)
{
    struct Case
    {
        unsigned long keySym;
        int code;
        bool wayBack; ///< toKeySym gives this symbol again
    };
    const Case cases[] = {
        {XK_space, 49, true},
        {XK_Escape, 53, true},
        {XK_Return, 36, true},
        {XK_KP_Enter, 76, true},
        {XK_Tab, 48, true},
        {XK_ISO_Left_Tab, 48, false},
        {XK_BackSpace, 51, true},
        {XK_Delete, 117, true},
        {XK_a, 0, true},
        {XK_A, 0, false},
        {XK_l, 37, true},
        {XK_L, 37, false},
        {XK_c, 8, true},
        {XK_p, 35, true},
        {XK_t, 17, true},
        {XK_m, 46, true},
        {XK_r, 15, true},
        {XK_1, 18, true},
        {XK_0, 29, true},
        {XK_minus, 27, true},
        {XK_slash, 44, true},
        {XK_grave, 50, true},
        {XK_F1, 122, true},
        {XK_F5, 96, true},
        {XK_F12, 111, true},
        {XK_F17, 64, true},
        {XK_F20, 90, true},
        {XK_Left, 123, true},
        {XK_KP_Left, 123, false},
        {XK_Right, 124, true},
        {XK_Down, 125, true},
        {XK_Up, 126, true},
        {XK_Home, 115, true},
        {XK_End, 119, true},
        {XK_Page_Up, 116, true},
        {XK_Page_Down, 121, true},
        {XK_KP_5, 87, true},
        {XF86XK_AudioPlay, kc::mediaCodeBase, true},
        {XF86XK_AudioNext, kc::mediaCodeBase + 4, true},
        {XK_odiaeresis, -1, false},
        {XK_Shift_L, -1, false},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (kc::fromKeySym (c.keySym), c.code) << std::hex << c.keySym;
        if (c.wayBack)
        {
            EXPECT_EQ (kc::toKeySym (c.code), c.keySym) << c.code;
        }
    }
    EXPECT_EQ (kc::toKeySym (-1), 0u);
    EXPECT_EQ (kc::toKeySym (kc::firstUnmappedCode + 40), 0u);
}

TEST (KeyCodes, FrameworkKeyCodesMapToStoredCodes)
{
    // The framework's Linux codes: characters as typed, the low byte of function-page
    // symbols, with its extended bit for navigation, Delete and F keys.
    constexpr int extended = 0x10000000;
    const std::pair<int, int> cases[] = {
        {' ', 49},
        {'l', 37},
        {'L', 37},
        {'c', 8},
        {'5', 23},
        {0x0d, 36},
        {0x1b, 53},
        {0x09, 48},
        {0x08, 51},
        {(int)(XK_Left & 0xff) | extended, 123},
        {(int)(XK_Page_Down & 0xff) | extended, 121},
        {(int)(XK_Delete & 0xff) | extended, 117},
        {(int)(XK_F1 & 0xff) | extended, 122},
        {(int)(XK_F20 & 0xff) | extended, 90},
        {0x00f6 /* o umlaut */, -1},
    };
    for (const auto& [juceCode, code] : cases)
        EXPECT_EQ (kc::fromJuceKeyCode (juceCode), code) << std::hex << juceCode;
}

TEST (KeyCodes, X11StateGivesModifierBits)
{
    constexpr unsigned shiftMask = 1, lockMask = 2, controlMask = 4, mod1 = 8, mod2 = 16, mod4 = 64;
    EXPECT_EQ (kc::modifiersOfX11State (0), 0);
    EXPECT_EQ (kc::modifiersOfX11State (shiftMask), KeyStroke::shift);
    EXPECT_EQ (kc::modifiersOfX11State (controlMask), KeyStroke::control);
    EXPECT_EQ (kc::modifiersOfX11State (mod1), KeyStroke::option);
    EXPECT_EQ (kc::modifiersOfX11State (mod4), KeyStroke::command);
    // Caps Lock and Num Lock are no part of a stroke.
    EXPECT_EQ (kc::modifiersOfX11State (lockMask | mod2 | shiftMask | mod4),
               KeyStroke::shift | KeyStroke::command);
}

TEST (KeyStrokes, EventsBecomeStrokesWithLinuxLabels)
{
    struct Case
    {
        const char* what;
        kv::KeyEvent event;
        const char* label;
        const char* stored;
    };
    const Case cases[] = {
        {"space", {49, 0, " ", false}, "Space", "49:0:Space"},
        {"Super and Shift with L",
         {37, KeyStroke::command | KeyStroke::shift, "l", false},
         "Shift+Super+L",
         "37:9:Shift+Super+L"},
        {"every modifier", {8, 15, "c", false}, "Ctrl+Alt+Shift+Super+C", "8:15:Ctrl+Alt+Shift+Super+C"},
        {"left arrow", {123, 0, "", false}, "\xe2\x86\x90", "123:0:\xe2\x86\x90"},
        {"keypad Enter", {76, 0, "", false}, "Enter", "76:0:Enter"},
        {"escape", {53, 0, "", false}, "Esc", "53:0:Esc"},
        {"a key named by what it types",
         {kc::firstUnmappedCode + 47, 0, juce::String::fromUTF8 ("\xc3\xb6"), false},
         "\xc3\x96",
         "1047:0:\xc3\x96"},
        {"a key that types nothing",
         {kc::firstUnmappedCode + 200, 2, "", false},
         "Ctrl+Key 1200",
         "1200:2:Ctrl+Key 1200"},
        {"a media key", {kc::mediaCodeBase, 0, "", false}, "Play", "200:0:Play"},
    };
    for (const auto& c : cases)
    {
        const auto stroke = kv::strokeFor (c.event);
        EXPECT_EQ (stroke.label, juce::String::fromUTF8 (c.label)) << c.what;
        EXPECT_EQ (stroke.toString(), juce::String::fromUTF8 (c.stored)) << c.what;
        EXPECT_FALSE (stroke.repeat) << c.what;
        EXPECT_TRUE (KeyStroke::fromString (stroke.toString()).sameKey (stroke)) << c.what;
    }

    const auto held = kv::strokeFor ({123, 0, "", true});
    EXPECT_TRUE (held.repeat);
    EXPECT_EQ (held.label, leftArrow);
    EXPECT_TRUE (held.sameKey (kv::KeyBindings::defaults().strokes[kv::KeyBindings::back]));
}

TEST (KeyStrokes, OnlyNonTypingStrokesActInTheBackground)
{
    struct Case
    {
        int code, modifiers;
        bool acts;
    };
    const Case cases[] = {
        {49, 0, false},
        {37, 0, false},
        {37, KeyStroke::shift, false},
        {36, 0, false},
        {53, 0, false},
        {48, 0, false},
        {115, 0, false},
        {37, KeyStroke::control, true},
        {37, KeyStroke::option, true},
        {37, KeyStroke::command, true},
        {49, KeyStroke::control | KeyStroke::shift, true},
        {96, 0, true},
        {90, 0, true},
        {123, 0, true},
        {126, 0, true},
        {116, 0, true},
        {121, 0, true},
        {kc::mediaCodeBase + 2, 0, true},
        {kc::firstUnmappedCode + 30, 0, false},
    };
    for (const auto& c : cases)
    {
        KeyStroke s;
        s.keyCode = c.code;
        s.modifiers = c.modifiers;
        EXPECT_EQ (kv::actsInBackground (s), c.acts) << c.code << " with " << c.modifiers;
    }
}

TEST (KeyStrokes, AssigningAKeyTakesItFromEveryOtherAction)
{
    auto keys = kv::KeyBindings::defaults();
    auto space = keys.strokes[kv::KeyBindings::playPause];
    space.repeat = true;
    keys.assign (kv::KeyBindings::loop, space);
    EXPECT_FALSE (keys.strokes[kv::KeyBindings::playPause].isAssigned());
    EXPECT_TRUE (keys.strokes[kv::KeyBindings::loop].sameKey (space));
    EXPECT_FALSE (keys.strokes[kv::KeyBindings::loop].repeat);
    EXPECT_EQ (keys.actionFor (space), kv::KeyBindings::loop);

    // Same key code with other modifiers is another key.
    auto shiftL = kv::strokeFor ({37, KeyStroke::shift, "l", false});
    keys.assign (kv::KeyBindings::tuner, shiftL);
    EXPECT_TRUE (keys.strokes[kv::KeyBindings::loop].sameKey (space));
    EXPECT_EQ (keys.actionFor (shiftL), kv::KeyBindings::tuner);
    EXPECT_EQ (keys.toSettingsText().upToFirstOccurrenceOf ("\n", false, false), "5");
    EXPECT_TRUE (keys.toSettingsText().contains ("\n\n")); // play/pause is stored empty
}
} // namespace
