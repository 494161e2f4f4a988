#pragma once

// The pedal board editor's colours and font: those of the built-in editors'
// shared kit, under the pedal board's own namespace.

#include "amp/gui/EditorKit.h"

namespace qs
{
namespace palette = ::palette;

/** Separator between the parts of the maker line. */
inline const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");

using ::uiFont;
} // namespace qs
