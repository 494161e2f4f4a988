#include "audio/BeatAnalysis.h"

#include "audio/BeatOnsets.h"
#include "audio/Song.h"

#include <algorithm>
#include <array>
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
constexpr double steadyRatio = 1.06; // neighbouring sections agree within 6 %
constexpr float minSteadiness = 0.7f;
constexpr double driftRatio = 1.03; // early and late tempo further apart than this: the tempo drifts
constexpr double minConfidence = 0.18;
constexpr double trustedConfidence = 0.1; // below this a section's tempo is not used at all
constexpr double agreeRatio = 1.15;       // a section tempo this close to the median agrees
constexpr double relatedRatio = 1.08;     // a related tempo (3/4, 4/3, 2/3, 3/2) this close counts
constexpr double curveRatio = 1.08;       // a section this close to its neighbours keeps its tempo
constexpr int curveNeighbours = 4;
constexpr int rescueNeighbours = 2;
constexpr double looseWeight = 1500.0; // tempo weight where the curve was guessed
constexpr double firmWeight = 250.0;
constexpr double startBonus = 1000.0;    // ties the beat track to an onset at the song start
constexpr double strongOnsetShare = 0.5; // of the 95th percentile of the onset envelope
constexpr double strongOnsetQuantile = 0.95;
constexpr double barPhaseShare =
    0.8; // of the strongest bar phase's low-band onsets: as good a candidate for the 1
constexpr double lowBandShare = 0.04;     // of the onsets on the beats: less means no kick or bass to go by
constexpr double kickReachBefore = 0.125; // of a beat: how far before a beat a kick still counts for it
// The chords' and bass's change of pitch classes from one beat to the next is read over so
// many beats from the first; a phase of the bar on which it is at least this large and this
// many times as large as on each other strong phase is where the chords change.
constexpr size_t changeBeats = 32;
constexpr double minChordChange = 0.05;
constexpr double chordChangeRatio = 2.0;
constexpr double firstKickShare = 0.3; // of the mean low-band onset on the strongest bar phase: a kick
constexpr int cancelCheckFrames = 1024;
constexpr int minBeats = 4;
constexpr double beatLatency = 0.01; // seconds from a frame's time to its onset peak
constexpr double offBeatKickRatio =
    2.0; // low-band onsets between the beats over those on them that mean "off-beat track"
constexpr double kickLeadSeconds = 0.02; // window over which the low band stands for a kick at a frame
constexpr double kickLagSeconds = 0.06;
constexpr int peakReach = 3; // frames
// Reach (a share of the beat either side) over which the linear flux is read at a phase,
// and how much louder another phase of the beat must be than the track's own to say that
// the track follows the wrong phase.
constexpr double loudPhaseReach = 0.125;
constexpr double loudPhaseRatio = 2.0;
// A sound setting in this soon after the start of the audio rises before any
// onset frame can show it rising (half the analysis window plus two hops), so
// its beat is timed on the samples instead.
constexpr double hiddenOnsetSeconds = 0.045;
constexpr double openingLookBack = 0.03;   // seconds before the song start searched for its onset
constexpr double openingPeakWindow = 0.06; // seconds after the song start holding its first peak
constexpr double openingOnsetShare = 0.1;  // of that peak: where the sound sets in
// The first strong onset's peak can lie this far into a sound that began too
// early to be seen rising, and still be that sound's.
constexpr double openingPeakLag = 0.07;
constexpr int defaultBeatsPerBar = 4;
// The grid the opening sound is held against: this many beats after it left out, over so many.
constexpr size_t laterBeatsSkipped = 4;
constexpr size_t laterBeatsSpan = 8;
constexpr double offGridShare = 0.25; // of a beat: further from the grid, a sound is off the beat
// A sound cut off short (a note or a drum sample that simply ends) spreads over the
// whole spectrum for a moment and rises in the log flux as much as a hit does, yet no
// beat lies there. Such an onset is told by the level, read as the peak over windows of
// a few milliseconds (long enough to hold a peak of a low bass note): within a short
// reach of the onset's time it falls at once by this factor and nowhere rises by it.
constexpr double levelBlockSeconds = 0.001;
constexpr int levelWindowBlocks = 10;
constexpr int levelReachBlocks = 20;
constexpr float levelStep = 2.0f;
// Stretch over which a later onset's sound is weighed against the song's opening sound:
// a few periods of a low bass note, so that its phase does not decide.
constexpr double comparedSeconds = 0.05;
// Where a beat's note begins: searched for this far before the time read from the onset
// envelope, its height read up to this far after it, its level over this stretch.
constexpr double noteStartReach = 0.05;
constexpr double noteHeightReach = 0.025;
constexpr double noteLevelSeconds = 0.02;
constexpr size_t noteLevelBlocks = 100;   // holds the blocks of all three at one per millisecond
constexpr double noteStartMargin = 0.003; // nearer than this, the envelope's time stands
// A hit's level (over noteLevelSeconds) reaches half its height within this time; a sound
// that takes longer sets in softly, and only such a sound's beat is moved to its start.
constexpr double hitRiseSeconds = 0.017;
constexpr double quietShare = 0.005; // of the sound's height: the level it rises from
// Read from this long before the beat's time to this long after it; the first stretch of
// that holds the held note alone, repeating with a period within these bounds at least
// this closely (correlation), read on every few samples first.
constexpr double heldLookBack = 0.11;
constexpr double heldLookAhead = 0.03;
constexpr double heldPeriodStretch = 0.05;
constexpr double shortestPeriod = 0.0025;
constexpr double longestPeriod = 0.025;
constexpr double heldMatch = 0.95;
constexpr int coarseStep = 8;
constexpr int heldReadBlocks = static_cast<int> (heldLookBack / levelBlockSeconds + 0.5);
constexpr int heldAheadBlocks = static_cast<int> (heldLookAhead / levelBlockSeconds + 0.5);
// What the held note's repetition leaves over, against its energy: over a period, below
// this share for a few blocks running, the held note sounds alone; per block, above this
// share (or four times what it leaves over on its own), a new sound has begun.
constexpr double newSoundShare = 0.02;
constexpr double newSoundFloor = 1e-3;
constexpr int quietBlocks = 3;
// Quiet this many blocks either side of the beat: the held note rings on through it.
constexpr int ringReachBlocks = 10;

bool cancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

double logDistance (double a, double b)
{
    return std::abs (std::log (a / b));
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
            sections.push_back ({s, s + length, s + length / 2});
    }
    else
    {
        sections.push_back ({startFrame, frames, (startFrame + frames) / 2});
    }
    return sections;
}

/** Whether the song's tempo drifts or changes: the median tempo of the first third of the
    sections that vote differs from that of the last third by more than a few percent.
    Neighbouring sections overlap by three quarters, so a song that speeds up or slows down
    gradually changes little from one section to the next and passes the steadiness test;
    its start and end still differ. A song that changes tempo from one part to the next
    (120 BPM, then 140) has only a pair or two of neighbours that disagree; its later
    sections are taken at their own tempi, however far from the song's median they lie. */
bool drifts (const std::vector<double>& tempi)
{
    std::vector<double> voting;
    for (double t : tempi)
        if (t > 0.0)
            voting.push_back (t);
    if (voting.size() < 2)
        return false;
    const auto third = static_cast<std::ptrdiff_t> (std::max<size_t> (1, voting.size() / 3));
    const double early = median ({voting.begin(), voting.begin() + third});
    const double late = median ({voting.end() - third, voting.end()});
    return logDistance (early, late) > std::log (driftRatio);
}

/** The smoothed tempo per section, which sections were guessed (marked), and the tempo
    that sets the period before the first beat. */
struct TempoCurve
{
    std::vector<double> tempo;
    std::vector<bool> marked;
    double startTempo = 0.0;
};

TempoCurve makeTempoCurve (const std::vector<double>& tempi, const std::vector<double>& confidences,
                           double medianTempo)
{
    const auto count = static_cast<int> (tempi.size());
    TempoCurve curve;
    curve.tempo.assign ((size_t)count, 0.0);
    curve.marked.assign ((size_t)count, false);

    // A section agrees with the song's tempo directly, or through a related metre
    // (a 3/4 or 6/8 reading of the same pulse); otherwise it has no say.
    std::vector<double> agreement ((size_t)count, 0.0);
    std::vector<bool> usable ((size_t)count, false);
    for (int j = 0; j < count; ++j)
    {
        const double t = tempi[(size_t)j];
        const double c = confidences[(size_t)j];
        if (t <= 0.0 || c < trustedConfidence)
        {
            curve.marked[(size_t)j] = true;
        }
        else if (logDistance (t, medianTempo) < std::log (agreeRatio))
        {
            agreement[(size_t)j] = t;
        }
        else
        {
            curve.marked[(size_t)j] = true;
            for (double candidate : {0.75 * t, 4.0 / 3.0 * t, 2.0 / 3.0 * t, 1.5 * t})
            {
                if (logDistance (candidate, medianTempo) < std::log (relatedRatio))
                {
                    agreement[(size_t)j] = candidate;
                    break;
                }
            }
        }
        usable[(size_t)j] = agreement[(size_t)j] > 0.0 && c >= minConfidence;
    }

    for (int j = 0; j < count; ++j)
    {
        std::vector<double> near;
        for (int k = std::max (0, j - curveNeighbours); k <= std::min (count - 1, j + curveNeighbours); ++k)
            if (usable[(size_t)k])
                near.push_back (agreement[(size_t)k]);
        const double localMedian = near.empty() ? medianTempo : median (near);

        if (usable[(size_t)j])
        {
            const double a = agreement[(size_t)j];
            curve.tempo[(size_t)j] = logDistance (a, localMedian) < std::log (curveRatio) ? a : localMedian;
            continue;
        }

        curve.marked[(size_t)j] = true;
        int before = -1, after = -1;
        for (int k = j - 1; k >= 0 && before < 0; --k)
            if (usable[(size_t)k])
                before = k;
        for (int k = j + 1; k < count && after < 0; ++k)
            if (usable[(size_t)k])
                after = k;
        if (before >= 0 && after >= 0)
        {
            const double w = (double)(j - before) / (double)(after - before);
            curve.tempo[(size_t)j] =
                agreement[(size_t)before] + w * (agreement[(size_t)after] - agreement[(size_t)before]);
        }
        else if (before >= 0)
            curve.tempo[(size_t)j] = agreement[(size_t)before];
        else if (after >= 0)
            curve.tempo[(size_t)j] = agreement[(size_t)after];
        else
            curve.tempo[(size_t)j] = localMedian;
    }

    // Sections without a usable tempo of their own may still carry the same pulse under
    // another reading; where at least two nearby ones agree, they set the curve.
    std::vector<double> rescued ((size_t)count, 0.0);
    for (int j = 0; j < count; ++j)
    {
        const double t = tempi[(size_t)j];
        if (usable[(size_t)j] || t <= 0.0)
            continue;
        const double r = curve.tempo[(size_t)j];
        double best = 0.0;
        double bestDistance = std::log (steadyRatio);
        if (logDistance (t, r) < bestDistance)
        {
            best = t;
            bestDistance = logDistance (t, r);
        }
        for (double candidate : {0.75 * t, 4.0 / 3.0 * t, 2.0 / 3.0 * t, 1.5 * t, 0.5 * t, 2.0 * t})
        {
            if (logDistance (candidate, r) < bestDistance)
            {
                best = candidate;
                bestDistance = logDistance (candidate, r);
            }
        }
        rescued[(size_t)j] = best;
    }
    for (int j = 0; j < count; ++j)
    {
        if (usable[(size_t)j])
            continue;
        std::vector<double> near;
        for (int k = std::max (0, j - rescueNeighbours); k <= std::min (count - 1, j + rescueNeighbours); ++k)
            if (rescued[(size_t)k] > 0.0)
                near.push_back (rescued[(size_t)k]);
        if (near.size() >= 2)
            curve.tempo[(size_t)j] = median (near);
    }

    curve.startTempo = curve.tempo.empty() ? medianTempo : curve.tempo[0];
    for (int j = 0; j < count; ++j)
    {
        if (usable[(size_t)j])
        {
            curve.startTempo = agreement[(size_t)j];
            break;
        }
    }
    return curve;
}

/** Mean square over the channels of the samples from one time to another (seconds). */
double meanSquare (const juce::AudioBuffer<float>& audio, double sampleRate, double from, double to)
{
    const int n = audio.getNumSamples();
    const int first = std::clamp (static_cast<int> (std::lround (from * sampleRate)), 0, n);
    const int end = std::clamp (static_cast<int> (std::lround (to * sampleRate)), first, n);
    if (end <= first || audio.getNumChannels() < 1)
        return 0.0;
    double sum = 0.0;
    for (int c = 0; c < audio.getNumChannels(); ++c)
    {
        const float* x = audio.getReadPointer (c);
        for (int i = first; i < end; ++i)
            sum += (double)x[i] * x[i];
    }
    return sum / ((double)(end - first) * audio.getNumChannels());
}

/** Whether the onset read at a frame is a sound stopping rather than one setting in:
    near its time the level drops at once, and nowhere near does it jump up. */
bool soundStopsAt (const juce::AudioBuffer<float>& audio, double sampleRate, double frame, double frameRate)
{
    const int block = std::max (1, static_cast<int> (std::lround (levelBlockSeconds * sampleRate)));
    const int centre = static_cast<int> (std::lround ((frame / frameRate + beatLatency) * sampleRate));
    const int first = centre - (levelReachBlocks + levelWindowBlocks) * block;
    const int n = audio.getNumSamples();

    // The end of the audio is no sound stopping: only whole blocks within it are read.
    std::array<float, 2 * (levelReachBlocks + levelWindowBlocks)> peaks{};
    int blocks = 0;
    for (size_t b = 0; b < peaks.size() && first + ((int)b + 1) * block <= n; ++b, ++blocks)
    {
        const int from = std::clamp (first + (int)b * block, 0, n);
        const int to = std::clamp (first + ((int)b + 1) * block, 0, n);
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* x = audio.getReadPointer (c);
            for (int i = from; i < to; ++i)
                peaks[b] = std::max (peaks[b], std::abs (x[i]));
        }
    }

    bool drops = false;
    for (int t = levelWindowBlocks; t + levelWindowBlocks <= blocks; ++t)
    {
        const float before = *std::max_element (peaks.begin() + t - levelWindowBlocks, peaks.begin() + t);
        const float after = *std::max_element (peaks.begin() + t, peaks.begin() + t + levelWindowBlocks);
        if (after > levelStep * before)
            return false;
        if (before > levelStep * after)
            drops = true;
    }
    return drops;
}

/** How many beats of a track lie where a sound stops. */
size_t beatsOnStops (const std::vector<int>& beats, const juce::AudioBuffer<float>& audio, double sampleRate,
                     double frameRate)
{
    size_t stops = 0;
    for (int f : beats)
        if (soundStopsAt (audio, sampleRate, f, frameRate))
            ++stops;
    return stops;
}

/** The envelope with the onsets of sounds stopping taken out: each peak that is one,
    down to the troughs either side. */
std::vector<float> withoutStops (const std::vector<float>& e, const juce::AudioBuffer<float>& audio,
                                 double sampleRate, double frameRate)
{
    const auto frames = static_cast<int> (e.size());
    std::vector<float> starts (e);
    for (int k = 1; k + 1 < frames; ++k)
    {
        if (!(e[(size_t)k] > 0.0f && e[(size_t)k] >= e[(size_t)k - 1] && e[(size_t)k] > e[(size_t)k + 1]) ||
            !soundStopsAt (audio, sampleRate, k, frameRate))
            continue;
        int lo = k, hi = k;
        while (lo > 0 && e[(size_t)lo - 1] > 0.0f && e[(size_t)lo - 1] < e[(size_t)lo])
            --lo;
        while (hi + 1 < frames && e[(size_t)hi + 1] > 0.0f && e[(size_t)hi + 1] < e[(size_t)hi])
            ++hi;
        std::fill (starts.begin() + lo, starts.begin() + hi + 1, 0.0f);
    }
    return starts;
}

/** The frame that the beat track must pass through: the peak of the first strong onset
    when it lies within a quarter beat of the song start, so that a song which starts on a
    beat gets its first beat there; -1 when the song starts with something quieter (a pad,
    a count-in, a pick-up) and the track should find its own first beat. Tying the track to
    the song start regardless would put a beat there even when the drums come in later off
    that grid. */
int startAnchor (const std::vector<float>& e, int startFrame, double period)
{
    const auto frames = static_cast<int> (e.size());
    if (startFrame >= frames)
        return -1;
    std::vector<float> sorted (e.begin() + startFrame, e.end());
    const auto at =
        sorted.begin() + static_cast<std::ptrdiff_t> (strongOnsetQuantile * (double)(sorted.size() - 1));
    std::nth_element (sorted.begin(), at, sorted.end());
    const double strong = strongOnsetShare * *at;
    if (!(strong > 0.0))
        return -1;

    int k = startFrame;
    while (k < frames && e[(size_t)k] < strong)
        ++k;
    while (k + 1 < frames && e[(size_t)k + 1] > e[(size_t)k])
        ++k;
    if (k < frames && k - startFrame <= period / 4.0)
        return k;
    // A sound that begins in the very first frame is already in the spectrum that the first
    // rise is measured against, so its onset does not show; the song start stands for it.
    return startFrame == 0 ? 0 : -1;
}

/** Seconds at which the sound that opens the song sets in: the first sample, from a
    little before the song start, whose level (the largest over the channels) reaches a
    tenth of the loudest within the opening window. -1 when the opening is silent. */
double openingOnset (const juce::AudioBuffer<float>& audio, double sampleRate, double songStart)
{
    const int n = audio.getNumSamples();
    const int from = std::clamp (static_cast<int> ((songStart - openingLookBack) * sampleRate), 0, n);
    const int to = std::clamp (static_cast<int> ((songStart + openingPeakWindow) * sampleRate), from, n);
    const auto level = [&audio] (int i)
    {
        float l = 0.0f;
        for (int c = 0; c < audio.getNumChannels(); ++c)
            l = std::max (l, std::abs (audio.getSample (c, i)));
        return l;
    };
    float peak = 0.0f;
    for (int i = from; i < to; ++i)
        peak = std::max (peak, level (i));
    if (!(peak > 0.0f))
        return -1.0;
    for (int i = from; i < to; ++i)
        if (level (i) >= (float)openingOnsetShare * peak)
            return i / sampleRate;
    return -1.0;
}

/** Whether the sound from a time on (seconds) is louder than the song's opening sound
    from its onset on, each over the same short stretch. */
bool bringsInMore (const juce::AudioBuffer<float>& audio, double sampleRate, double at, double openingAt)
{
    return meanSquare (audio, sampleRate, at, at + comparedSeconds) >
           meanSquare (audio, sampleRate, openingAt, openingAt + comparedSeconds);
}

/** Beat frames tracked by dynamic programming from the start frame, ascending, passing
    through the anchor frame when there is one (anchor >= 0); empty when cancelled or when
    the envelope is silent. */
std::vector<int> trackBeats (const std::vector<float>& envelope, int startFrame, int anchor,
                             const std::vector<double>& period, const std::vector<double>& weight,
                             const std::atomic<bool>* cancel, bool& wasCancelled)
{
    const auto frames = static_cast<int> (envelope.size());
    double energy = 0.0;
    for (int k = startFrame; k < frames; ++k)
        energy += (double)envelope[(size_t)k] * envelope[(size_t)k];
    const double rms = std::sqrt (energy / std::max (1, frames - startFrame));
    if (!(rms > 0.0))
        return {};

    std::vector<double> score ((size_t)frames, 0.0);
    std::vector<int> back ((size_t)frames, -1);
    for (int k = startFrame; k < frames; ++k)
    {
        if (k % cancelCheckFrames == 0 && cancelled (cancel))
        {
            wasCancelled = true;
            return {};
        }
        const double p = period[(size_t)k];
        const int lo = std::max (startFrame, k - static_cast<int> (std::lround (2.0 * p)));
        const int hi = k - static_cast<int> (std::lround (p / 2.0));
        int best = -1;
        double bestWorth = -std::numeric_limits<double>::infinity();
        for (int l = lo; l <= hi; ++l)
        {
            const double deviation = std::log ((k - l) / p);
            const double worth = score[(size_t)l] - weight[(size_t)k] * deviation * deviation;
            if (worth > bestWorth)
            {
                bestWorth = worth;
                best = l;
            }
        }
        double s = (k == anchor ? startBonus : 0.0) + envelope[(size_t)k] / rms;
        if (best >= 0 && bestWorth > 0.0)
        {
            s += bestWorth;
            back[(size_t)k] = best;
        }
        score[(size_t)k] = s;
    }

    int last = frames - 1;
    const int searchFrom =
        std::max (startFrame, frames - static_cast<int> (std::lround (period[(size_t)frames - 1])));
    if (searchFrom <= frames - 1)
    {
        last = searchFrom;
        for (int k = searchFrom + 1; k < frames; ++k)
            if (score[(size_t)k] > score[(size_t)last])
                last = k;
    }

    std::vector<int> beats;
    for (int f = last; f >= 0; f = back[(size_t)f])
        beats.push_back (f);
    std::reverse (beats.begin(), beats.end());
    return beats;
}

/** Whether the anchor frame lies on the grid that the beats some way after it imply (within
    a quarter beat of a whole number of beats from them). The beats right after the anchor are
    left out: a track tied to an anchor off the grid bends towards it for a beat or two.
    True when too few beats follow to tell. */
bool liesOnLaterBeats (const std::vector<int>& beats, int anchor)
{
    const auto at = std::find (beats.begin(), beats.end(), anchor);
    if (at == beats.end())
        return true;
    const auto first = static_cast<size_t> (at - beats.begin()) + laterBeatsSkipped;
    const auto last = std::min (beats.size() - 1, first + laterBeatsSpan);
    if (first + laterBeatsSpan / 2 > last)
        return true;
    const double period = (double)(beats[last] - beats[first]) / (double)(last - first);
    const double beatsBack = (beats[first] - anchor) / period;
    return std::abs (beatsBack - std::round (beatsBack)) <= offGridShare;
}

/** Sum of an envelope over the frames from a share of a period before a (fractional) frame
    to a share after it (a quarter either side unless said). */
double around (const std::vector<float>& x, double centre, double period, double before = 0.25,
               double after = 0.25)
{
    const auto frames = static_cast<int> (x.size());
    const int lo = std::max (0, static_cast<int> (std::ceil (centre - period * before)));
    const int hi = std::min (frames - 1, static_cast<int> (std::floor (centre + period * after)));
    double sum = 0.0;
    for (int k = lo; k <= hi; ++k)
        sum += x[(size_t)k];
    return sum;
}

/** Whether a beat track follows the off-beats: the midpoints between its beats carry
    clearly more low-band onset (kick) than the beats themselves. Hi-hats on every off-beat
    can rise more in the log flux than the kick on the beat, and the tracking then takes
    their phase. */
bool onTheOffBeat (const std::vector<int>& beats, const Onsets& onsets)
{
    double on = 0.0, off = 0.0;
    for (size_t i = 0; i + 1 < beats.size(); ++i)
    {
        const double period = beats[i + 1] - beats[i];
        on += around (onsets.lowFlux, beats[i], period);
        off += around (onsets.lowFlux, beats[i] + period / 2.0, period);
    }
    return off > offBeatKickRatio * on;
}

/** The sum of two envelopes of equal length, each scaled by its RMS from the start frame on. */
std::vector<float> combined (const std::vector<float>& a, const std::vector<float>& b, int startFrame)
{
    const auto frames = static_cast<int> (a.size());
    const auto rms = [&] (const std::vector<float>& x)
    {
        double sum = 0.0;
        for (int k = startFrame; k < frames; ++k)
            sum += (double)x[(size_t)k] * x[(size_t)k];
        return std::sqrt (sum / std::max (1, frames - startFrame));
    };
    const double aScale = rms (a), bScale = rms (b);
    std::vector<float> sum ((size_t)frames);
    for (int k = 0; k < frames; ++k)
        sum[(size_t)k] = (float)((aScale > 0.0 ? a[(size_t)k] / aScale : 0.0) +
                                 (bScale > 0.0 ? b[(size_t)k] / bScale : 0.0));
    return sum;
}

/** Whether a beat track follows a phase that is not the band's loudest: a quarter, a half or
    three quarters of a beat after its beats, the linear flux (how loud the onsets are) is
    clearly higher than on them. The log flux hears a soft ghost note on a sixteenth nearly
    as well as the snare, so a funk groove's ghost notes and hi-hats between the beats can
    outweigh the beats in it. */
bool offTheLoudPhase (const std::vector<int>& beats, const Onsets& onsets)
{
    double on = 0.0;
    std::array<double, 3> off{};
    for (size_t i = 0; i + 1 < beats.size(); ++i)
    {
        const double period = beats[i + 1] - beats[i];
        on += around (onsets.linearFlux, beats[i], period, loudPhaseReach, loudPhaseReach);
        for (size_t s = 0; s < off.size(); ++s)
            off[s] += around (onsets.linearFlux, beats[i] + period * (double)(s + 1) / 4.0, period,
                              loudPhaseReach, loudPhaseReach);
    }
    return *std::max_element (off.begin(), off.end()) > loudPhaseRatio * on;
}

/** An onset envelope (the log flux) with the linear flux added, each scaled by its RMS from
    the start frame on. */
std::vector<float> withLoudness (const std::vector<float>& e, const Onsets& onsets, int startFrame)
{
    return combined (e, onsets.linearFlux, startFrame);
}

/** An onset envelope (the log flux) with the kick added: the low-band onset, which reaches
    its peak some tens of milliseconds after the attack, read as its largest value over a
    short window from just before the frame, each envelope scaled by its RMS from the start
    frame on. */
std::vector<float> withKick (const std::vector<float>& e, const Onsets& onsets, int startFrame)
{
    const auto& low = onsets.lowFlux;
    const auto frames = static_cast<int> (e.size());
    const int before = static_cast<int> (std::lround (kickLeadSeconds * onsets.frameRate));
    const int after = static_cast<int> (std::lround (kickLagSeconds * onsets.frameRate));

    std::vector<float> kick ((size_t)frames, 0.0f);
    for (int k = 0; k < frames; ++k)
        for (int j = std::max (0, k - before); j <= std::min (frames - 1, k + after); ++j)
            kick[(size_t)k] = std::max (kick[(size_t)k], low[(size_t)j]);

    return combined (e, kick, startFrame);
}

/** A beat frame moved to the log-flux peak within a few frames, where the beat's time is read. */
int nearestPeak (const std::vector<float>& e, int f, int reach)
{
    const auto frames = static_cast<int> (e.size());
    int best = f;
    for (int k = std::max (0, f - reach); k <= std::min (frames - 1, f + reach); ++k)
        if (e[(size_t)k] > e[(size_t)best])
            best = k;
    return best;
}

/** Seconds of a beat frame, refined to the onset peak by a parabola through its neighbours. */
double beatSeconds (const std::vector<float>& e, int f, double frameRate)
{
    double offset = 0.0;
    const auto frames = static_cast<int> (e.size());
    if (f > 0 && f < frames - 1)
    {
        const double a = e[(size_t)f - 1], b = e[(size_t)f], c = e[(size_t)f + 1];
        const double curvature = a - 2.0 * b + c;
        if (curvature < 0.0 && b >= a && b >= c)
            offset = std::clamp (0.5 * (a - c) / curvature, -0.5, 0.5);
    }
    return (f + offset) / frameRate + beatLatency;
}

/** What the held-note reading (heldNoteStart) found at a beat. */
struct HeldNote
{
    enum class Kind
    {
        unknown, // no held note to go by, or what sets in is a hit or no single new sound
        starts,  // a new note sets in softly over the held one, at the time given
        ringsOn, // the held note rings on through the beat with nothing new setting in
    };
    Kind kind = Kind::unknown;
    double seconds = 0.0;
};

/** Where a note that sets in over a held note (one played legato, or one still ringing)
    begins. The level cannot tell: the held note fades as the new one swells, and the sum
    can dip, stand or rise; a windowed level ripples with a low note's period. A held note
    repeats itself, though, period after period, so each sample is foretold by the one a
    period before, scaled by the note's decay; what is left over is the new sound, and the
    new note begins where that first rises above what the held note leaves over on its
    own. The period and the decay are read over a stretch well before the beat. A sound that
    comes in at once (a hit), or after another that dies away first, keeps the envelope's
    time. mono holds the channels' mean, its first sample at monoFirst in the audio. */
HeldNote heldNoteStart (const std::vector<float>& mono, int monoFirst, double sampleRate, double beat)
{
    constexpr int back = heldReadBlocks;
    constexpr int blocks = heldReadBlocks + heldAheadBlocks;
    constexpr int stretchBlocks = static_cast<int> (heldPeriodStretch / levelBlockSeconds + 0.5);
    const int block = std::max (1, static_cast<int> (std::lround (levelBlockSeconds * sampleRate)));
    const int minLag = std::max (1, static_cast<int> (shortestPeriod * sampleRate));
    const int maxLag = static_cast<int> (longestPeriod * sampleRate);
    const int first = static_cast<int> (std::lround (beat * sampleRate)) - back * block - monoFirst;
    if (first - maxLag - coarseStep < 0 || first + blocks * block > (int)mono.size())
        return {};
    const float* x = mono.data();

    // The held note's period: the lag over which the stretch repeats best, sought on every
    // few samples first, then exactly; and its decay over a period.
    const int from = first, to = first + stretchBlocks * block;
    const auto energyOf = [&] (int step)
    {
        double e = 0.0;
        for (int i = from; i < to; i += step)
            e += (double)x[i] * x[i];
        return e;
    };
    const auto correlate = [&] (int lag, int step, double energy, double& product, double& earlier)
    {
        product = earlier = 0.0;
        for (int i = from; i < to; i += step)
        {
            product += (double)x[i] * x[i - lag];
            earlier += (double)x[i - lag] * x[i - lag];
        }
        return energy > 0.0 && earlier > 0.0 ? product / std::sqrt (energy * earlier) : 0.0;
    };
    double product = 0.0, earlier = 0.0;
    int coarse = -1;
    double best = 0.0;
    const double coarseEnergy = energyOf (coarseStep);
    for (int lag = minLag; lag <= maxLag; lag += coarseStep)
        if (const double match = correlate (lag, coarseStep, coarseEnergy, product, earlier); match > best)
        {
            best = match;
            coarse = lag;
        }
    if (coarse < 0)
        return {};
    int period = coarse;
    double gain = 0.0;
    best = -1.0;
    const double energy = energyOf (1);
    for (int lag = std::max (minLag, coarse - coarseStep); lag <= std::min (maxLag, coarse + coarseStep);
         ++lag)
        if (const double match = correlate (lag, 1, energy, product, earlier); match > best)
        {
            best = match;
            period = lag;
            gain = product / earlier;
        }
    if (!(best > heldMatch))
        return {};

    // Per block: what the held note's repetition leaves over, and its largest sample.
    std::array<double, blocks> left{}, peak{};
    for (int b = 0; b < blocks; ++b)
        for (int i = first + b * block; i < first + (b + 1) * block; ++i)
        {
            const double d = x[i] - gain * x[i - period];
            left[(size_t)b] += d * d;
            peak[(size_t)b] = std::max (peak[(size_t)b], std::abs (d));
        }
    const int span = std::clamp (static_cast<int> (std::lround ((double)period / block)), 1, blocks);
    const double blockEnergy = gain * gain * energy / stretchBlocks;
    // Over the period up to each block: quiet where the held note alone sounds.
    std::array<double, blocks> overPeriod{};
    double sum = 0.0, floor = 0.0;
    for (int b = 0; b < blocks; ++b)
    {
        sum += left[(size_t)b] - (b >= span ? left[(size_t)b - span] : 0.0);
        overPeriod[(size_t)b] = sum;
        if (b < stretchBlocks)
            floor += left[(size_t)b] / stretchBlocks;
    }
    const auto quiet = [&] (int b)
    { return b >= span && overPeriod[(size_t)b] <= newSoundShare * blockEnergy * span; };
    const int last = std::min (blocks - 1, back + ringReachBlocks);
    bool ringsOn = true;
    for (int b = back - ringReachBlocks; b <= last && ringsOn; ++b)
        ringsOn = quiet (b);
    if (ringsOn)
        return {HeldNote::Kind::ringsOn, beat};

    // From the beat back to the last stretch where the held note alone sounds, then back to
    // where what is left over first rises above the held note's own.
    const int earliest =
        std::max (span + quietBlocks, back - static_cast<int> (noteStartReach / levelBlockSeconds + 0.5));
    int start = back;
    const auto steady = [&] (int b)
    {
        for (int j = b - quietBlocks + 1; j <= b; ++j)
            if (!quiet (j))
                return false;
        return true;
    };
    while (start >= earliest && !steady (start))
        --start;
    if (start < earliest)
        return {};
    const double fine = std::max (4.0 * floor, newSoundFloor * blockEnergy);
    int onset = start;
    for (int b = start; b > start - span && b > 0; --b)
        if (left[(size_t)b] > fine)
            onset = b;
    start = onset - 1;
    if (start + 1 > last)
        return {};

    // How the new sound comes in: the peak of what is left over, held over a period. A hit
    // reaches half its height within a block of reaching a tenth of it; a note set in softly
    // takes longer, and grows without falling back on the way (a sound that dies away
    // first is another one before it).
    std::array<double, blocks> held{};
    for (int b = 0; b < blocks; ++b)
        for (int j = std::max (0, b - span + 1); j <= b; ++j)
            held[(size_t)b] = std::max (held[(size_t)b], peak[(size_t)j]);
    const double top = *std::max_element (held.begin() + start + 1, held.begin() + last + 1);
    int tenth = start + 1;
    while (tenth < last && held[(size_t)tenth] < 0.1 * top)
        ++tenth;
    int half = tenth;
    double most = 0.0;
    while (half < last && held[(size_t)half] < 0.5 * top)
    {
        most = std::max (most, held[(size_t)half]);
        if (held[(size_t)half] < 0.5 * most)
            return {};
        ++half;
    }
    if (half - tenth <= 1)
        return {};
    return {HeldNote::Kind::starts, (monoFirst + first + (start + 1) * block) / sampleRate};
}

/** The time (seconds) at which the note or hit whose onset the analysis timed at a beat
    begins. A sound that sets in softly (a bass note fingered with a 10 to 20 ms attack, a
    strummed chord) peaks in the onset envelope well after it begins, while a hit peaks where
    it begins. The level here is the energy over a short stretch just before each
    millisecond, long enough to hold a period of a low bass note; the note begins where that
    level, in its last rise to half the sound's height, last stood at its lowest near
    silence (a slow attack of a low note rises with ripples, and a held note before it can
    stand above half the height until just before it). Before the audio begins there is
    silence. A beat moves only when the sound sets in softly from near silence and its
    start lies clearly before the beat's time; a hit over other sounds keeps the time the
    envelope gives it. */
double noteStart (const juce::AudioBuffer<float>& audio, double sampleRate, double beat, bool overHeldNotes,
                  bool& ringsOn)
{
    ringsOn = false;
    const int block = std::max (1, static_cast<int> (std::lround (levelBlockSeconds * sampleRate)));
    const int reach = static_cast<int> (std::lround (noteStartReach / levelBlockSeconds));
    const int after = static_cast<int> (std::lround (noteHeightReach / levelBlockSeconds));
    const int span = static_cast<int> (std::lround (noteLevelSeconds / levelBlockSeconds));
    const int centre = static_cast<int> (std::lround (beat * sampleRate));
    const int first = centre - (reach + span) * block;
    const int blocks = reach + span + after;
    // Before the audio begins there is silence; a beat near its end keeps its time.
    if (first + blocks * block > audio.getNumSamples())
        return beat;

    std::array<double, noteLevelBlocks> energy{};
    for (int b = 0; b < blocks; ++b)
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* x = audio.getReadPointer (c);
            for (int i = std::max (0, first + b * block); i < first + (b + 1) * block; ++i)
                energy[(size_t)b] += (double)x[i] * x[i];
        }
    // level[k]: the energy of the span of blocks ending at block span + k, for the blocks from
    // reach before the beat to after it.
    std::array<double, noteLevelBlocks> level{};
    double sum = 0.0;
    for (int b = 0; b < span; ++b)
        sum += energy[(size_t)b];
    const int levels = reach + after;
    for (int k = 0; k < levels; ++k)
    {
        sum += energy[(size_t)(span + k)] - energy[(size_t)k];
        level[(size_t)k] = sum;
    }
    const auto top = std::max_element (level.begin() + reach - span, level.begin() + levels);
    const double height = *top;
    auto rise = static_cast<int> (top - level.begin());
    while (rise > 0 && level[(size_t)rise - 1] >= 0.5 * height)
        --rise;
    // Where no drums play, a note held from before is read for what sets in over it.
    const auto readHeld = [&]() -> HeldNote
    {
        if (!overHeldNotes)
            return {};
        const int monoFirst =
            centre - heldReadBlocks * block - static_cast<int> (longestPeriod * sampleRate) - coarseStep;
        const int monoEnd = std::min (audio.getNumSamples(), centre + heldAheadBlocks * block);
        if (monoFirst < 0 || monoEnd <= monoFirst || audio.getNumChannels() < 1)
            return {};
        std::vector<float> mono ((size_t)(monoEnd - monoFirst), 0.0f);
        const float share = 1.0f / (float)audio.getNumChannels();
        for (int c = 0; c < audio.getNumChannels(); ++c)
        {
            const float* x = audio.getReadPointer (c, monoFirst);
            for (size_t i = 0; i < mono.size(); ++i)
                mono[i] += share * x[i];
        }
        return heldNoteStart (mono, monoFirst, sampleRate, beat);
    };
    // A level that does not rise within reach: nothing sets in, or a held note rings on.
    if (rise == 0)
    {
        ringsOn = readHeld().kind == HeldNote::Kind::ringsOn;
        return beat;
    }
    // Back from there to where the level last stood at its lowest near silence. A sound that
    // rises from no such place within reach sets in over another: a hit over a held chord
    // keeps its time; a note over a held note (where no drums play) is timed where it
    // departs from the held note.
    int start = rise;
    while (start > 0 &&
           (level[(size_t)start - 1] < level[(size_t)start] || level[(size_t)start] > quietShare * height))
        --start;
    if (start == 0)
    {
        const auto held = readHeld();
        ringsOn = held.kind == HeldNote::Kind::ringsOn;
        return held.kind == HeldNote::Kind::starts && held.seconds >= beat - noteStartReach &&
                       held.seconds < beat - noteStartMargin
                   ? held.seconds
                   : beat;
    }
    const double begins = std::max (0.0, (first + (span + start) * block) / sampleRate);
    return begins < beat - noteStartMargin && (rise - start) * levelBlockSeconds > hitRiseSeconds ? begins
                                                                                                  : beat;
}

/** The phase of the bar, among those whose low-band strength is about that of the
    strongest, on which the chords and the bass change clearly more than on the others: the
    pitch classes sounding over each beat of the song's first bars against those over the
    beat before. -1 where fewer than two phases are that strong or none stands out. A band
    changes chord on its 1 although its kick may leave out the song's first 1. */
int chordChangePhase (const std::vector<double>& beats, const double (&strength)[defaultBeatsPerBar],
                      int best, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    int candidates = 0;
    for (double s : strength)
        if (s >= barPhaseShare * strength[best])
            ++candidates;
    if (candidates < 2)
        return -1;
    const auto classes = beatanalysis::pitchClasses (audio, sampleRate, beats, changeBeats);
    double change[defaultBeatsPerBar] = {};
    int count[defaultBeatsPerBar] = {};
    for (size_t i = 1; i < classes.size(); ++i)
    {
        double dot = 0.0, a = 0.0, b = 0.0;
        for (size_t c = 0; c < 12; ++c)
        {
            dot += (double)classes[i][c] * classes[i - 1][c];
            a += (double)classes[i][c] * classes[i][c];
            b += (double)classes[i - 1][c] * classes[i - 1][c];
        }
        if (!(a > 0.0 && b > 0.0))
            continue;
        change[i % defaultBeatsPerBar] += 1.0 - dot / std::sqrt (a * b);
        ++count[i % defaultBeatsPerBar];
    }
    int most = -1;
    for (int phase = 0; phase < defaultBeatsPerBar; ++phase)
    {
        if (strength[phase] < barPhaseShare * strength[best] || count[phase] == 0)
            continue;
        change[phase] /= count[phase];
        if (most < 0 || change[phase] > change[most])
            most = phase;
    }
    if (most < 0 || !(change[most] >= minChordChange))
        return -1;
    for (int phase = 0; phase < defaultBeatsPerBar; ++phase)
        if (phase != most && strength[phase] >= barPhaseShare * strength[best] && count[phase] > 0 &&
            change[most] < chordChangeRatio * change[phase])
            return -1;
    return most;
}

/** The beat index that starts a bar. The low band (kick and bass) says which beats of the
    bar carry the most weight; among the phases that carry about as much as the strongest,
    the 1 is the one on which the first kick falls, since bands come in on the 1 after a
    pick-up, a count-in or a quiet intro, unless the chords and the bass clearly change on
    one of them. Without any low-band onsets, the first beat is the 1. */
juce::int64 chooseBarOffset (const std::vector<double>& beats, const Onsets& onsets,
                             const juce::AudioBuffer<float>& audio, double sampleRate)
{
    std::vector<double> low (beats.size());
    double strength[defaultBeatsPerBar] = {};
    int count[defaultBeatsPerBar] = {};
    double lowAll = 0.0, all = 0.0;
    for (size_t i = 0; i < beats.size(); ++i)
    {
        // A kick reaches the low band some tens of milliseconds after its attack (its pitch
        // falls into it), so the band is read over a window around the beat, not at it; the
        // window reaches less far before the beat, where a kick on the sixteenth before
        // (the "a" of 2 in a syncopated rock beat) would count for the beat after it.
        const double period =
            (i + 1 < beats.size() ? beats[i + 1] - beats[i] : beats[i] - beats[i - 1]) * onsets.frameRate;
        const double frame = (beats[i] - beatLatency) * onsets.frameRate;
        low[i] = around (onsets.lowFlux, frame, period, kickReachBefore);
        strength[i % defaultBeatsPerBar] += low[i];
        ++count[i % defaultBeatsPerBar];
        lowAll += low[i];
        all += around (onsets.linearFlux, frame, period);
    }
    if (!(lowAll > lowBandShare * all))
        return 0;
    int best = 0;
    for (int phase = 1; phase < defaultBeatsPerBar; ++phase)
        if (strength[phase] > strength[best])
            best = phase;

    if (const int changing = chordChangePhase (beats, strength, best, audio, sampleRate); changing >= 0)
        return changing;

    const double kick = firstKickShare * strength[best] / std::max (1, count[best]);
    for (size_t i = 0; i < beats.size(); ++i)
    {
        const auto phase = static_cast<int> (i % defaultBeatsPerBar);
        if (strength[phase] >= barPhaseShare * strength[best] && low[i] >= kick)
            return phase;
    }
    return best;
}
} // namespace

BeatAnalysis analyseBeats (const juce::AudioBuffer<float>& audio, double sampleRate,
                           const std::atomic<bool>* cancel)
{
    BeatAnalysis result;
    if (!(sampleRate > 0.0))
        return result;

    result.songStart = findSongStart (audio, sampleRate);
    if (audio.getNumSamples() < static_cast<int> (sampleRate * minSongSeconds))
        return result;

    Onsets onsets;
    if (!beatanalysis::computeOnsets (audio, sampleRate, cancel, onsets))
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

    auto vote = beatanalysis::voteTempo (rawTempi, result.sectionConfidence);
    if (vote.tempo.empty())
        return result;
    result.sectionTempo = std::move (vote.tempo);
    result.medianTempo = vote.medianTempo;
    result.steadiness = vote.steadiness;
    result.medianConfidence = vote.medianConfidence;
    if (!vote.steady)
        return result;

    const auto curve = makeTempoCurve (result.sectionTempo, result.sectionConfidence, result.medianTempo);
    const auto count = sections.size();

    std::vector<double> period ((size_t)frames);
    std::vector<double> weight ((size_t)frames);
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
            const double w = (double)(k - a.centre) / (double)(b.centre - a.centre);
            tempo = curve.tempo[segment] + w * (curve.tempo[segment + 1] - curve.tempo[segment]);
        }
        period[(size_t)k] = 60.0 * frameRate / tempo;

        while (nearest + 1 < count &&
               std::abs (sections[nearest + 1].centre - k) <= std::abs (sections[nearest].centre - k))
            ++nearest;
        weight[(size_t)k] = curve.marked[nearest] ? looseWeight : firmWeight;
    }

    bool wasCancelled = false;
    int anchor = startAnchor (onsets.logFlux, startFrame, period[(size_t)startFrame]);
    // A song that opens on a hit in its first few tens of milliseconds: no frame sees
    // that hit rise (the first frame already holds it), so the onset peak found is one
    // inside the sound, or none, and a beat timed on it comes late. The track passes
    // through the frame of the hit's own onset instead, and that beat takes the time
    // read from the samples. A strong onset further in is the song's first beat only
    // where it brings in more sound than the song opened with (the band after a quiet
    // pick-up or pad); otherwise it lies inside the opening hit, as where part of that
    // hit is cut off short while the rest rings on.
    double openingBeat = -1.0;
    if (anchor >= 0)
    {
        const double onset = openingOnset (audio, sampleRate, result.songStart);
        if (onset >= 0.0 && onset < hiddenOnsetSeconds &&
            (anchor / frameRate - onset <= openingPeakLag ||
             !bringsInMore (audio, sampleRate, anchor / frameRate + beatLatency, onset)))
        {
            anchor = std::clamp (static_cast<int> (std::lround ((onset - beatLatency) * frameRate)),
                                 startFrame, frames - 1);
            openingBeat = onset;
        }
    }
    const std::vector<float>* envelope = &onsets.logFlux;
    std::vector<int> beatFrames;
    std::vector<float> startsOnly;
    // Tracks the beats through the anchor (none when it is -1); false when cancelled or
    // when too few beats were found.
    const auto follow = [&]
    {
        envelope = &onsets.logFlux;
        beatFrames = trackBeats (*envelope, startFrame, anchor, period, weight, cancel, wasCancelled);
        if (wasCancelled || (int)beatFrames.size() < minBeats)
            return false;
        // Notes or drum sounds cut off just before the next beat make a second pulse at the
        // tempo, as strong in the log flux as the hits and a little earlier. A track that
        // takes any of them for a beat is made again without the onsets where sound stops.
        // One that follows them for most beats has lost the band's pulse altogether, and
        // parts cut off while others ring on (a kick under a bass note) do not show as
        // stops: that track goes with the kick and bass, as an off-beat track does.
        if (const auto stops = beatsOnStops (beatFrames, audio, sampleRate, frameRate); stops > 0)
        {
            if (startsOnly.empty())
                startsOnly = withoutStops (onsets.logFlux, audio, sampleRate, frameRate);
            const bool lost = 2 * stops > beatFrames.size();
            auto again = trackBeats (lost ? withKick (startsOnly, onsets, startFrame) : startsOnly,
                                     startFrame, anchor, period, weight, cancel, wasCancelled);
            if (wasCancelled)
                return false;
            if (lost)
                for (auto& f : again)
                    if (f != anchor || openingBeat < 0.0)
                        f = nearestPeak (startsOnly, f, peakReach);
            if ((int)again.size() >= minBeats)
            {
                beatFrames = std::move (again);
                envelope = &startsOnly;
            }
        }
        // Tracks again on another envelope; the beats then go to the envelope's peaks.
        const auto trackAgainOn = [&] (const std::vector<float>& other)
        {
            beatFrames = trackBeats (other, startFrame, anchor, period, weight, cancel, wasCancelled);
            if (wasCancelled || (int)beatFrames.size() < minBeats)
                return false;
            for (auto& f : beatFrames)
                if (f != anchor || openingBeat < 0.0)
                    f = nearestPeak (*envelope, f, peakReach);
            return true;
        };
        // With the loudness in the envelope, the beats go where the band plays loudest.
        if (offTheLoudPhase (beatFrames, onsets) &&
            !trackAgainOn (withLoudness (*envelope, onsets, startFrame)))
            return false;
        // With the kick in the envelope, the beats go where the kick is.
        if (onTheOffBeat (beatFrames, onsets) && !trackAgainOn (withKick (*envelope, onsets, startFrame)))
            return false;
        return true;
    };
    if (!follow())
        return result;
    // The opening sound is a beat only where it lies on the grid of the beats that follow
    // it: a pick-up on an off-beat (an eighth before the band's 1) would otherwise pull the
    // first beats onto its own phase, and the bar with them.
    if (anchor >= 0 && !liesOnLaterBeats (beatFrames, anchor))
    {
        anchor = -1;
        openingBeat = -1.0;
        if (!follow())
            return result;
    }

    // Where no drums play, a note that sets in over a held one is timed where it departs
    // from the held note's repetition. Where drums play, their hits time the beats, and a
    // sound cut off just before a hit (a loop's end, a ringing drum) would read as the hit
    // setting in softly.
    const bool drums = beatanalysis::drumsPlay (onsets, startFrame, frames);
    BeatGrid grid;
    grid.beats.reserve (beatFrames.size());
    std::vector<bool> ringing (beatFrames.size(), false);
    for (size_t i = 0; i < beatFrames.size(); ++i)
    {
        const int f = beatFrames[i];
        bool ringsOn = false;
        grid.beats.push_back (noteStart (
            audio, sampleRate,
            f == anchor && openingBeat >= 0.0 ? openingBeat : beatSeconds (*envelope, f, frameRate), !drums,
            ringsOn));
        ringing[i] = ringsOn;
    }
    // A beat on which nothing sets in (a rest in a bass line, or a note held through it) has
    // no onset to be timed on: it lies halfway between the beats either side.
    for (size_t i = 1; i + 1 < beatFrames.size(); ++i)
        if (beatFrames[i] != anchor &&
            (ringing[i] || !((*envelope)[(size_t)nearestPeak (*envelope, beatFrames[i], peakReach)] > 0.0f)))
            grid.beats[i] = 0.5 * (grid.beats[i - 1] + grid.beats[i + 1]);
    grid.beatsPerBar = defaultBeatsPerBar;
    grid.detected = true;
    grid.barShift = 0;
    grid.startPeriod = 60.0 / curve.startTempo;
    grid.update();
    grid.barOffset = chooseBarOffset (grid.beats, onsets, audio, sampleRate);
    result.grid = std::move (grid);
    return result;
}

namespace beatanalysis
{
TempoVote voteTempo (const std::vector<double>& tempi, const std::vector<double>& confidences)
{
    // A section whose tempo has no confidence found no pulse that stands out, so its tempo
    // says little; where other sections are confident it is left out of the vote rather
    // than outvoting them. Each tempo is folded by an octave towards the voters' median.
    const auto count = tempi.size();
    const auto confidenceOf = [&] (size_t k) { return k < confidences.size() ? confidences[k] : 0.0; };
    bool anyConfident = false;
    for (size_t k = 0; k < count; ++k)
        anyConfident = anyConfident || (tempi[k] > 0.0 && confidenceOf (k) > 0.0);
    std::vector<bool> votes (count, false);
    std::vector<double> voting;
    for (size_t k = 0; k < count; ++k)
    {
        votes[k] = tempi[k] > 0.0 && (confidenceOf (k) > 0.0 || !anyConfident);
        if (votes[k])
            voting.push_back (tempi[k]);
    }

    TempoVote vote;
    if (voting.empty())
        return vote;

    const double m0 = median (voting);
    vote.tempo = tempi;
    voting.clear();
    for (size_t k = 0; k < count; ++k)
    {
        auto& t = vote.tempo[k];
        if (t <= 0.0)
            continue;
        const double candidates[] = {t / 2.0, t, t * 2.0};
        double best = candidates[0];
        for (double c : candidates)
            if (logDistance (c, m0) < logDistance (best, m0))
                best = c;
        t = best;
        if (votes[k])
            voting.push_back (t);
    }
    vote.medianTempo = median (voting);

    // A section left out of the vote is passed over: its neighbours on either side still
    // form a pair. A section without a tempo breaks the chain.
    int pairs = 0, steadyPairs = 0;
    double previous = 0.0;
    std::vector<double> votingConfidences;
    for (size_t k = 0; k < count; ++k)
    {
        if (vote.tempo[k] <= 0.0)
            previous = 0.0;
        if (tempi[k] <= 0.0 || votes[k])
            votingConfidences.push_back (confidenceOf (k));
        if (!votes[k])
            continue;
        if (previous > 0.0)
        {
            ++pairs;
            if (logDistance (previous, vote.tempo[k]) < std::log (steadyRatio))
                ++steadyPairs;
        }
        previous = vote.tempo[k];
    }
    vote.steadiness = pairs > 0 ? (float)steadyPairs / (float)pairs : 0.0f;
    vote.medianConfidence = median (votingConfidences);

    std::vector<double> votingTempi (count, 0.0);
    for (size_t k = 0; k < count; ++k)
        if (votes[k])
            votingTempi[k] = vote.tempo[k];
    vote.steady = pairs > 0 && vote.steadiness >= minSteadiness && vote.medianConfidence >= minConfidence &&
                  !drifts (votingTempi);
    return vote;
}
} // namespace beatanalysis

BeatAnalysis analyseBeats (const Song& song, const std::atomic<bool>* cancel)
{
    return analyseBeats (song.audio, song.sampleRate, cancel);
}
} // namespace kv
