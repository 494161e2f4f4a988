#pragma once
// The set bar: the whole set in one row of segments, one per song as wide as
// its share of the set's playing time, and a time display the user cycles
// through. It draws the last snapshot pushed to it and reports clicks and
// seeks; it changes nothing itself. Message thread only.
#include "sets/SetDisplay.h"
#include "sets/SetList.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace kv
{
/** The set views' time text: whole seconds (rounded, negatives as 0) as "m:ss"; minutes are not
    wrapped into hours (4503 s gives "75:03"). */
juce::String fmtTime (double seconds);

namespace setbar
{
/** Width of the segment track, gap between segments and the narrowest segment (units). */
inline constexpr float trackWidth = 150.0f;
inline constexpr float segmentGap = 2.0f;
inline constexpr float minSegment = 2.0f;
/** Presses from this x on belong to the time display, which is drawn from timeX. */
inline constexpr int timeHitX = 155;
inline constexpr int timeX = 160;

/** One song's stretch of the track: left edge and width (units). */
struct Segment
{
    float x = 0.0f;
    float width = 0.0f;
};

/** Seconds a song takes on the bar: at least 1, so a song not measured yet still shows. */
double barSeconds (const SetSong& song);

/** The segments of a set's songs, in order. Many songs may run past the track's end. */
std::vector<Segment> segmentsOf (const SetList& set);

/** The song under x, or -1 for no segments or x at the time display; x left of the first
    segment gives the first, x past the last (before the display) the last. A gap belongs to
    the segment before it for one unit. `fraction`, when given, gets the place in that
    segment, 0 … 1. */
int segmentAt (const std::vector<Segment>& segments, int x, double* fraction);

/** The seek fraction of a drag that began in the current song's segment: the place within it
    while over it, 0 over an earlier song, 1 over a later one or at the time display. */
double dragFraction (const std::vector<Segment>& segments, int current, int x);

/** The time display's label for a mode: "SET", "LEFT" or "ENDS". */
juce::String timeLabel (int mode);

/** The time display's value: elapsed / total, the time left, or the clock time at which the set
    ends when it started from `now` ("%H:%M"). */
juce::String timeValue (int mode, double elapsed, double total, juce::Time now);
} // namespace setbar

/** The set bar of the set tab, 252 × 28 in the set view. */
class SetBar : public juce::Component
{
public:
    SetBar();
    ~SetBar() override;

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    /** The song under x (bar coordinates), -1 without songs or at the time display. */
    int segmentAt (int x, double* fraction) const;

    std::function<void (int index)> onPlay;                  ///< a click released over a song's segment
    std::function<void (int index, double fraction)> onSeek; ///< press or drag in the current song
    std::function<void (int mode)> onTimeMode;               ///< the time display was cycled
    SetDisplay display;                                      ///< the last snapshot pushed
    int timeMode = 0;                                        ///< 0 set time, 1 time left, 2 end time
    bool seeking = false;                                    ///< the press landed in the current song
    std::function<juce::Time()> clock = [] { return juce::Time::getCurrentTime(); }; ///< tests set it

private:
    bool hasSongs() const;
    std::vector<setbar::Segment> segments() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetBar)
};
} // namespace kv
