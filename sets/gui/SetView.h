#pragma once
// The set tab: the strip of song cards and, below it, the set transport, the
// current song's name and time, the set bar, the auto-next switch and the
// practise button. A passive view: the main screen pushes snapshots into it and
// its children, wires their callbacks and decides what repaints. Message
// thread only.
#include "sets/SetDisplay.h"
#include "sets/gui/SetBar.h"
#include "sets/gui/SongStrip.h"
#include "ui/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv
{
namespace setview
{
/** Top and height of the transport row below the strip (units). */
inline constexpr int rowY = 87;
inline constexpr int rowHeight = 28;

/** Where the set view's children go in a view `width` wide. */
struct Placement
{
    juce::Rectangle<int> strip, prev, play, stop, next, practise, autoNext, chip, bar;
};
Placement place (int width);

/** The transport row's time text for a song: played / whole, at the song's speed from its start. */
juce::String songTimeText (const SetSong& song, double progress);

/** The count-in band's beat cells: how many (2 … 12) and how wide, for a band `bandWidth` wide. */
int beatCells (int beatsPerBar);
float beatCellWidth (float bandWidth, int cells);
} // namespace setview

/** The set tab of the main screen, 880 × 118 over the play panel. */
class SetView : public juce::Component
{
public:
    SetView();
    ~SetView() override;

    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    void resized() override;

    /** The band between the next button and the set bar where the song's name and time are
        drawn (repainted alone when only the progress moved). */
    juce::Rectangle<int> songRowBand() const;

    SongStrip strip;
    SetBar bar;
    IconButton prevButton, playButton, stopButton, nextButton;
    juce::TextButton autoNextButton{"AUTO-NEXT"};
    juce::TextButton practiseButton;
    ChipSwitch autoNextChip;
    SetDisplay display; ///< the last snapshot pushed

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetView)
};
} // namespace kv
