#include "audio/TakePlayHead.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double defaultBpm = 120.0;
constexpr int defaultBeatsPerBar = 4;
constexpr int compoundBeats = 6;
} // namespace

juce::Optional<juce::AudioPlayHead::PositionInfo> TakePlayHead::getPosition() const noexcept
{
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double t = (double) samplePosition / rate + startSeconds;

    double bpm = defaultBpm;
    double ppq = 2.0 * t;
    int beatsPerBar = defaultBeatsPerBar;
    juce::AudioPlayHead::TimeSignature signature;

    if (grid != nullptr && grid->beats.size() >= 2)
    {
        bpm = grid->bpmAt (t);
        ppq = grid->position (t) - (double) grid->barOffset;
        beatsPerBar = grid->beatsPerBar;
        signature.numerator = beatsPerBar;
        signature.denominator = beatsPerBar == compoundBeats ? 8 : 4;
    }

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (true);
    info.setTimeSignature (signature);
    info.setTimeInSeconds (t);
    info.setTimeInSamples ((juce::int64) std::llround (rate * t));
    info.setBpm (bpm);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
    return info;
}
} // namespace kv
