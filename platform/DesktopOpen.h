#pragma once

// Handing files and folders to the desktop. The program was laid out around
// a desktop that opens a document with its default application and reveals
// a folder in its file manager; on Linux both go through xdg-open, started
// with an argument list (never through a shell, so no path is ever parsed
// as a command).

#include <juce_core/juce_core.h>

#include <functional>

namespace kv::platform
{
/** Opens a file with its default application, or a folder in the file
    manager, through desktopHelpers() (platform/HelperLaunch.h). True when the
    opener started. `opened`, when given, is called on the message thread with
    the outcome: true when the opener ended well, false when the file is
    missing, the opener could not start (both at once) or it ended with an
    error (xdg-open ends with 3 where no program takes the file). Message
    thread. */
bool openWithDesktop (const juce::File& fileOrFolder, std::function<void (bool opened)> opened = {});

/** Opens a link with the desktop's default handler, the same way. */
void openLinkWithDesktop (const juce::String& link);

/** A folder only the user can enter ($XDG_CACHE_HOME/Korvalint, else
    ~/.cache/Korvalint, mode 0700), for files made to be handed to other
    programs, such as an exported manual. Created when missing. Stands for
    the shared temporary folder, where another user could plant a file of
    the expected name first. A link at that path is left as it is, and so
    is the mode of the folder it names (privateRuntimeFolder refuses it). */
juce::File privateCacheFolder();

/** Writes the bytes to the file unless it already holds exactly them.
    True when the file holds them afterwards. */
bool writeIfDifferent (const juce::File& file, const void* data, size_t size);
} // namespace kv::platform
