#pragma once
#include <juce_core/juce_core.h>
// Moving a file to the desktop's Trash, the freedesktop.org way: the file goes
// into $XDG_DATA_HOME/Trash/files and a matching .trashinfo in Trash/info
// records where it came from and when it was deleted, so a file manager can
// put it back. Stands for the file manager's move to the Trash of another
// desktop. Only files on the same file system as the home Trash are handled
// (a rename, never a copy); anything else fails and leaves the file in place.
namespace kv::platform
{
/** $XDG_DATA_HOME/Trash (else ~/.local/share/Trash). */
juce::File trashFolder();
/** Moves `file` into the Trash (its folders created when missing). A name already in the
    Trash is numbered: "name.2.ext", "name.3.ext", …. Returns false and sets `error` to a
    sentence for the user when the file stays where it was. Message thread or any other. */
bool moveToTrash (const juce::File& file, juce::String& error);
/** The same, also giving the file as it is now in the Trash. */
bool moveToTrash (const juce::File& file, juce::String& error, juce::File& trashed);
} // namespace kv::platform
