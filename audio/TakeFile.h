#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

namespace kv
{
/** Writes a take as 24-bit FLAC: into a part file of its own beside the
    target, then renamed over it (platform::replaceFileAtomically),
    so the target is either the whole new take or left as it was. Creates the folder. Returns false when
    rate <= 0, the audio is empty, or writing or moving fails. Any thread
    (the take pool); never the audio thread. */
bool writeTakeFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);
} // namespace kv
