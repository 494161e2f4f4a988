#include "sets/gui/SongStrip.h"
#include "sets/gui/SetBar.h"
#include "ui/Draw.h"
#include "ui/Look.h"
#include "ui/Widgets.h"

#include <cmath>
#include <vector>

namespace kv
{
namespace
{
using namespace songstrip;

const juce::Colour amber{0xffe7c08a};
constexpr float cardCorner = 7.0f;
constexpr float playedAlpha = 0.55f;
constexpr int gapMarker = -1; // stands for the drop gap in the slot order while dragging
constexpr float minScrollStep = 0.01f;

// Zones of a song card, in card coordinates.
const juce::Rectangle<int> gearZone{110, 2, 20, 18};
const juce::Rectangle<int> progressZone{4, 60, 124, 12};
// The progress bar as drawn and as it maps the pointer to a fraction.
constexpr int progressX = 8;
constexpr int progressWidth = 116;

juce::Font chipFont()
{
    return uiFont (8.5f, true).withExtraKerningFactor (0.08f);
}

void strokeDashed (juce::Graphics& g, juce::Rectangle<float> box, float corner, float on, float off,
                   float thickness)
{
    juce::Path outline;
    outline.addRoundedRectangle (box, corner);
    juce::Path dashed;
    const float pattern[] = {on, off};
    juce::PathStrokeType (thickness).createDashedStroke (dashed, outline, pattern, 2);
    g.fillPath (dashed);
}

juce::String songName (const SetSong& song)
{
    return juce::File (song.settings.file).getFileNameWithoutExtension();
}
} // namespace

//==============================================================================
int songstrip::cardX (int k, float scroll)
{
    return juce::roundToInt ((float)(k * stride) - scroll);
}

float songstrip::maxScroll (int songs, int width)
{
    return (float)juce::jmax (0, songs * stride + cardWidth - width);
}

int songstrip::hitTest (float x, float y, float scroll, int songs)
{
    if (y < 0.0f || y >= (float)cardHeight)
        return -1;
    const int k = (int)std::floor ((x + scroll) / (float)stride);
    if (k < 0 || k > songs)
        return -1;
    if (x + scroll - (float)(stride * k) > (float)cardWidth)
        return -1;
    return k;
}

int songstrip::dropSlot (float x, int grabOffset, float scroll, int songs)
{
    return juce::jlimit (0, juce::jmax (songs - 1, 0),
                         juce::roundToInt ((x - (float)grabOffset + scroll) / (float)stride));
}

double songstrip::seekFraction (float x, int k, float scroll)
{
    return juce::jlimit (0.0, 1.0, (double)(x - (float)(cardX (k, scroll) + progressX)) / progressWidth);
}

float songstrip::edgeScroll (float dragX, float scroll, int width, float maxScrollUnits)
{
    float wanted = scroll;
    if (dragX < edgeZone)
        wanted = scroll - edgeSpeed * (edgeZone - dragX);
    if (dragX > (float)width - edgeZone)
        wanted = scroll + edgeSpeed * (dragX - ((float)width - edgeZone));
    return juce::jlimit (0.0f, maxScrollUnits, wanted);
}

float songstrip::scrollToShow (int index, float scroll, int width, float maxScrollUnits)
{
    const int x = cardX (index, scroll);
    float wanted = scroll;
    if (x < 0)
        wanted = scroll + (float)x;
    else if (x + cardWidth > width)
        wanted = scroll + (float)(x + cardWidth - width);
    return juce::jlimit (0.0f, maxScrollUnits, wanted);
}

songstrip::Zone songstrip::zoneAt (int u, int v, juce::Rectangle<int> soundChip, bool current)
{
    if (gearZone.contains (u, v))
        return Zone::gear;
    if (current && progressZone.contains (u, v))
        return Zone::progress;
    if (soundChip.contains (u, v))
        return Zone::sound;
    return Zone::body;
}

juce::String songstrip::addCaption (bool empty)
{
    return empty ? "Add songs" + setEllipsis : juce::String ("Add songs");
}

juce::String songstrip::infoLine (const SetSong& song)
{
    const double speed = song.settings.speed;
    const double t = song.bpm() * speed;
    auto text = t > 0.0 ? juce::String (juce::roundToInt (t)) + " BPM" : juce::String ("No tempo");
    text << setSeparator << fmtTime (speed > 0.0 ? song.length / speed : song.length);
    if (std::abs (speed - 1.0) > 1e-6)
        text << setSeparator << juce::roundToInt (speed * 100.0) << "%";
    if (std::abs (song.settings.pitch) > 1e-6)
        text << setSeparator << SpeedKeyChip::keyText (song.settings.pitch);
    return text;
}

juce::String songstrip::countInText (const SetSong& song)
{
    if (!song.settings.countInOn)
        return "OFF";
    const int bars = song.settings.countInBars;
    return juce::String (bars) + (bars == 1 ? " BAR" : " BARS");
}

int songstrip::soundChipWidth (int textWidth)
{
    return textWidth < 26 ? 36 : juce::jmin (textWidth, 52) + 10;
}

//==============================================================================
SongStrip::SongStrip() = default;

SongStrip::~SongStrip()
{
    stopTimer();
}

int SongStrip::songCount() const
{
    return display.list != nullptr ? (int)display.list->songs.size() : 0;
}

float SongStrip::maxScroll() const
{
    return songstrip::maxScroll (songCount(), getWidth());
}

const SetSong* SongStrip::song (int index) const
{
    return index >= 0 && index < songCount() ? &display.list->songs[(size_t)index] : nullptr;
}

void SongStrip::setScroll (float wanted)
{
    if (std::abs (wanted - scroll) >= minScrollStep)
    {
        scroll = wanted;
        repaint();
    }
}

juce::Rectangle<int> SongStrip::soundArea (int index, juce::Rectangle<int> card) const
{
    const auto* s = song (index);
    if (s == nullptr)
        return {};
    const auto text = s->sound.isNotEmpty() ? s->sound.toUpperCase() : juce::String ("+ SOUND");
    const int w = soundChipWidth ((int)std::ceil (textWidth (chipFont(), text)));
    const bool current = index == display.current;
    return {card.getX() + 126 - w, card.getY() + (current ? 49 : 53), w, 14};
}

void SongStrip::scrollToShow (int index)
{
    setScroll (songstrip::scrollToShow (index, scroll, getWidth(), maxScroll()));
}

void SongStrip::updateCursor (float x, float y)
{
    const int n = songCount();
    const int k = songstrip::hitTest (x, y, scroll, n);
    bool hand = k == n;
    if (k >= 0 && k < n)
    {
        const int cx = cardX (k, scroll);
        const auto chip = soundArea (k, {cx, 0, cardWidth, cardHeight}).translated (-cx, 0);
        hand =
            zoneAt ((int)std::floor (x) - cx, (int)std::floor (y), chip, k == display.current) != Zone::body;
    }
    setMouseCursor (hand ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
}

//==============================================================================
void SongStrip::mouseMove (const juce::MouseEvent& e)
{
    const int k = songstrip::hitTest (e.position.x, e.position.y, scroll, songCount());
    if (k != hover)
    {
        hover = k;
        repaint();
    }
    updateCursor (e.position.x, e.position.y);
}

void SongStrip::mouseExit (const juce::MouseEvent&)
{
    if (hover != -1)
    {
        hover = -1;
        repaint();
    }
}

void SongStrip::mouseDown (const juce::MouseEvent& e)
{
    const int n = songCount();
    const int k = songstrip::hitTest (e.position.x, e.position.y, scroll, n);
    dragging = false;
    dragFrom = -1;
    seeking = false;
    pressed = k;
    if (k < 0)
        return;
    const int cx = cardX (k, scroll);
    if (k == display.current && k < n &&
        progressZone.contains ((int)std::floor (e.position.x) - cx, (int)std::floor (e.position.y)))
    {
        seeking = true;
        if (onSeek)
            onSeek (k, seekFraction (e.position.x, k, scroll));
        return;
    }
    if (k < n)
        grabOffset = juce::roundToInt (e.position.x) - cx;
}

void SongStrip::mouseDrag (const juce::MouseEvent& e)
{
    const int n = songCount();
    if (seeking)
    {
        if (song (display.current) != nullptr && onSeek)
            onSeek (display.current, seekFraction (e.position.x, display.current, scroll));
        return;
    }
    if (pressed < 0 || pressed >= n)
        return;
    if (!dragging)
    {
        if (juce::roundToInt (e.position.getDistanceFrom (e.mouseDownPosition)) < dragThreshold)
            return;
        dragging = true;
        dragFrom = pressed;
        startTimerHz (30);
    }
    dragX = e.position.x;
    dragTo = dropSlot (dragX, grabOffset, scroll, n);
    repaint();
}

void SongStrip::mouseUp (const juce::MouseEvent& e)
{
    stopTimer();
    if (seeking)
    {
        seeking = false;
        return;
    }
    if (dragging)
    {
        const int from = dragFrom, to = dragTo;
        dragging = false;
        dragFrom = -1;
        repaint();
        if (from != to && onMove)
            onMove (from, to);
        return;
    }
    const int n = songCount();
    const int k = songstrip::hitTest (e.position.x, e.position.y, scroll, n);
    if (k < 0 || k != pressed)
        return;
    if (k == n)
    {
        if (onAdd)
            onAdd();
        return;
    }
    const juce::Rectangle<int> card (cardX (k, scroll), 0, cardWidth, cardHeight);
    const int u = (int)std::floor (e.position.x) - card.getX(), v = (int)std::floor (e.position.y);
    const auto chip = soundArea (k, card);
    if (gearZone.contains (u, v))
    {
        if (onOpen)
            onOpen (k, card);
    }
    else if (chip.contains ((int)std::floor (e.position.x), v))
    {
        if (onSound)
            onSound (k, chip);
    }
}

void SongStrip::mouseDoubleClick (const juce::MouseEvent& e)
{
    const int k = songstrip::hitTest (e.position.x, e.position.y, scroll, songCount());
    if (k < 0 || k >= songCount())
        return;
    if (gearZone.contains ((int)std::floor (e.position.x) - cardX (k, scroll),
                           (int)std::floor (e.position.y)))
        return;
    if (onPlay)
        onPlay (k);
}

void SongStrip::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    const float delta = std::abs (wheel.deltaX) > std::abs (wheel.deltaY) ? wheel.deltaX : wheel.deltaY;
    setScroll (juce::jlimit (0.0f, maxScroll(), scroll - wheelStep * delta));
}

void SongStrip::timerCallback()
{
    if (!dragging)
    {
        stopTimer();
        return;
    }
    const float wanted = edgeScroll (dragX, scroll, getWidth(), maxScroll());
    if (std::abs (wanted - scroll) >= minScrollStep)
        scroll = wanted;
    dragTo = dropSlot (dragX, grabOffset, scroll, songCount());
    repaint();
}

//==============================================================================
void SongStrip::paint (juce::Graphics& g)
{
    if (display.list == nullptr)
        return;
    const int n = songCount();
    const int width = getWidth();

    std::vector<int> order;
    for (int i = 0; i < n; ++i)
        if (!(dragging && i == dragFrom))
            order.push_back (i);
    if (dragging)
        order.insert (order.begin() + juce::jlimit (0, (int)order.size(), dragTo), gapMarker);

    for (int s = 0; s < (int)order.size(); ++s)
    {
        const int x = cardX (s, scroll);
        if (x < -cardWidth || x > width)
            continue;
        if (order[(size_t)s] == gapMarker)
        {
            g.setColour (palette::line.withAlpha ((juce::uint8)0x99));
            g.drawRoundedRectangle (juce::Rectangle<float> ((float)x + 1.0f, 1.0f, 130.0f, 70.0f), cardCorner,
                                    1.2f);
        }
        else
        {
            paintCard (g, order[(size_t)s], {x, 0, cardWidth, cardHeight}, false);
        }
    }

    const int addX = cardX (n, scroll);
    const bool addHover = hover == n;
    g.setColour (addHover ? palette::inkSoft : palette::line);
    strokeDashed (g, {(float)addX + 1.0f, 1.0f, 130.0f, 70.0f}, cardCorner, 4.0f, 3.0f, 1.4f);
    // As on the empty plug-in slot: the "+" centred in a box ending at the middle, the caption
    // hanging from just below it, so the two never touch.
    g.setColour (addHover ? palette::ink : palette::inkFaint);
    g.setFont (uiFont (20.0f, false));
    g.drawText ("+", juce::Rectangle<int> (addX, cardHeight / 2 - 20, cardWidth, 24),
                juce::Justification::centred, false);
    g.setFont (uiFont (11.0f, false));
    g.drawText (addCaption (n == 0), juce::Rectangle<int> (addX, cardHeight / 2 + 4, cardWidth, 16),
                juce::Justification::centredTop, false);

    if (n == 0)
    {
        const int a = juce::roundToInt ((float)stride - scroll);
        g.setColour (palette::inkSoft);
        g.setFont (uiFont (12.5f, false));
        g.drawText ("Build a set: click + or drop audio files here. Then drag the cards into order.",
                    juce::Rectangle<int> (a + 6, 0, juce::jmax (0, width - a - 6), cardHeight),
                    juce::Justification::centredLeft, true);
    }

    if (dragging && song (dragFrom) != nullptr)
    {
        const int x = juce::roundToInt (dragX - (float)grabOffset);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x40));
        g.fillRoundedRectangle (juce::Rectangle<float> ((float)x, 1.0f, (float)cardWidth, (float)cardHeight),
                                8.0f);
        paintCard (g, dragFrom, {x, -3, cardWidth, cardHeight}, true);
    }
}

void SongStrip::paintCard (juce::Graphics& g, int index, juce::Rectangle<int> at, bool dragged)
{
    const auto* s = song (index);
    if (s == nullptr)
        return;
    const float x = (float)at.getX(), y = (float)at.getY();
    const juce::File file (s->settings.file);
    const bool exists = file.existsAsFile();
    const bool analysing = display.analysing.contains (s->settings.file);
    const bool current = index == display.current;
    const bool played = display.current >= 0 && index < display.current && !dragged;
    const float a = played ? playedAlpha : 1.0f;

    const juce::Rectangle<float> body (x, y, (float)cardWidth, (float)cardHeight);
    g.setColour (current ? palette::teal : palette::cream);
    g.fillRoundedRectangle (body, cardCorner);
    g.setColour (current ? palette::teal : palette::border);
    g.drawRoundedRectangle ({x + 0.5f, y + 0.5f, 131.0f, 71.0f}, cardCorner, 1.0f);
    if (played)
    {
        g.setColour (palette::panel.withAlpha ((juce::uint8)0x73));
        g.fillRoundedRectangle (body, cardCorner);
    }

    const auto mainUnscaled = current ? palette::cream : palette::ink;
    const auto main = scaleAlpha (mainUnscaled, a);
    const auto secondary =
        scaleAlpha (current ? palette::cream.withAlpha ((juce::uint8)0xc7) : palette::inkSoft, a);
    const auto numberColour = scaleAlpha (current ? palette::cream : palette::rust, a);

    g.setColour (numberColour);
    g.setFont (uiFont (10.5f, true));
    g.drawText (juce::String (index + 1), juce::Rectangle<float> (x + 8.0f, y + 4.0f, 30.0f, 13.0f),
                juce::Justification::centredLeft, false);

    const auto gearColour =
        hover == index ? mainUnscaled : secondary.withAlpha (0.7f * secondary.getFloatAlpha());
    drawIcon (g, icons::gear(), {x + 115.0f, y + 6.0f, 10.0f, 10.0f}, gearColour, 0.0f);

    if (index == display.current + 1 && display.current >= 0 && !dragged)
    {
        g.setColour (palette::teal);
        g.setFont (uiFont (8.5f, true).withExtraKerningFactor (0.1f));
        g.drawText ("NEXT", juce::Rectangle<float> (x + 80.0f, y + 4.0f, 28.0f, 13.0f),
                    juce::Justification::centredRight, false);
    }

    g.setColour (main);
    g.setFont (uiFont (13.5f, true));
    g.drawText (songName (*s), juce::Rectangle<float> (x + 8.0f, y + 16.0f, 116.0f, 18.0f),
                juce::Justification::centredLeft, true);

    const juce::Rectangle<float> infoBox (x + 8.0f, y + 34.0f, 116.0f, 15.0f);
    g.setFont (uiFont (11.0f, false));
    if (!exists)
    {
        g.setColour (palette::rust);
        g.drawText ("FILE NOT FOUND", infoBox, juce::Justification::centredLeft, true);
    }
    else
    {
        g.setColour (secondary);
        g.drawText (analysing ? "Finding the tempo" + setEllipsis : infoLine (*s), infoBox,
                    juce::Justification::centredLeft, true);
    }

    const float r = y + (current ? 50.0f : 54.0f);
    g.setColour (secondary);
    g.fillEllipse (x + 8.0f, r + 8.0f, 4.6f, 3.4f);
    g.fillRect (x + 11.6f, r + 2.0f, 1.0f, 8.0f);
    g.setFont (uiFont (9.0f, true).withExtraKerningFactor (0.08f));
    g.drawText (countInText (*s), juce::Rectangle<float> (x + 17.0f, r, 50.0f, 13.0f),
                juce::Justification::centredLeft, false);

    const auto chip = soundArea (index, at).toFloat();
    const auto textBox = juce::Rectangle<float> (chip.getX() + 4.0f, chip.getY(),
                                                 juce::jmax (chip.getWidth() - 8.0f, 0.0f), 14.0f);
    if (s->sound.isNotEmpty())
    {
        const auto colour = display.missingSounds.contains (s->sound)
                                ? scaleAlpha (palette::rust, a)
                                : scaleAlpha (current ? palette::cream : palette::teal, a);
        g.setColour (colour);
        g.drawRoundedRectangle ({chip.getX() + 0.5f, chip.getY() + 0.5f, chip.getWidth() - 1.0f, 13.0f}, 3.0f,
                                1.0f);
        g.setFont (chipFont());
        // A long name ends in an ellipsis, so a cut name does not pass for a whole one.
        g.drawText (s->sound.toUpperCase(), textBox, juce::Justification::centred, true);
    }
    else if (hover == index)
    {
        g.setColour (scaleAlpha (current ? palette::cream : palette::teal, playedAlpha));
        strokeDashed (g, {chip.getX() + 0.5f, chip.getY() + 0.5f, chip.getWidth() - 1.0f, 13.0f}, 3.0f, 2.0f,
                      2.0f, 1.0f);
        g.setFont (chipFont());
        g.drawText ("+ SOUND", textBox, juce::Justification::centred, false);
    }

    if (current)
    {
        g.setColour (palette::cream.withAlpha ((juce::uint8)0x40));
        g.fillRoundedRectangle ({x + 8.0f, y + 66.0f, 116.0f, 3.0f}, 1.5f);
        g.setColour (amber);
        g.fillRoundedRectangle (
            {x + 8.0f, y + 66.0f, (float)juce::jlimit (0.0, 1.0, display.progress) * 116.0f, 3.0f}, 1.5f);
    }
}
} // namespace kv
