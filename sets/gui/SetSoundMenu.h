#pragma once
// The sound menu of a set song: keep the loaded sound, one of the saved
// projects, or save the plug-ins as they are now as a new project that becomes
// the song's sound. Built here from plain values; the main screen shows it and
// carries out the choice (SetSoundMenu.cpp).
#include "sets/SetList.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace kv
{
namespace soundmenu
{
inline constexpr int keep = 1;
inline constexpr int saveCurrent = 2;
inline constexpr int firstProject = 100; ///< firstProject + position in the listed projects
inline constexpr int noProjects = -1;    ///< the disabled "No saved projects yet"
} // namespace soundmenu

/** The project file a sound of this name is saved as in `folder`; whether it exists is not tested. */
juce::File soundProjectFile (const juce::File& folder, const juce::String& name);

/** The project files directly inside `folder`, sorted by name in natural order ignoring case. */
juce::Array<juce::File> listSoundProjects (const juce::File& folder);

/** The sound menu of a song with the saved projects listed for it. */
juce::PopupMenu buildSoundMenu (const juce::Array<juce::File>& projects, const SetSong& song);
} // namespace kv
