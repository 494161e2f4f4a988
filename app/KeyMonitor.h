#pragma once
// The program answers the keyboard wherever its focus is, and optionally
// while another program is in front, so a guitarist can start and stop the
// song with both hands on the instrument.
//
// On Linux (X11): the local monitor sees every key press of the program's
// own windows (main window, plug-in windows, panels) before the framework
// hands it to the focused component, and can swallow it. While the
// framework runs a modal window of its own (its file chooser, an alert, a
// pop-up menu) keys pass to that window untouched. The global monitor listens
// to the raw key events of the whole display through the XInput2 extension
// without grabbing anything, so other programs still get their keys; it only
// observes. Where the display is not X11 (Wayland) or lacks XInput2, the
// global monitor reports itself unsupported.
//
// Typing in another program must not set off the bindings: in the
// background only strokes with Ctrl, Alt or Super, and function, arrow,
// page and media keys reach the callback (actsInBackground).
#include "app/KeyBindings.h"

#include <functional>
#include <memory>

namespace kv
{
/** What a key-down says about itself, in the program's own codes (platform/KeyCodes.h). */
struct KeyEvent
{
    int keyCode = -1;        ///< virtual key code
    int modifiers = 0;       ///< KeyStroke::Modifier bits
    juce::String characters; ///< what the key types without modifiers
    bool repeat = false;     ///< an automatic repeat of a held key
};

/** The stroke of a key-down: code, modifiers, label ("Ctrl+Alt+Shift+Super+" words before the
    key's name) and repeat flag. */
KeyStroke strokeFor (const KeyEvent& event);

/** The label of a key code with modifier bits (as strokeFor makes it). */
juce::String labelFor (int keyCode, int modifiers, const juce::String& characters);

/** True when a stroke may act while another program is in front: it carries Ctrl, Alt or Super,
    or is a function, arrow, page or media key. */
bool actsInBackground (const KeyStroke& stroke);

/** Watches key-downs at the level of the application and hands each one, as a KeyStroke, to
    onKey. Owned by the main screen; message thread only (both monitors deliver there). */
class KeyMonitor
{
public:
    /** Installs the local monitor of the program's own windows. */
    KeyMonitor();
    /** Removes the local and the global monitor and drops the callback. */
    ~KeyMonitor();

    /** Switches the global monitor on or off; false when it is asked for and can't run here. */
    bool setGlobal (bool on);

    /** True while the global monitor runs. */
    bool isGlobal() const;

    /** True when this display can watch the keys of other programs (X11 with XInput2). */
    static bool globalSupported();

    /** The callback; returns true when it handled (swallowed) the stroke. Empty: every key passes. */
    std::function<bool (const KeyStroke&)> onKey;

    /** Hands a key-down to onKey as the local monitor does; returns whether it was swallowed. */
    bool deliverLocal (const KeyEvent& event);
    /** Hands a key-down of another program to onKey as the global monitor does. */
    void deliverGlobal (const KeyEvent& event);

    struct Platform;

private:
    std::unique_ptr<Platform> platform;

    JUCE_DECLARE_NON_COPYABLE (KeyMonitor)
};
} // namespace kv
