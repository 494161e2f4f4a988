#pragma once

// Handing files and folders to the desktop. The program was laid out around
// a desktop that opens a document with its default application and reveals
// a folder in its file manager; on Linux both go through xdg-open, started
// with an argument list (never through a shell, so no path is ever parsed
// as a command).

#include <juce_core/juce_core.h>

namespace kv::platform
{
/** Opens a file with its default application, or a folder in the file
    manager. True when the opener started. Message thread. */
bool openWithDesktop (const juce::File& fileOrFolder);

/** A folder only the user can enter ($XDG_CACHE_HOME/Korvalint, else
    ~/.cache/Korvalint, mode 0700), for files made to be handed to other
    programs, such as an exported manual. Created when missing. Stands for
    the shared temporary folder, where another user could plant a file of
    the expected name first. */
juce::File privateCacheFolder();

/** Writes the bytes to the file unless it already holds exactly them.
    True when the file holds them afterwards. */
bool writeIfDifferent (const juce::File& file, const void* data, size_t size);
} // namespace kv::platform
