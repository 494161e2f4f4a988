#pragma once
#include <juce_core/juce_core.h>

#include <functional>

// Every file the program replaces (takes, projects, and the presets and sets
// to come) is written through replaceFileAtomically, so that whatever
// happens (a failed write, a kill, a power cut after it returned) the file
// is either the whole old one or the whole new one. JUCE's File::moveFileTo
// deletes the target before renaming onto it, which loses the old file when
// the program dies in between: never use it to replace a file.
namespace kv::platform
{
/** The temporary sibling a replacement is written into: the target's name plus ".part". */
juce::File partFileFor (const juce::File& target);

/** Writes new content for `target` through `write` into `part` (an old part
    file is removed first), flushes and fsyncs it, renames it over the target
    with rename(2) (the target is never deleted first), then fsyncs the folder
    so the rename itself is on disk. `write` returns false when it failed.
    On any failure the part file is removed, the target is left as it was and
    the result is false. The folder must exist. Any thread but the audio thread. */
bool replaceFileAtomically (const juce::File& target, const juce::File& part,
                            const std::function<bool (juce::FileOutputStream&)>& write);

/** The same with the part file partFileFor (target). */
bool replaceFileAtomically (const juce::File& target,
                            const std::function<bool (juce::FileOutputStream&)>& write);
} // namespace kv::platform
