#pragma once
#include <juce_graphics/juce_graphics.h>

#include "plugins/HeldBackPlugins.h"

#include <array>
#include <optional>
#include <utility>

// The main screen is laid out and painted in a fixed design space of 920 x 552
// units; the window scales the whole component. Everything here is in those units.
//
// The rules of the main screen's layout and displays live here as small free
// functions of plain values, so they can be checked without a window: the
// member functions of kv::MainComponent only measure texts, call these and
// write the results into their widgets.
namespace kv
{
struct BeatGrid;

namespace layout
{
inline const juce::Rectangle<int> playPanel{20, 64, 880, 150};
inline const juce::Rectangle<int> inputPanel{20, 228, 676, 262};
inline const juce::Rectangle<int> mixPanel{710, 228, 190, 262};

/** The header band above the panels and the footer band below them. */
inline const juce::Rectangle<int> headerBand{0, 0, 920, 52};
inline const juce::Rectangle<int> footerBand{0, 506, 920, 46};

/** Row of the transport buttons; the time display shares it. */
constexpr int transportRowY = 180;
constexpr int transportRowHeight = 28;

/** Width of a text in a font, rounded up to a whole unit. Message thread (fonts). */
int ceilWidth (const juce::Font& font, const juce::String& text);

/** Width of a chooser chip from its text width: `narrow` when the text is
    narrower than `threshold`, else the text width capped at `cap` plus `padding`. */
int pickWidth (int textWidth, int threshold, int narrow, int cap, int padding);

/** Widths of the main screen's choosers from their own text widths (font 12
    or 11.5 as the buttons are styled). */
int fileButtonWidth (int textWidth);
int setMenuButtonWidth (int textWidth);
int backToSetButtonWidth (int textWidth);
int inputPickWidth (int textWidth);
int outputPickWidth (int textWidth);

/** What the layout reads from the widgets: the text widths that decide the
    widths of the choosers, and whether the back-to-set button shows. */
struct Measures
{
    int fileText = 0;       ///< song button text in font 12
    int setMenuText = 0;    ///< set menu button text in font 12
    int backToSetText = 0;  ///< back-to-set button text in font 11.5
    int inputText = 0;      ///< input chooser text in font 12
    int outputText = 0;     ///< output chooser text in font 12
    int playbackTitle = 0;  ///< "PLAYBACK" in 13 bold kern 0.14
    int tabsPreferred = 0;  ///< the tab switch's preferred width
    int speedKeyLabels = 0; ///< "SPEED KEY " in 11 bold kern 0.1
    int speedKeyValues = 0; ///< speed text + key text + "  ·  " in 11.5
    bool backToSetVisible = false;
};

/** The place of every child widget of the main screen. */
struct Placement
{
    juce::Rectangle<int> gear, updateBadge, help, tips, file, tabs, backToSet, speedKey, setMenu, setView,
        waveform, toStart, play, stop, loop, returnButton, take, clearTake, countInSettings, click, countIn,
        tempo, inputPick, tuner, inputMeter, mute, blend, level, outputPick, footer, outputMeterL,
        outputMeterR, prevProject, nextProject, project, save;
    std::array<juce::Rectangle<int>, 4> slots;
};

/** Places every widget from the measured texts. Pure. */
Placement place (const Measures& measures);

/** Fixed-digit width: every decimal digit counts as wide as "0", any other
    character as itself, so a running number keeps its place. Message thread. */
float fixedDigitWidth (const juce::Font& font, const juce::String& text);

/** Draws text right-aligned to end at `right`, character by character from the
    last: a digit in a cell as wide as "0", any other character in a cell of its
    own width, each centred in its cell, never with an ellipsis. */
void drawFixedDigits (juce::Graphics& g, const juce::Font& font, const juce::String& text, float right,
                      juce::Rectangle<float> row);

/** The status pill left of the tuner button: ceil(text width) + 34 wide,
    12 units left of the tuner button, level with it, 22 high. */
juce::Rectangle<int> statusPill (juce::Rectangle<int> tunerButton, int textWidth);

/** The x at which the time display starts: 12 right of the first visible of
    the clear-take, take and return buttons (in that order of preference). */
int timeStartX (std::optional<juce::Rectangle<int>> clearTake, std::optional<juce::Rectangle<int>> take,
                juce::Rectangle<int> returnButton);
} // namespace layout

inline const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
inline const juce::String ellipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");
inline const juce::String notLoadedText =
    "Not loaded: Korvalint quit while loading it last time. Click the name to retry.";
inline const juce::String crashedInText =
    "Not loaded: Korvalint crashed in this plugin last time. Click the name to retry.";
/** Notice of a slot whose plug-in stopped responding last time. What it was doing
    goes to the log only: on the card it would push the way to retry out of sight. */
inline const juce::String stuckInText =
    "Not loaded: it stopped responding last time. Click the name to retry.";
/** Notice of a slot whose plug-in is held back: the texts above for what the
    run before this start left behind, "Not loaded since …" for what a run
    before that did (the plug-in stays held back until it is chosen again). */
inline juce::String heldBackText (const HeldBackPlugins::Entry& held)
{
    if (held.lastRun)
        return held.why == HeldBackPlugins::Why::stuck     ? stuckInText
               : held.why == HeldBackPlugins::Why::crashed ? crashedInText
                                                           : notLoadedText;
    const juce::String retry = " Click the name to retry.";
    switch (held.why)
    {
    case HeldBackPlugins::Why::stuck:
        return "Not loaded since it stopped responding." + retry;
    case HeldBackPlugins::Why::crashed:
        return "Not loaded since Korvalint crashed in this plugin." + retry;
    case HeldBackPlugins::Why::loading:
        break;
    }
    return "Not loaded since Korvalint quit while loading it." + retry;
}

/** The minus sign shown in numbers (U+2212). */
inline const juce::String unicodeMinus = juce::String::fromUTF8 ("\xe2\x88\x92");

/** A number with one decimal, every "-" written as U+2212 ("-0.0" stays as the number gives it). */
juce::String signedOneDecimal (double x);

//==============================================================================
// Mix values

/** Input (instrument) and playback gains of a blend -1..1 (limited), equal power;
    a gain below 0.0001 counts as 0. */
std::pair<double, double> mixGains (double blend);

/** A gain as shown under the mix labels: "off" at 0.0005 or below, else its
    decibels with one decimal (at least -100), "0.0" never signed, U+2212 for
    minus, then " dB". */
juce::String gainText (double gain);

/** Opacity 0..1 of the mix values: 1 while dragging, else the time left until
    `holdUntilMs` over 400 ms, limited to 0..1. */
double mixOpacity (bool dragging, double holdUntilMs, double nowMs);

/** The set summary: "n SONG(S) · m:ss" of the set's total time (seconds, rounded). */
juce::String setSummaryText (int songs, double totalSeconds);

//==============================================================================
// Transport display

/** The tempo chip's text: "ANALYSING…" while analysing, "NO TEMPO" / "TEMPO"
    without beats (a song loaded or not), else "92 BPM · 6/8" from the grid's
    tempo at `seconds` and its beats per bar. A grid of fewer than two beats
    counts as none. */
juce::String tempoChipText (bool analysing, bool songLoaded, const BeatGrid* grid, double seconds);

/** The transport time text: "bar.beat|m:ss|m:ss" with a grid of at least two
    beats ("-" for a bar before 1), "m:ss|m:ss" without one. */
juce::String transportTimeText (const BeatGrid* grid, double seconds, double songStart, double songLength);

/** The running version shortened: a trailing ".0" of a three-part version is dropped. */
juce::String shortVersionOf (const juce::String& version);
/** shortVersionOf the running version (update::currentVersion). */
juce::String shortVersion();

//==============================================================================
// Footer

/** The device's share of the round trip, in milliseconds. */
struct DeviceLatency
{
    double inMs = 0.0;  ///< input latency plus one buffer
    double outMs = 0.0; ///< output latency plus one buffer
    double total() const { return inMs + outMs; }
};

/** Latencies and buffer in samples at `rate`; all zero when the rate is not positive. */
DeviceLatency deviceLatency (double rate, int inputLatency, int outputLatency, int bufferSize);

/** Milliseconds of `samples` (negative counts as 0) at `rate`; 0 when the rate is not positive. */
double pluginLatencyMs (double rate, int samples);

/** The footer text: "14.7 ms · v1.1.1", or only "v1.1.1" without device latency. */
juce::String footerText (const DeviceLatency& device, double pluginMs, const juce::String& shortVersionText);

/** The footer's five-line latency tooltip; empty without device latency.
    `pluginNames` are the plug-ins that contributed a latency above 0. */
juce::String footerTooltip (const DeviceLatency& device, double pluginMs,
                            const juce::StringArray& pluginNames);

/** The load lamp's tooltip for its state (2 overload, 1 tight, else fine). */
juce::String loadLampTooltip (int state);

/** The input chooser's text for a device's first input channel and stereo flag;
    without a device "Input 1 (mono)" outside a normal run, else "No input". */
juce::String inputPickText (bool hasDevice, bool normalRun, int firstChannel, bool stereo);
/** The output chooser's text; "Out 1+2" without a device. */
juce::String outputPickText (bool hasDevice, int firstChannel, bool stereo);

//==============================================================================
// Slot cards

/** "AU" for AudioUnit, "BUILT-IN" for Built-in, else the format name. */
juce::String formatTag (const juce::String& formatName);
/** "MONO", "M→S" or "ST" from the slot's main-bus channel counts. */
juce::String channelTag (int inChannels, int outChannels);
/** The notice of a failed plug-in from its failure words (" (reason)" cut off). */
juce::String failedNotice (const juce::String& failReason);

/** The notice of a slot whose plug-in has not come back from processing audio. */
juce::String stuckNotice();

/** The banner over the waveform while the audio thread is stuck in a plug-in: it
    is not responding, or (`removed` from its slot already) the sound stays off
    until it returns or the program quits. */
juce::String noSoundBanner (const juce::String& pluginName, bool removed);

//==============================================================================
// Tooltips

/** " [label]" of an assigned key, empty for an unassigned one (keyCode < 0). */
juce::String keyPiece (int keyCode, const juce::String& label);
/** The jump hint of the to-start tip from the back and forward key pieces
    (keyPiece): " · [back] [forward] jump 5 s", the seconds without decimals
    when whole; empty when neither has a key. */
juce::String jumpPiece (const juce::String& backPiece, const juce::String& forwardPiece, double jumpSeconds);
/** The song button's tip of a loaded song: its level change and loudness. */
juce::String songLevelTip (double gainDb, double loudness);
} // namespace kv
