#pragma once
// Stand-in for the set lists until their own work lands: the set model's
// fields and the set tab's view as far as the main screen holds and lays them
// out. The set-list issue replaces this file (and SetsStub.cpp).
#include "project/PlaybackSettings.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

namespace kv
{
/** One song of a set. */
struct SetSong
{
    PlaybackSettings settings;
    double length = 0.0; ///< seconds at speed 1
    bool stopAfter = false;
    int pause = -1; ///< own pause after it, -1 = the set's
};

/** A named list of songs. */
struct SetList
{
    juce::String name;
    int pause = 2;
    std::vector<SetSong> songs;

    /** Set time (seconds) at which song i starts. */
    double startOf (int i) const;
};

/** What the set views showed last. */
struct SetDisplay
{
    int current = -1;
};

/** The set tab's time bar. */
class SetBar : public juce::Component
{
public:
    int timeMode = 0;
};

/** The set tab: song strip, set bar and the set's buttons. */
class SetView : public juce::Component
{
public:
    SetView();
    SetBar setBar;
    IconButton prevButton, playButton, stopButton, nextButton;
    juce::TextButton autoNextButton{"AUTO-NEXT"};
    ChipSwitch autoNextChip;
    juce::TextButton practiseButton;
};
} // namespace kv
