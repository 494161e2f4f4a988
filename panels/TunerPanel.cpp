#include "panels/TunerPanel.h"
#include "audio/Tunings.h"
#include "panels/NoteText.h"
#include "ui/Look.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double lowestA4 = 430.0, highestA4 = 450.0;
constexpr int ticksPerSecond = 30;
constexpr double inTuneCents = 2.0;
constexpr float scaleCentreY = 206.0f;
constexpr float fullSwing = 0.9f; // radians at ±50 cents
const juce::Colour green{0xff5fae6e}, amber{0xffe7c08a};
const juce::Colour muteOn{0xffa8442a}, muteText{0xffe06a4a};
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");

juce::Path crossIcon()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.0f);
    p.lineTo (1.0f, 1.0f);
    p.startNewSubPath (1.0f, 0.0f);
    p.lineTo (0.0f, 1.0f);
    return p;
}

float angleFor (double cents)
{
    return (float)juce::jlimit (-1.0, 1.0, cents / 50.0) * fullSwing;
}

juce::String stringNames (const Tuning& tuning)
{
    juce::StringArray names;
    for (int note : tuning.notes)
        names.add (noteLetter (note, tuning.flats));
    return names.joinIntoString (" ");
}
} // namespace

TunerPanel::TuningBox::TuningBox (TunerPanel& o) : owner (&o)
{
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void TunerPanel::TuningBox::mouseEnter (const juce::MouseEvent&)
{
    hover = true;
    repaint();
}

void TunerPanel::TuningBox::mouseExit (const juce::MouseEvent&)
{
    hover = false;
    repaint();
}

void TunerPanel::TuningBox::mouseDown (const juce::MouseEvent&)
{
    owner->showTuningMenu();
}

void TunerPanel::TuningBox::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const auto r = juce::Rectangle<float> (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    g.setColour (palette::chip);
    g.fillRoundedRectangle (r, 5.0f);
    g.setColour (hover ? palette::headText : palette::chipBorder);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    const auto& tuning = tunings()[(size_t)clampTuningIndex (owner->tracker.tuningIndex)];
    const auto nameFont = uiFont (11.5f, true).withExtraKerningFactor (0.08f);
    const auto groupFont = uiFont (11.5f, false);
    const juce::String name = tuning.name, group = tuning.group;
    const float nw = notetext::noteTextWidth (nameFont, name, true);
    const float gw = group.isEmpty() ? 0.0f : textWidth (groupFont, group) + 6.0f;
    const float baseline = h / 2.0f + 4.2f;
    g.setColour (palette::cream);
    const float end =
        notetext::drawNoteText (g, nameFont, name, (w - 15.0f - nw - gw) / 2.0f, baseline, true);
    if (group.isNotEmpty())
    {
        g.setColour (palette::headText);
        g.setFont (groupFont);
        g.drawSingleLineText (group, juce::roundToInt (end + 6.0f), juce::roundToInt (baseline));
    }

    const float xr = w - 15.5f;
    juce::Path chevron;
    chevron.startNewSubPath (xr - 4.5f, h / 2.0f - 2.0f);
    chevron.lineTo (xr, h / 2.0f + 2.5f);
    chevron.lineTo (xr + 4.5f, h / 2.0f - 2.0f);
    g.setColour (palette::headText);
    g.strokePath (chevron, juce::PathStrokeType (1.6f));
}

TunerPanel::TunerPanel (AudioEngine& e, double a4, bool muted, int tuningIndex)
    : engine (e), closeButton (crossIcon(), {}, true)
{
    tracker.a4 = juce::jlimit (lowestA4, highestA4, a4);
    tracker.tuningIndex = clampTuningIndex (tuningIndex);
    tracker.clearReading();
    clockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    closeButton.setTooltip ({});
    a4DownButton.setButtonText (juce::String::fromUTF8 ("\xe2\x97\x80"));
    a4UpButton.setButtonText (juce::String::fromUTF8 ("\xe2\x96\xb6"));

    closeButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    muteSwitch.onClick = [this] { toggleMute(); };
    a4DownButton.onClick = [this] { stepA4 (-1); };
    a4UpButton.onClick = [this] { stepA4 (1); };

    for (auto* c : std::initializer_list<juce::Component*>{&closeButton, &tuningBox, &muteSwitch,
                                                           &a4DownButton, &a4UpButton})
        addAndMakeVisible (c);

    muteSwitch.onColour = muteOn;
    muteSwitch.setClickingTogglesState (false);
    muteSwitch.setToggleState (muted, juce::dontSendNotification);
    for (auto* b : {&a4DownButton, &a4UpButton})
        styleButton (*b, "chip", juce::Colours::transparentBlack, 9.0f, true);

    // The engine is not feeding the FIFO yet: the main screen switches the
    // tuner on only after this panel is shown.
    engine.tunerMute = muted;
    engine.tunerFifo.reset(); // write position, then read position, to 0

    startTimerHz (ticksPerSecond);
}

TunerPanel::~TunerPanel()
{
    stopTimer();
}

void TunerPanel::timerCallback()
{
    const double sr = engine.sampleRate;
    tracker.drain (engine.tunerFifo, engine.tunerBuffer, sr);
    tracker.analyse (sr, clockMs ? clockMs() : juce::Time::getMillisecondCounterHiRes());
    repaint();
}

void TunerPanel::stepA4 (int direction)
{
    tracker.a4 = juce::jlimit (lowestA4, highestA4, tracker.a4 + direction);
    if (onA4Changed)
        onA4Changed (tracker.a4);
    repaint();
}

void TunerPanel::toggleMute()
{
    const bool muted = !muteSwitch.getToggleState();
    muteSwitch.setToggleState (muted, juce::dontSendNotification);
    engine.tunerMute = muted;
    if (onMuteChanged)
        onMuteChanged (muted);
    repaint();
}

void TunerPanel::chooseTuning (int menuResult)
{
    if (menuResult <= 0)
        return;
    const int rowCount = (int)tunings().size();
    tracker.tuningIndex = juce::jmin (menuResult - 1, rowCount - 1);
    tracker.clearReading();
    if (onTuningChanged)
        onTuningChanged (tunings()[(size_t)tracker.tuningIndex].id);
    repaint();
}

bool TunerPanel::flats() const
{
    return tunings()[(size_t)clampTuningIndex (tracker.tuningIndex)].flats;
}

juce::PopupMenu TunerPanel::tuningMenu() const
{
    const auto& rows = tunings();
    juce::PopupMenu menu;
    menu.addItem (1, "Chromatic", true, tracker.tuningIndex == 0);
    menu.addSeparator();

    juce::PopupMenu group;
    juce::String groupName;
    bool groupTicked = false;
    auto finishGroup = [&]
    {
        if (groupName.isEmpty())
            return;
        if (groupName == "Bass 4")
            menu.addSeparator();
        menu.addSubMenu (groupName, group, true, nullptr, groupTicked);
        group = {};
        groupTicked = false;
    };
    for (int i = 1; i < (int)rows.size(); ++i)
    {
        const auto& row = rows[(size_t)i];
        if (groupName != row.group)
        {
            finishGroup();
            groupName = row.group;
        }
        juce::PopupMenu::Item item (row.name);
        item.itemID = i + 1;
        item.isTicked = i == tracker.tuningIndex;
        item.shortcutKeyDescription = stringNames (row);
        group.addItem (item);
        groupTicked = groupTicked || item.isTicked;
    }
    finishGroup();
    return menu;
}

void TunerPanel::showTuningMenu()
{
    juce::Component::SafePointer<TunerPanel> safe (this);
    tuningMenu().showMenuAsync (juce::PopupMenu::Options()
                                    .withTargetComponent (&tuningBox)
                                    .withParentComponent (getTopLevelComponent()),
                                [safe] (int result)
                                {
                                    if (safe != nullptr)
                                        safe->chooseTuning (result);
                                });
}

bool TunerPanel::inTune() const
{
    return tracker.hasPitch && std::abs (tracker.cents) <= inTuneCents;
}

juce::String TunerPanel::statusText() const
{
    if (!tracker.hasPitch)
        return "Play a single string";
    const double cents = tracker.cents;
    juce::String deviation;
    if (std::abs (cents) >= 100.0)
    {
        const auto k = (int)std::nearbyint (std::abs (cents) / 100.0);
        deviation =
            juce::String (k) + (k == 1 ? " semitone " : " semitones ") + (cents > 0.0 ? "high" : "low");
    }
    else
    {
        const auto c = (int)std::nearbyint (cents);
        deviation = (c > 0 ? "+" : "") + juce::String (c) + " cent";
    }
    const juce::String advice =
        inTune() ? juce::String ("in tune")
                 : juce::String::fromUTF8 (cents < 0.0 ? "tune up \xe2\x86\x91" : "tune down \xe2\x86\x93");
    return juce::String (tracker.frequency, 1) + " Hz" + dot + deviation + dot + advice;
}

void TunerPanel::paint (juce::Graphics& g)
{
    const float W = (float)getWidth(), H = (float)getHeight();
    const bool tuned = inTune();
    const bool pitch = tracker.hasPitch;
    auto at = [W] (float r, float theta)
    { return juce::Point<float> (W / 2.0f + r * std::sin (theta), scaleCentreY - r * std::cos (theta)); };

    g.setColour (juce::Colour (0x59000000));
    g.fillRoundedRectangle (2.0f, 8.0f, W - 4.0f, H - 4.0f, 10.0f);
    g.setColour (palette::head);
    g.fillRoundedRectangle (1.0f, 1.0f, W - 2.0f, H - 2.0f, 10.0f);
    g.setColour (palette::menuLine);
    g.drawRoundedRectangle (1.5f, 1.5f, W - 3.0f, H - 3.0f, 10.0f, 1.0f);

    g.setColour (palette::headText);
    g.setFont (uiFont (12.0f, true).withExtraKerningFactor (0.14f));
    g.drawText ("TUNER", juce::Rectangle<float> (50, 8, 64, 24), juce::Justification::centredLeft, false);
    g.setColour (muteSwitch.getToggleState() ? muteText : palette::headText);
    g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.1f));
    g.drawText ("MUTE", juce::Rectangle<float> ((float)muteSwitch.getX() - 60.0f, 8, 54, 24),
                juce::Justification::centredRight, false);

    // The note: its letter as text, the sign drawn, the octave beside.
    const bool useFlats = flats();
    const juce::String name = pitch ? noteLetter (tracker.note, useFlats) : juce::String ("-");
    const auto noteFont = uiFont (72.0f, true);
    const auto letter = name.substring (0, 1);
    const float lw = textWidth (noteFont, letter);
    const float x = W / 2.0f - lw / 2.0f;
    const auto noteColour = tuned ? green : (pitch ? palette::cream : juce::Colour (0x80a59c8c));
    g.setColour (noteColour);
    g.setFont (noteFont);
    g.drawText (letter, juce::Rectangle<float> (x, 30, lw + 4.0f, 78), juce::Justification::centredLeft,
                false);
    if (pitch)
    {
        if (name.endsWithChar ('#'))
            notetext::drawSharp (g, {x + lw + 5.0f, 38, 17, 30});
        else if (name.endsWithChar ('b'))
            notetext::drawFlat (g, {x + lw + 5.0f, 40, 12, 29});
        const int octave = (int)std::floor (tracker.note / 12.0) - 1;
        g.setColour (palette::headText);
        g.setFont (uiFont (20.0f, true));
        g.drawText (juce::String (octave), juce::Rectangle<float> (x + lw + 4.0f, 78, 30, 26),
                    juce::Justification::centredLeft, false);
    }

    {
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (juce::Rectangle<int> (0, 104, (int)W, 78));
        for (int c = -50; c <= 50; c += 5)
        {
            const bool major = c % 25 == 0;
            const float theta = angleFor (c);
            const auto inner = at (major ? 68.0f : 74.0f, theta), outer = at (82.0f, theta);
            g.setColour (c == 0 ? (tuned ? green : palette::cream) : palette::inkSoft);
            g.drawLine ({inner, outer}, c == 0 ? 3.0f : (major ? 2.0f : 1.2f));
            if (major && c != 0)
            {
                const auto p = at (92.0f, theta);
                g.setColour (palette::inkFaint);
                g.setFont (uiFont (9.0f, false));
                g.drawText ((c > 0 ? "+" : "") + juce::String (c),
                            juce::Rectangle<float> (p.x - 14.0f, p.y - 6.0f, 28, 12),
                            juce::Justification::centred, false);
            }
        }
        juce::Path band;
        band.addCentredArc (W / 2.0f, scaleCentreY, 84.0f, 84.0f, 0.0f, angleFor (-inTuneCents),
                            angleFor (inTuneCents), true);
        g.setColour (green.withAlpha (tuned ? 1.0f : 0.35f));
        g.strokePath (band,
                      juce::PathStrokeType (5.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        if (pitch)
        {
            g.setColour (tuned ? green : amber);
            g.drawLine ({at (0.0f, angleFor (tracker.cents)), at (78.0f, angleFor (tracker.cents))}, 2.5f);
        }
    }

    if (pitch && std::abs (tracker.cents) > 50.0)
    {
        const float s = tracker.cents > 0.0 ? 1.0f : -1.0f;
        g.setColour (amber);
        for (const float d : {94.0f, 102.0f})
        {
            juce::Path arrow;
            arrow.addTriangle (W / 2.0f + s * d, 144.0f, W / 2.0f + s * d + 9.0f * s, 149.0f,
                               W / 2.0f + s * d, 154.0f);
            g.fillPath (arrow);
        }
    }

    g.setColour (palette::headText);
    g.setFont (uiFont (12.5f, false));
    g.drawText (statusText(), juce::Rectangle<float> (0, 186, W, 18), juce::Justification::centred, false);

    const auto& tuning = tunings()[(size_t)clampTuningIndex (tracker.tuningIndex)];
    const int n = (int)tuning.notes.size();
    if (n > 0)
    {
        const auto boxFont = uiFont (12.5f, true);
        for (int i = 0; i < n; ++i)
        {
            const float xi = W / 2.0f - (30.0f * n + 6.0f * (n - 1)) / 2.0f + 36.0f * i;
            const bool lit = pitch && i == tracker.stringIndex;
            if (lit)
            {
                g.setColour (tuned ? green : amber);
                g.fillRoundedRectangle (xi, 214.0f, 30.0f, 26.0f, 13.0f);
                g.setColour (palette::ink);
            }
            else
            {
                g.setColour (palette::chipBorder);
                g.drawRoundedRectangle (xi + 0.5f, 214.5f, 29.0f, 25.0f, 12.5f, 1.0f);
                g.setColour (palette::headText);
            }
            const auto label = noteLetter (tuning.notes[(size_t)i], tuning.flats);
            notetext::drawNoteText (g, boxFont, label,
                                    xi + 15.0f - notetext::noteTextWidth (boxFont, label, false) / 2.0f,
                                    231.5f, false);
        }
    }
    else
    {
        g.setColour (palette::inkFaint);
        g.setFont (uiFont (11.5f, false));
        g.drawText ("Any note" + dot + "pick a tuning above to tune string by string",
                    juce::Rectangle<float> (0, 214, W, 26), juce::Justification::centred, false);
    }

    g.setColour (palette::menuLine);
    g.fillRect (juce::Rectangle<float> (1.0f, 252.0f, W - 2.0f, 1.0f));

    g.setColour (palette::headText);
    g.setFont (uiFont (11.5f, false));
    g.drawText ("A =", juce::Rectangle<float> (18, 262, 26, 20), juce::Justification::centredLeft, false);
    g.drawText (juce::String (juce::roundToInt (tracker.a4)) + " Hz",
                juce::Rectangle<float> (66, 262, 52, 20), juce::Justification::centred, false);
    g.drawText (juce::String::fromUTF8 (muteSwitch.getToggleState()
                                            ? "Playback paused \xc2\xb7 instrument muted"
                                            : "Playback paused \xc2\xb7 you hear your instrument clean"),
                juce::Rectangle<float> (150, 262, W - 166, 20), juce::Justification::centredRight, false);
}

void TunerPanel::resized()
{
    const int w = getWidth();
    muteSwitch.setBounds (w - 50, 9, 34, 22);
    closeButton.setBounds (12, 8, 28, 24);
    tuningBox.setBounds (120, 8, 200, 24);
    a4DownButton.setBounds (44, 262, 22, 20);
    a4UpButton.setBounds (118, 262, 22, 20);
}
} // namespace kv
