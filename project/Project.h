#pragma once
#include "project/PlaybackSettings.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <optional>

// A project is a saved sound: the four plug-in slots, the input choice, the
// guitar/song blend, the output level and, optionally, a song with its
// practice settings. Projects live as ".korvalint" files in the projects
// folder, each with its take (".take.flac") beside it; the session is a
// project file too. A plain model: applying a project to the live chain is
// the main screen's job.
namespace kv
{
/** One chain slot of a project. Only used slots are written. */
struct ProjectSlot
{
    /** The slot holds a plug-in. */
    bool used = false;

    /** The plug-in's identity. */
    juce::PluginDescription description;

    /** The plug-in's state as its own getStateInformation gives it. */
    juce::MemoryBlock state;

    /** The slot is bypassed. */
    bool bypass = false;
};

/** A saved sound with an optional song. A plain value; message thread. */
struct Project
{
    /** The device input choice stored with a sound; the same two fields as the
        engine's input choice (kv::AudioEngine::Input). */
    struct Input
    {
        /** First device input channel, 0-based. */
        int first = 0;

        /** Two channels from `first`. */
        bool stereo = false;
    };

    /** The chain slots in signal order. */
    std::array<ProjectSlot, 4> slots;

    /** The input choice is stored. */
    bool hasInput = false;

    /** The stored input choice; meaningful when hasInput. */
    Input input;

    /** Guitar/song blend: -1 guitar only, 0 both, +1 song only. */
    float blend = 0.0f;

    /** Output level 0..1 (0.75 is unity). */
    float out = 0.75f;

    /** The project carries a song and its playback settings. */
    bool hasPlayback = false;

    /** The song and its practice settings, with an optional take reference. */
    PlaybackSettings playback;

    /** Writes the project to `file` (creating its folder), replacing the file only
        once the whole new content is on disk. False when it could not be written;
        the old file then stays as it was. Message thread. */
    bool save (const juce::File& file) const;

    /** Reads a project; empty when the file is missing, unreadable, not XML or not
        a project. A take reference is resolved to the take file in the project's
        own folder. Message thread. */
    static std::optional<Project> load (const juce::File& file);
};

/** What saving a sound as the project `file` writes: the sound (slots, input, blend and
    output level) of `sound`, without a song. When `file` already holds a project with a song
    and its practice settings (and maybe a take), those stay: replacing a project with a sound
    changes only its sound. Message thread. */
Project soundReplacing (const juce::File& file, const Project& sound);

/** The ".korvalint" files directly in the projects folder, sorted by name in
    natural order (case-insensitive, digits by value); empty when the folder is
    missing. Message thread. */
juce::Array<juce::File> listProjects();

/** The files directly in `folder` that match the wildcard, sorted by name without
    extension in natural order (case-insensitive, digits by value; names differing only
    in case by their exact text); empty when the folder is missing. */
juce::Array<juce::File> listFilesByName (const juce::File& folder, const juce::String& wildcard);

/** The project file in the projects folder for a project name: the name trimmed and
    cleaned into a legal file name, shortened to at most 240 bytes of UTF-8 so that
    the file, its ".part" and its take fit Linux's name limit ("Untitled" when
    nothing is left), plus ".korvalint".
    Always a direct child of the projects folder; whether it exists is not tested. */
juce::File projectFileFor (const juce::String& name);

/** platform::childFileNamed: the file called `bareName` directly inside `folder`. Unlike
    juce::File::getChildFile it never reads the name as a path of its own: a name starting
    with "~" stays inside the folder; one that names no file there ("", ".", "..", or one
    holding a '/') gives juce::File(). Any thread. */
juce::File childFileNamed (const juce::File& folder, const juce::String& bareName);

/** The take file beside a project or session file: "Live.korvalint" has its take in
    "Live.take.flac". */
juce::File takeFileFor (const juce::File& file);
} // namespace kv
