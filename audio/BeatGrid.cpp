#include "audio/BeatGrid.h"

#include <algorithm>
#include <cmath>

namespace kv
{
namespace
{
constexpr int minBeatsPerBar = 2;
constexpr int maxBeatsPerBar = 12;
constexpr int tempoWindowBeats = 8; // beats per window for the periods and the tempo range
constexpr double slowestUniformBpm = 20.0;
// A steady grid faster than this comes from a damaged tempo value, not a song.
constexpr double fastestUniformBpm = 1000.0;
// More beats than 70 hours at the fastest tempo: a damaged length; no grid.
constexpr double maxUniformBeats = 4194304.0;
constexpr double barStartTolerance = 1e-9; // a time this close before a bar start counts as on it
constexpr int bpmHalfSpan = 4;             // bpmAt looks this many beats either side

// Beat positions outside this range cannot be held by a beat index; clamping keeps the
// conversions defined for absurd times instead of overflowing.
constexpr double maxPosition = 1.0e15;

// Largest beat index (2^52) at which consecutive indices still differ as doubles.
constexpr double maxExactIndex = 4503599627370496.0;

/** Modulo with a result in 0 .. divisor - 1, also for negative values. */
juce::int64 wrap (juce::int64 value, juce::int64 divisor) noexcept
{
    const auto r = value % divisor;
    return r < 0 ? r + divisor : r;
}

/** Bar length for the modulo arithmetic; never 0 even on a grid that was not updated. */
juce::int64 barLength (int beatsPerBar) noexcept
{
    return beatsPerBar < minBeatsPerBar ? 1 : beatsPerBar;
}

juce::int64 toIndex (double position) noexcept
{
    if (!std::isfinite (position))
        return position > 0 ? static_cast<juce::int64> (maxPosition)
                            : (position < 0 ? -static_cast<juce::int64> (maxPosition) : 0);
    return static_cast<juce::int64> (std::clamp (position, -maxPosition, maxPosition));
}
} // namespace

void BeatGrid::update()
{
    beatsPerBar = std::clamp (beatsPerBar, minBeatsPerBar, maxBeatsPerBar);
    const auto n = static_cast<int> (beats.size());
    if (n < 2)
    {
        minBpm = 0.0;
        maxBpm = 0.0;
        return;
    }

    const int m = std::min (n - 1, tempoWindowBeats);
    // An infinite start period would push every earlier beat to minus infinity.
    const bool usableStartPeriod = startPeriod > 0.0 && std::isfinite (startPeriod);
    periodBefore = usableStartPeriod ? startPeriod : (beats[(size_t)m] - beats[0]) / m;
    periodAfter = (beats[(size_t)(n - 1)] - beats[(size_t)(n - 1 - m)]) / m;

    const int step = std::max (1, m / 2);
    double lowest = 1.0e9;
    double highest = 0.0;
    for (int i = 0; i + m < n; i += step)
    {
        const double span = beats[(size_t)(i + m)] - beats[(size_t)i];
        if (span <= 0.0)
            continue; // repeated beat times (hand-edited data) give no tempo
        const double tempo = m * 60.0 / span;
        lowest = std::min (lowest, tempo);
        highest = std::max (highest, tempo);
    }
    minBpm = lowest;
    maxBpm = highest;
    if (highest <= 0.0)
        minBpm = 0.0;
}

double BeatGrid::beatTime (juce::int64 index) const noexcept
{
    const auto n = static_cast<juce::int64> (beats.size());
    if (n == 0)
        return 0.0;
    if (index < 0)
        return beats[0] + (double)index * periodBefore;
    if (index < n)
        return beats[(size_t)index];
    return beats[(size_t)(n - 1)] + (double)(index - n + 1) * periodAfter;
}

double BeatGrid::position (double seconds) const noexcept
{
    const auto n = beats.size();
    // NaN fails every comparison below and would index one past the last beat.
    if (n < 2 || std::isnan (seconds))
        return 0.0;

    if (seconds < beats[0])
        return periodBefore > 0.0 ? (seconds - beats[0]) / periodBefore : 0.0;

    const auto last = n - 1;
    if (seconds >= beats[last])
        return (double)last + (periodAfter > 0.0 ? (seconds - beats[last]) / periodAfter : 0.0);

    // Last beat at or before the time; the checks above keep it within 0 .. n - 2.
    const auto after = std::upper_bound (beats.begin(), beats.end(), seconds);
    const auto i = static_cast<size_t> (after - beats.begin()) - 1;
    const double span = beats[i + 1] - beats[i];
    return (double)i + (span > 0.0 ? (seconds - beats[i]) / span : 0.0);
}

juce::int64 BeatGrid::firstDownbeatAtOrAfter (double seconds) const noexcept
{
    const auto k = toIndex (std::ceil (position (seconds) - barStartTolerance));
    const auto b = barLength (beatsPerBar);
    const auto r = wrap (k - barOffset, b);
    return r == 0 ? k : k + (b - r);
}

double BeatGrid::bpmAt (double seconds) const noexcept
{
    if (beats.size() < 2)
        return 0.0;
    const auto i = toIndex (std::floor (position (seconds) + barStartTolerance));
    const double span = beatTime (i + bpmHalfSpan) - beatTime (i - bpmHalfSpan);
    return span > 0.0 ? 2 * bpmHalfSpan * 60.0 / span : 0.0;
}

BeatGrid BeatGrid::uniform (double bpm, double downbeat, double length, int beatsInBar)
{
    BeatGrid grid;
    const bool usableBpm = std::isfinite (bpm) && bpm >= slowestUniformBpm && bpm <= fastestUniformBpm;
    const double period = 60.0 / (usableBpm ? bpm : slowestUniformBpm);
    // A downbeat so far out that its beat index is no longer an exact double (or an int64)
    // has no usable phase: k - first would stop changing and the loop below never end.
    const bool usableDownbeat = std::isfinite (downbeat) && std::abs (downbeat / period) < maxExactIndex;
    const double first = usableDownbeat ? std::floor (downbeat / period) : 0.0;
    const double anchor = usableDownbeat ? downbeat : 0.0;
    const double end = (std::isfinite (length) ? length : 0.0) + period;
    const double count = (end - (anchor - first * period)) / period + 1.0;

    grid.barShift = 0;
    grid.detected = false;
    grid.startPeriod = 0.0;
    grid.beatsPerBar = beatsInBar;
    if (!(count <= maxUniformBeats))
    {
        grid.update();
        return grid;
    }
    grid.beats.reserve ((size_t)std::max (count, 0.0) + 1);

    for (juce::int64 k = 0;; ++k)
    {
        const double t = anchor + ((double)k - first) * period;
        if (!(t <= end))
            break;
        if (!grid.beats.empty() && !(t > grid.beats.back()))
            break; // rounding swallowed the step; the list could only repeat this time
        grid.beats.push_back (t);
    }

    grid.barOffset = static_cast<juce::int64> (first);
    grid.update();
    return grid;
}

BeatGrid BeatGrid::doubled() const
{
    BeatGrid grid = *this;
    grid.beats.clear();
    if (!beats.empty())
    {
        grid.beats.reserve (beats.size() * 2 - 1);
        for (size_t i = 0; i < beats.size(); ++i)
        {
            if (i > 0)
                grid.beats.push_back ((beats[i - 1] + beats[i]) * 0.5);
            grid.beats.push_back (beats[i]);
        }
    }
    grid.barOffset = barOffset * 2;
    grid.barShift = barShift * 2;
    grid.startPeriod = startPeriod * 0.5;
    grid.update();
    return grid;
}

BeatGrid BeatGrid::halved() const
{
    BeatGrid grid = *this;
    grid.beats.clear();
    const auto parity = static_cast<size_t> (barOffset & 1);
    grid.beats.reserve (beats.size() / 2 + 1);
    for (size_t i = parity; i < beats.size(); i += 2)
        grid.beats.push_back (beats[i]);
    grid.barOffset = (barOffset - (barOffset & 1)) / 2;
    grid.barShift = barShift / 2;
    grid.startPeriod = startPeriod * 2.0;
    grid.update();
    return grid;
}

juce::String BeatGrid::shiftText() const
{
    const auto b = barLength (beatsPerBar);
    const auto c = wrap (barShift, b);
    const auto s = c <= b / 2 ? c : c - b;
    if (s == 0)
        return {};
    const auto size = s < 0 ? -s : s;
    return "moved " + juce::String (size) + (size == 1 ? " beat " : " beats ") +
           (s > 0 ? "later" : "earlier");
}

juce::String BeatGrid::startBeatText (double songStart) const
{
    if (beats.size() < 2)
        return "no tempo yet";
    const auto beat = toIndex (std::round (position (songStart)));
    const auto m = wrap (beat - barOffset, barLength (beatsPerBar));
    if (m == 0)
        return "the song starts on the 1";
    return "pick-up: starts on beat " + juce::String (m + 1);
}

BeatGrid BeatGrid::timeScaled (double factor) const
{
    BeatGrid grid = *this;
    for (auto& t : grid.beats)
        t *= factor;
    if (grid.startPeriod > 0.0)
        grid.startPeriod *= factor;
    grid.update();
    return grid;
}

bool BeatGrid::isBarStart (juce::int64 index) const noexcept
{
    return wrap (index - barOffset, barLength (beatsPerBar)) == 0;
}
} // namespace kv
