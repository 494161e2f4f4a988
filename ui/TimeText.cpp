#include "ui/TimeText.h"
#include <cmath>

namespace kv
{
namespace
{
// More than the resampler takes off (4 samples at any device rate) or a
// float's rounding of a length, far less than anyone reads off a clock.
constexpr double lengthSlackSeconds = 0.005;
} // namespace

juce::String clockText (double t, bool precise)
{
    if (!(t > 0.0))
        t = 0.0;
    if (precise)
    {
        // Rounded to tenths first, so 59.96 s reads 1:00.0 rather than 0:60.0.
        const auto tenths = (juce::int64)std::llround (t * 10.0);
        const auto rest = tenths % 600;
        return juce::String (tenths / 600) + ":" + juce::String (rest / 10).paddedLeft ('0', 2) + "." +
               juce::String (rest % 10);
    }
    const auto minutes = (juce::int64)std::floor (t / 60.0);
    const double s = t - 60.0 * (double)minutes;
    return juce::String (minutes) + ":" + juce::String ((juce::int64)std::floor (s)).paddedLeft ('0', 2);
}

juce::String formatTime (double seconds)
{
    if (!(seconds > 0.0))
        seconds = 0.0;
    const auto whole = (juce::int64)std::floor (seconds);
    return juce::String (whole / 60) + ":" + juce::String (whole % 60).paddedLeft ('0', 2);
}

juce::String lengthText (double seconds)
{
    return formatTime (seconds + lengthSlackSeconds);
}
} // namespace kv
