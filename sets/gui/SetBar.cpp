#include "sets/gui/SetBar.h"
#include "ui/Look.h"

#include <cmath>

namespace kv
{
namespace
{
const juce::Colour playedSegment{0xff9fb9b5};
constexpr float segmentHeight = 8.0f;
constexpr float segmentCorner = 2.0f;

juce::Font labelFont()
{
    return uiFont (9.5f, true).withExtraKerningFactor (0.1f);
}
juce::Font valueFont()
{
    return uiFont (12.5f, false);
}
} // namespace

juce::String fmtTime (double seconds)
{
    const auto whole = (juce::int64)std::llround (juce::jmax (0.0, seconds));
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

//==============================================================================
double setbar::barSeconds (const SetSong& song)
{
    return juce::jmax (1.0, song.playingTime());
}

std::vector<setbar::Segment> setbar::segmentsOf (const SetList& set)
{
    const int n = (int)set.songs.size();
    std::vector<Segment> out;
    if (n == 0)
        return out;
    double sum = 0.0;
    for (const auto& song : set.songs)
        sum += barSeconds (song);
    const float available = trackWidth - segmentGap * (float)(n - 1);
    float x = 0.0f;
    for (const auto& song : set.songs)
    {
        const float width = juce::jmax (minSegment, (float)(barSeconds (song) / sum * available));
        out.push_back ({x, width});
        x += width + segmentGap;
    }
    return out;
}

int setbar::segmentAt (const std::vector<Segment>& segments, int x, double* fraction)
{
    if (segments.empty() || x >= timeHitX)
        return -1;
    int i = 0;
    while (i < (int)segments.size() - 1 &&
           !((float)x < segments[(size_t)i].x + segments[(size_t)i].width + 1.0f))
        ++i;
    if (fraction != nullptr)
    {
        const auto& s = segments[(size_t)i];
        *fraction = juce::jlimit (0.0, 1.0, ((double)x - s.x) / s.width);
    }
    return i;
}

double setbar::dragFraction (const std::vector<Segment>& segments, int current, int x)
{
    double f = 0.0;
    const int i = segmentAt (segments, x, &f);
    if (i < 0 || i > current)
        return 1.0;
    if (i < current)
        return 0.0;
    return f;
}

juce::String setbar::timeLabel (int mode)
{
    return mode == 1 ? "LEFT" : (mode == 2 ? "ENDS" : "SET");
}

juce::String setbar::timeValue (int mode, double elapsed, double total, juce::Time now)
{
    const double left = juce::jmax (total - elapsed, 0.0);
    if (mode == 1)
        return fmtTime (left);
    if (mode == 2)
        return (now + juce::RelativeTime::seconds (left)).formatted ("%H:%M");
    return fmtTime (elapsed) + " / " + fmtTime (total);
}

//==============================================================================
SetBar::SetBar()
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

SetBar::~SetBar() = default;

bool SetBar::hasSongs() const
{
    return display.list != nullptr && !display.list->songs.empty();
}

std::vector<setbar::Segment> SetBar::segments() const
{
    return display.list != nullptr ? setbar::segmentsOf (*display.list) : std::vector<setbar::Segment>{};
}

int SetBar::segmentAt (int x, double* fraction) const
{
    return setbar::segmentAt (segments(), x, fraction);
}

void SetBar::mouseDown (const juce::MouseEvent& e)
{
    double f = 0.0;
    const int i = segmentAt (e.x, &f);
    seeking = i >= 0 && i == display.current;
    if (seeking && onSeek)
        onSeek (i, f);
}

void SetBar::mouseDrag (const juce::MouseEvent& e)
{
    if (!seeking || display.list == nullptr)
        return;
    if (onSeek)
        onSeek (display.current, setbar::dragFraction (segments(), display.current, e.x));
}

void SetBar::mouseUp (const juce::MouseEvent& e)
{
    if (!hasSongs())
        return;
    if (seeking)
    {
        seeking = false;
        return;
    }
    if (e.x >= setbar::timeHitX)
    {
        if (e.mouseWasDraggedSinceMouseDown())
            return;
        timeMode = (timeMode + 1) % 3;
        if (onTimeMode)
            onTimeMode (timeMode);
        repaint();
        return;
    }
    const int i = segmentAt (e.x, nullptr);
    if (i >= 0 && onPlay)
        onPlay (i);
}

void SetBar::paint (juce::Graphics& g)
{
    if (!hasSongs())
        return;
    const auto& set = *display.list;
    const int n = (int)set.songs.size();
    const float h = (float)getHeight();
    const double total = juce::jmax (set.startOf (n), 1.0);

    const auto segs = setbar::segmentsOf (set);
    for (int i = 0; i < n; ++i)
    {
        const auto& s = segs[(size_t)i];
        const juce::Rectangle<float> box (s.x, h / 2.0f - segmentHeight / 2.0f, s.width, segmentHeight);
        g.setColour (i < display.current ? playedSegment : palette::panelDark);
        g.fillRoundedRectangle (box, segmentCorner);
        if (i == display.current)
        {
            g.setColour (palette::teal);
            g.fillRoundedRectangle (
                box.withWidth (juce::jmax (0.0f, (float)juce::jlimit (0.0, 1.0, display.progress) * s.width)),
                segmentCorner);
        }
    }

    const auto label = setbar::timeLabel (timeMode);
    const auto value = setbar::timeValue (timeMode, display.elapsed, total, clock());
    const int labelWidth = (int)std::ceil (textWidth (labelFont(), label));
    g.setColour (palette::inkSoft);
    g.setFont (labelFont());
    g.drawText (label, juce::Rectangle<int> (setbar::timeX, 0, labelWidth + 2, getHeight()),
                juce::Justification::centredLeft, false);
    g.setColour (palette::ink);
    g.setFont (valueFont());
    g.drawText (value,
                juce::Rectangle<int> (setbar::timeX + 5 + labelWidth, 0,
                                      juce::jmax (0, getWidth() - setbar::timeX - 5 - labelWidth),
                                      getHeight()),
                juce::Justification::centredLeft, true);
}
} // namespace kv
