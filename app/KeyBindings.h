#pragma once
#include <juce_core/juce_core.h>
#include <array>

namespace kv
{
/** One key stroke: a key code with modifier bits and the text shown for it. */
struct KeyStroke
{
    /** Modifier bits of `modifiers`. */
    enum Modifier
    {
        shift = 1,
        control = 2,
        option = 4,
        command = 8
    };

    int keyCode = -1;    ///< virtual key code; -1 means not assigned
    int modifiers = 0;   ///< Modifier bits
    juce::String label;  ///< modifier symbols followed by the key's name
    bool repeat = false; ///< an automatic key repeat; never stored

    /** True when a key code is set. */
    bool isAssigned() const { return keyCode != -1; }

    /** Same key: equal assigned key codes and equal modifiers; label and repeat play no part. */
    bool sameKey (const KeyStroke& other) const
    {
        return keyCode != -1 && keyCode == other.keyCode && modifiers == other.modifiers;
    }

    /** "code:modifiers:label", or the empty text when unassigned. */
    juce::String toString() const;

    /** Reads the form of toString; anything with fewer than three ":"-parts is unassigned. */
    static KeyStroke fromString (const juce::String& text);
};

/** The twelve key actions with their strokes and the jump step of back and forward. */
struct KeyBindings
{
    /** The actions in slot order (also the order of the stored lines). */
    enum Action
    {
        playPause,
        back,
        forward,
        toStart,
        loop,
        countIn,
        tuner,
        nextSong,
        previousSong,
        click,
        mute,
        record,
        numActions
    };

    static constexpr double defaultJumpSeconds = 5.0;
    static constexpr double minJumpSeconds = 1.0;
    static constexpr double maxJumpSeconds = 30.0;

    std::array<KeyStroke, numActions> strokes; ///< indexed by Action; unassigned until set
    double jumpSeconds = defaultJumpSeconds;   ///< step of back and forward, seconds

    /** The default strokes (all without modifiers) and a jump step of 5 s. */
    static KeyBindings defaults();

    /** The settings dialog's row text of an action, such as "Play / Pause". */
    static juce::String rowText (Action action);

    /** Gives an action a stroke (repeat cleared); every action that had the same key loses it,
        so one stroke is bound to at most one action. */
    void assign (Action action, const KeyStroke& stroke);

    /** The first action in slot order whose stroke is the same key, or -1. */
    int actionFor (const KeyStroke& stroke) const;

    /** Reads the settings value "keys"; hasClickMark tells whether "keysClick" is present.
        Brings values written before the count-in, click, mute and record keys up to date. */
    static KeyBindings fromSettingsText (const juce::String& text, bool hasClickMark);

    /** The thirteen-line settings value: jump step, then every stroke's text (empty when unassigned). */
    juce::String toSettingsText() const;
};
} // namespace kv
