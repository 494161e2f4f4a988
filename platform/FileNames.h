#pragma once
#include <juce_core/juce_core.h>
// File names made from text a user typed or a file carried (sets, presets,
// projects, takes, the Trash). juce::File::getChildFile reads its argument as
// a path: "~gig" becomes another user's home folder, or, where no such user
// exists, a name in the working folder, and "../x" leads out of the folder.
// Every such name is joined to its folder here instead.
namespace kv::platform
{
/** The longest file name, in bytes of UTF-8, that Linux's file systems take. */
inline constexpr int maxFileNameBytes = 255;

/** The file called `name` directly inside `folder`, never anywhere else: the
    name is never read as a path, so "~x", "-x" and "..x" are plain names there.
    A name that can name no file inside a folder (empty, ".", "..", or holding
    a '/') gives juce::File(), which every file operation refuses. Any thread. */
juce::File childFileNamed (const juce::File& folder, const juce::String& name);

/** `text` with characters dropped from its end until its UTF-8 takes at most
    `maxBytes` bytes (never a character cut in half); empty when maxBytes < 1. */
juce::String shortenedToBytes (const juce::String& text, int maxBytes);
} // namespace kv::platform
