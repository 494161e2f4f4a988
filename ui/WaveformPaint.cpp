#include "audio/StartPlan.h"
#include "ui/Look.h"
#include "ui/TimeText.h"
#include "ui/Waveform.h"
#include <cmath>

namespace kv
{
namespace
{
// Warm orange for an inexact loop length.
const juce::Colour warnColour{0xffd98a52};
const juce::Colour playheadMark{0xffe7c08a};
constexpr float ruler = 12.0f;
constexpr float strip = 12.0f;
constexpr float cornerTab = 46.0f;
constexpr int maxBarLines = 100000;
const juce::String dotSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");
const juce::String dropHint = "Drop an audio file here";
const juce::String formatsHint = "(WAV, AIFF, MP3, M4A, FLAC)";
// The planned start's label may open with a play triangle (U+25B6).
const juce::String playGlyph = juce::String::charToString ((juce::juce_wchar)0x25B6);
constexpr float startMarkTriangle = 5.0f;
constexpr float startMarkGap = 3.0f;

juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8)alpha);
}

float roundPixel (double x)
{
    return (float)std::round (x);
}

juce::int64 floorDiv (juce::int64 a, juce::int64 b)
{
    auto q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// The largest excursion over the overview bins [i0, i1).
float peakOf (const Song& song, int i0, int i1)
{
    float peak = 0.0f;
    const auto& ov = song.overview;
    for (int i = i0; i < i1; ++i)
    {
        const size_t at = (size_t)i * 2;
        if (at + 1 >= ov.size())
            break;
        peak = juce::jmax (peak, -ov[at], ov[at + 1]);
    }
    return peak;
}

void fillText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
               juce::Justification j)
{
    g.drawText (text, area, j, true);
}
} // namespace

//==============================================================================
void Waveform::resized()
{
    const auto font = uiFont (14.0f, false);
    const int w1 = (int)std::ceil (textWidth (font, dropHint));
    const int w2 = (int)std::ceil (textWidth (font, formatsHint));
    const int W = getWidth(), H = getHeight();
    openButton.setBounds ((int)((W - w1 - w2 - 110) / 2.0) + w1 + w2 + 24, H / 2 - 14, 86, 28);
}

juce::Rectangle<float> Waveform::paintTip (juce::Graphics& g, float x, const juce::String& title,
                                           const juce::String& hint)
{
    const auto bold = uiFont (10.0f, true);
    const auto regular = uiFont (10.0f, false);
    const float tw = juce::jmax (textWidth (bold, title), textWidth (regular, hint)) + 16.0f;
    const float bx = (float)getWidth() - 4.0f < x + 10.0f + tw ? x - 10.0f - tw : x + 10.0f;
    const juce::Rectangle<float> box (bx, 17.0f, tw, 34.0f);

    g.setColour (withAlphaByte (palette::head, 0xf0));
    g.fillRoundedRectangle (box, 5.0f);
    g.setColour (palette::cream);
    g.setFont (bold);
    fillText (g, title, {bx + 8.0f, 19.0f, tw - 8.0f, 19.0f}, juce::Justification::centredLeft);
    g.setColour (palette::headText);
    g.setFont (regular);
    fillText (g, hint, {bx + 8.0f, 35.0f, tw - 8.0f, 13.0f}, juce::Justification::centredLeft);
    return box;
}

void Waveform::paintEmpty (juce::Graphics& g)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    juce::Path outline;
    outline.addRoundedRectangle (1.0f, 1.0f, juce::jmax (0.0f, W - 2.0f), juce::jmax (0.0f, H - 2.0f), 6.0f);
    juce::Path dashed;
    const float dashes[] = {6.0f, 4.0f};
    juce::PathStrokeType (2.0f).createDashedStroke (dashed, outline, dashes, 2);
    g.setColour (palette::line);
    g.fillPath (dashed);

    const auto font = uiFont (14.0f, false);
    g.setFont (font);
    if (emptyText.isNotEmpty())
    {
        g.setColour (palette::inkSoft);
        fillText (g, emptyText, getLocalBounds().toFloat(), juce::Justification::centred);
        return;
    }
    const float bx = (float)openButton.getX();
    const float w2 = std::ceil (textWidth (font, formatsHint));
    g.setColour (palette::headText);
    fillText (g, formatsHint, {bx - 16.0f - w2, 0.0f, w2, H}, juce::Justification::centredRight);
    g.setColour (palette::inkSoft);
    fillText (g, dropHint, {0.0f, 0.0f, juce::jmax (0.0f, bx - 16.0f - w2 - 8.0f), H},
              juce::Justification::centredRight);
}

void Waveform::offerLabel (juce::Graphics& g, float x, const juce::String& text, double xLS, double xLE)
{
    if (hasLoop() && (std::abs (x - xLS) <= 26.0 || std::abs (x - xLE) <= 26.0))
        return;
    const juce::Rectangle<float> box (x + 1.0f, 0.0f, textWidth (g.getCurrentFont(), text) + 6.0f, ruler);
    if (!(box.getRight() < (float)getWidth() - 2.0f))
        return;
    for (const auto& area : {loopStartTagArea, loopEndTagArea, zoomToggleArea})
        if (!area.isEmpty() && area.getY() < ruler && area.intersects (box))
            return;
    g.setColour (palette::ink);
    fillText (g, text, {x + 3.0f, 0.0f, 60.0f, ruler}, juce::Justification::centredLeft);
}

void Waveform::paintRuler (juce::Graphics& g, double xLS, double xLE, float A)
{
    const float W = (float)getWidth();
    g.setColour (palette::border);
    g.fillRect (0.0f, 0.0f, W, ruler);
    g.setFont (uiFont (8.5f, true));

    if (const auto* grid_ = activeGrid())
    {
        const int bpb = grid_->beatsPerBar;
        const int bpbP = juce::jmax (bpb, 1);
        auto k = grid_->firstDownbeatAtOrAfter (viewStart);
        const double bw = xOf (grid_->beatTime (k + bpbP)) - xOf (grid_->beatTime (k));
        const int mask = bw > 34.0 ? 0 : (bw > 16.0 ? 3 : 7);
        const bool beatLines = bpb >= 2 && bw / bpbP > 6.0;
        const auto b0 = grid_->firstDownbeatAtOrAfter (startTime - 0.08);

        for (int n = 0; n < maxBarLines && grid_->beatTime (k) <= viewEnd; ++n, k += bpbP)
        {
            const auto j = floorDiv (k - b0, bpbP);
            const float x = roundPixel (xOf (grid_->beatTime (k)));
            const bool fourth = j % 4 == 0;
            if (bw >= 4.0 || fourth)
            {
                g.setColour (withAlphaByte (palette::inkSoft, fourth ? 0x42 : 0x1a));
                g.fillRect (x, ruler, 1.0f, A);
            }
            if (bw >= 2.5 || fourth)
            {
                const float top = (bw > 34.0 || fourth) ? 6.0f : 9.0f;
                g.setColour (palette::inkSoft);
                g.fillRect (x, top, 1.0f, ruler - top);
            }
            if (beatLines)
                for (int i = 1; i < bpb; ++i)
                {
                    const float xb = roundPixel (xOf (grid_->beatTime (k + i)));
                    g.setColour (withAlphaByte (palette::inkSoft, 0x80));
                    g.fillRect (xb, 9.0f, 1.0f, 3.0f);
                    g.setColour (withAlphaByte (palette::inkSoft, 0x0f));
                    g.fillRect (xb, ruler, 1.0f, A);
                }
            if (j >= 0 && (j & mask) == 0)
                offerLabel (g, x, juce::String (j + 1), xLS, xLE);
        }
    }
    else
    {
        static const std::pair<double, double> steps[] = {
            {1, 0.5}, {2, 1}, {5, 1}, {10, 5}, {15, 5}, {30, 10}, {60, 10}, {120, 30}, {300, 60},
        };
        const double pps = viewLength() > 0.0 ? W / viewLength() : 0.0;
        auto chosen = steps[8];
        for (const auto& s : steps)
            if (s.first * pps >= 60.0)
            {
                chosen = s;
                break;
            }
        const auto [labelStep, tickStep] = chosen;
        const auto first = (juce::int64)std::ceil (viewStart / tickStep - 1e-9);
        for (auto i = first; i - first < maxBarLines; ++i)
        {
            const double t = (double)i * tickStep;
            if (t > viewEnd)
                break;
            const float x = roundPixel (xOf (t));
            const bool major = std::abs (std::remainder (t, labelStep)) < 0.000001;
            const float top = major ? 6.0f : 9.0f;
            g.setColour (palette::inkSoft);
            g.fillRect (x, top, 1.0f, ruler - top);
            if (t > 0.0 && major)
                offerLabel (g, x, clockText (t, false), xLS, xLE);
        }
    }

    g.setColour (withAlphaByte (palette::ink, 0x2e));
    g.fillRect (0.0f, 11.0f, W, 1.0f);
}

void Waveform::paintOverviewAndZoom (juce::Graphics& g, float B, double xP, float peakScale)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    const double L = songLength();
    float rowY, rowH;

    if (zoomedIn())
    {
        const float stripW = W - cornerTab;
        overviewArea = {0.0f, B, stripW, strip};
        g.setColour (palette::head);
        g.fillRect (0.0f, B, W, strip);

        const double q = L > 0.0 ? stripW / L : 0.0;
        const int N = song->overviewBins;
        g.setColour (withAlphaByte (palette::headText, 0x8c));
        for (float x = 0.0f; x < stripW; x += 2.0f)
        {
            const int i0 = (int)std::floor (x / stripW * N);
            const int i1 = juce::jmin (N, juce::jmax ((int)std::floor ((x + 2.0f) / stripW * N), i0 + 1));
            const float a = juce::jmax (peakOf (*song, juce::jmax (i0, 0), i1) / peakScale, 0.08f) * 4.8f;
            g.fillRect (x, B + 6.0f - a, 1.2f, 2.0f * a);
        }
        if (loopEnd > loopStart)
        {
            g.setColour (withAlphaByte (palette::teal, 0xbf));
            g.fillRect ((float)(loopStart * q), B + 1.0f, (float)((loopEnd - loopStart) * q), 10.0f);
        }
        viewBoxArea = {(float)(viewStart * q), B, juce::jmax ((float)(viewLength() * q), 6.0f), strip};
        g.setColour (withAlphaByte (palette::cream, 0x38));
        g.fillRect (viewBoxArea.getX(), B + 1.0f, viewBoxArea.getWidth(), 10.0f);
        g.setColour (palette::cream);
        g.drawRoundedRectangle (viewBoxArea.getX() + 0.75f, B + 1.25f, viewBoxArea.getWidth() - 1.5f, 9.5f,
                                2.0f, 1.5f);

        const double tP = dragging == Drag::playhead ? dragTime : playhead;
        juce::ignoreUnused (xP);
        g.setColour (playheadMark);
        g.fillRect ((float)(tP * q) - 0.75f, B, 1.5f, strip);
        g.setColour (withAlphaByte (palette::cream, 0x26));
        g.fillRect (stripW, H - 10.0f, 1.0f, 8.0f);
        rowY = H - 14.0f;
        rowH = 14.0f;
    }
    else
    {
        overviewArea = {};
        viewBoxArea = {};
        juce::Path tab;
        tab.addRoundedRectangle (W - cornerTab, H - 16.0f, cornerTab, 16.0f, 5.0f, 5.0f, true, false, false,
                                 false);
        g.setColour (withAlphaByte (palette::head, 0xe0));
        g.fillPath (tab);
        rowY = H - 16.0f;
        rowH = 16.0f;
    }

    zoomOutArea = {W - cornerTab, rowY, 24.0f, rowH};
    zoomInArea = {W - 22.0f, rowY, 22.0f, rowH};
    const double m = (activeGrid() != nullptr ? minViewLength() : 2.0) + 0.001;
    const float cy = rowY + 2.0f + juce::jmax (rowH - 2.0f, 0.0f) / 2.0f;

    float cx = zoomOutArea.getCentreX() + 2.0f;
    g.setColour (zoomedIn() ? palette::cream : palette::cream.withMultipliedAlpha (0.35f));
    g.fillRect (cx - 4.0f, cy - 0.75f, 8.0f, 1.5f);

    cx = zoomInArea.getCentreX() - 2.0f;
    g.setColour (viewLength() > m ? palette::cream : palette::cream.withMultipliedAlpha (0.35f));
    g.fillRect (cx - 4.0f, cy - 0.75f, 8.0f, 1.5f);
    g.fillRect (cx - 0.75f, cy - 4.0f, 1.5f, 8.0f);
}

void Waveform::paintDragTip (juce::Graphics& g, double xLS, double xLE, double xP)
{
    if (dragging != Drag::newLoop && dragging != Drag::loopStart && dragging != Drag::loopEnd &&
        dragging != Drag::playhead)
        return;

    const auto* grid_ = activeGrid();
    juce::String hint;
    if (grid_ == nullptr)
        hint = "no tempo: free";
    else if (snap == Snap::bars)
        hint = "snaps to bars" + dotSeparator + "Shift beats" + dotSeparator + "Alt free";
    else if (snap == Snap::beats)
        hint = "snaps to beats (Shift)";
    else
        hint = "free (Alt)";

    bool inexact = false;
    juce::String title;
    double x = xLE;
    switch (dragging)
    {
    case Drag::newLoop:
    {
        const auto startTag =
            grid_ != nullptr ? barText (*grid_, loopStart, startTime, false) : clockText (loopStart, false);
        const auto endTag =
            grid_ != nullptr ? barText (*grid_, loopEnd, startTime, true) : clockText (loopEnd, false);
        title = "LOOP  " + startTag + juce::String::fromUTF8 (" \xe2\x80\x93 ") + endTag + dotSeparator +
                lengthText (inexact);
        break;
    }
    case Drag::loopStart:
        title = "LOOP START  " + edgeText (loopStart, false) + dotSeparator + lengthText (inexact);
        x = xLS;
        break;
    case Drag::loopEnd:
        title = "LOOP END  " + edgeText (loopEnd, true) + dotSeparator + lengthText (inexact);
        break;
    default:
    {
        title = "PLAYHEAD  ";
        if (grid_ != nullptr)
        {
            const auto bb = barBeatAt (*grid_, dragTime, startTime);
            title << juce::String (bb.bar) << "." << juce::String (bb.beat) << dotSeparator;
        }
        title << clockText (dragTime, true);
        hint = "jumps there on release";
        x = xP;
        break;
    }
    }
    tipArea = paintTip (g, (float)x, title, hint);
}

void Waveform::paintCountIn (juce::Graphics& g, float B)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    g.setColour (withAlphaByte (palette::head, 0xdb));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);

    if (countInBeat > 0 || activeGrid() != nullptr)
    {
        int n = juce::jmin (beatsPerBar, 12);
        if (n < 3)
            n = 2;
        const float w = juce::jmin ((W - 40.0f) / (float)n, 74.0f);
        const float start = W / 2.0f - (float)n * w / 2.0f;
        g.setFont (uiFont (40.0f, true));
        for (int j = 1; j <= n; ++j)
        {
            if (j == countInBeat)
                g.setColour (pickUpPlaying ? playheadMark : palette::cream);
            else
                g.setColour (j < countInBeat ? palette::teal : palette::inkSoft);
            fillText (g, juce::String (j), {start + (float)(j - 1) * w, 0.0f, w, B},
                      juce::Justification::centred);
        }
        const auto label = pickUpPlaying ? juce::String ("PICK-UP PLAYING") : thenBarText;
        if (label.isNotEmpty())
        {
            g.setColour (palette::headText);
            g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.08f));
            fillText (g, label, {14.0f, 6.0f, W - 28.0f, H - 12.0f}, juce::Justification::bottomRight);
        }
    }
    else
    {
        g.setColour (palette::cream);
        g.setFont (uiFont (18.0f, true).withExtraKerningFactor (0.2f));
        fillText (g, "GET READY", getLocalBounds().toFloat(), juce::Justification::centred);
    }
}

void Waveform::paint (juce::Graphics& g)
{
    if (song == nullptr)
    {
        paintEmpty (g);
        return;
    }

    const float W = (float)getWidth(), H = (float)getHeight();
    const double L = songLength();

    // 1. Keep the view inside the song.
    tipArea = {};
    if (viewEnd > L + 0.000000001 || viewEnd <= viewStart)
    {
        viewStart = 0.0;
        viewEnd = juce::jmax (L, 0.001);
    }
    const float S = zoomedIn() ? strip : 0.0f;
    const float B = H - S;
    const float A = B - ruler;
    const auto* grid_ = activeGrid();
    const bool loop = hasLoop();

    // 2. Background and clip.
    juce::Path body;
    body.addRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
    g.setColour (palette::panelDark);
    g.fillPath (body);
    juce::Graphics::ScopedSaveState clipped (g);
    g.reduceClipRegion (body);

    // 3. Positions.
    juce::Rectangle<float> startMarkArea; // the planned start marker's label, once drawn
    const double xLS = xOf (loopStart), xLE = xOf (loopEnd);
    const double xP = xOf (dragging == Drag::playhead ? dragTime : playhead);

    // 4. Loop tags.
    loopStartTagArea = {};
    loopEndTagArea = {};
    const auto tagFont = uiFont (9.0f, true);
    juce::String startTag, endTag;
    if (loop)
    {
        startTag =
            grid_ != nullptr ? barText (*grid_, loopStart, startTime, false) : clockText (loopStart, false);
        endTag = grid_ != nullptr ? barText (*grid_, loopEnd, startTime, true) : clockText (loopEnd, false);
        const float w1 = juce::jmax (textWidth (tagFont, startTag) + 10.0f, 18.0f);
        const float w2 = juce::jmax (textWidth (tagFont, endTag) + 10.0f, 18.0f);
        loopStartTagArea = {(float)xLS, 0.0f, w1, ruler};
        loopEndTagArea = {(float)xLE - w2, 0.0f, w2, ruler};
    }

    // 5. Zoom toggle.
    zoomToggleArea = {};
    const auto toggleLabel = zoomedIn() ? juce::String ("FULL SONG") : juce::String ("ZOOM LOOP");
    const auto toggleFont = uiFont (8.5f, true).withExtraKerningFactor (0.06f);
    if (zoomedIn() || loop)
    {
        const float w = textWidth (toggleFont, toggleLabel);
        zoomToggleArea = {W - (w + 12.0f) - 3.0f, 1.0f, w + 12.0f, 10.0f};
    }

    // 6. Ruler.
    paintRuler (g, xLS, xLE, A);

    // 7. Loop region with its hatch.
    if (loop && loopOn)
    {
        juce::Graphics::ScopedSaveState region (g);
        const int rx = (int)std::round (xLS);
        g.reduceClipRegion (rx, (int)ruler, (int)std::round (xLE - xLS), (int)std::round (B - ruler));
        g.setColour (withAlphaByte (palette::teal, 0x21));
        g.fillRect (juce::Rectangle<double> (xLS, ruler, xLE - xLS, B - ruler).toFloat());
        g.setColour (withAlphaByte (palette::teal, 0x38));
        for (double x = xLS - B; x < xLE + B; x += 8.0)
            g.drawLine ((float)x, B, (float)x + B, 0.0f, 2.0f);
    }

    // 8. Waveform columns.
    {
        float peakScale = 0.000001f;
        for (const float v : song->overview)
            peakScale = juce::jmax (peakScale, std::abs (v));
        const int N = song->overviewBins;
        const float c = ruler + 0.5f * A, k = 0.44f * A;
        for (float x = 0.0f; x < W; x += 3.0f)
        {
            const double t0 = juce::jlimit (0.0, L, viewStart + viewLength() * x / W);
            const double t1 = juce::jlimit (0.0, L, viewStart + viewLength() * (x + 3.0f) / W);
            int i0 = L > 0.0 ? (int)std::floor (t0 / L * N) : 0;
            int i1 = juce::jmax (L > 0.0 ? (int)std::floor (t1 / L * N) : 0, i0 + 1);
            i0 = juce::jmax (i0, 0);
            i1 = juce::jmin (i1, N);
            const float a = juce::jmax (peakOf (*song, i0, i1) / peakScale, 0.04f);
            auto colour = x < xP ? palette::teal : palette::waveRest;
            if (loop && loopOn && (xLE < x || x + 2.0f < xLS))
                colour = scaleAlpha (colour, 0.42f);
            g.setColour (colour);
            g.fillRect (x, c - a * k, 2.0f, 2.0f * a * k);
        }

        // 9. Song start marker.
        if (startTime > 0.05)
        {
            const float xs = (float)xOf (startTime);
            g.setColour (palette::rust);
            g.fillRect (xs - 1.0f, ruler, 2.0f, A);
            if (!(loop && std::abs (xLS - xs) < 30.0))
            {
                g.setColour (withAlphaByte (palette::panelDark, 0xe6));
                g.fillRect (xs + 1.0f, 14.0f, 34.0f, 12.0f);
                g.setColour (palette::rust);
                g.setFont (uiFont (9.0f, true).withExtraKerningFactor (0.1f));
                fillText (g, "START", {xs + 4.0f, 14.0f, 31.0f, 12.0f}, juce::Justification::centredLeft);
            }
        }

        // 10. Loop edges and tags.
        if (loop)
        {
            const auto edge = loopOn ? palette::teal : withAlphaByte (palette::teal, 0x73);
            g.setColour (edge);
            g.fillRect ((float)xLS - 1.5f, 0.0f, 3.0f, B);
            g.fillRect ((float)xLE - 1.5f, 0.0f, 3.0f, B);
            g.setFont (tagFont);
            for (const bool isStart : {true, false})
            {
                const auto area = isStart ? loopStartTagArea : loopEndTagArea;
                juce::Path tag;
                tag.addRoundedRectangle (area.getX(), area.getY(), area.getWidth(), area.getHeight(), 4.0f,
                                         4.0f, false, false, !isStart, isStart);
                g.setColour (loopOn ? palette::teal : palette::border);
                g.fillPath (tag);
                if (!loopOn)
                {
                    g.setColour (palette::teal);
                    g.strokePath (tag, juce::PathStrokeType (1.0f));
                }
                g.setColour (loopOn ? palette::cream : palette::teal);
                fillText (g, isStart ? startTag : endTag, area.translated (0.0f, 0.5f),
                          juce::Justification::centred);
            }
        }

        // 11. Planned start marker.
        if (startMarkTime >= 0.0 && dragging != Drag::playhead)
        {
            const float xm = (float)xOf (startMarkTime);
            const auto font = uiFont (9.0f, true);
            // The UI font has no play triangle: a leading one is drawn as a path.
            auto label = startMarkText;
            const bool playMark = label.startsWith (playGlyph);
            if (playMark)
                label = label.substring (1).trimStart();
            const float markWidth = playMark ? startMarkTriangle + startMarkGap : 0.0f;
            const float w = markWidth + std::ceil (textWidth (font, label));
            g.setColour (palette::rust);
            g.fillRect (xm - 1.0f, ruler, 2.0f, A);
            g.setColour (withAlphaByte (palette::panelDark, 0xeb));
            startMarkArea = {xm + 1.0f, B - 14.0f, w + 12.0f, 12.0f};
            g.fillRect (startMarkArea);
            g.setColour (palette::rust);
            if (playMark)
            {
                juce::Path triangle;
                const float top = B - 14.0f + 3.0f;
                triangle.addTriangle (xm + 4.0f, top, xm + 4.0f, top + 6.0f, xm + 4.0f + startMarkTriangle,
                                      top + 3.0f);
                g.fillPath (triangle);
            }
            g.setFont (font.withExtraKerningFactor (0.08f));
            fillText (g, label, {xm + 4.0f + markWidth, B - 14.0f, w - markWidth + 9.0f, 12.0f},
                      juce::Justification::centredLeft);
        }

        // 12. Marked ranges.
        g.setColour (withAlphaByte (palette::meterHot, 0xe6));
        for (const auto& [s, e] : marks)
        {
            const double xa = juce::jmax (0.0, xOf (s)), xb = juce::jmin (xOf (e), (double)W);
            if (xb > xa)
                g.fillRoundedRectangle ((float)xa, B - 3.0f, juce::jmax ((float)(xb - xa), 2.0f), 3.0f, 1.5f);
        }

        // 13. Playhead.
        g.setColour (palette::teal);
        g.fillRect ((float)xP - 1.0f, 0.0f, 2.0f, B);
        juce::Path head;
        head.addTriangle ((float)xP - 6.0f, 0.0f, (float)xP + 6.0f, 0.0f, (float)xP, 9.0f);
        g.setColour (dragging == Drag::playhead ? palette::ink : palette::teal);
        g.fillPath (head);
        g.setColour (palette::cream);
        g.strokePath (head, juce::PathStrokeType (1.2f));

        // 14. Zoom toggle button.
        if (!zoomToggleArea.isEmpty())
        {
            g.setColour (zoomedIn() ? palette::teal : palette::head);
            g.fillRoundedRectangle (zoomToggleArea, 3.0f);
            g.setColour (palette::cream);
            g.setFont (toggleFont);
            fillText (g, toggleLabel, zoomToggleArea.translated (0.0f, 0.5f), juce::Justification::centred);
        }

        // 15. Overview strip or corner tab, and the zoom buttons.
        paintOverviewAndZoom (g, B, xP, peakScale);
    }

    // 16. Drag tip.
    paintDragTip (g, xLS, xLE, xP);

    // 17. Loop length pill.
    if (loop && loopOn)
    {
        const double left = juce::jmax (0.0, xLS);
        if (juce::jmin (xLE, (double)W - cornerTab) - left > 60.0)
        {
            bool inexact = false;
            const auto text = lengthText (inexact);
            const auto font = uiFont (9.5f, true);
            const float p = textWidth (font, text) + 14.0f;
            float c = (float)(left + juce::jmin (xLE, (double)W)) / 2.0f;
            if (c < p / 2.0f + 4.0f)
                c = p / 2.0f + 4.0f;
            else
                c = juce::jmin (c, W - cornerTab - p / 2.0f - 4.0f);
            juce::Rectangle<float> pill (c - p / 2.0f, B - 19.0f, p, 15.0f);
            // Where the planned start marker's label lies under it, the pill
            // stands above the label so that both can be read.
            if (!startMarkArea.isEmpty() && pill.intersects (startMarkArea.expanded (2.0f)))
                pill.setY (startMarkArea.getY() - 2.0f - pill.getHeight());
            if (tipArea.isEmpty() || !pill.intersects (tipArea.expanded (2.0f)))
            {
                g.setColour (inexact ? withAlphaByte (palette::head, 0xeb)
                                     : withAlphaByte (palette::teal, 0xf2));
                g.fillRoundedRectangle (pill, 7.5f);
                g.setColour (inexact ? warnColour : palette::cream);
                g.setFont (font);
                fillText (g, text, pill.translated (0.0f, 0.5f), juce::Justification::centred);
            }
        }
    }

    // 18. Banner.
    if (banner.isNotEmpty() && !countingIn)
    {
        g.setColour (withAlphaByte (palette::head, 0xdb));
        g.fillRoundedRectangle (getLocalBounds().toFloat(), 6.0f);
        g.setColour (palette::cream);
        g.setFont (uiFont (15.0f, true).withExtraKerningFactor (0.2f));
        fillText (g, banner, getLocalBounds().toFloat(), juce::Justification::centred);
    }

    // 19. Count-in display.
    if (countingIn)
        paintCountIn (g, B);
}
} // namespace kv
