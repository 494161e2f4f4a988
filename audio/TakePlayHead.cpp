#include "audio/TakePlayHead.h"
#include "audio/PlayHeadPosition.h"

namespace kv
{
juce::Optional<juce::AudioPlayHead::PositionInfo> TakePlayHead::getPosition() const noexcept
{
    // A rate of 0 would divide by zero; the device's usual rate stands in.
    const double rate = sampleRate > 0.0 ? sampleRate : 48000.0;
    const double t = (double)samplePosition / rate + startSeconds;
    return playHeadPosition (grid, t, rate, true);
}
} // namespace kv
