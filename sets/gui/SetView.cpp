#include "sets/gui/SetView.h"
#include "ui/Draw.h"
#include "ui/Look.h"

#include <cmath>

namespace kv
{
namespace
{
const juce::Colour amber{0xffe7c08a};
constexpr int bandHeight = 72;
constexpr float maxCellWidth = 74.0f;
// Where the auto-next button's text starts, right of the switch drawn over it.
constexpr int autoNextTextInset = 30;

juce::Font timeFont()
{
    return uiFont (12.5f, false);
}
} // namespace

setview::Placement setview::place (int width)
{
    Placement p;
    p.strip = {14, 8, width - 28, 74};
    p.prev = {14, rowY, 34, rowHeight};
    p.play = {54, rowY, 34, rowHeight};
    p.stop = {94, rowY, 34, rowHeight};
    p.next = {134, rowY, 34, rowHeight};
    p.practise = {width - 118, rowY, 104, rowHeight};
    p.autoNext = {p.practise.getX() - 132, rowY, 124, rowHeight};
    p.chip = {p.autoNext.getX() + 6, rowY, 34, rowHeight};
    p.bar = {p.autoNext.getX() - 264, rowY, 252, rowHeight};
    return p;
}

juce::String setview::songTimeText (const SetSong& song, double progress)
{
    const auto& s = song.settings;
    const double d =
        juce::jmax (song.length - juce::jmax (s.songStart, 0.0), 0.0) / (s.speed > 0.0 ? s.speed : 1.0);
    return fmtTime (d * progress) + " / " + fmtTime (d);
}

int setview::beatCells (int beatsPerBar)
{
    return juce::jlimit (2, 12, beatsPerBar);
}

float setview::beatCellWidth (float bandWidth, int cells)
{
    return juce::jmin ((bandWidth - 40.0f) / (float)cells, maxCellWidth);
}

//==============================================================================
SetView::SetView()
    : prevButton (icons::previousSong(), {}, false), playButton (icons::play(), {}, false),
      stopButton (icons::stop(), {}, false), nextButton (icons::nextSong(), {}, false)
{
    bar.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    styleButton (autoNextButton, "chip", {}, 11.5f, true);
    autoNextButton.getProperties().set ("padLeft", autoNextTextInset);
    practiseButton.setButtonText (juce::String::fromUTF8 ("PRACTISE \xe2\x96\xb8"));
    styleButton (practiseButton, "chip", {}, 11.5f, true);

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &strip, &bar, &prevButton, &playButton, &stopButton, &nextButton, &autoNextButton, &autoNextChip,
             &practiseButton})
        addAndMakeVisible (c);
}

SetView::~SetView() = default;

void SetView::resized()
{
    const auto p = setview::place (getWidth());
    strip.setBounds (p.strip);
    prevButton.setBounds (p.prev);
    playButton.setBounds (p.play);
    stopButton.setBounds (p.stop);
    nextButton.setBounds (p.next);
    practiseButton.setBounds (p.practise);
    autoNextButton.setBounds (p.autoNext);
    autoNextChip.setBounds (p.chip);
    bar.setBounds (p.bar);
}

juce::Rectangle<int> SetView::songRowBand() const
{
    const int left = nextButton.getRight();
    return juce::Rectangle<int> (left, setview::rowY, juce::jmax (0, bar.getX() - left), setview::rowHeight)
        .getIntersection (getLocalBounds());
}

void SetView::paint (juce::Graphics& g)
{
    if (display.list == nullptr || display.current < 0 || display.current >= (int)display.list->songs.size())
        return;
    const auto& song = display.list->songs[(size_t)display.current];

    const int left = nextButton.getRight() + 12;
    const int room = bar.getX() - left - 10;
    const auto time = setview::songTimeText (song, display.progress);
    const int timeWidth = juce::jmin (room, (int)std::ceil (textWidth (timeFont(), time)) + 4);
    g.setColour (palette::inkSoft);
    g.setFont (timeFont());
    g.drawText (time,
                juce::Rectangle<int> (bar.getX() - timeWidth - 10, setview::rowY, juce::jmax (0, timeWidth),
                                      setview::rowHeight),
                juce::Justification::centredLeft, true);

    g.setColour (palette::ink);
    g.setFont (uiFont (13.0f, true));
    g.drawText (
        juce::File (song.settings.file).getFileNameWithoutExtension(),
        juce::Rectangle<int> (left, setview::rowY, juce::jmax (0, room - timeWidth - 8), setview::rowHeight),
        juce::Justification::centredLeft, true);
}

void SetView::paintOverChildren (juce::Graphics& g)
{
    if (!display.countingIn && !display.pending)
        return;
    const auto band = strip.getBounds().withHeight (bandHeight).toFloat();
    g.setColour (palette::head.withAlpha ((juce::uint8)0xf5));
    g.fillRoundedRectangle (band, 7.0f);

    if (display.countingIn && display.beat > 0)
    {
        const int m = setview::beatCells (display.beatsPerBar);
        const float c = setview::beatCellWidth (band.getWidth(), m);
        const float x0 = band.getX() + band.getWidth() / 2.0f - (float)m * c / 2.0f;
        g.setFont (uiFont (40.0f, true));
        for (int k = 1; k <= m; ++k)
        {
            if (k == display.beat)
                g.setColour (display.pickUp ? amber : palette::cream);
            else
                g.setColour (k < display.beat ? palette::teal : palette::inkSoft);
            g.drawText (juce::String (k),
                        juce::Rectangle<float> (x0 + (float)(k - 1) * c, band.getY(), c, (float)bandHeight),
                        juce::Justification::centred, false);
        }
        const auto caption = display.pickUp ? juce::String ("PICK-UP PLAYING") : display.thenBar;
        if (caption.isNotEmpty())
        {
            g.setColour (palette::headText);
            g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.08f));
            g.drawText (caption,
                        juce::Rectangle<float> (band.getX() + 14.0f, band.getY() + 6.0f,
                                                juce::jmax (band.getWidth() - 28.0f, 0.0f), 60.0f),
                        juce::Justification::bottomRight, false);
        }
        return;
    }

    g.setColour (palette::cream);
    g.setFont (uiFont (18.0f, true).withExtraKerningFactor (0.2f));
    g.drawText (display.pending ? display.getReady : juce::String ("GET READY"), band,
                juce::Justification::centred, false);
}
} // namespace kv
