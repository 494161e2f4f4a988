#pragma once
#include "audio/BeatGrid.h"
#include "audio/Song.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kv
{
/** The song view of the play panel: ruler, waveform with bar and beat lines,
    loop region with draggable edges, playhead, start markers, marked take
    ranges, zoom controls and overview strip, drag tips, banner and count-in
    display; a drop zone with a LOAD button when there is no song.

    A passive model: the main screen writes the public members and repaints.
    The view reports the user's actions through its callbacks and changes only
    its own visible range. The hit areas are laid out by the last paint.
    Message thread only. */
class Waveform : public juce::Component, public juce::TooltipClient
{
public:
    /** Snapping of a loop drag: bars (no modifier), beats (Shift), free (Alt). */
    enum class Snap
    {
        bars = 0,
        beats = 1,
        free = 2
    };

    /** Shortest loop in seconds: a free new loop is made this long, and a shorter range is no loop. */
    static constexpr double minimumLoopSeconds = 0.1;

    /** Whether start .. end (seconds) is a loop. A range made exactly minimumLoopSeconds long
        may come out a hair shorter after the subtraction, so a microsecond is forgiven. */
    static bool isLoopLongEnough (double start, double end) noexcept
    {
        constexpr double rounding = 1.0e-6;
        return end - start >= minimumLoopSeconds - rounding;
    }

    /** What the current press or drag does (the values of dragging). */
    struct Drag
    {
        enum Value : int
        {
            idle = 0,
            pressWave,
            pressRuler,
            newLoop,
            loopStart,
            loopEnd,
            playhead,
            overview
        };
    };

    /** What lies under a point (the values hitAt returns). */
    struct Zone
    {
        enum Value : int
        {
            none = 0,
            zoomToggle,
            zoomIn,
            zoomOut,
            overview,
            viewBox,
            playhead,
            loopStartHandle,
            loopEndHandle
        };
    };

    Waveform();
    ~Waveform() override;

    std::function<void (double)> onSeek;               ///< seek to a song time (seconds)
    std::function<void (double, double)> onLoopChange; ///< the user set a loop (start, end seconds)
    std::function<void()> onOpen;                      ///< the LOAD button was clicked
    std::function<void()> onContextMenu;               ///< right or Ctrl click while marked ranges exist

    std::shared_ptr<Song> song;                   ///< the song shown; set through setSong only
    juce::String emptyText;                       ///< status shown instead of the drop hint without a song
    juce::String banner;                          ///< text over the whole view while a song is shown
    std::shared_ptr<const BeatGrid> grid;         ///< beat grid; counts with at least two beats
    double startTime = 0.0;                       ///< song start (seconds), origin of the bar numbers
    bool loopOn = false;                          ///< the loop is active
    double loopStart = 0.0, loopEnd = 0.0;        ///< loop in seconds; exists when loopEnd > loopStart
    double playhead = 0.0;                        ///< playhead position in seconds
    int countInBeat = 0;                          ///< count-in beat reached
    int beatsPerBar = 4;                          ///< number of count-in cells
    bool countingIn = false;                      ///< the count-in display covers the view
    bool pickUpPlaying = false;                   ///< the count-in sounds over the song's pick-up
    juce::String thenBarText;                     ///< label under the count-in cells
    juce::String startMarkText;                   ///< label of the planned start marker
    double startMarkTime = -1.0;                  ///< planned start marker (seconds); negative = none
    std::vector<std::pair<double, double>> marks; ///< marked (recorded) ranges in seconds
    bool fitToLoop = false;                       ///< the view keeps itself fitted to the loop
    bool followPlayhead = true;                   ///< the owner scrolls to keep the playhead visible
    bool showTips = true;                         ///< tooltips are given
    double viewStart = 0.0, viewEnd = 1.0;        ///< visible range in seconds
    juce::Rectangle<float> tipArea;               ///< box of the drag tip of the last paint
    juce::Rectangle<float> zoomToggleArea;        ///< FULL SONG / ZOOM LOOP button
    juce::Rectangle<float> loopStartTagArea, loopEndTagArea; ///< loop tags in the ruler
    juce::Rectangle<float> zoomInArea, zoomOutArea;          ///< + and - buttons
    juce::Rectangle<float> overviewArea, viewBoxArea;        ///< overview strip and its view box
    double grabOffset = 0.0;   ///< seconds from viewStart to the grabbed point of the strip
    int dragging = Drag::idle; ///< drag state (a Drag value); the owner leaves the view alone while not idle
    Snap snap = Snap::bars;    ///< snapping of the current drag
    double downTime = 0.0;     ///< song time under the mouse at the press
    double dragTime = 0.0;     ///< where the dragged playhead is
    juce::TextButton openButton{"LOAD"}; ///< button of the empty state

    /** Shows a song (or none): whole song in view, following the playhead. */
    void setSong (std::shared_ptr<Song> newSong);
    /** Sets the visible range (seconds), kept between two bars (two seconds
        without a grid) and the whole song. Nothing without a song. */
    void setView (double start, double length);
    /** Zooms to the loop with a margin of a bar (a twelfth without a grid). */
    void fitViewToLoop();
    /** The zone (a Zone value) under a point in the view's coordinates. */
    int hitAt (juce::Point<float> p) const;
    /** A time moved by a number of bars, beats or tenths of a second from the
        snapped position of t (tenths when free or without a grid). */
    static double stepFrom (const BeatGrid* grid, double t, Snap snap, int steps);
    /** Bar ("5") or bar.beat ("5.3") of a time; an end reads the bar it closes. */
    static juce::String barText (const BeatGrid& grid, double t, double songStart, bool isEnd);
    /** The loop length as bars and beats, or seconds without a grid; inexact
        is set when it is not a whole number of bars. */
    juce::String lengthText (bool& inexact) const;
    /** The text of a loop edge in the drag tips. */
    juce::String edgeText (double t, bool isEnd) const;
    /** Draws a drag tip beside x and returns its box. */
    juce::Rectangle<float> paintTip (juce::Graphics& g, float x, const juce::String& title,
                                     const juce::String& hint);
    /** The tooltip for a point in the view's coordinates. */
    juce::String tooltipAt (juce::Point<int> p) const;

    /** Song length in seconds (0 without a song). */
    double songLength() const;
    /** True when less than the whole song is in view. */
    bool zoomedIn() const;
    /** The grid when it has at least two beats, else null. */
    const BeatGrid* activeGrid() const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    void mouseMagnify (const juce::MouseEvent&, float scale) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;

private:
    bool hasLoop() const { return loopEnd > loopStart; }
    double viewLength() const { return viewEnd - viewStart; }
    double xOf (double t) const;
    double timeAt (float x) const;
    double minViewLength() const;
    juce::int64 snapIndex (double t) const;
    double snapTime (double t) const;
    void zoomAround (double anchor, double newLength);
    void paintEmpty (juce::Graphics&);
    void paintRuler (juce::Graphics&, double xLS, double xLE, float A);
    void offerLabel (juce::Graphics&, float x, const juce::String& text, double xLS, double xLE);
    void paintOverviewAndZoom (juce::Graphics&, float B, double xP, float g);
    void paintDragTip (juce::Graphics&, double xLS, double xLE, double xP);
    void paintCountIn (juce::Graphics&, float B);
};
} // namespace kv
