#include "audio/SpeedKey.h"

#include "audio/Stretcher.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace kv
{
namespace
{
constexpr double slowest = 0.5;
constexpr double fastest = 1.5;
constexpr int mostThreadsCounted = 9;
constexpr double segmentUnitSeconds = 20.0;

bool isCancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load();
}

// Equal-power join: a segment fades in over its first X samples and out over
// its last X, so the overlapping fade-out and fade-in always sum to 1.
float joinGain (int index, int count, juce::int64 i, juce::int64 length, juce::int64 crossfade)
{
    constexpr float quarterTurn = juce::MathConstants<float>::halfPi;
    if (count == 1 || crossfade <= 0)
        return 1.0f;

    float g = 1.0f;
    const bool first = index == 0, last = index == count - 1;

    if (!first && i < crossfade)
    {
        const float s = std::sin (quarterTurn * (float)i / (float)crossfade);
        g *= s * s;
    }
    if (!last && i >= length - crossfade)
    {
        const float c = std::cos (quarterTurn * (float)(i - (length - crossfade)) / (float)crossfade);
        g *= c * c;
    }
    return g;
}

} // namespace

StretchPlan planStretch (juce::int64 N, double R, double requestedSpeed, int hardwareThreads)
{
    StretchPlan plan;
    N = std::max<juce::int64> (0, N);
    plan.speed = std::clamp (std::isfinite (requestedSpeed) ? requestedSpeed : 1.0, slowest, fastest);
    const double s = plan.speed;
    plan.outputLength = std::max<juce::int64> (1, std::llround ((double)N / s));

    const int hw = hardwareThreads > 0 ? hardwareThreads : (int)std::thread::hardware_concurrency();
    plan.workers = hw < 2 ? 1 : std::min (hw, mostThreadsCounted) - 1;

    const auto unit = std::max<juce::int64> (1, (juce::int64)std::floor (segmentUnitSeconds * R));
    const auto K = (int)std::max<juce::int64> (1, std::min<juce::int64> (plan.workers, N / unit));
    plan.overlap = (juce::int64)std::floor (R);
    plan.crossfade = 2 * std::llround ((double)plan.overlap / s);

    for (int k = 0; k < K; ++k)
    {
        StretchPlan::Segment seg;
        const juce::int64 own = (juce::int64)k * N / K;
        const juce::int64 ownEnd = (juce::int64) (k + 1) * N / K;
        seg.start = k == 0 ? 0 : std::max<juce::int64> (0, own - plan.overlap);
        seg.end = k == K - 1 ? N : std::min<juce::int64> (N, ownEnd + plan.overlap);
        seg.outStart = std::llround ((double)seg.start / s);
        seg.outEnd = std::min<juce::int64> (plan.outputLength, std::llround ((double)seg.end / s));
        plan.segments.push_back (seg);
    }
    return plan;
}

std::shared_ptr<Song> stretchSong (const Song& song, double speed, double semitones,
                                   const std::atomic<bool>* cancel, int hardwareThreads)
{
    const int C = song.audio.getNumChannels();
    const double R = song.sampleRate;
    const auto plan = planStretch (song.audio.getNumSamples(), R, speed, hardwareThreads);
    const auto K = (int)plan.segments.size();

    if (isCancelled (cancel))
        return {};

    juce::AudioBuffer<float> output (C, (int)plan.outputLength);
    output.clear();

    std::vector<juce::AudioBuffer<float>> rendered ((size_t)K);
    for (int k = 0; k < K; ++k)
    {
        const auto& seg = plan.segments[(size_t)k];
        rendered[(size_t)k].setSize (C, (int)std::max<juce::int64> (1, seg.outEnd - seg.outStart));
        rendered[(size_t)k].clear();
    }

    const auto renderSegment = [&] (int k)
    {
        if (isCancelled (cancel) || C == 0)
            return;

        const auto& seg = plan.segments[(size_t)k];
        std::vector<const float*> inputs ((size_t)C);
        for (int ch = 0; ch < C; ++ch)
            inputs[(size_t)ch] = song.audio.getReadPointer (ch) + seg.start;

        Stretcher stretcher;
        stretcher.configure (C, R);
        stretcher.setTransposeSemitones (semitones);
        stretcher.exact (inputs.data(), (int)(seg.end - seg.start),
                         rendered[(size_t)k].getArrayOfWritePointers(), (int)(seg.outEnd - seg.outStart),
                         cancel);
    };

    std::vector<std::thread> threads;
    for (int k = 0; k < K; ++k)
    {
        try
        {
            threads.emplace_back (renderSegment, k);
        }
        catch (...)
        {
            // No thread to be had: this segment renders on the calling thread.
            renderSegment (k);
        }
    }
    for (auto& t : threads)
        t.join();

    if (isCancelled (cancel))
        return {};

    for (int k = 0; k < K; ++k)
    {
        const auto& seg = plan.segments[(size_t)k];
        const juce::int64 L = seg.outEnd - seg.outStart;
        if (L <= 0)
            continue;

        for (int ch = 0; ch < C; ++ch)
        {
            const float* from = rendered[(size_t)k].getReadPointer (ch);
            float* to = output.getWritePointer (ch) + seg.outStart;
            for (juce::int64 i = 0; i < L; ++i)
                to[i] += from[i] * joinGain (k, K, i, L, plan.crossfade);
        }
    }

    auto result = makeSong (std::move (output), R, song.file, song.sourceRate);
    result->loudness = song.loudness;
    result->gainDb = song.gainDb;
    result->cut = song.cut;
    result->start = song.start / plan.speed;
    return result;
}

} // namespace kv
