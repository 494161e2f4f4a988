#pragma once
#include "ui/Overlay.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** The speed and key pop-over: speed 50 … 150 % in steps or chips, the key in
    whole semitones with a fine cents slider, and the song tempo before and after.
    It only reports what the user asks for; the main screen renders the song.
    Message thread. */
class SpeedKeyPanel : public juce::Component
{
public:
    /** Speed factor 0.5 … 1.5, key shift in semitones (cents as the fraction), unstretched tempo or 0. */
    SpeedKeyPanel (double speed, double semitones, double songBpm);
    ~SpeedKeyPanel() override;

    std::function<void (double, double)> onChange; ///< (speed, semitones) after every change made here
    double speed = 1.0;
    double semitones = 0.0;
    double songBpm = 0.0;

    juce::TextButton slowerButton, fasterButton, keyDownButton, keyUpButton, resetButton{"RESET"};
    Segmented speedChips{juce::StringArray{"50 %", "75 %", "100 %", "125 %"}, false};
    juce::Slider centsSlider;

    /** Shows a speed and key; reports them through onChange when notify is set. */
    void set (double newSpeed, double newSemitones, bool notify);

    /** The step buttons' actions; alt gives 1 % steps. */
    void stepSpeed (bool faster, bool alt);
    void stepKey (bool up);
    void chooseChip (int index);
    void reset();

    /** The texts painted: "85 %", "120 → 102 BPM", "a whole tone down", "+30 ct". */
    juce::String speedText() const;
    juce::String tempoText() const;
    juce::String keyDescription() const;
    juce::String centsText() const;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    /** The whole semitones the key buttons chose. The cents slider moves the key only within
        half a semitone of it, so dragging the slider to an end never carries it into the next
        semitone. */
    int wholeKey = 0;

    /** Shows a state without taking a new whole semitone from it. */
    void show (double newSpeed, double newSemitones, bool notify);
};
} // namespace kv
