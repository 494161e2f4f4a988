#pragma once

// A VST3 plug-in whose library failed to open (a damaged or half-installed
// file, a missing dependency) can be loaded again in the same run once the
// file is mended. The framework keeps the handle of every library it tried to
// open, keyed by the library's path, and hands the dead handle out again on
// every later try; so a retry opens the bundle through a fresh alias (a link
// to the same bundle under a path of its own), which the framework and the
// loader treat as a library not seen before. This is safe only while nothing
// of that library is loaded in the process, which is checked first.
//
// Message thread (where plug-ins are created).

#include <juce_audio_processors/juce_audio_processors.h>

namespace kv::modulereload
{
/** The description to create the plug-in from: the same one, or, when an earlier
    load of its bundle failed to open the library and the library is not loaded,
    the same plug-in through a fresh alias of its bundle. Other formats unchanged. */
juce::PluginDescription forLoading (const juce::PluginDescription& description);

/** After a failed load of `loadedWith` (what forLoading gave): remembers a bundle
    whose library is not loaded, so the next forLoading opens it afresh. False when
    a retry could not load it afresh in this run (the library is still loaded, as one
    that opened but gave no plug-in stays, or no alias can be made), so only a
    restart would try the file again. */
bool noteFailure (const juce::PluginDescription& loadedWith);

/** A fresh folder for the aliases, only this user's (mode 0700, made by mkdtemp
    in the user's runtime folder, else the program's private cache folder);
    empty when there is no such place. The retries use one per run, made at
    the first alias and removed at exit, checked again at each alias: one
    whose mode or owner changed, or that something else replaced, is left
    alone and a fresh one made. */
juce::File aliasFolder();

/** The library file of a VST3 bundle on this machine. */
juce::File libraryOf (const juce::String& bundle);

/** Whether the library of this VST3 bundle (under any of its paths) is loaded in the process. */
bool libraryLoaded (const juce::String& bundle);
} // namespace kv::modulereload
