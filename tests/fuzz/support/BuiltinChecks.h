#pragma once
// What every reader of a built-in processor's presets and state must leave
// behind: parameters the host can show and DSP that plays.
#include <juce_audio_processors/juce_audio_processors.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace kv::fuzz
{
inline void requireSound (bool condition, const char* what, const juce::String& detail)
{
    if (!condition)
    {
        std::fprintf (stderr, "%s: %s\n", what, detail.toRawUTF8());
        std::abort();
    }
}

/** The state block a host hands back: the framework's binary wrapping of an XML text. */
inline juce::MemoryBlock wrappedAsState (const std::uint8_t* data, std::size_t size)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    out.writeInt ((int)size);
    out.write (data, size);
    out.writeByte (0);
    return out.getMemoryBlock();
}

/** Every parameter normalised and finite, the program in range, and a block of
    audio through the processor coming out finite. The audio is only run when
    a parameter has left its default (most damaged inputs change nothing, and
    preparing the DSP is most of the time of a run). */
inline void requireSoundProcessor (juce::AudioProcessor& processor)
{
    bool changed = false;
    for (auto* parameter : processor.getParameters())
    {
        const float value = parameter->getValue();
        requireSound (std::isfinite (value) && value >= 0.0f && value <= 1.0f, "parameter out of range",
                      parameter->getName (64) + " = " + juce::String (value));
        changed = changed || value != parameter->getDefaultValue();
    }
    const int program = processor.getCurrentProgram();
    requireSound (program >= -1 && program < processor.getNumPrograms(), "program out of range",
                  juce::String (program));

    if (!changed)
        return;

    constexpr int blockSize = 64;
    processor.setPlayConfigDetails (2, 2, 48000.0, blockSize);
    processor.prepareToPlay (48000.0, blockSize);
    juce::AudioBuffer<float> buffer (2, blockSize);
    for (int i = 0; i < blockSize; ++i)
        for (int c = 0; c < 2; ++c)
            buffer.setSample (c, i, 0.5f * std::sin (0.1f * (float)i));
    juce::MidiBuffer midi;
    for (int round = 0; round < 2; ++round)
        processor.processBlock (buffer, midi);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < blockSize; ++i)
            requireSound (std::isfinite (buffer.getSample (c, i)), "audio not finite",
                          juce::String (buffer.getSample (c, i)));
    processor.releaseResources();
}
} // namespace kv::fuzz
