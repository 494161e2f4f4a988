#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

namespace kv
{
/** Item ids of the project menu: 100 + i opens project i of the listed files. */
enum ProjectMenuItem
{
    projectMenuSaveAs = 1,
    projectMenuNew = 2,
    projectMenuShowFolder = 3,
    projectMenuFirstProject = 100
};

/** The project menu for the listed project files, the current one ticked. Message thread. */
juce::PopupMenu buildProjectMenu (const juce::Array<juce::File>& projects, const juce::String& currentName);
} // namespace kv
