#include "platform/KeyCodes.h"
#include "app/KeyBindings.h"

#include <X11/XF86keysym.h>
#include <X11/keysym.h>

namespace kv::keycodes
{
namespace
{
struct KeyEntry
{
    unsigned long keySym;
    int virtualCode;
    const char* name; ///< nullptr: named by the characters it types
};

// The first entry of a virtual code is its way back to a key symbol.
const KeyEntry table[] = {
    {XK_a, 0, nullptr},
    {XK_s, 1, nullptr},
    {XK_d, 2, nullptr},
    {XK_f, 3, nullptr},
    {XK_h, 4, nullptr},
    {XK_g, 5, nullptr},
    {XK_z, 6, nullptr},
    {XK_x, 7, nullptr},
    {XK_c, 8, nullptr},
    {XK_v, 9, nullptr},
    {XK_section, 10, nullptr},
    {XK_b, 11, nullptr},
    {XK_q, 12, nullptr},
    {XK_w, 13, nullptr},
    {XK_e, 14, nullptr},
    {XK_r, 15, nullptr},
    {XK_y, 16, nullptr},
    {XK_t, 17, nullptr},
    {XK_1, 18, nullptr},
    {XK_2, 19, nullptr},
    {XK_3, 20, nullptr},
    {XK_4, 21, nullptr},
    {XK_6, 22, nullptr},
    {XK_5, 23, nullptr},
    {XK_equal, 24, nullptr},
    {XK_9, 25, nullptr},
    {XK_7, 26, nullptr},
    {XK_minus, 27, nullptr},
    {XK_8, 28, nullptr},
    {XK_0, 29, nullptr},
    {XK_bracketright, 30, nullptr},
    {XK_o, 31, nullptr},
    {XK_u, 32, nullptr},
    {XK_bracketleft, 33, nullptr},
    {XK_i, 34, nullptr},
    {XK_p, 35, nullptr},
    {XK_Return, 36, "Return"},
    {XK_l, 37, nullptr},
    {XK_j, 38, nullptr},
    {XK_apostrophe, 39, nullptr},
    {XK_k, 40, nullptr},
    {XK_semicolon, 41, nullptr},
    {XK_backslash, 42, nullptr},
    {XK_comma, 43, nullptr},
    {XK_slash, 44, nullptr},
    {XK_n, 45, nullptr},
    {XK_m, 46, nullptr},
    {XK_period, 47, nullptr},
    {XK_Tab, 48, "Tab"},
    {XK_ISO_Left_Tab, 48, "Tab"},
    {XK_space, 49, "Space"},
    {XK_grave, 50, nullptr},
    {XK_BackSpace, 51, "Delete"},
    {XK_Escape, escapeCode, "Esc"},
    {XK_KP_Decimal, 65, nullptr},
    {XK_KP_Delete, 65, nullptr},
    {XK_KP_Multiply, 67, nullptr},
    {XK_KP_Add, 69, nullptr},
    {XK_Clear, 71, nullptr},
    {XK_KP_Divide, 75, nullptr},
    {XK_KP_Enter, 76, "Enter"},
    {XK_KP_Subtract, 78, nullptr},
    {XK_KP_Equal, 81, nullptr},
    {XK_KP_0, 82, nullptr},
    {XK_KP_1, 83, nullptr},
    {XK_KP_2, 84, nullptr},
    {XK_KP_3, 85, nullptr},
    {XK_KP_4, 86, nullptr},
    {XK_KP_5, 87, nullptr},
    {XK_KP_6, 88, nullptr},
    {XK_KP_7, 89, nullptr},
    {XK_KP_8, 91, nullptr},
    {XK_KP_9, 92, nullptr},
    {XK_F1, 122, "F1"},
    {XK_F2, 120, "F2"},
    {XK_F3, 99, "F3"},
    {XK_F4, 118, "F4"},
    {XK_F5, 96, "F5"},
    {XK_F6, 97, "F6"},
    {XK_F7, 98, "F7"},
    {XK_F8, 100, "F8"},
    {XK_F9, 101, "F9"},
    {XK_F10, 109, "F10"},
    {XK_F11, 103, "F11"},
    {XK_F12, 111, "F12"},
    {XK_F13, 105, "F13"},
    {XK_F14, 107, "F14"},
    {XK_F15, 113, "F15"},
    {XK_F16, 106, "F16"},
    {XK_F17, 64, "F17"},
    {XK_F18, 79, "F18"},
    {XK_F19, 80, "F19"},
    {XK_F20, 90, "F20"},
    {XK_Insert, 114, "Insert"},
    {XK_KP_Insert, 114, "Insert"},
    {XK_Home, 115, "Home"},
    {XK_KP_Home, 115, "Home"},
    {XK_Page_Up, 116, "Page Up"},
    {XK_KP_Page_Up, 116, "Page Up"},
    {XK_Delete, 117, "Fwd Delete"},
    {XK_End, 119, "End"},
    {XK_KP_End, 119, "End"},
    {XK_Page_Down, 121, "Page Down"},
    {XK_KP_Page_Down, 121, "Page Down"},
    {XK_Left, 123, "\xe2\x86\x90"},
    {XK_KP_Left, 123, "\xe2\x86\x90"},
    {XK_Right, 124, "\xe2\x86\x92"},
    {XK_KP_Right, 124, "\xe2\x86\x92"},
    {XK_Down, 125, "\xe2\x86\x93"},
    {XK_KP_Down, 125, "\xe2\x86\x93"},
    {XK_Up, 126, "\xe2\x86\x91"},
    {XK_KP_Up, 126, "\xe2\x86\x91"},
    {XF86XK_AudioPlay, mediaCodeBase + 0, "Play"},
    {XF86XK_AudioPause, mediaCodeBase + 1, "Pause"},
    {XF86XK_AudioStop, mediaCodeBase + 2, "Stop"},
    {XF86XK_AudioPrev, mediaCodeBase + 3, "Previous"},
    {XF86XK_AudioNext, mediaCodeBase + 4, "Next"},
    {XF86XK_AudioRewind, mediaCodeBase + 5, "Rewind"},
    {XF86XK_AudioForward, mediaCodeBase + 6, "Fast Forward"},
    {XF86XK_AudioRecord, mediaCodeBase + 7, "Record"},
    {XF86XK_AudioMute, mediaCodeBase + 8, "Mute"},
    {XF86XK_AudioLowerVolume, mediaCodeBase + 9, "Volume Down"},
    {XF86XK_AudioRaiseVolume, mediaCodeBase + 10, "Volume Up"},
};

constexpr int juceExtendedKeyBit = 0x10000000;
constexpr unsigned long functionKeyPage = 0xff00;
constexpr int firstPrintable = 0x20;

const KeyEntry* entryFor (int virtualCode)
{
    for (const auto& e : table)
        if (e.virtualCode == virtualCode)
            return &e;
    return nullptr;
}
} // namespace

int fromKeySym (unsigned long keySym)
{
    // Letters arrive shifted when Shift or Caps Lock is held: one key either way.
    if (keySym >= XK_A && keySym <= XK_Z)
        keySym += XK_a - XK_A;
    for (const auto& e : table)
        if (e.keySym == keySym)
            return e.virtualCode;
    return -1;
}

unsigned long toKeySym (int virtualCode)
{
    const auto* e = entryFor (virtualCode);
    return e != nullptr ? e->keySym : 0;
}

int fromJuceKeyCode (int juceKeyCode)
{
    // The framework keeps the low byte of function-page key symbols (with its
    // extended bit for navigation and F keys, without for Return, Tab, Escape
    // and Backspace) and the character itself for everything that types.
    if ((juceKeyCode & juceExtendedKeyBit) != 0)
        return fromKeySym (functionKeyPage | (unsigned long)(juceKeyCode & 0xff));
    if (juceKeyCode >= 0 && juceKeyCode < firstPrintable)
        return fromKeySym (functionKeyPage | (unsigned long)juceKeyCode);
    return fromKeySym ((unsigned long)juceKeyCode);
}

juce::String nameOf (int virtualCode)
{
    const auto* e = entryFor (virtualCode);
    return e != nullptr && e->name != nullptr ? juce::String::fromUTF8 (e->name) : juce::String();
}

juce::String charactersOf (unsigned long keySym)
{
    // Latin-1 symbols are their own code points; the Unicode page carries the
    // code point in its low 24 bits. Everything else types nothing we can name.
    constexpr unsigned long unicodePage = 0x01000000;
    constexpr unsigned long lastLatin1 = 0xff, firstLatin1Printable = 0xa0, lastAscii = 0x7e;
    if ((keySym >= (unsigned long)firstPrintable && keySym <= lastAscii) ||
        (keySym >= firstLatin1Printable && keySym <= lastLatin1))
        return juce::String::charToString ((juce::juce_wchar)keySym);
    if ((keySym & 0xff000000) == unicodePage)
        return juce::String::charToString ((juce::juce_wchar) (keySym & 0x00ffffff));
    return {};
}

int modifiersOfX11State (unsigned int state)
{
    constexpr unsigned int shiftMask = 1u << 0, controlMask = 1u << 2, altMask = 1u << 3, superMask = 1u << 6;
    int bits = 0;
    if ((state & shiftMask) != 0)
        bits |= KeyStroke::shift;
    if ((state & controlMask) != 0)
        bits |= KeyStroke::control;
    if ((state & altMask) != 0)
        bits |= KeyStroke::option;
    if ((state & superMask) != 0)
        bits |= KeyStroke::command;
    return bits;
}

bool isCommandKey (int virtualCode)
{
    for (auto sym : {XK_F1,  XK_F2,  XK_F3,   XK_F4,    XK_F5,  XK_F6,   XK_F7,      XK_F8,       XK_F9,
                     XK_F10, XK_F11, XK_F12,  XK_F13,   XK_F14, XK_F15,  XK_F16,     XK_F17,      XK_F18,
                     XK_F19, XK_F20, XK_Left, XK_Right, XK_Up,  XK_Down, XK_Page_Up, XK_Page_Down})
        if (fromKeySym ((unsigned long)sym) == virtualCode)
            return true;
    return virtualCode >= mediaCodeBase && virtualCode < firstUnmappedCode;
}
} // namespace kv::keycodes
