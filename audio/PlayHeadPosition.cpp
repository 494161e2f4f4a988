#include "audio/PlayHeadPosition.h"

#include <algorithm>
#include <cmath>

namespace kv
{
namespace
{
constexpr double defaultBpm = 120.0;
constexpr int defaultBeatsPerBar = 4;
constexpr int compoundBeats = 6;
} // namespace

juce::AudioPlayHead::PositionInfo playHeadPosition (const BeatGrid* grid, double seconds, double sampleRate,
                                                    bool playing) noexcept
{
    double bpm = defaultBpm;
    double ppq = bpm / 60.0 * seconds;
    int beatsPerBar = defaultBeatsPerBar;
    juce::AudioPlayHead::TimeSignature signature;

    if (grid != nullptr && grid->beats.size() >= 2)
    {
        const double tempo = grid->bpmAt (seconds);
        if (tempo > 0.0)
        {
            bpm = tempo;
            ppq = grid->position (seconds) - (double)grid->barOffset;
            // A grid that never went through update() may still hold 0 here.
            beatsPerBar = std::max (1, grid->beatsPerBar);
            signature.numerator = beatsPerBar;
            signature.denominator = beatsPerBar == compoundBeats ? 8 : 4;
        }
    }

    juce::AudioPlayHead::PositionInfo info;
    info.setIsPlaying (playing);
    info.setTimeSignature (signature);
    info.setTimeInSeconds (seconds);
    info.setTimeInSamples ((juce::int64)std::llround (sampleRate * seconds));
    info.setBpm (bpm);
    info.setPpqPosition (ppq);
    info.setPpqPositionOfLastBarStart (std::floor (ppq / beatsPerBar) * beatsPerBar);
    return info;
}
} // namespace kv
