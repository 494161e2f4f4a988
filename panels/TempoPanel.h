#pragma once
#include "audio/BeatGrid.h"
#include "audio/Player.h"
#include "ui/Overlay.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>
#include <vector>

namespace kv
{
/** The tempo and bar-grid pop-over: the tempo at the playhead (typed, tapped,
    halved, doubled, detected or steady), the bar's 1, the song start and the
    time signature. It replaces the player's grid and song start itself and
    reports each change through onChange. Message thread. */
class TempoPanel : public juce::Component, private juce::Timer
{
public:
    /** Works on the player's grid, song and song start. */
    explicit TempoPanel (Player& player);
    ~TempoPanel() override;

    std::function<void()> onChange;    ///< the grid or the song start changed
    std::function<void()> onAnalyse;   ///< run the tempo detection anew
    std::function<bool()> isAnalysing; ///< the owner's detection is running
    /** The clock taps are timed by, seconds; the millisecond counter unless a test sets it. */
    std::function<double()> clockSeconds;

    Player& player;
    juce::Label tempoLabel, statusLabel, startLabel;
    juce::TextButton halfButton, doubleButton, tapButton, autoButton, fixedButton, barEarlierButton,
        barLaterButton, startEarlierButton, startLaterButton, startResetButton;
    Segmented meterChoice{juce::StringArray{"4/4", "3/4", "6/8"}, false};
    std::vector<double> taps;
    bool tempoHover = false;

    /** Re-reads the grid and the detection state. */
    void refresh();
    /** Installs a copy of the grid in the player, then refreshes and reports. */
    void setGrid (const BeatGrid& grid);

    // The controls' actions.
    void typedTempo (const juce::String& text);
    void tap();
    void halve();
    void doubleTempo();
    void fixed();
    void autoGrid();
    void moveBar (int beats);
    void setSongStart (double seconds);
    void chooseMeter (int index);

    /** "120" or "120.5": a tempo to one decimal, without it when whole. */
    static juce::String bpmText (double bpm);
    /** The song start as minutes:seconds with tenths ("0:05.3", "1:00.0"). */
    static juce::String startText (double seconds);
    /** The status line for the current state. */
    juce::String statusText() const;

    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;
    bool usableGrid() const;
    double songLength() const;
    double playheadSeconds() const;
    double tempoAtPlayhead() const;
};
} // namespace kv
