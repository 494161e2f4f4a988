#pragma once
// What the set tab's views draw: one snapshot of the open set's play state,
// computed from the set state and the player on the message thread and pushed
// to the views only when something they show has moved. The functions here
// are pure; the clock comes in as a number so tests can set it.
#include "audio/BeatGrid.h"
#include "sets/SetList.h"

#include <juce_core/juce_core.h>

namespace kv
{
/** The separator of the set screens' texts: a blank, a middle dot and a blank. */
inline const juce::String setSeparator = juce::String::fromUTF8 (" \xc2\xb7 ");
/** The single ellipsis character of the set menus. */
inline const juce::String setEllipsis = juce::String::fromUTF8 ("\xe2\x80\xa6");

/** The snapshot of the set's play state that the set views draw. */
struct SetDisplay
{
    const SetList* list = nullptr;   ///< the set shown; null only before the first push
    int current = -1;                ///< current song, -1 = none
    double progress = 0.0;           ///< 0 … 1 within the current song
    bool playing = false;            ///< the player plays the current song, or a start is pending
    double elapsed = 0.0;            ///< set time elapsed, seconds
    juce::StringArray analysing;     ///< song files whose tempo analysis is queued or running
    juce::StringArray missingSounds; ///< sound names whose project file is missing
    bool countingIn = false;
    bool pickUp = false; ///< counting in while song audio already sounds
    bool pending = false;
    int beat = 0; ///< count-in beat shown, 1-based; 0 = none
    int beatsPerBar = 4;
    juce::String thenBar;  ///< "THEN BAR n" during a count-in with a grid
    juce::String getReady; ///< "GET READY · SONG" while a start is pending
};

/** Everything a snapshot is made from, read from the set state and the player. */
struct SetDisplayInput
{
    const SetList* list = nullptr;
    int current = -1;
    int pending = -1;
    double pendingAtMs = 0.0;
    double nowMs = 0.0; ///< the clock, on the same scale as pendingAtMs
    juce::StringArray analysing;
    juce::StringArray missingSounds;

    bool loaded = false;        ///< the current song is the one the player holds
    double position = 0.0;      ///< player's shown position, seconds of player time
    bool playerPlaying = false; ///< the player plays (count-in included)
    bool countingIn = false;
    bool countInOverSong = false;
    int countInBeat = 0;
    const BeatGrid* playerGrid = nullptr; ///< the player's grid, in player time
    juce::int64 plannedDownbeat = 0;      ///< the downbeat the count-in leads to
    double playerSongStart = 0.0;         ///< the player's song start, seconds of player time
    double appliedSpeed = 1.0;            ///< speed the loaded song was stretched with
};

/** The snapshot for the given state. */
SetDisplay makeSetDisplay (const SetDisplayInput& in);
/** The set time elapsed of a snapshot's input (see SetDisplay::elapsed). */
double setElapsed (const SetDisplayInput& in);
/** The bar number a count-in leads to: planned downbeat against the grid's first downbeat at
    or after the song start, floored also below zero. */
int thenBarNumber (const BeatGrid& grid, juce::int64 plannedDownbeat, double playerSongStart);
/** True when `next` shows something `last` does not, within the views' tolerances: progress
    by more than 0.002, elapsed by more than 0.25 s, or any of the compared fields. */
bool setDisplayMoved (const SetDisplay& last, const SetDisplay& next);
/** The back-to-set button's text for song `current` (0-based) of `count` songs. */
juce::String backToSetText (int current, int count, const juce::String& setName);
} // namespace kv
