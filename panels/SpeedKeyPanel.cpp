#include "panels/SpeedKeyPanel.h"
#include "ui/Look.h"
#include "ui/Widgets.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double slowest = 0.5, fastest = 1.5;
constexpr double coarseStep = 0.05, fineStep = 0.01;
constexpr double stepTolerance = 1.0e-6;
constexpr double chipTolerance = 1.0e-4;
constexpr int widestKey = 12;
const double chipSpeeds[] = {0.5, 0.75, 1.0, 1.25};
const juce::String arrowLeft = juce::String::fromUTF8 ("\xe2\x97\x80"),
                   arrowRight = juce::String::fromUTF8 ("\xe2\x96\xb6");

double roundHalfAway (double x)
{
    return std::round (x);
}
} // namespace

SpeedKeyPanel::SpeedKeyPanel (double initialSpeed, double initialSemitones, double bpm)
    : speed (initialSpeed), semitones (initialSemitones), songBpm (bpm)
{
    for (auto* b : {&slowerButton, &fasterButton, &keyDownButton, &keyUpButton})
        styleButton (*b, "chip", juce::Colours::transparentBlack, 13.0f, true);
    slowerButton.setButtonText (arrowLeft);
    keyDownButton.setButtonText (arrowLeft);
    fasterButton.setButtonText (arrowRight);
    keyUpButton.setButtonText (arrowRight);
    for (auto* b : {&slowerButton, &fasterButton, &keyDownButton, &keyUpButton})
        addAndMakeVisible (*b);
    slowerButton.setTooltip (juce::String::fromUTF8 ("Slower: 5 % (\xe2\x8c\xa5 / Alt: 1 %)"));
    fasterButton.setTooltip (juce::String::fromUTF8 ("Faster: 5 % (\xe2\x8c\xa5 / Alt: 1 %)"));

    auto altHeld = [] { return juce::ModifierKeys::getCurrentModifiers().isAltDown(); };
    slowerButton.onClick = [this, altHeld] { stepSpeed (false, altHeld()); };
    fasterButton.onClick = [this, altHeld] { stepSpeed (true, altHeld()); };
    keyDownButton.onClick = [this] { stepKey (false); };
    keyUpButton.onClick = [this] { stepKey (true); };
    speedChips.onChange = [this] (int i) { chooseChip (i); };
    addAndMakeVisible (speedChips);

    centsSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    centsSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    centsSlider.setRange (-50.0, 50.0, 1.0);
    centsSlider.setDoubleClickReturnValue (true, 0.0, juce::ModifierKeys::altModifier);
    centsSlider.setColour (juce::Slider::trackColourId, palette::chipBorder);
    centsSlider.setColour (juce::Slider::backgroundColourId, palette::chip);
    centsSlider.setColour (juce::Slider::thumbColourId, palette::cream);
    centsSlider.setTooltip ("Fine tune: cents (double-click = 0)");
    centsSlider.onValueChange = [this] { show (speed, wholeKey + centsSlider.getValue() / 100.0, true); };
    addAndMakeVisible (centsSlider);

    styleButton (resetButton, "chip", juce::Colours::transparentBlack, 10.5f, true);
    resetButton.onClick = [this] { reset(); };
    addAndMakeVisible (resetButton);

    set (speed, semitones, false);
}

SpeedKeyPanel::~SpeedKeyPanel() = default;

void SpeedKeyPanel::set (double newSpeed, double newSemitones, bool notify)
{
    wholeKey = juce::jlimit (-widestKey, widestKey, (int)roundHalfAway (newSemitones));
    show (newSpeed, newSemitones, notify);
}

void SpeedKeyPanel::show (double newSpeed, double newSemitones, bool notify)
{
    speed = newSpeed;
    semitones = newSemitones;

    int chip = -1;
    for (int i = 3; i >= 0; --i)
        if (std::abs (chipSpeeds[i] - speed) < chipTolerance)
        {
            chip = i;
            break;
        }
    speedChips.selected = chip;
    for (int i = 0; i < speedChips.buttons.size(); ++i)
        speedChips.buttons[i]->setToggleState (i == chip, juce::dontSendNotification);

    centsSlider.setValue (roundHalfAway ((semitones - wholeKey) * 100.0), juce::dontSendNotification);

    slowerButton.setEnabled (speed > slowest + stepTolerance);
    fasterButton.setEnabled (speed < fastest - stepTolerance);
    keyDownButton.setEnabled (wholeKey > -widestKey);
    keyUpButton.setEnabled (wholeKey < widestKey);

    repaint();
    if (notify && onChange)
        onChange (speed, semitones);
}

void SpeedKeyPanel::stepSpeed (bool faster, bool alt)
{
    double next;
    if (alt)
        next = speed + (faster ? fineStep : -fineStep);
    else if (faster)
        next = (std::floor (speed / coarseStep + stepTolerance) + 1.0) * coarseStep;
    else
        next = (std::ceil (speed / coarseStep - stepTolerance) - 1.0) * coarseStep;
    next = juce::jlimit (slowest, fastest, roundHalfAway (next * 100.0) / 100.0);
    set (next, semitones, true);
}

void SpeedKeyPanel::stepKey (bool up)
{
    const double cents = semitones - wholeKey;
    wholeKey = up ? juce::jmin (wholeKey + 1, widestKey) : juce::jmax (wholeKey - 1, -widestKey);
    show (speed, wholeKey + cents, true);
}

void SpeedKeyPanel::chooseChip (int index)
{
    if (index >= 0 && index < 4)
        set (chipSpeeds[index], semitones, true);
}

void SpeedKeyPanel::reset()
{
    set (1.0, 0.0, true);
}

juce::String SpeedKeyPanel::speedText() const
{
    return juce::String ((int)std::rint (speed * 100.0)) + " %";
}

juce::String SpeedKeyPanel::tempoText() const
{
    if (songBpm > 0.0)
        return juce::String ((int)std::rint (songBpm)) + juce::String::fromUTF8 (" \xe2\x86\x92 ") +
               juce::String ((int)std::rint (songBpm * speed)) + " BPM";
    return "no tempo yet";
}

juce::String SpeedKeyPanel::keyDescription() const
{
    const int n = wholeKey;
    if (n == 0)
        return "original key";
    juce::String text = std::abs (n) == 1   ? "a semitone "
                        : std::abs (n) == 2 ? "a whole tone "
                                            : juce::String (std::abs (n)) + " semitones ";
    return text + (n > 0 ? "up" : "down");
}

juce::String SpeedKeyPanel::centsText() const
{
    const int c = (int)roundHalfAway ((semitones - wholeKey) * 100.0);
    return (c > 0 ? "+" : "") + juce::String (c) + " ct";
}

void SpeedKeyPanel::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    g.setColour (juce::Colour (0x59000000));
    g.fillRoundedRectangle (0.0f, 6.0f, w, h, 8.0f);
    g.setColour (palette::head);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 8.0f);

    auto kerned = [] (float size, bool bold, float kerning)
    { return uiFont (size, bold).withExtraKerningFactor (kerning); };
    g.setColour (palette::cream);
    g.setFont (kerned (11.0f, true, 0.14f));
    g.drawText ("SPEED & KEY", juce::Rectangle<float> (16, 10, 200, 22), juce::Justification::centredLeft,
                false);

    g.setColour (palette::headText);
    g.setFont (kerned (10.0f, true, 0.14f));
    g.drawText ("SPEED", juce::Rectangle<float> (16, 40, 200, 16), juce::Justification::centredLeft, false);
    g.drawText ("KEY", juce::Rectangle<float> (16, 146, 200, 16), juce::Justification::centredLeft, false);
    g.drawText ("FINE", juce::Rectangle<float> (16, 226, 50, 16), juce::Justification::centredLeft, false);

    g.setColour (palette::cream);
    g.setFont (uiFont (18.0f, true));
    g.drawText (speedText(), juce::Rectangle<float> (50, 58, 150, 22), juce::Justification::centred, false);
    g.drawText (SpeedKeyChip::keyText (wholeKey), juce::Rectangle<float> (50, 164, 150, 22),
                juce::Justification::centred, false);

    g.setColour (palette::headText);
    g.setFont (uiFont (11.0f, false));
    g.drawText (tempoText(), juce::Rectangle<float> (50, 78, 150, 16), juce::Justification::centred, false);
    g.drawText (keyDescription(), juce::Rectangle<float> (50, 184, 150, 16), juce::Justification::centred,
                false);
    g.drawText (centsText(), juce::Rectangle<float> (w - 66, 222, 50, 24), juce::Justification::centredRight,
                false);
    g.drawFittedText (
        "Korvalint prepares the song in a moment. Count-in, loop and bars follow the new tempo.",
        juce::Rectangle<int> (16, 254, (int)w - 32, 34), juce::Justification::topLeft, 2, 1.0f);
}

void SpeedKeyPanel::resized()
{
    const int w = getWidth();
    resetButton.setBounds (w - 80, 10, 64, 22);
    slowerButton.setBounds (16, 60, 34, 34);
    fasterButton.setBounds (200, 60, 34, 34);
    speedChips.setBounds (16, 102, w - 32, 26);
    keyDownButton.setBounds (16, 166, 34, 34);
    keyUpButton.setBounds (200, 166, 34, 34);
    centsSlider.setBounds (68, 222, w - 138, 24);
}
} // namespace kv
