#pragma once
// The set tab's menu (new, open, rename, delete, add songs, pause between
// songs, show the folder). The menu is built from plain values here so its
// items, ids and ticks can be checked without a window; the main screen shows
// it and carries out the choice (SetMenu.cpp).
#include "sets/SetList.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv
{
/** The pauses offered between songs, in seconds. */
inline constexpr int setMenuPauses[] = {0, 2, 5, 10};

/** The set menu for the open set: `files` are the set files as listed for this menu (their
    positions give the "Open set" ids), `setFile` the open set's file (none when unsaved). */
juce::PopupMenu buildSetMenu (const juce::Array<juce::File>& files, const SetList& set,
                              const juce::File& setFile);
} // namespace kv
