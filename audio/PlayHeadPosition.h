#pragma once
#include "audio/BeatGrid.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kv
{
/** What a play head tells a plug-in at a time in the song: the grid's local
    tempo, beat position and bar length when there is a grid of at least two
    beats, otherwise 120 BPM in 4/4. Real-time safe. */
juce::AudioPlayHead::PositionInfo playHeadPosition (const BeatGrid* grid, double seconds, double sampleRate,
                                                    bool playing) noexcept;
} // namespace kv
