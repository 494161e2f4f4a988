#pragma once
#include "audio/BeatGrid.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace kv
{
/** The play head handed to plug-ins while a take is rendered offline: it
    always plays, at startSeconds plus the samples rendered so far, with the
    grid's tempo and metre (120 BPM 4/4 without a grid of two beats or more).
    The renderer sets the fields and advances samplePosition; plug-ins query
    it on the rendering thread. */
class TakePlayHead : public juce::AudioPlayHead
{
public:
    ~TakePlayHead() override = default;

    /** The reported position; see the class note. Rendering thread. */
    juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const noexcept override;

    /** Beat grid of the song (null = none); must outlive the rendering. */
    const BeatGrid* grid = nullptr;
    /** Song time of the first rendered sample, seconds. */
    double startSeconds = 0.0;
    /** Rate of the rendering, Hz. */
    double sampleRate = 48000.0;
    /** Samples rendered so far. */
    juce::int64 samplePosition = 0;
};
} // namespace kv
