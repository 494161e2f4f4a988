#pragma once
// Key codes on Linux.
//
// The stored key bindings keep the virtual key codes of the keyboard the
// program was first written for (49 Space, 53 Escape, 123 Left …), so the
// "keys" setting has one format wherever it was written. This table maps X11
// key symbols (and the framework's Linux key codes) to those codes and back:
// letters, digits, punctuation, F1–F20, arrows, Home, End, Page Up and Down,
// Return, keypad Enter, Escape, Space, Tab, Backspace, Delete and the keypad.
// Keys the table does not know get a code of their own above every table
// code (firstUnmappedCode + the X key code), stable on one machine.
//
// Media keys (play, stop, next …) have no virtual code on the original
// keyboard; they get codes from mediaCodeBase on, named after the key.
//
// Modifiers: Ctrl is the Control bit, Alt the Option bit, Shift the Shift
// bit, and the Super key gives the Command bit. Labels spell them out as
// "Ctrl", "Alt", "Shift" and "Super", in that order, joined by "+".
//
// The key monitors (app/KeyMonitor.h, platform/gui/KeyMonitorX11.cpp): the
// local one takes the program's key presses off the framework's X connection
// before any component sees them, and leaves them to the framework's modal
// windows (file chooser, alerts, menus); the global one reads raw key events
// of the whole X display through XInput2 without a grab, and reports itself
// unsupported under Wayland or without XInput2. In the background only
// strokes with Ctrl, Alt or Super and function, arrow, page and media keys
// act (isCommandKey), so typing in another program sets nothing off.
#include <juce_core/juce_core.h>

namespace kv::keycodes
{
/** Codes of keys the original keyboard has no code for. */
constexpr int mediaCodeBase = 200;
/** Codes of keys the table does not know: this plus the X key code (8 … 255). */
constexpr int firstUnmappedCode = 1000;

/** Virtual codes with a meaning of their own in the program. */
constexpr int escapeCode = 53;

/** The virtual code of an X11 key symbol, or -1 when the table has none. */
int fromKeySym (unsigned long keySym);

/** The X11 key symbol of a virtual code (the unshifted one), or 0 when there is none. */
unsigned long toKeySym (int virtualCode);

/** The framework's key code on Linux (a character, or an X key symbol's low byte with
    the framework's extended-key bit) to a virtual code, or -1. */
int fromJuceKeyCode (int juceKeyCode);

/** The key's name for labels ("Space", "F5", "Page Up", "←" …), or empty when the key is named
    by the characters it types. */
juce::String nameOf (int virtualCode);

/** The characters a key symbol types (for labels of keys named by what they type), or empty. */
juce::String charactersOf (unsigned long keySym);

/** Modifier bits (KeyStroke::Modifier) of an X11 event state (Shift, Control, Mod1 = Alt, Mod4 = Super). */
int modifiersOfX11State (unsigned int state);

/** True for function keys F1–F20, arrows, Page Up and Down and media keys: keys that do not type. */
bool isCommandKey (int virtualCode);
} // namespace kv::keycodes
