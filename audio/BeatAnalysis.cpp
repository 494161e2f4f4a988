#include "audio/BeatAnalysis.h"

#include "audio/BeatOnsets.h"
#include "audio/Song.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv
{
namespace
{
using beatanalysis::median;
using beatanalysis::Onsets;

constexpr double minSongSeconds = 4.0;
constexpr double sectionSeconds = 12.0;
constexpr double sectionStepSeconds = 3.0;
constexpr double steadyRatio = 1.06;       // neighbouring sections agree within 6 %
constexpr float minSteadiness = 0.7f;
constexpr double minConfidence = 0.18;
constexpr double trustedConfidence = 0.1;  // below this a section's tempo is not used at all
constexpr double agreeRatio = 1.15;        // a section tempo this close to the median agrees
constexpr double relatedRatio = 1.08;      // a related tempo (3/4, 4/3, 2/3, 3/2) this close counts
constexpr double curveRatio = 1.08;        // a section this close to its neighbours keeps its tempo
constexpr int curveNeighbours = 4;
constexpr int rescueNeighbours = 2;
constexpr double looseWeight = 1500.0;     // tempo weight where the curve was guessed
constexpr double firmWeight = 250.0;
constexpr double startBonus = 1000.0;      // ties the beat track to the song start
constexpr int cancelCheckFrames = 1024;
constexpr int minBeats = 4;
constexpr double beatLatency = 0.01;       // seconds from a frame's time to its onset peak
constexpr double firstBeatSlack = 0.02;    // seconds
constexpr int defaultBeatsPerBar = 4;

bool cancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

double logDistance (double a, double b)
{
    return std::abs (std::log (a / b));
}

/** The envelope at a fractional frame, linearly interpolated; 0 for a negative position or
    one whose next frame lies beyond the envelope. */
double envelopeAt (const std::vector<float>& x, double frame)
{
    if (frame < 0.0)
        return 0.0;
    const auto i = static_cast<size_t> (std::floor (frame));
    if (i + 1 >= x.size())
        return 0.0;
    const double frac = frame - (double) i;
    return (1.0 - frac) * x[i] + frac * x[i + 1];
}

struct Section
{
    int from = 0;
    int to = 0;
    int centre = 0;
};

std::vector<Section> makeSections (int startFrame, int frames, double frameRate)
{
    std::vector<Section> sections;
    const int length = static_cast<int> (sectionSeconds * frameRate);
    const int step = std::max (1, static_cast<int> (sectionStepSeconds * frameRate));
    if (length < frames - startFrame)
    {
        for (int s = startFrame; s + length <= frames; s += step)
            sections.push_back ({ s, s + length, s + length / 2 });
    }
    else
    {
        sections.push_back ({ startFrame, frames, (startFrame + frames) / 2 });
    }
    return sections;
}

/** Folds each positive tempo by an octave towards the median and fills the statistics.
    Returns false when no section has a tempo. */
bool foldTempi (const std::vector<double>& raw, BeatAnalysis& result)
{
    std::vector<double> positive;
    for (double t : raw)
        if (t > 0.0)
            positive.push_back (t);
    if (positive.empty())
        return false;

    const double m0 = median (positive);
    std::vector<double> folded = raw;
    positive.clear();
    for (auto& t : folded)
    {
        if (t <= 0.0)
            continue;
        const double candidates[] = { t / 2.0, t, t * 2.0 };
        double best = candidates[0];
        for (double c : candidates)
            if (logDistance (c, m0) < logDistance (best, m0))
                best = c;
        t = best;
        positive.push_back (t);
    }

    result.sectionTempo = folded;
    result.medianTempo = median (positive);

    int pairs = 0, steadyPairs = 0;
    for (size_t k = 1; k < folded.size(); ++k)
    {
        if (folded[k - 1] > 0.0 && folded[k] > 0.0)
        {
            ++pairs;
            if (logDistance (folded[k - 1], folded[k]) < std::log (steadyRatio))
                ++steadyPairs;
        }
    }
    result.steadiness = pairs > 0 ? (float) steadyPairs / (float) pairs : 0.0f;
    result.medianConfidence = median (result.sectionConfidence);
    return true;
}

bool hasNeighbouringPair (const std::vector<double>& tempi)
{
    for (size_t k = 1; k < tempi.size(); ++k)
        if (tempi[k - 1] > 0.0 && tempi[k] > 0.0)
            return true;
    return false;
}

/** The smoothed tempo per section, which sections were guessed (marked), and the tempo
    that sets the period before the first beat. */
struct TempoCurve
{
    std::vector<double> tempo;
    std::vector<bool> marked;
    double startTempo = 0.0;
};

TempoCurve makeTempoCurve (const std::vector<double>& tempi, const std::vector<double>& confidences, double medianTempo)
{
    const auto count = static_cast<int> (tempi.size());
    TempoCurve curve;
    curve.tempo.assign ((size_t) count, 0.0);
    curve.marked.assign ((size_t) count, false);

    // A section agrees with the song's tempo directly, or through a related metre
    // (a 3/4 or 6/8 reading of the same pulse); otherwise it has no say.
    std::vector<double> agreement ((size_t) count, 0.0);
    std::vector<bool> usable ((size_t) count, false);
    for (int j = 0; j < count; ++j)
    {
        const double t = tempi[(size_t) j];
        const double c = confidences[(size_t) j];
        if (t <= 0.0 || c < trustedConfidence)
        {
            curve.marked[(size_t) j] = true;
        }
        else if (logDistance (t, medianTempo) < std::log (agreeRatio))
        {
            agreement[(size_t) j] = t;
        }
        else
        {
            curve.marked[(size_t) j] = true;
            for (double candidate : { 0.75 * t, 4.0 / 3.0 * t, 2.0 / 3.0 * t, 1.5 * t })
            {
                if (logDistance (candidate, medianTempo) < std::log (relatedRatio))
                {
                    agreement[(size_t) j] = candidate;
                    break;
                }
            }
        }
        usable[(size_t) j] = agreement[(size_t) j] > 0.0 && c >= minConfidence;
    }

    for (int j = 0; j < count; ++j)
    {
        std::vector<double> near;
        for (int k = std::max (0, j - curveNeighbours); k <= std::min (count - 1, j + curveNeighbours); ++k)
            if (usable[(size_t) k])
                near.push_back (agreement[(size_t) k]);
        const double localMedian = near.empty() ? medianTempo : median (near);

        if (usable[(size_t) j])
        {
            const double a = agreement[(size_t) j];
            curve.tempo[(size_t) j] = logDistance (a, localMedian) < std::log (curveRatio) ? a : localMedian;
            continue;
        }

        curve.marked[(size_t) j] = true;
        int before = -1, after = -1;
        for (int k = j - 1; k >= 0 && before < 0; --k)
            if (usable[(size_t) k])
                before = k;
        for (int k = j + 1; k < count && after < 0; ++k)
            if (usable[(size_t) k])
                after = k;
        if (before >= 0 && after >= 0)
        {
            const double w = (double) (j - before) / (double) (after - before);
            curve.tempo[(size_t) j] = agreement[(size_t) before] + w * (agreement[(size_t) after] - agreement[(size_t) before]);
        }
        else if (before >= 0)
            curve.tempo[(size_t) j] = agreement[(size_t) before];
        else if (after >= 0)
            curve.tempo[(size_t) j] = agreement[(size_t) after];
        else
            curve.tempo[(size_t) j] = localMedian;
    }

    // Sections without a usable tempo of their own may still carry the same pulse under
    // another reading; where at least two nearby ones agree, they set the curve.
    std::vector<double> rescued ((size_t) count, 0.0);
    for (int j = 0; j < count; ++j)
    {
        const double t = tempi[(size_t) j];
        if (usable[(size_t) j] || t <= 0.0)
            continue;
        const double r = curve.tempo[(size_t) j];
        double best = 0.0;
        double bestDistance = std::log (steadyRatio);
        if (logDistance (t, r) < bestDistance)
        {
            best = t;
            bestDistance = logDistance (t, r);
        }
        for (double candidate : { 0.75 * t, 4.0 / 3.0 * t, 2.0 / 3.0 * t, 1.5 * t, 0.5 * t, 2.0 * t })
        {
            if (logDistance (candidate, r) < bestDistance)
            {
                best = candidate;
                bestDistance = logDistance (candidate, r);
            }
        }
        rescued[(size_t) j] = best;
    }
    for (int j = 0; j < count; ++j)
    {
        if (usable[(size_t) j])
            continue;
        std::vector<double> near;
        for (int k = std::max (0, j - rescueNeighbours); k <= std::min (count - 1, j + rescueNeighbours); ++k)
            if (rescued[(size_t) k] > 0.0)
                near.push_back (rescued[(size_t) k]);
        if (near.size() >= 2)
            curve.tempo[(size_t) j] = median (near);
    }

    curve.startTempo = curve.tempo.empty() ? medianTempo : curve.tempo[0];
    for (int j = 0; j < count; ++j)
    {
        if (usable[(size_t) j])
        {
            curve.startTempo = agreement[(size_t) j];
            break;
        }
    }
    return curve;
}

/** Beat frames tracked by dynamic programming from the start frame, ascending; empty when
    cancelled or when the envelope is silent. */
std::vector<int> trackBeats (const std::vector<float>& envelope, int startFrame, const std::vector<double>& period,
                             const std::vector<double>& weight, const std::atomic<bool>* cancel, bool& wasCancelled)
{
    const auto frames = static_cast<int> (envelope.size());
    double energy = 0.0;
    for (int k = startFrame; k < frames; ++k)
        energy += (double) envelope[(size_t) k] * envelope[(size_t) k];
    const double rms = std::sqrt (energy / std::max (1, frames - startFrame));
    if (! (rms > 0.0))
        return {};

    std::vector<double> score ((size_t) frames, 0.0);
    std::vector<int> back ((size_t) frames, -1);
    for (int k = startFrame; k < frames; ++k)
    {
        if (k % cancelCheckFrames == 0 && cancelled (cancel))
        {
            wasCancelled = true;
            return {};
        }
        const double p = period[(size_t) k];
        const int lo = std::max (startFrame, k - static_cast<int> (std::lround (2.0 * p)));
        const int hi = k - static_cast<int> (std::lround (p / 2.0));
        int best = -1;
        double bestWorth = -std::numeric_limits<double>::infinity();
        for (int l = lo; l <= hi; ++l)
        {
            const double deviation = std::log ((k - l) / p);
            const double worth = score[(size_t) l] - weight[(size_t) k] * deviation * deviation;
            if (worth > bestWorth)
            {
                bestWorth = worth;
                best = l;
            }
        }
        double s = (k == startFrame ? startBonus : 0.0) + envelope[(size_t) k] / rms;
        if (best >= 0 && bestWorth > 0.0)
        {
            s += bestWorth;
            back[(size_t) k] = best;
        }
        score[(size_t) k] = s;
    }

    int last = frames - 1;
    const int searchFrom = std::max (startFrame, frames - static_cast<int> (std::lround (period[(size_t) frames - 1])));
    if (searchFrom <= frames - 1)
    {
        last = searchFrom;
        for (int k = searchFrom + 1; k < frames; ++k)
            if (score[(size_t) k] > score[(size_t) last])
                last = k;
    }

    std::vector<int> beats;
    for (int f = last; f >= 0; f = back[(size_t) f])
        beats.push_back (f);
    std::reverse (beats.begin(), beats.end());
    return beats;
}

/** Seconds of a beat frame, refined to the onset peak by a parabola through its neighbours. */
double beatSeconds (const std::vector<float>& e, int f, double frameRate)
{
    double offset = 0.0;
    const auto frames = static_cast<int> (e.size());
    if (f > 0 && f < frames - 1)
    {
        const double a = e[(size_t) f - 1], b = e[(size_t) f], c = e[(size_t) f + 1];
        const double curvature = a - 2.0 * b + c;
        if (curvature < 0.0 && b >= a && b >= c)
            offset = std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    return (f + offset) / frameRate + beatLatency;
}

/** The beat index that starts a bar: the first beat when it sits on the song start,
    otherwise the phase whose beats carry the most low-frequency onsets (kick drum). */
juce::int64 chooseBarOffset (const std::vector<double>& beats, double songStart, const Onsets& onsets)
{
    if ((beats[1] - beats[0]) * 0.25 + firstBeatSlack > std::abs (beats[0] - songStart))
        return 0;
    double strength[defaultBeatsPerBar] = {};
    for (size_t i = 0; i < beats.size(); ++i)
        strength[i % defaultBeatsPerBar] += envelopeAt (onsets.lowFlux, (beats[i] - beatLatency) * onsets.frameRate);
    int best = 0;
    for (int phase = 1; phase < defaultBeatsPerBar; ++phase)
        if (strength[phase] > strength[best])
            best = phase;
    return best;
}
} // namespace

BeatAnalysis analyseBeats (const juce::AudioBuffer<float>& audio, double sampleRate, const std::atomic<bool>* cancel)
{
    BeatAnalysis result;
    if (! (sampleRate > 0.0))
        return result;

    result.songStart = findSongStart (audio, sampleRate);
    if (audio.getNumSamples() < static_cast<int> (sampleRate * minSongSeconds))
        return result;

    Onsets onsets;
    if (! beatanalysis::computeOnsets (audio, sampleRate, cancel, onsets))
        return result;

    const auto frames = static_cast<int> (onsets.logFlux.size());
    const double frameRate = onsets.frameRate;
    if (frames < 1)
        return result;
    const int startFrame = std::clamp (static_cast<int> (result.songStart * frameRate), 0, frames - 1);

    const auto sections = makeSections (startFrame, frames, frameRate);
    std::vector<double> rawTempi;
    for (const auto& section : sections)
    {
        if (cancelled (cancel))
            return result;
        double confidence = 0.0;
        rawTempi.push_back (beatanalysis::sectionTempo (onsets, section.from, section.to, &confidence));
        result.sectionConfidence.push_back (confidence);
    }

    if (! foldTempi (rawTempi, result))
        return result;
    if (! hasNeighbouringPair (result.sectionTempo) || result.steadiness < minSteadiness
        || result.medianConfidence < minConfidence)
        return result;

    const auto curve = makeTempoCurve (result.sectionTempo, result.sectionConfidence, result.medianTempo);
    const auto count = sections.size();

    std::vector<double> period ((size_t) frames);
    std::vector<double> weight ((size_t) frames);
    size_t segment = 0; // sections[segment].centre <= k < sections[segment + 1].centre
    size_t nearest = 0;
    for (int k = 0; k < frames; ++k)
    {
        double tempo;
        if (k <= sections.front().centre)
            tempo = curve.tempo.front();
        else if (k >= sections.back().centre)
            tempo = curve.tempo.back();
        else
        {
            while (segment + 1 < count && sections[segment + 1].centre <= k)
                ++segment;
            const auto& a = sections[segment];
            const auto& b = sections[segment + 1];
            const double w = (double) (k - a.centre) / (double) (b.centre - a.centre);
            tempo = curve.tempo[segment] + w * (curve.tempo[segment + 1] - curve.tempo[segment]);
        }
        period[(size_t) k] = 60.0 * frameRate / tempo;

        while (nearest + 1 < count
               && std::abs (sections[nearest + 1].centre - k) <= std::abs (sections[nearest].centre - k))
            ++nearest;
        weight[(size_t) k] = curve.marked[nearest] ? looseWeight : firmWeight;
    }

    bool wasCancelled = false;
    const auto beatFrames = trackBeats (onsets.logFlux, startFrame, period, weight, cancel, wasCancelled);
    if (wasCancelled || (int) beatFrames.size() < minBeats)
        return result;

    BeatGrid grid;
    grid.beats.reserve (beatFrames.size());
    for (int f : beatFrames)
        grid.beats.push_back (beatSeconds (onsets.logFlux, f, frameRate));
    grid.beatsPerBar = defaultBeatsPerBar;
    grid.detected = true;
    grid.barShift = 0;
    grid.startPeriod = 60.0 / curve.startTempo;
    grid.update();
    grid.barOffset = chooseBarOffset (grid.beats, result.songStart, onsets);
    result.grid = std::move (grid);
    return result;
}

BeatAnalysis analyseBeats (const Song& song, const std::atomic<bool>* cancel)
{
    return analyseBeats (song.audio, song.sampleRate, cancel);
}
} // namespace kv
