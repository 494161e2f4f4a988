#pragma once
// The set model: an ordered list of songs, each with its playback settings, a
// pause after it, a stop point and a sound, plus the set file that keeps it.
// Plain values; the main screen owns the one open set and is the only writer
// of set files.
#include "project/PlaybackSettings.h"

#include <juce_core/juce_core.h>
#include <optional>
#include <vector>

namespace kv
{
/** One song of a set. */
struct SetSong
{
    PlaybackSettings settings; ///< the song's file (absolute path) and all its playback settings
    bool stopAfter = false;    ///< a running set stops after this song
    int pauseAfter = -1;       ///< seconds before the next song, 0 … 60; -1 = the set's pause
    juce::String sound;        ///< project whose plug-ins load when the song starts; empty = keep
    double length = 0.0;       ///< seconds at speed 1; 0 = not measured yet

    /** Whether the song has a grid of at least two beats (a tempo, bars, a count-in). */
    bool hasUsableGrid() const;
    /** Tempo at the song's start; 0 without a grid of at least two beats. */
    double bpm() const;
    /** Length of the count-in at the song's speed; 0 when it is off or there is no usable grid. */
    double countInSeconds() const;
    /** Wall-clock seconds the song plays: count-in plus what follows the song start, at its speed. */
    double playingTime() const;
};

/** A named list of songs. */
struct SetList
{
    juce::String name;
    int pause = 2; ///< seconds between songs, 0 … 60
    std::vector<SetSong> songs;

    /** Seconds of pause after song i: its own when set, else the set's; 0 after the last song. */
    double pauseAfter (int i) const;
    /** Set time (seconds) at which song i starts; 0 for i <= 0, the whole set's length for
        i >= the number of songs (no pause after the last song). */
    double startOf (int i) const;
};

inline constexpr const char* setExtension = ".korvalintset";
inline constexpr int maxSetPause = 60;
/** A stored song length outside these bounds (seconds) is damage and reads as not measured. */
inline constexpr double minSetSongSeconds = 0.001;
inline constexpr double maxSetSongSeconds = 24.0 * 3600.0;

/** The standard folder of set files, under the projects folder. */
juce::File setsFolder();
/** The set file in setsFolder() for a name: trimmed, made a legal file name ("Untitled set" when
    nothing is left), with the set extension. */
juce::File setFileFor (const juce::String& name);
/** The set file for a name inside `folder` (the file name of setFileFor, another folder). */
juce::File setFileIn (const juce::File& folder, const juce::String& name);
/** A one-line text standing for a whole set of playback settings; equal texts, equal settings. */
juce::String playbackKey (const PlaybackSettings& settings);

/** The plain files directly inside `folder` with the set extension, in listing order. */
juce::Array<juce::File> listSetFiles (const juce::File& folder);
/** The same, sorted by name without extension in natural order, ignoring case. */
juce::Array<juce::File> listSetFilesSorted (const juce::File& folder);

/** `name` when no set file of that name exists in `folder`, else the first free "name k" for
    k = 2 … 999, the name shortened where its number would not reach the file name otherwise
    ("Untitled set k" for a name that makes no file name); empty when every one is taken. */
std::optional<juce::String> uniqueSetNameIn (const juce::File& folder, const juce::String& name);

/** Reads a set from the text of a set file; `file` gives the name when the text has none.
    Empty when the text is not a set. */
std::optional<SetList> parseSet (const juce::String& text, const juce::File& file);
/** Reads a set file; empty when it can't be read or is not a set. */
std::optional<SetList> readSetFile (const juce::File& file);
/** The set as the XML document of a set file. */
std::unique_ptr<juce::XmlElement> setToXml (const SetList& set);
/** Writes a set file (its folder created when missing) through a temporary file that replaces
    it; false, with the old file untouched, when anything failed. */
bool writeSetFile (const SetList& set, const juce::File& file);
/** True when the set's file would stay within what readSetFile accepts; writeSetFile
    refuses a set for which this is false, before it writes anything. */
bool setFitsFile (const SetList& set);

/** True for a regular file only: not a folder, device, pipe or socket (links are followed).
    Songs named by a set file are decoded only when this holds. */
bool isRegularFile (const juce::File& file);
} // namespace kv
