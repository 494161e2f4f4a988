#pragma once
// The dark pop-over of a set song's options (count-in, tempo, bar 1, meter,
// what follows the song, the pause, its sound, practise and remove). It shows
// the song it was opened for and reports every choice through a callback; the
// main screen writes the set. It keeps no reference to the set. Message thread.
#include "sets/SetList.h"
#include "ui/Overlay.h"

#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
namespace setsongpanel
{
/** The pause choice's items, the first naming the set's own pause. */
juce::StringArray pauseItems (int setPause);
/** The pause choice's selection for a song's pauseAfter, and the pauseAfter of a selection. */
int pauseSelection (int pauseAfter);
int pauseOfSelection (int selection);
/** The count-in choice's selection (0 off, 1 one bar, 2 two bars) for a song's settings. */
int countInSelection (const PlaybackSettings& settings);
/** The meter choice's selection (0 4/4, 1 3/4, 2 6/8) for beats per bar, and back. */
int meterSelection (int beatsPerBar);
int meterOfSelection (int selection);
/** "SONG 3 · BLUE MONK" for the third song, a file named "blue monk.wav". */
juce::String titleFor (int index, const SetSong& song);
/** The sound button's text: the name (" (missing)" when missing), or "Keep sound", then "  ▾". */
juce::String soundText (const juce::String& name, bool missing);
/** Top-left corner (main screen units) of the panel of song `index`: under its card, kept
    inside the play panel. `stripOrigin` is the strip's top-left corner on the main screen. */
juce::Point<int> position (juce::Point<int> stripOrigin, int index, float scroll);
} // namespace setsongpanel

/** The options of one set song, 300 × 366 in the main screen's overlay. */
class SetSongPanel : public juce::Component
{
public:
    /** For song `index` of the set; `soundMissing` marks its sound's project file as gone. */
    SetSongPanel (const SetList& set, int index, bool soundMissing);
    ~SetSongPanel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Shows a song's grid: bar 1 and tempo texts and the meter. */
    void setSong (const SetSong& song);
    /** Shows a song's sound on the sound button. */
    void setSound (const juce::String& name, bool missing);

    std::function<void (int bars)> onCountIn;      ///< 0 off, 1 or 2 bars
    std::function<void (bool stop)> onStopAfter;   ///< stop after the song
    std::function<void (int seconds)> onPause;     ///< -1 the set's, 0, 5 or 10
    std::function<void (int beats)> onShift;       ///< bar 1 one beat earlier (-1) or later (+1)
    std::function<void (int direction)> onTempo;   ///< -1 halve, +1 double
    std::function<void (int beatsPerBar)> onMeter; ///< 4, 3 or 6
    std::function<void (juce::Component& anchor)> onSound;
    std::function<void()> onPractise;
    std::function<void()> onRemove;

    juce::String title, tempoText, barText;
    juce::TextButton shiftEarlierButton, shiftLaterButton, halfButton, doubleButton;
    Segmented meterChoice{juce::StringArray{"4/4", "3/4", "6/8"}, false, "seg"};
    Segmented countInChoice{juce::StringArray{"OFF", "1 BAR", "2 BARS"}, false, "seg"};
    Segmented afterChoice{juce::StringArray{"NEXT SONG", "STOP"}, false, "seg"};
    Segmented pauseChoice;
    juce::TextButton soundButton, practiseButton{"PRACTISE THIS SONG"}, removeButton{"REMOVE"};

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetSongPanel)
};
} // namespace kv
