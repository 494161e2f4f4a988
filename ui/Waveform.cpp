#include "ui/Waveform.h"
#include "audio/StartPlan.h"
#include "ui/Look.h"
#include "ui/TimeText.h"
#include <cmath>

namespace kv
{
namespace
{
constexpr float rulerHeight = 12.0f;
constexpr double minimumView = 0.001;
constexpr double zoomedEpsilon = 0.000001;
constexpr int dragThreshold = 4;
constexpr double freeStep = 0.1;
constexpr double collapseGap = 0.05;
constexpr double wheelZoom = 2.5;
constexpr double wheelScroll = 0.6;
const juce::String dotSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");

juce::int64 roundIndex (double x)
{
    return (juce::int64)std::llround (x);
}

int bpbPrime (const BeatGrid& grid)
{
    return juce::jmax (grid.beatsPerBar, 1);
}

// Nearest beat, or nearest bar line counted from the grid's bar offset.
juce::int64 snapIndexOf (const BeatGrid& grid, double t, Waveform::Snap snap)
{
    const double p = grid.position (t);
    if (snap == Waveform::Snap::beats)
        return roundIndex (p);
    const int bpb = bpbPrime (grid);
    return grid.barOffset + bpb * roundIndex ((p - (double)grid.barOffset) / bpb);
}

bool onDownbeat (const BarBeat& bb)
{
    return bb.beat == 1 && bb.fraction < 0.02;
}

juce::String barBeatText (const BarBeat& bb)
{
    return juce::String (bb.bar) + "." + juce::String (bb.beat);
}
} // namespace

Waveform::Waveform()
{
    styleButton (openButton, "accent", palette::teal, 12.0f, true);
    openButton.onClick = [this]
    {
        if (onOpen)
            onOpen();
    };
    addAndMakeVisible (openButton);
}

Waveform::~Waveform() = default;

//==============================================================================
double Waveform::songLength() const
{
    if (song == nullptr || song->sampleRate <= 0.0)
        return 0.0;
    return (double)song->audio.getNumSamples() / song->sampleRate;
}

bool Waveform::zoomedIn() const
{
    return songLength() - zoomedEpsilon > viewLength();
}

const BeatGrid* Waveform::activeGrid() const
{
    return grid != nullptr && grid->beats.size() >= 2 ? grid.get() : nullptr;
}

double Waveform::xOf (double t) const
{
    const double len = viewLength();
    return len > 0.0 ? getWidth() * (t - viewStart) / len : 0.0;
}

double Waveform::timeAt (float x) const
{
    const int W = getWidth();
    if (W < 1)
        return 0.0;
    return juce::jlimit (0.0, songLength(), viewStart + viewLength() * x / W);
}

double Waveform::minViewLength() const
{
    if (const auto* g = activeGrid())
    {
        const auto k = roundIndex (g->position ((viewStart + viewEnd) / 2.0));
        return g->beatTime (k + 2 * g->beatsPerBar) - g->beatTime (k);
    }
    return 2.0;
}

juce::int64 Waveform::snapIndex (double t) const
{
    return snapIndexOf (*activeGrid(), t, snap);
}

double Waveform::snapTime (double t) const
{
    return activeGrid()->beatTime (snapIndex (t));
}

//==============================================================================
void Waveform::setSong (std::shared_ptr<Song> newSong)
{
    song = std::move (newSong);
    fitToLoop = false;
    followPlayhead = true;
    viewStart = 0.0;
    viewEnd = song != nullptr ? juce::jmax (songLength(), minimumView) : 1.0;
    dragging = Drag::idle;
    openButton.setVisible (song == nullptr && emptyText.isEmpty());
    repaint();
}

void Waveform::setView (double start, double length)
{
    if (song == nullptr)
        return;
    const double L = juce::jmax (songLength(), minimumView);
    const double m = minViewLength();
    length = juce::jlimit (juce::jmin (m, L), L, length);
    start = juce::jlimit (0.0, L - length, start);
    viewStart = start;
    viewEnd = start + length;
    repaint();
}

void Waveform::fitViewToLoop()
{
    if (song == nullptr || !hasLoop())
        return;
    double margin;
    if (const auto* g = activeGrid())
    {
        const auto k = roundIndex (g->position (loopStart));
        margin = g->beatTime (k) - g->beatTime (k - g->beatsPerBar);
    }
    else
        margin = (loopEnd - loopStart) / 12.0;
    const double start = juce::jmax (loopStart - margin, 0.0);
    const double end = juce::jmin (loopEnd + margin, songLength());
    setView (start, end - start);
}

void Waveform::zoomAround (double anchor, double newLength)
{
    const double len = viewLength();
    const double offset = len > 0.0 ? (anchor - viewStart) / len * juce::jmin (songLength(), newLength) : 0.0;
    setView (anchor - offset, newLength);
}

//==============================================================================
juce::String Waveform::barText (const BeatGrid& grid, double t, double songStart, bool isEnd)
{
    const auto at = barBeatAt (grid, t, songStart);
    if (!isEnd)
        return onDownbeat (at) ? juce::String (at.bar) : barBeatText (at);

    // An end reads the bar or beat it closes; only an end right on a bar line
    // reads as a whole bar.
    const auto before = barBeatAt (grid, t - 0.02, songStart);
    return onDownbeat (at) ? juce::String (before.bar) : barBeatText (before);
}

juce::String Waveform::lengthText (bool& inexact) const
{
    inexact = false;
    const auto* g = activeGrid();
    if (g == nullptr)
        return juce::String (loopEnd - loopStart, 1) + " s";

    const double beats = g->position (loopEnd) - g->position (loopStart);
    const int bpb = bpbPrime (*g);
    const double bars = beats / bpb;
    const double whole = std::floor (bars + 0.001);
    const double rest = beats - bpb * whole;

    if (rest < 0.05 || rest > bpb - 0.05)
    {
        const auto n = roundIndex (bars);
        return juce::String (n) + (n == 1 ? " BAR" : " BARS");
    }

    inexact = true;
    const double r = (double)roundIndex (rest);
    const bool wholeBeats = std::abs (rest - r) < 0.05;
    const juce::String count = wholeBeats ? juce::String ((juce::int64)r) : juce::String (rest, 1);
    juce::String text;
    if (whole >= 1.0)
        text << juce::String ((juce::int64)whole) << (whole == 1.0 ? " BAR + " : " BARS + ");
    text << count << ((wholeBeats && r == 1.0) ? " BEAT" : " BEATS");
    return text;
}

juce::String Waveform::edgeText (double t, bool isEnd) const
{
    const auto* g = activeGrid();
    if (g == nullptr)
        return clockText (t, true);
    auto text = barText (*g, t, startTime, isEnd);
    if (!text.containsChar ('.'))
        text = "bar " + text;
    if (snap == Snap::free)
        text << dotSeparator << clockText (t, true);
    return text;
}

double Waveform::stepFrom (const BeatGrid* grid, double t, Snap snapMode, int steps)
{
    if (snapMode == Snap::free || grid == nullptr || grid->beats.size() < 2)
        return t + freeStep * steps;
    const auto index = snapIndexOf (*grid, t, snapMode);
    const juce::int64 move = snapMode == Snap::beats ? steps : (juce::int64)steps * grid->beatsPerBar;
    return grid->beatTime (index + move);
}

//==============================================================================
int Waveform::hitAt (juce::Point<float> p) const
{
    if (song == nullptr || countingIn)
        return Zone::none;
    if (zoomInArea.contains (p))
        return Zone::zoomIn;
    if (zoomOutArea.contains (p))
        return Zone::zoomOut;
    if (!overviewArea.isEmpty() && p.y >= overviewArea.getY())
    {
        const auto box = viewBoxArea;
        const bool inBox = p.x >= box.getX() - 2.0f && p.x < box.getRight() + 2.0f && p.y >= box.getY() &&
                           p.y < box.getBottom();
        return inBox ? Zone::viewBox : Zone::overview;
    }
    if (!zoomToggleArea.isEmpty() && zoomToggleArea.contains (p))
        return Zone::zoomToggle;

    const double xP = xOf (dragging == Drag::playhead ? dragTime : playhead);
    const double d = std::abs (p.x - xP);
    auto inTag = [p] (juce::Rectangle<float> tag)
    {
        return !tag.isEmpty() && p.x >= tag.getX() - 2.0f && p.x < tag.getRight() + 2.0f &&
               p.y >= tag.getY() && p.y < tag.getBottom();
    };
    if (p.y < rulerHeight)
    {
        if (d <= 6.0)
            return Zone::playhead;
        if (hasLoop())
        {
            if (inTag (loopStartTagArea))
                return Zone::loopStartHandle;
            if (inTag (loopEndTagArea))
                return Zone::loopEndHandle;
        }
    }
    if (d <= 8.0)
        return Zone::playhead;
    if (hasLoop())
    {
        if (std::abs (p.x - xOf (loopStart)) <= 8.0)
            return Zone::loopStartHandle;
        if (std::abs (p.x - xOf (loopEnd)) <= 8.0)
            return Zone::loopEndHandle;
    }
    return Zone::none;
}

void Waveform::mouseMove (const juce::MouseEvent& e)
{
    switch (hitAt (e.position))
    {
    case Zone::zoomToggle:
    case Zone::zoomIn:
    case Zone::zoomOut:
    case Zone::overview:
        setMouseCursor (juce::MouseCursor::PointingHandCursor);
        break;
    case Zone::viewBox:
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        break;
    case Zone::playhead:
    case Zone::loopStartHandle:
    case Zone::loopEndHandle:
        setMouseCursor (juce::MouseCursor::LeftRightResizeCursor);
        break;
    case Zone::none:
        setMouseCursor (juce::MouseCursor::NormalCursor);
        break;
    }
}

void Waveform::mouseExit (const juce::MouseEvent&)
{
    if (dragging == Drag::idle)
        setMouseCursor (juce::MouseCursor::NormalCursor);
}

void Waveform::mouseDown (const juce::MouseEvent& e)
{
    dragging = Drag::idle;
    if (song == nullptr)
        return;

    if ((e.mods.isRightButtonDown() || e.mods.isCtrlDown()) && !marks.empty() && onContextMenu)
    {
        onContextMenu();
        return;
    }

    snap = e.mods.isAltDown() ? Snap::free : (e.mods.isShiftDown() ? Snap::beats : Snap::bars);
    const double L = songLength();

    switch (hitAt (e.position))
    {
    case Zone::none:
        dragging = e.position.y < rulerHeight ? Drag::pressRuler : Drag::pressWave;
        break;

    case Zone::zoomToggle:
        if (zoomedIn())
        {
            fitToLoop = false;
            followPlayhead = true;
            setView (0.0, L);
        }
        else
        {
            fitToLoop = hasLoop();
            followPlayhead = true;
            if (hasLoop())
                fitViewToLoop();
            else
                setView (0.0, L);
        }
        repaint();
        return;

    case Zone::zoomIn:
    case Zone::zoomOut:
    {
        const bool in = hitAt (e.position) == Zone::zoomIn;
        if (!in && !zoomedIn())
            return;
        const double anchor =
            (playhead >= viewStart && playhead <= viewEnd) ? playhead : (viewStart + viewEnd) / 2.0;
        fitToLoop = false;
        followPlayhead = true;
        zoomAround (anchor, in ? viewLength() / 2.0 : viewLength() * 2.0);
        return;
    }

    case Zone::overview:
    case Zone::viewBox:
    {
        const double stripWidth = overviewArea.getWidth();
        const double t = stripWidth > 0.0 ? L * e.position.x / stripWidth : 0.0;
        if (hitAt (e.position) == Zone::overview)
            setView (t - viewLength() / 2.0, viewLength());
        grabOffset = t - viewStart;
        fitToLoop = false;
        followPlayhead = false;
        dragging = Drag::overview;
        setMouseCursor (juce::MouseCursor::DraggingHandCursor);
        return;
    }

    case Zone::playhead:
        dragging = Drag::playhead;
        dragTime = playhead;
        break;
    case Zone::loopStartHandle:
        dragging = Drag::loopStart;
        break;
    case Zone::loopEndHandle:
        dragging = Drag::loopEnd;
        break;
    }

    downTime = timeAt (e.position.x);
    repaint();
}

void Waveform::mouseDrag (const juce::MouseEvent& e)
{
    if (song == nullptr)
        return;
    const double L = songLength();

    if (dragging == Drag::overview)
    {
        const double stripWidth = overviewArea.getWidth();
        if (stripWidth > 0.0)
            setView (L * e.position.x / stripWidth - grabOffset, viewLength());
        return;
    }

    snap = e.mods.isAltDown() ? Snap::free : (e.mods.isShiftDown() ? Snap::beats : Snap::bars);
    double t = timeAt (e.position.x);
    const auto* g = activeGrid();
    const bool snapping = snap != Snap::free && g != nullptr;

    switch (dragging)
    {
    case Drag::loopStart:
        if (snapping)
            t = juce::jmax (snapTime (t), 0.0);
        if (t >= loopEnd - collapseGap)
            t = stepFrom (g, loopEnd, snap, -1);
        if (onLoopChange)
            onLoopChange (juce::jmax (t, 0.0), loopEnd);
        break;

    case Drag::loopEnd:
        if (snapping)
            t = juce::jmax (snapTime (t), 0.0);
        if (t <= loopStart + collapseGap)
            t = stepFrom (g, loopStart, snap, 1);
        if (onLoopChange)
            onLoopChange (loopStart, juce::jmin (t, L));
        break;

    case Drag::playhead:
        dragTime = t;
        break;

    case Drag::pressWave:
    case Drag::pressRuler:
        if (e.getDistanceFromDragStart() < dragThreshold)
            return;
        dragging = Drag::newLoop;
        [[fallthrough]];

    case Drag::newLoop:
    {
        double lo = juce::jmin (downTime, t), hi = juce::jmax (downTime, t);
        if (!snapping)
        {
            if (hi <= lo + collapseGap)
                hi = lo + Waveform::minimumLoopSeconds;
        }
        else
        {
            const auto loIndex = snapIndex (lo);
            lo = juce::jmax (g->beatTime (loIndex), 0.0);
            hi = snapTime (hi);
            if (hi <= lo + collapseGap)
                hi = g->beatTime (loIndex + (snap == Snap::beats ? 1 : g->beatsPerBar));
        }
        if (onLoopChange)
            onLoopChange (lo, hi);
        break;
    }

    default:
        break;
    }
    repaint();
}

void Waveform::mouseUp (const juce::MouseEvent& e)
{
    const auto was = dragging;
    dragging = Drag::idle;

    if (was == Drag::playhead && onSeek)
        onSeek (dragTime);
    else if (was == Drag::pressWave && onSeek)
        onSeek (timeAt (e.position.x));

    if (fitToLoop && hasLoop() && (loopStart < viewStart || loopEnd > viewEnd))
        fitViewToLoop();

    mouseMove (e);
    repaint();
}

void Waveform::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (song == nullptr || e.position.y >= rulerHeight || hitAt (e.position) != Zone::none)
        return;
    if (zoomedIn())
    {
        fitToLoop = false;
        followPlayhead = true;
        setView (0.0, songLength());
    }
    else if (hasLoop())
    {
        fitToLoop = true;
        followPlayhead = true;
        fitViewToLoop();
    }
    repaint();
}

void Waveform::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (song == nullptr || countingIn)
        return;
    if (e.mods.isCommandDown())
    {
        const double f = std::exp (-wheelZoom * wheel.deltaY);
        fitToLoop = false;
        followPlayhead = true;
        zoomAround (timeAt (e.position.x), f * viewLength());
        return;
    }
    if (!zoomedIn())
        return;
    const double d = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    fitToLoop = false;
    followPlayhead = false;
    setView (viewStart - wheelScroll * d * viewLength(), viewLength());
}

void Waveform::mouseMagnify (const juce::MouseEvent& e, float scale)
{
    if (song == nullptr || scale <= 0.0f || countingIn)
        return;
    fitToLoop = false;
    followPlayhead = true;
    zoomAround (timeAt (e.position.x), viewLength() / scale);
}

juce::String Waveform::tooltipAt (juce::Point<int> p) const
{
    if (!showTips || song == nullptr || dragging != Drag::idle)
        return {};
    switch (hitAt (p.toFloat()))
    {
    case Zone::zoomToggle:
        return zoomedIn() ? juce::String ("Whole song")
                          : "Zoom into the loop" + dotSeparator + "or double-click the ruler";
    case Zone::zoomIn:
        // No trackpad pinch here; Ctrl with the wheel zooms.
        return "Zoom in" + dotSeparator + "[Ctrl] + scroll";
    case Zone::zoomOut:
        return "Zoom out";
    case Zone::overview:
    case Zone::viewBox:
        return "Drag to scroll through the song";
    default:
        return {};
    }
}

juce::String Waveform::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}
} // namespace kv
