#pragma once

// The program's own plug-ins are never loaded through a plug-in format:
// wherever a plug-in description is turned into a processor, this factory is
// asked first and builds the built-in ones directly.

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace kv::builtin
{
/** A new, unprepared processor for a description whose format name is
    "Built-in" and whose identifier names a built-in plug-in (compared
    exactly); none for any other description. Message thread. */
std::unique_ptr<juce::AudioProcessor> create (const juce::PluginDescription& description);

/** For a pedal board processor: the short names of the pedals in slot order
    and a mask whose bit i is set when the pedal in slot i is on; returns
    true. For anything else returns false and leaves both untouched.
    Message thread; safe while the processor plays. */
bool pedalStates (juce::AudioProcessor* processor, juce::StringArray& names, int& onMask);

/** For a built-in processor: the preset name its editor shows (a user
    preset's too, which is no program of the host's); returns true. For
    anything else returns false and leaves the name untouched. Message thread. */
bool presetNameShown (juce::AudioProcessor* processor, juce::String& name);
} // namespace kv::builtin
