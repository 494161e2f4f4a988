#include "audio/BeatOnsets.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

namespace kv::beatanalysis
{
namespace
{
constexpr double minSectionSeconds = 4.0;
constexpr double silentFlux = 1e-9;
constexpr double slowestBpm = 60.0;
constexpr double fastestBpm = 220.0;
constexpr double sweepStepBpm = 0.25;
constexpr double preferredBpm = 120.0; // centre of the tempo prior, one octave wide
constexpr double lagSlowestBpm = 50.0; // the autocorrelation reaches two periods of this
constexpr double offBeatLimit = 0.3;   // off-beat / on-beat onset ratio that means "real beat"
constexpr double halvingLimit = 0.2;   // below this ratio at half the tempo, the beats in between are none
// Below this ratio of the snare band's onsets two beats after its strongest phase (in a
// comb of four beats) to those on it, the snare comes on every fourth beat.
constexpr double everyFourthLimit = 0.75;
// Below this ratio of the snare band's onsets between the kick's beats to those on them,
// the snare comes with the kick's beats.
constexpr double snareOffBeatLimit = 0.25;
// A beat whose low-band onsets are below this share of the kick's strongest beat carries no
// kick of its own; the snare's accent two beats after the kick must be this many times
// that on any other such beat.
constexpr double kickBeatShare = 0.3;
constexpr double backbeatRatio = 2.0;
// Share of the onsets (linear flux) above 2 kHz below which a section has no drums.
constexpr double drumShare = 0.01;
// How much more the snare's band must line up with 3/4 of the sweep's tempo than with it.
constexpr double dottedLimit = 1.5;
constexpr double thirdBeatLimit =
    0.5; // low-band onset at a third of the beat, relative to the beat, that means "three times faster"
constexpr double refineSpan = 0.03;
constexpr double refineStepBpm = 0.05;

/** Mean of the envelope read at start, start + period, ... below limit, each read by linear
    interpolation (0 where the next frame lies beyond the envelope); 0 for no position. */
double combMean (const std::vector<float>& x, double start, double period, double limit)
{
    if (period <= 0.0)
        return 0.0;
    const auto size = static_cast<juce::int64> (x.size());
    double sum = 0.0;
    int count = 0;
    for (int m = 0;; ++m)
    {
        const double at = start + m * period;
        if (!(at < limit))
            break;
        ++count;
        // Truncation is the floor from 0 up, and much cheaper.
        const auto i = at >= 0.0 ? static_cast<juce::int64> (at) : static_cast<juce::int64> (std::floor (at));
        if (i < 0 || i + 1 >= size)
            continue;
        const double frac = at - (double)i;
        sum += (1.0 - frac) * x[(size_t)i] + frac * x[(size_t)i + 1];
    }
    return count > 0 ? sum / count : 0.0;
}

/** The comb mean and phase (0, 0.5, 1, ... frames below the period, or on every whole frame
    where a coarser phase does) of the strongest beat phase of an envelope at a tempo. */
std::pair<double, double> strongestPhase (const std::vector<float>& x, int from, int to, double period,
                                          double phaseStep = 0.5)
{
    const double limit = to - 1;
    double on = 0.0, bestPhase = 0.0;
    for (int step = 0; step * phaseStep < period; ++step)
    {
        const double phase = step * phaseStep;
        const double mean = combMean (x, from + phase, period, limit);
        if (mean > on)
        {
            on = mean;
            bestPhase = phase;
        }
    }
    return {on, bestPhase};
}

/** The sum of one envelope over the frames from .. to - 1, over that of another (0 where
    the other is silent). */
double share (const std::vector<float>& part, const std::vector<float>& whole, int from, int to)
{
    double p = 0.0, w = 0.0;
    for (int i = std::max (0, from); i < to && i < (int)part.size() && i < (int)whole.size(); ++i)
    {
        p += part[(size_t)i];
        w += whole[(size_t)i];
    }
    return w > 0.0 ? p / w : 0.0;
}

/** Off-beat ratio at a tempo: the onset strength half a beat after the strongest beat
    phase, relative to that phase. High when the tempo is really half the beat rate. */
double offBeatRatio (const std::vector<float>& linear, int from, int to, double framesPerMinute, double bpm)
{
    const double period = framesPerMinute / bpm;
    if (!(period > 0.0))
        return 1.0;
    const auto [on, bestPhase] = strongestPhase (linear, from, to, period);
    if (!(on > 0.0))
        return 1.0;
    const double off = combMean (linear, from + bestPhase + period * 0.5, period, to - 1);
    return off / on;
}

/** The snare's share of the off-beats at a tempo: the onsets between the beats that the
    kick marks (the strongest phase of the low band), over those on them, in the band where
    a snare sounds. High where the snare falls between the kick's beats, as a backbeat
    does at half its tempo. */
double snareOffBeatRatio (const Onsets& onsets, int from, int to, double framesPerMinute, double bpm)
{
    const double period = framesPerMinute / bpm;
    if (!(period > 0.0))
        return 1.0;
    const auto [kick, phase] = strongestPhase (onsets.lowFlux, from, to, period);
    const double on = combMean (onsets.midFlux, from + phase, period, to - 1);
    if (!(kick > 0.0) || !(on > 0.0))
        return 1.0;
    return combMean (onsets.midFlux, from + phase + period * 0.5, period, to - 1) / on;
}

/** In the snare's band, the onsets two beats after its strongest phase over those on it,
    both read every four beats of a tempo: low where the snare comes on every fourth beat. */
double snareEveryFourth (const Onsets& onsets, int from, int to, double framesPerMinute, double bpm)
{
    const double period = 4.0 * framesPerMinute / bpm;
    const auto [on, phase] = strongestPhase (onsets.midFlux, from, to, period);
    if (!(on > 0.0))
        return 1.0;
    return combMean (onsets.midFlux, from + phase + period * 0.5, period, to - 1) / on;
}

/** Whether the snare (the band from 250 Hz to 2 kHz) plays a backbeat at half a tempo:
    it comes on every fourth beat of the tempo, not on every second, and on the beats that
    the kick marks at half the tempo rather than between them. A ballad at 60 BPM with
    hi-hats in eighths, its kick on 1 and its snare on 2 and 4, then reads as 120 with
    nothing between its beats; a breakbeat's snare on 2 and 4 comes on every second beat. */
bool snareOnHalfBeats (const Onsets& onsets, int from, int to, double framesPerMinute, double bpm)
{
    return snareEveryFourth (onsets, from, to, framesPerMinute, bpm) < everyFourthLimit &&
           snareOffBeatRatio (onsets, from, to, framesPerMinute, bpm / 2.0) < snareOffBeatLimit;
}

/** Whether the kick and snare play a backbeat at half a tempo: over four beats of the
    tempo from the kick's strongest beat, the snare's band (once the hi-hats' even share, the
    least of the four beats, is taken off) is loudest two beats after the kick among the
    beats that carry no kick of their own, clearly louder than on any other such beat. A
    ballad at 70 BPM with kick on 1 (and the "and" of 3), snare on 2 and 4 and hi-hats in
    eighths then reads as 140 with its snare every fourth beat, two after the kick, however
    loud the hi-hats and however much of the kick's own sound reaches the snare's band;
    at a real 140 the snare comes one beat after the kick, or the kick plays every beat. */
bool backbeatAtHalf (const Onsets& onsets, int from, int to, double framesPerMinute, double bpm)
{
    const double period = framesPerMinute / bpm;
    if (!(period > 0.0))
        return false;
    // Which of the four beats carries the kick needs no finer phase than a frame.
    const auto [kick, phase] = strongestPhase (onsets.lowFlux, from, to, 4.0 * period, 1.0);
    if (!(kick > 0.0))
        return false;
    const double limit = to - 1;
    std::array<double, 4> low{}, mid{};
    for (size_t p = 0; p < 4; ++p)
    {
        low[p] = combMean (onsets.lowFlux, from + phase + (double)p * period, 4.0 * period, limit);
        mid[p] = combMean (onsets.midFlux, from + phase + (double)p * period, 4.0 * period, limit);
    }
    const double lowest = *std::min_element (mid.begin(), mid.end());
    const double kickLevel = *std::max_element (low.begin(), low.end());
    if (!(low[2] < kickBeatShare * kickLevel))
        return false;
    const double snare = mid[2] - lowest;
    for (size_t p : {size_t (1), size_t (3)})
        if (low[p] < kickBeatShare * kickLevel && !(snare > backbeatRatio * (mid[p] - lowest)))
            return false;
    return snare > 0.0;
}

/** The tempo after checking for a three-times or three-halves error. A kick on every beat
    with a hi-hat on every off-beat gives the log flux an even pulse at twice the beat rate;
    with the prior around 120 BPM the sweep can then settle on two or three of those pulses
    (2/3 or 1/3 of the tempo), which the off-beat test cannot see. The low band hears only
    the kick: when the places where the faster tempo's extra beats would fall carry kicks
    about as strong as the current beats do, the faster tempo is the beat. */
double checkThirds (const std::vector<float>& low, int from, int to, double framesPerMinute, double bpm)
{
    const double period = framesPerMinute / bpm;
    if (!(period > 0.0))
        return bpm;
    const auto [on, phase] = strongestPhase (low, from, to, period);
    if (!(on > 0.0))
        return bpm;
    const double limit = to - 1;
    const double needed = thirdBeatLimit * on;

    if (3.0 * bpm <= fastestBpm)
    {
        const double first = combMean (low, from + phase + period / 3.0, period, limit);
        const double second = combMean (low, from + phase + 2.0 * period / 3.0, period, limit);
        if (std::min (first, second) >= needed)
            return 3.0 * bpm;
    }
    if (1.5 * bpm <= fastestBpm)
    {
        // Three beats of the faster tempo span two of the current ones; either of those two
        // can be the one they share.
        for (double shared : {phase, phase + period})
        {
            const double first = combMean (low, from + shared + 2.0 * period / 3.0, 2.0 * period, limit);
            const double second = combMean (low, from + shared + 4.0 * period / 3.0, 2.0 * period, limit);
            if (std::min (first, second) >= needed)
                return 1.5 * bpm;
        }
    }
    return bpm;
}
} // namespace

bool drumsPlay (const Onsets& onsets, int from, int to)
{
    return share (onsets.highFlux, onsets.linearFlux, from, to) >= drumShare;
}

double sectionTempo (const Onsets& onsets, int from, int to, double* confidence)
{
    if (confidence != nullptr)
        *confidence = 0.0;

    const auto& x = onsets.logFlux;
    const int n = to - from;
    if (n < static_cast<int> (minSectionSeconds * onsets.frameRate) || n <= 1 || from < 0 ||
        to > static_cast<int> (x.size()))
        return 0.0;

    double sum = 0.0, energy = 0.0;
    for (int i = from; i < to; ++i)
    {
        sum += x[(size_t)i];
        energy += (double)x[(size_t)i] * x[(size_t)i];
    }
    if (sum / n <= silentFlux)
        return 0.0;
    energy /= n;

    const double framesPerMinute = 60.0 * onsets.frameRate;
    const int maxLag =
        std::min (2 * static_cast<int> (std::ceil (framesPerMinute / lagSlowestBpm)) + 2, n - 1);
    std::vector<double> ac ((size_t)maxLag + 1, 0.0);
    for (int j = 1; j <= maxLag; ++j)
    {
        double s = 0.0;
        const float* a = x.data() + from;
        for (int i = 0; i < n - j; ++i)
            s += (double)a[i] * a[i + j];
        ac[(size_t)j] = s / (n - j);
    }
    const auto acAt = [&] (double lag)
    {
        const auto i = static_cast<int> (std::floor (lag));
        if (i <= 0 || i >= maxLag)
            return 0.0;
        const double frac = lag - i;
        return (1.0 - frac) * ac[(size_t)i] + frac * ac[(size_t)i + 1];
    };

    // Autocorrelation sweep with a one-octave prior around 120 BPM; the second period
    // adds evidence for the real beat over its multiples.
    double bpm = slowestBpm, bestScore = -1.0e300;
    const int sweepSteps = static_cast<int> (std::lround ((fastestBpm - slowestBpm) / sweepStepBpm));
    for (int s = 0; s <= sweepSteps; ++s)
    {
        const double b = slowestBpm + s * sweepStepBpm;
        const double lag = framesPerMinute / b;
        const double prior = std::exp (-0.5 * std::pow (std::log2 (b / preferredBpm), 2.0));
        const double score = prior * (acAt (lag) + 0.5 * acAt (2.0 * lag));
        if (score > bestScore)
        {
            bestScore = score;
            bpm = b;
        }
    }

    // Hi-hats on every sixteenth give the log flux a pulse at every sixteenth, and the prior
    // can then take three of them for the beat (4/3 of the tempo); the snare, on every
    // second beat, lines up with the beats of the real tempo and not with those.
    const auto& linear = onsets.linearFlux;
    const bool drums = drumsPlay (onsets, from, to);
    if (drums && 0.75 * bpm >= slowestBpm &&
        strongestPhase (onsets.midFlux, from, to, framesPerMinute / (0.75 * bpm)).first >
            dottedLimit * strongestPhase (onsets.midFlux, from, to, framesPerMinute / bpm).first)
        bpm *= 0.75;

    // Halving asks for clearer evidence than doubling: between the two limits the sweep's
    // choice stands. A breakbeat's kick can outweigh its snare in the linear flux, so that
    // the snare's beats read as off-beats a little under the doubling limit. The kick and
    // snare have the last word either way: a tempo on whose every fourth beat the snare
    // comes, with the kick's beats or two beats after the kick, is twice their backbeat's,
    // however loud the hi-hats between them, and a tempo is not doubled into one.
    while (bpm / 2.0 >= slowestBpm)
    {
        const double halfRatio = offBeatRatio (linear, from, to, framesPerMinute, bpm / 2.0);
        if (!(halfRatio < halvingLimit || snareOnHalfBeats (onsets, from, to, framesPerMinute, bpm) ||
              backbeatAtHalf (onsets, from, to, framesPerMinute, bpm)))
            break;
        bpm /= 2.0;
    }
    // Doubling is the drums' word: off-beats as strong as the beats where a bass or chords
    // play alone (nothing to speak of above 2 kHz) are that part's own notes, in eighths or
    // in a rhythm, and the tempo the sweep preferred stands.
    while (drums && bpm * 2.0 <= fastestBpm &&
           offBeatRatio (linear, from, to, framesPerMinute, bpm) >= offBeatLimit &&
           !snareOnHalfBeats (onsets, from, to, framesPerMinute, bpm * 2.0) &&
           !backbeatAtHalf (onsets, from, to, framesPerMinute, bpm * 2.0))
        bpm *= 2.0;
    bpm = checkThirds (onsets.lowFlux, from, to, framesPerMinute, bpm);

    if (confidence != nullptr)
    {
        const int firstLag = static_cast<int> (std::floor (framesPerMinute / fastestBpm));
        double base = 0.0;
        if (firstLag <= maxLag)
        {
            for (int j = firstLag; j <= maxLag; ++j)
                base += ac[(size_t)j];
            base /= (maxLag - firstLag + 1);
        }
        *confidence = energy > base ? (acAt (framesPerMinute / bpm) - base) / (energy - base) : 0.0;
    }

    // Refine to 0.05 BPM by the comb over the log flux, the best of all whole-frame phases.
    const double limit = to - 1;
    const double lowest = (1.0 - refineSpan) * bpm;
    const double highest = (1.0 + refineSpan) * bpm;
    double refined = bpm, bestMean = -1.0;
    for (int s = 0;; ++s)
    {
        const double c = lowest + s * refineStepBpm;
        if (c > highest + 1e-9)
            break;
        const double period = framesPerMinute / c;
        double mean = -1.0;
        for (int phase = 0; phase < period; ++phase)
            mean = std::max (mean, combMean (x, from + phase, period, limit));
        if (mean > bestMean)
        {
            bestMean = mean;
            refined = c;
        }
    }
    return refined;
}
} // namespace kv::beatanalysis
