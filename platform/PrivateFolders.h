#pragma once
#include <juce_core/juce_core.h>

// Folders that only this user can have made or changed, for files the
// program will later run or trust (links to plug-in libraries, the scan
// children's results). A shared temporary folder is no such place: another
// user can make a folder of the expected name there first, or swap what is
// inside it.
namespace kv::platform
{
/** True when the path is a real folder (not a link to one) owned by this
    process's user, with no permission for the group or others. */
bool isPrivateFolder (const juce::File& folder);

/** A fresh folder "<prefix>-XXXXXX" inside the parent, made by mkdtemp (so
    never one that existed before, whoever made it) with mode 0700, and
    checked to be private before it is returned; empty when that fails. */
juce::File makeFreshPrivateFolder (const juce::File& parent, const juce::String& prefix);

/** The user's runtime folder ($XDG_RUNTIME_DIR) when it is set, absolute and
    private; else the program's private cache folder (privateCacheFolder) when
    it is private; else empty. */
juce::File privateRuntimeFolder();
} // namespace kv::platform
