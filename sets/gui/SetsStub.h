#pragma once
// Stand-in for the set tab's views until they land: the members and callbacks
// the main screen wires and pushes snapshots into. The set views replace this
// file (and SetsStub.cpp).
#include "sets/SetDisplay.h"
#include "sets/SetList.h"
#include "ui/Widgets.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** The set tab's strip of song cards. */
class SongStrip : public juce::Component
{
public:
    std::function<void (int)> onPlay;
    std::function<void (int, juce::Rectangle<int>)> onOpen;
    std::function<void (int, juce::Rectangle<int>)> onSound;
    std::function<void (int, int)> onMove;
    std::function<void()> onAdd;
    std::function<void (int, double)> onSeek;
    SetDisplay display;
    float scroll = 0.0f;
    bool dragging = false;
    void scrollToShow (int) {}
};

/** The set tab's time bar. */
class SetBar : public juce::Component
{
public:
    std::function<void (int)> onPlay;
    std::function<void (int, double)> onSeek;
    std::function<void (int)> onTimeMode;
    SetDisplay display;
    int timeMode = 0;
};

/** The set tab: song strip, set bar and the set's buttons. */
class SetView : public juce::Component
{
public:
    SetView();
    SongStrip strip;
    SetBar bar;
    IconButton prevButton, playButton, stopButton, nextButton;
    juce::TextButton autoNextButton{"AUTO-NEXT"};
    ChipSwitch autoNextChip;
    juce::TextButton practiseButton;
    SetDisplay display;
};
} // namespace kv
