#pragma once
#include "audio/BeatGrid.h"
#include "audio/StartPlan.h"
#include "project/TakeRef.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <optional>

// The practice state of one song and its XML block: the PLAYBACK element of a
// project and of the session, and the attributes of every SONG of a set.
// All times are seconds of the song at speed 1; the main screen converts them
// to and from the time of the stretched song it plays.
namespace kv
{
/** A song's practice settings. A plain value, copied freely; the defaults are
    what readPlayback gives for missing attributes. */
struct PlaybackSettings
{
    /** Full path of the song's audio file; empty when none. */
    juce::String file;

    /** Loop on. */
    bool loop = false;

    /** Loop start, seconds. */
    double loopStart = 0.0;

    /** Loop end, seconds. */
    double loopEnd = 0.0;

    /** Beat grid of the song; null when there is none (never one with fewer than two beats). */
    std::shared_ptr<const BeatGrid> grid;

    /** Song start marker, seconds; -1 when not set. */
    double songStart = -1.0;

    /** Tempo found in files written before beat grids were stored; read, never written. */
    double bpm = 0.0;

    /** First downbeat in seconds from such older files; read, never written. */
    double downbeat = 0.0;

    /** Count in before playing. */
    bool countInOn = true;

    /** Count-in length in bars: 1 or 2 after reading. */
    int countInBars = 1;

    /** How a start in the middle of the song is counted in. */
    MidSong midSong = barStart;

    /** At the loop end: 0 straight on, 1 count in again, 2 restart loopPause seconds
        before the loop start. */
    int loopRestart = 0;

    /** Seconds of lead-in when there is no grid. */
    float preRoll = 0.0f;

    /** Seconds of silence before a restart in loop restart mode 2. */
    float loopPause = 2.0f;

    /** Click level 0..1. */
    float click = 0.6f;

    /** A pause returns to where playing began. */
    bool returnOnStop = true;

    /** Playback position, seconds. */
    double position = 0.0;

    /** Playback speed, 0.5..1.5. */
    double speed = 1.0;

    /** Key change in semitones, -12.5..12.5. */
    double pitch = 0.0;

    /** The song's saved take, if any. */
    std::optional<TakeRef> take;
};

/** Adds the settings' attributes and BEATS and TAKE children to `element`
    (normally a fresh element; nothing is removed). Message thread or any thread;
    touches no file. */
void writePlayback (const PlaybackSettings& settings, juce::XmlElement& element);

/** Reads settings from an element written by writePlayback or by older versions.
    Never fails: anything missing or refused takes its default, values with limits
    are clamped, a bad TAKE is dropped. Touches no file. */
PlaybackSettings readPlayback (const juce::XmlElement& element);
} // namespace kv
