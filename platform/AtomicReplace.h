#pragma once
#include <juce_core/juce_core.h>

#include <functional>

// Every file the program replaces (settings, the session, projects, sets,
// presets, takes, exports) is written through replaceFileAtomically, so that
// whatever happens (a full disk, a failed write, a kill, a power cut after it
// returned) the file is either the whole old one or the whole new one.
// JUCE's File::moveFileTo deletes the target before renaming onto it, which
// loses the old file when the program dies in between, and JUCE's file
// stream takes a write that stores only part of its data (the disk ran out
// midway) for a whole one: never use either to replace a file.
namespace kv::platform
{
/** For `mode` below: a new file gets 0644 (less the umask) and a replaced one keeps its own mode. */
constexpr int usualMode = -1;

/** The name a target's part files are made after: the target's name plus ".part". */
juce::File partFileFor (const juce::File& target);

/** Writes new content for `target` through `write` into a part file of this
    write's own: `part`'s name with a tag of its own before ".part"
    ("Song.korvalint.3f9c02d17a6b4e10.part", the name before the tag cut
    short where the whole would not fit a file name), created exclusively,
    so a name that already exists (another save of the same file, a link or
    file planted there, a leftover of a killed run) is never written through,
    and none is ever removed but the one this write made. The stream given to
    `write` counts a write that stores less than it was given as failed (it
    goes on where the disk took part of the data, and fails where it takes
    none), and once failed it writes nothing more. Afterwards the part file's
    size must be what was written; it is fsynced, renamed over the target with
    rename(2) (the target is never deleted first), and the folder is fsynced
    so the rename itself is on disk. `write` returns false when it failed;
    flush() hands what was written so far to the file. On any failure the part
    file is removed, the target is left as it was and the result is false. The
    folder must exist.
    A target that is a symbolic link (a chain of them, relative or not) stays
    one: the part is written beside the file the link finally names and
    renamed over that file.
    A replaced file keeps its permission bits and, where the process may set
    them, its owner and group; a new file gets `mode` less the umask (0644 for
    usualMode) from its first byte. An explicit `mode` is also the most a
    replaced file keeps: a file meant to be private never becomes readable by
    others because the old one was. Its extended attributes (an access list
    given with setfacl among them) go over as well.
    A folder that refuses the part file or its rename to this user (no write
    permission, or a sticky folder and another user's file) while the file
    itself may be written: the file is written in place, with its space taken
    before the first byte changes (a full disk still leaves the old file), so
    only a crash midway can leave it between old and new.
    Any thread but the audio thread. */
bool replaceFileAtomically (const juce::File& target, const juce::File& part,
                            const std::function<bool (juce::OutputStream&)>& write, int mode = usualMode);

/** The same with part files made after partFileFor (target). */
bool replaceFileAtomically (const juce::File& target, const std::function<bool (juce::OutputStream&)>& write,
                            int mode = usualMode);

/** For the message of a failed write of `target` (any thread's): the name
    and folder of the file it is, through any link, and why it failed where
    the system said: "Gig.korvalintset in /srv/band/Sets (the folder refused a
    new file: Permission denied)". */
juce::String failedWriteText (const juce::File& target);

/** Makes a finished rename in `folder` durable (the folder entry lives in the
    folder's own data); best effort, as some file systems can't sync a folder. */
void syncFolder (const juce::File& folder);

/** Replaces `target` with a copy of `source` the same way: true only when
    every byte of the source reached the target. */
bool copyFileAtomically (const juce::File& source, const juce::File& target);

/** Removes the part files ("<name>.<16 hex digits>.part", plain files only,
    never a link) that writes killed midway left directly in `folder`. Only
    for a folder no other process writes to while this one runs (the data
    folder, held by the instance lock): elsewhere such a file may be another
    program's live write. Returns how many were removed. */
int removeLeftoverParts (const juce::File& folder);
} // namespace kv::platform
