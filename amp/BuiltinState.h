#pragma once

// What the two built-in plug-ins share when they take back a stored state.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>

namespace kv::builtin
{
/** A damaged state may carry values that are no numbers; those parameters
    keep their defaults instead of feeding NaN to the DSP. */
inline void dropNonFiniteValues (juce::ValueTree& state, juce::AudioProcessorValueTreeState& apvts)
{
    for (auto child : state)
    {
        if (!child.hasProperty ("value"))
            continue;
        const auto value = (double)child.getProperty ("value");
        if (!std::isfinite (value))
            if (auto* p = apvts.getParameter (child.getProperty ("id").toString()))
                child.setProperty ("value", p->convertFrom0to1 (p->getDefaultValue()), nullptr);
    }
}
} // namespace kv::builtin
