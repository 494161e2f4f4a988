#pragma once
#include "audio/AudioEngine.h"
#include "audio/PitchDetector.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** The tuner pop-over: the detected note with its needle and deviation, the
    open strings of the chosen tuning, the tuning menu, the mute switch and the
    reference pitch. It reads the engine's tuner FIFO 30 times a second and
    reports its settings through four callbacks; it writes no settings itself.
    Message thread. */
class TunerPanel : public juce::Component, public juce::Timer
{
public:
    /** The header's tuning selector; opens the tuning menu. */
    class TuningBox : public juce::Component
    {
    public:
        explicit TuningBox (TunerPanel& owner);
        TunerPanel* owner;
        bool hover = false;
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
    };

    /** Reference A4 (limited to 430 … 450 Hz), mute flag and tuning row (0 chromatic).
        Writes the mute flag to the engine and empties its tuner FIFO. */
    TunerPanel (AudioEngine& engine, double a4, bool muted, int tuningIndex);
    ~TunerPanel() override;

    std::function<void (double)> onA4Changed;
    std::function<void (bool)> onMuteChanged;
    std::function<void (const juce::String&)> onTuningChanged;
    std::function<void()> onClose;

    AudioEngine& engine;
    /** Window, reference, tuning and reading (a4, tuningIndex, hasPitch, note, cents, …). */
    TunerTracker tracker;
    TuningBox tuningBox{*this};
    ChipSwitch muteSwitch;
    IconButton closeButton;
    juce::TextButton a4DownButton, a4UpButton;
    /** The clock the reading's hold is timed by, ms; the millisecond counter unless a test sets it. */
    std::function<double()> clockMs;

    /** One tick: drain, detect, hold, repaint. */
    void timerCallback() override;

    // The controls' actions.
    void stepA4 (int direction);
    void toggleMute();
    void chooseTuning (int menuResult);
    void showTuningMenu();

    /** The tuning menu as it would open. */
    juce::PopupMenu tuningMenu() const;
    /** Whether the current tuning names notes with flats. */
    bool flats() const;
    /** The status line: "Play a single string" or frequency · deviation · advice. */
    juce::String statusText() const;
    /** The reading is within 2 cents. */
    bool inTune() const;

    void paint (juce::Graphics&) override;
    void resized() override;
};
} // namespace kv
