#include "pedals/gui/PedalView.h"

#include "pedals/QuillstompProcessor.h"
#include "pedals/gui/PedalLook.h"

namespace qs
{
namespace
{
constexpr int knobWidth = 68, knobHeight = 106, knobHalf = 34;
constexpr int firstRow = 48, secondRow = 158;
constexpr float left = 0.27f, right = 0.73f, middle = 0.5f;
constexpr int switchTop = 274, switchHeight = 38;
constexpr int footswitchTop = 324, footswitchWidth = 80, footswitchHeight = 100;
constexpr int ruleTop = 316;
constexpr int dragThreshold = 3;
constexpr float corner = 10.0f;

constexpr int compPedal = 0, drivePedal = 1, modPedal = 2, delayPedal = 3;

const char* const driveTip =
    "BOOST: louder, with a little hair.  OD: overdrive, from crunch to lead.  DIST: distortion, "
    "more gain and sustain. OD and DIST keep the volume even.";
const char* const modTip =
    "FLANGER: jet sweep.  CHORUS: wide and shimmery.  PHASER: swirling sweep. DEPTH also sets "
    "the resonance of flanger and phaser.";
const char* const syncTip =
    "SYNC on: the echo follows the song tempo (TIME picks a note value). Off: free time in "
    "milliseconds.";

juce::RangedAudioParameter& parameterOf (QuillstompProcessor& p, const char* id)
{
    auto* parameter = p.apvts.getParameter (id);
    jassert (parameter != nullptr);
    return *parameter;
}

// Halves go to the even neighbour, as the framework's integer conversion does.
int knobX (float fraction, int width)
{
    return (int)std::nearbyint (fraction * (float)width) - knobHalf;
}
} // namespace

PedalView::PedalView (QuillstompProcessor& p, int pedalIndex)
    : processor (p), pedal (pedalIndex), colour (qs::pedals[(size_t)pedalIndex].colour),
      footswitch (parameterOf (p, qs::pedals[(size_t)pedalIndex].onParam),
                  qs::pedals[(size_t)pedalIndex].name)
{
    const juce::String name = qs::pedals[(size_t)pedal].name;
    footswitch.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    footswitch.setTooltip ("Switch " + name + " on or off");

    switch (pedal)
    {
    case compPedal:
        addKnob ("comp_sustain", "SUSTAIN");
        addKnob ("comp_level", "LEVEL");
        break;
    case drivePedal:
        addKnob ("drive_drive", "DRIVE");
        addKnob ("drive_tone", "TONE");
        addKnob ("drive_level", "LEVEL");
        break;
    case modPedal:
        addKnob ("chorus_rate", "RATE");
        addKnob ("chorus_depth", "DEPTH");
        break;
    default:
        addKnob ("delay_time", "TIME");
        addKnob ("delay_note", "TIME");
        addKnob ("delay_mix", "MIX");
        addKnob ("delay_repeats", "REPEATS");
        break;
    }

    if (pedal == drivePedal || pedal == modPedal)
    {
        modeSwitch = std::make_unique<ModeSwitch> (
            parameterOf (processor, pedal == drivePedal ? "drive_mode" : "chorus_mode"),
            pedal == drivePedal ? qs::driveModes : qs::modModes, colour);
        modeSwitch->setTooltip (pedal == drivePedal ? driveTip : modTip);
        modeSwitch->setName ("mode");
        addAndMakeVisible (*modeSwitch);
    }
    else if (pedal == delayPedal)
    {
        syncSwitch = std::make_unique<SyncSwitch> (parameterOf (processor, "delay_sync"), colour);
        syncSwitch->setTooltip (syncTip);
        addAndMakeVisible (*syncSwitch);
    }

    addAndMakeVisible (footswitch);
    refresh();
}

PedalView::~PedalView()
{
    modeSwitch.reset();
    syncSwitch.reset();
    removeChildComponent (&footswitch);
    footswitch.attachment.reset();
    for (int i = knobs.size(); --i >= 0;)
        knobs.remove (i);
    onDragStart = nullptr;
    onDrag = nullptr;
    onDragEnd = nullptr;
}

void PedalView::addKnob (const juce::String& parameterId, const juce::String& caption)
{
    auto* knob = knobs.add (new SmallKnob (processor.apvts, parameterId, caption, colour));
    addAndMakeVisible (knob);
}

void PedalView::resized()
{
    const int w = getWidth();
    const auto place = [this] (int index, float fraction, int row)
    {
        if (auto* k = knobs[index])
            k->setBounds (knobX (fraction, getWidth()), row, knobWidth, knobHeight);
    };
    if (pedal == delayPedal)
    {
        place (0, left, firstRow);
        place (1, left, firstRow);
        place (2, middle, secondRow);
        place (3, right, firstRow);
    }
    else if (knobs.size() == 3)
    {
        place (0, left, firstRow);
        place (1, middle, secondRow);
        place (2, right, firstRow);
    }
    else
    {
        place (0, left, firstRow);
        place (1, right, firstRow);
    }

    if (modeSwitch != nullptr)
        modeSwitch->setBounds (10, switchTop, w - 20, switchHeight);
    if (syncSwitch != nullptr)
        syncSwitch->setBounds (8, switchTop, w - 16, switchHeight);
    footswitch.setBounds (w / 2 - footswitchWidth / 2, footswitchTop, footswitchWidth, footswitchHeight);
}

void PedalView::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const int t = std::min (getHeight(), titleHeight);

    g.setColour (juce::Colours::black.withAlpha (0.25f));
    g.fillRoundedRectangle (0.0f, 2.0f, w, h, corner);
    g.setColour (palette::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, corner);

    juce::Path strip;
    strip.addRoundedRectangle (0.0f, 0.0f, w, (float)t, corner, corner, true, true, false, false);
    g.setColour (colour);
    g.fillPath (strip);

    g.setColour (palette::cream);
    g.setFont (uiFont (13.0f, true).withExtraKerningFactor (0.16f));
    g.drawText (qs::pedals[(size_t)pedal].name, 14, 0, getWidth() - 28, t, juce::Justification::centredLeft,
                true);

    const bool hoverOnTitle = isMouseOver() && getMouseXYRelative().y < titleHeight;
    g.setColour (palette::cream.withAlpha ((juce::uint8) (hoverOnTitle ? 0xd9 : 0x73)));
    for (int r = 0; r < 2; ++r)
        for (int k = 0; k < 3; ++k)
            g.fillEllipse (w - 30.0f + 6.0f * (float)k, (float)t / 2.0f - 4.0f + 6.0f * (float)r, 2.6f, 2.6f);

    g.setColour (palette::rule);
    g.fillRect (14.0f, (float)ruleTop, w - 28.0f, 1.0f);
}

void PedalView::paintOverChildren (juce::Graphics& g)
{
    if (isOn)
        return;
    g.setColour (palette::page.withAlpha ((juce::uint8)0x66));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), corner);
}

void PedalView::mouseMove (const juce::MouseEvent& e)
{
    setMouseCursor (e.y < titleHeight ? juce::MouseCursor::DraggingHandCursor
                                      : juce::MouseCursor::NormalCursor);
    repaint (0, 0, getWidth(), std::min (getHeight(), titleHeight));
}

void PedalView::mouseDown (const juce::MouseEvent& e)
{
    dragArmed = e.y < titleHeight;
    dragging = false;
}

void PedalView::mouseDrag (const juce::MouseEvent& e)
{
    if (!dragArmed)
        return;
    const int dx = e.getScreenX() - e.getMouseDownScreenX();
    if (std::abs (dx) > dragThreshold || dragging)
    {
        if (!dragging)
        {
            dragging = true;
            if (onDragStart)
                onDragStart();
        }
        if (onDrag)
            onDrag (dx);
    }
}

void PedalView::mouseUp (const juce::MouseEvent&)
{
    if (dragging && onDragEnd)
        onDragEnd();
    dragArmed = false;
    dragging = false;
}

juce::String PedalView::getTooltip()
{
    const auto at = getMouseXYRelative();
    return at.y <= titleHeight - 1 ? "Drag to change the order of the pedals" : juce::String();
}

void PedalView::refresh()
{
    if (footswitch.isOn != isOn)
    {
        isOn = footswitch.isOn;
        repaint();
    }

    if (syncSwitch == nullptr || knobs.size() < 2)
        return;

    const bool sync = syncSwitch->isOn;
    knobs[0]->setVisible (!sync);
    knobs[1]->setVisible (sync);

    juce::String caption = "free time";
    if (sync)
    {
        const float bpm = processor.hostBpm.load();
        caption = juce::String (juce::roundToInt (processor.delayMs.load())) + " ms";
        if (bpm > 0.0f)
            caption += " at " + juce::String (juce::roundToInt (bpm)) + " BPM";
    }
    if (caption != syncSwitch->caption)
    {
        syncSwitch->caption = caption;
        syncSwitch->repaint();
    }
}
} // namespace qs
