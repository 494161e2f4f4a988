#pragma once
// The set tab's strip of song cards with the "Add songs" card at its end. It
// draws the last snapshot pushed to it and reports gestures (play, open, sound,
// move, add, seek); it changes nothing of the set itself. The geometry and the
// drag rules are free functions so they can be checked without a window.
// Message thread only.
#include "sets/SetDisplay.h"
#include "sets/SetList.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
namespace songstrip
{
/** A card is cardWidth × cardHeight units; cards follow each other every `stride` units. */
inline constexpr int cardWidth = 132;
inline constexpr int cardHeight = 72;
inline constexpr int stride = 140;
/** A press must move this far (units) before a card is dragged. */
inline constexpr int dragThreshold = 6;
/** Near the strip's ends a dragged card scrolls the strip (units, and units per unit per tick). */
inline constexpr float edgeZone = 40.0f;
inline constexpr float edgeSpeed = 0.4f;
/** Units scrolled per unit of mouse wheel. */
inline constexpr float wheelStep = 220.0f;

/** Left edge of slot k (song card k, or the "Add songs" card at k = n) at a scroll position. */
int cardX (int k, float scroll);
/** How far the strip scrolls for n songs in a strip `width` wide. */
float maxScroll (int songs, int width);
/** The card under (x, y): a song index, n for the "Add songs" card, or -1 (gaps, outside). */
int hitTest (float x, float y, float scroll, int songs);
/** The slot a card dragged with its grab point at pointer x would drop into: 0 … n - 1. */
int dropSlot (float x, int grabOffset, float scroll, int songs);
/** The seek fraction of x on card k's progress bar. */
double seekFraction (float x, int k, float scroll);
/** Where a dragged card's edge scrolling takes the strip from `scroll` in one tick. */
float edgeScroll (float dragX, float scroll, int width, float maxScrollUnits);
/** The scroll position that shows card `index` whole, starting from `scroll`. */
float scrollToShow (int index, float scroll, int width, float maxScrollUnits);

/** Which part of a card a point (in card coordinates) is on. */
enum class Zone
{
    body,
    gear,
    sound,
    progress
};
/** The zone of (u, v) on a song card: the gear, the sound chip (its rectangle in card
    coordinates), the progress bar (current card only) or the body. */
Zone zoneAt (int u, int v, juce::Rectangle<int> soundChip, bool current);

/** The "Add songs" caption: ends with the ellipsis while the set is empty. */
juce::String addCaption (bool empty);
/** A card's information line: tempo (or "No tempo"), length at its speed, then speed and key
    when they are not neutral. */
juce::String infoLine (const SetSong& song);
/** "1 BAR", "2 BARS" or "OFF". */
juce::String countInText (const SetSong& song);
/** Width of a sound chip for its text width: 36 when narrow, else the width (at most 52) plus 10. */
int soundChipWidth (int textWidth);
} // namespace songstrip

/** The card strip of the set view. */
class SongStrip : public juce::Component, public juce::Timer
{
public:
    SongStrip();
    ~SongStrip() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void paint (juce::Graphics&) override;
    void timerCallback() override;

    /** Draws song card `index` with its top-left corner at `at`. */
    void paintCard (juce::Graphics& g, int index, juce::Rectangle<int> at, bool dragged);
    /** The sound chip of a song's card placed at `card` (strip coordinates). */
    juce::Rectangle<int> soundArea (int index, juce::Rectangle<int> card) const;
    /** Scrolls just enough to show card `index` whole (the "Add songs" card for n). */
    void scrollToShow (int index);
    /** Number of songs shown (0 without a set). */
    int songCount() const;
    /** How far the strip scrolls now. */
    float maxScroll() const;

    std::function<void (int index)> onPlay;                             ///< a card was double-clicked
    std::function<void (int index, juce::Rectangle<int> card)> onOpen;  ///< its gear was clicked
    std::function<void (int index, juce::Rectangle<int> chip)> onSound; ///< its sound chip was clicked
    std::function<void (int from, int to)> onMove;                      ///< a card was dropped elsewhere
    std::function<void()> onAdd;                                        ///< "Add songs" was clicked
    std::function<void (int index, double fraction)> onSeek;            ///< the current card's bar

    SetDisplay display; ///< the last snapshot pushed
    float scroll = 0.0f;
    int pressed = -1;
    int dragFrom = -1;
    int dragTo = -1;
    int hover = -1;
    int grabOffset = 0;
    float dragX = 0.0f;
    bool dragging = false;
    bool seeking = false;

private:
    const SetSong* song (int index) const;
    void setScroll (float wanted);
    void updateCursor (float x, float y);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SongStrip)
};
} // namespace kv
