// The set song panel on its own: what it shows for a song, which callback each
// control calls with what, the controls a song without tempo disables, and its
// picture.
#include "UiTestSupport.h"
#include "sets/gui/SetSongPanel.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
const auto gridOf = uitest::steadyGrid;

SetList threeSongs()
{
    SetList set;
    set.pause = 2;
    for (const auto* name : {"/songs/so what.wav", "/songs/nardis.flac", "/songs/blue monk.wav"})
    {
        SetSong s;
        s.settings.file = name;
        s.length = 180.0;
        set.songs.push_back (s);
    }
    set.songs[2].settings.grid = gridOf (100.0, 3, 180.0);
    set.songs[2].settings.songStart = 0.0;
    set.songs[2].settings.countInBars = 2;
    set.songs[2].stopAfter = true;
    set.songs[2].pauseAfter = 5;
    set.songs[2].sound = "Warm";
    return set;
}

class SetSongPanelTest : public uitest::LookFixture
{
};
} // namespace

TEST (SetSongPanelRules, ChoicesMapBothWays)
{
    EXPECT_EQ (setsongpanel::pauseItems (2), juce::StringArray ({"SET 2 S", "0 S", "5 S", "10 S"}));
    const std::pair<int, int> pauses[] = {{-1, 0}, {0, 1}, {5, 2}, {10, 3}, {2, 0}, {60, 0}};
    for (const auto& [after, selection] : pauses)
        EXPECT_EQ (setsongpanel::pauseSelection (after), selection) << after;
    for (const auto& [selection, after] : {std::pair (0, -1), {1, 0}, {2, 5}, {3, 10}})
        EXPECT_EQ (setsongpanel::pauseOfSelection (selection), after);

    const std::tuple<bool, int, int> counts[] = {
        {false, 2, 0}, {true, 1, 1}, {true, 0, 1}, {true, 2, 2}, {true, 4, 2}};
    for (const auto& [on, bars, selection] : counts)
    {
        PlaybackSettings s;
        s.countInOn = on;
        s.countInBars = bars;
        EXPECT_EQ (setsongpanel::countInSelection (s), selection) << on << " " << bars;
    }
    for (const auto& [beats, selection] : {std::pair (4, 0), {3, 1}, {6, 2}, {5, 0}, {12, 0}})
        EXPECT_EQ (setsongpanel::meterSelection (beats), selection) << beats;

    const auto arrow = juce::String::fromUTF8 ("  \xe2\x96\xbe");
    EXPECT_EQ (setsongpanel::soundText ({}, false), "Keep sound" + arrow);
    EXPECT_EQ (setsongpanel::soundText ("Warm", false), "Warm" + arrow);
    EXPECT_EQ (setsongpanel::soundText ("Warm", true), "Warm (missing)" + arrow);

    // Under its card, inside the play panel (24 … 596 on the main screen).
    const juce::Point<int> strip (34, 104);
    EXPECT_EQ (setsongpanel::position (strip, 0, 0.0f), juce::Point<int> (34, 180));
    EXPECT_EQ (setsongpanel::position (strip, 5, 0.0f), juce::Point<int> (596, 180));
    EXPECT_EQ (setsongpanel::position (strip, 0, 100.0f), juce::Point<int> (24, 180));
    EXPECT_EQ (setsongpanel::position (strip, 3, 100.0f), juce::Point<int> (354, 180));
}

TEST_F (SetSongPanelTest, ShowsTheSongItWasOpenedFor)
{
    const auto set = threeSongs();
    SetSongPanel panel (set, 2, true);
    panel.setSize (300, 366);
    EXPECT_EQ (panel.title, juce::String::fromUTF8 ("SONG 3 \xc2\xb7 BLUE MONK"));
    EXPECT_EQ (panel.tempoText, "100 BPM");
    EXPECT_TRUE (panel.barText.isNotEmpty());
    EXPECT_NE (panel.barText, "no tempo yet");
    EXPECT_EQ (panel.meterChoice.selected, 1);
    EXPECT_EQ (panel.countInChoice.selected, 2);
    EXPECT_EQ (panel.afterChoice.selected, 1);
    EXPECT_EQ (panel.pauseChoice.selected, 2);
    EXPECT_EQ (panel.pauseChoice.buttons[0]->getButtonText(), "SET 2 S");
    EXPECT_EQ (panel.soundButton.getButtonText(), juce::String::fromUTF8 ("Warm (missing)  \xe2\x96\xbe"));
    for (auto* c : std::initializer_list<juce::Component*>{&panel.halfButton, &panel.doubleButton,
                                                           &panel.shiftEarlierButton, &panel.shiftLaterButton,
                                                           &panel.meterChoice})
        EXPECT_TRUE (c->isEnabled());
    EXPECT_EQ (panel.practiseButton.getBounds(), juce::Rectangle<int> (16, 324, 173, 30));
    EXPECT_EQ (panel.removeButton.getBounds(), juce::Rectangle<int> (197, 324, 87, 30));
    uitest::keepPicture (uitest::render (panel), "SetSongPanel-with-tempo");

    panel.setSound ("Warm", false); // chosen again: no longer marked
    EXPECT_EQ (panel.soundButton.getButtonText(), juce::String::fromUTF8 ("Warm  \xe2\x96\xbe"));

    SetSongPanel plain (set, 0, false);
    plain.setSize (300, 366);
    EXPECT_EQ (plain.tempoText, "no tempo");
    EXPECT_EQ (plain.barText, "no tempo yet");
    EXPECT_EQ (plain.meterChoice.selected, 0);
    EXPECT_EQ (plain.countInChoice.selected, 1);
    EXPECT_EQ (plain.afterChoice.selected, 0);
    EXPECT_EQ (plain.pauseChoice.selected, 0);
    EXPECT_EQ (plain.soundButton.getButtonText(), juce::String::fromUTF8 ("Keep sound  \xe2\x96\xbe"));
    for (auto* c : std::initializer_list<juce::Component*>{&plain.halfButton, &plain.doubleButton,
                                                           &plain.shiftEarlierButton, &plain.shiftLaterButton,
                                                           &plain.meterChoice})
        EXPECT_FALSE (c->isEnabled());
    uitest::keepPicture (uitest::render (plain), "SetSongPanel-no-tempo");
}

TEST_F (SetSongPanelTest, EachControlCallsItsCallback)
{
    const auto set = threeSongs();
    SetSongPanel panel (set, 2, false);
    panel.setSize (300, 366);
    juce::StringArray log;
    panel.onCountIn = [&] (int v) { log.add ("countIn " + juce::String (v)); };
    panel.onStopAfter = [&] (bool v) { log.add ("stopAfter " + juce::String ((int)v)); };
    panel.onPause = [&] (int v) { log.add ("pause " + juce::String (v)); };
    panel.onShift = [&] (int v) { log.add ("shift " + juce::String (v)); };
    panel.onTempo = [&] (int v) { log.add ("tempo " + juce::String (v)); };
    panel.onMeter = [&] (int v) { log.add ("meter " + juce::String (v)); };
    panel.onSound = [&] (juce::Component& anchor)
    { log.add ("sound " + juce::String ((int)(&anchor == &panel.soundButton))); };
    panel.onPractise = [&] { log.add ("practise"); };
    panel.onRemove = [&] { log.add ("remove"); };

    const std::pair<juce::Button*, const char*> cases[] = {
        {&panel.halfButton, "tempo -1"},
        {&panel.doubleButton, "tempo 1"},
        {panel.meterChoice.buttons[0], "meter 4"},
        {panel.meterChoice.buttons[1], "meter 3"},
        {panel.meterChoice.buttons[2], "meter 6"},
        {&panel.shiftEarlierButton, "shift -1"},
        {&panel.shiftLaterButton, "shift 1"},
        {panel.countInChoice.buttons[0], "countIn 0"},
        {panel.countInChoice.buttons[1], "countIn 1"},
        {panel.countInChoice.buttons[2], "countIn 2"},
        {panel.afterChoice.buttons[0], "stopAfter 0"},
        {panel.afterChoice.buttons[1], "stopAfter 1"},
        {panel.pauseChoice.buttons[0], "pause -1"},
        {panel.pauseChoice.buttons[1], "pause 0"},
        {panel.pauseChoice.buttons[2], "pause 5"},
        {panel.pauseChoice.buttons[3], "pause 10"},
        {&panel.soundButton, "sound 1"},
        {&panel.practiseButton, "practise"},
        {&panel.removeButton, "remove"},
    };
    for (const auto& [button, expected] : cases)
    {
        log.clear();
        button->triggerClick();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        EXPECT_EQ (log.joinIntoString ("|"), expected);
    }
}
} // namespace kv
