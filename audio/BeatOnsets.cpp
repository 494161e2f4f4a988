#include "audio/BeatOnsets.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace kv::beatanalysis
{
namespace
{
constexpr double baseFftSize = 2048.0; // samples at the base rate: a window of about 46 ms
constexpr double baseRate = 44100.0;
constexpr int minFftOrder = 8;
constexpr int maxFftOrder = 15;
constexpr double framesPerSecond = 100.0; // 10 ms hop
constexpr double topFrequencyHz = 8000.0; // above this, cymbal wash only adds noise
constexpr double lowFrequencyHz = 100.0;  // kick drum and bass
// The snare's crack, above the kick (whose start still reaches 150 Hz) and the bass's
// fundamentals, and below the hi-hats' hiss.
constexpr double midLowHz = 250.0;
constexpr double midHighHz = 2000.0;
constexpr int minLowBin = 2;
constexpr float logCompression = 100.0f;
constexpr int cancelCheckFrames = 256;
constexpr double pitchWindowSeconds = 0.37; // the pitch classes' window: 16384 samples at 44.1 kHz
constexpr double pitchLowHz = 50.0;
constexpr double pitchHighHz = 2000.0;
constexpr int maxThreads = 8;
constexpr int minFramesPerThread = 1000;   // 10 s of audio: shorter runs are not worth a thread
constexpr double meanWindowSeconds = 0.25; // half-width of the local mean removed by condition
constexpr float smoothing[] = {0.06f, 0.24f, 0.40f, 0.24f, 0.06f};
} // namespace

namespace
{
// FFTW's planner is not thread-safe; running a finished plan on new arrays is.
std::mutex& plannerLock()
{
    static std::mutex lock;
    return lock;
}

struct Plan
{
    explicit Plan (int size)
    {
        const std::lock_guard<std::mutex> hold (plannerLock());
        auto* in = fftwf_alloc_real ((size_t)size);
        auto* out = fftwf_alloc_complex ((size_t)size / 2 + 1);
        plan = fftwf_plan_dft_r2c_1d (size, in, out, FFTW_ESTIMATE | FFTW_DESTROY_INPUT);
        fftwf_free (in);
        fftwf_free (out);
    }

    ~Plan()
    {
        const std::lock_guard<std::mutex> hold (plannerLock());
        if (plan != nullptr)
            fftwf_destroy_plan (plan);
    }

    fftwf_plan plan = nullptr;
};

struct FrameRange
{
    int begin = 0, end = 0;
};

struct Fluxes
{
    std::vector<float> log, low, linear, mid, high;
};
} // namespace

bool computeOnsets (const juce::AudioBuffer<float>& audio, double sampleRate, const std::atomic<bool>* cancel,
                    Onsets& onsets)
{
    // The window keeps about the same length in time at every rate (2048 samples at 44.1 and
    // 48 kHz, 4096 at 88.2 and 96 kHz, 1024 at 22.05 kHz): how far an onset's peak in the flux
    // lies from the attack depends on the window's length, and the beat times assume 46 ms.
    // Magnitudes are scaled to those of a 2048-point transform.
    const int fftOrder =
        std::clamp (static_cast<int> (std::lround (std::log2 (baseFftSize * sampleRate / baseRate))),
                    minFftOrder, maxFftOrder);
    const int fftSize = 1 << fftOrder;
    const int numBins = fftSize / 2 + 1;
    const float magnitudeScale = (float)(baseFftSize / fftSize);

    const int hop = std::max (1, static_cast<int> (std::lround (sampleRate / framesPerSecond)));
    const int numSamples = audio.getNumSamples();
    const int numChannels = audio.getNumChannels();
    const int frames = numSamples / hop;
    onsets.frameRate = sampleRate / hop;

    Fluxes flux;
    flux.log.assign ((size_t)frames, 0.0f);
    flux.low.assign ((size_t)frames, 0.0f);
    flux.linear.assign ((size_t)frames, 0.0f);
    flux.mid.assign ((size_t)frames, 0.0f);
    flux.high.assign ((size_t)frames, 0.0f);

    const int bandLimit = static_cast<int> (std::floor (topFrequencyHz * fftSize / sampleRate));
    const int maxBin = std::min (numBins - 1, bandLimit);
    const int lowBin =
        std::max (minLowBin, static_cast<int> (std::floor (lowFrequencyHz * fftSize / sampleRate)));
    const int midFrom = static_cast<int> (std::floor (midLowHz * fftSize / sampleRate));
    const int midTo = static_cast<int> (std::floor (midHighHz * fftSize / sampleRate));
    const bool anyBand = bandLimit >= 2;
    // Where the low band ends and the snare's band begins and ends, within the bins used.
    const int lowEnd = std::clamp (lowBin, 1, std::max (1, maxBin));
    const int midStart = std::clamp (midFrom, lowEnd, std::max (lowEnd, maxBin));
    const int bands[] = {lowEnd, midStart, std::clamp (midTo, midStart, std::max (midStart, maxBin))};

    std::vector<float> window ((size_t)fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t)i] = static_cast<float> (
            0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (fftSize - 1)));

    const Plan plan (fftSize);
    if (plan.plan == nullptr)
        return false;
    const float channelScale = numChannels > 0 ? 1.0f / (float)numChannels : 0.0f;
    std::atomic<bool> stopped{false};

    // Each frame's flux needs only its own spectrum and the one before it, so the
    // frames are cut into runs that threads work through on their own; a run starts
    // by computing the spectrum of the frame before its first.
    const auto runFrames = [&] (FrameRange range)
    {
        auto* data = fftwf_alloc_real ((size_t)fftSize);
        auto* spectrum = fftwf_alloc_complex ((size_t)numBins);
        // Only the bins the fluxes use: 1 .. maxBin - 1.
        const int used = std::max (1, maxBin);
        std::vector<float> magnitude ((size_t)used, 0.0f), previousMagnitude ((size_t)used, 0.0f);
        std::vector<float> logMagnitude ((size_t)used, 0.0f), previousLogMagnitude ((size_t)used, 0.0f);

        for (int j = std::max (0, range.begin - 1); j < range.end; ++j)
        {
            if (j >= range.begin && j % cancelCheckFrames == 0 &&
                (stopped.load (std::memory_order_relaxed) || (cancel != nullptr && cancel->load())))
            {
                stopped = true;
                break;
            }

            const int start = j * hop - fftSize / 2;
            const int first = std::clamp (-start, 0, fftSize);
            const int last = std::max (first, std::min (fftSize, numSamples - start));
            // Only the samples outside the audio are cleared; the first channel is copied in
            // and the others added, which sums them exactly as adding all to zeros would.
            std::fill (data, data + first, 0.0f);
            std::fill (data + last, data + fftSize, 0.0f);
            for (int c = 0; c < numChannels; ++c)
            {
                const float* samples = audio.getReadPointer (c);
                if (c == 0)
                    std::copy (samples + start + first, samples + start + last, data + first);
                else
                    for (int i = first; i < last; ++i)
                        data[i] += samples[start + i];
            }
            if (numChannels == 0)
                std::fill (data + first, data + last, 0.0f);
            for (int i = first; i < last; ++i)
                data[i] *= channelScale * window[(size_t)i];

            fftwf_execute_dft_r2c (plan.plan, data, spectrum);
            for (int k = 1; k < maxBin; ++k)
            {
                const float re = spectrum[k][0], im = spectrum[k][1];
                magnitude[(size_t)k] = magnitudeScale * std::sqrt (re * re + im * im);
                logMagnitude[(size_t)k] = std::log1p (logCompression * magnitude[(size_t)k]);
            }

            if (j > 0 && j >= range.begin && anyBand)
            {
                double logSum = 0.0, lowSum = 0.0, linearSum = 0.0, midSum = 0.0, highSum = 0.0, noBand = 0.0;
                // The bins in order, a band at a time, so that no bin asks which band it is in.
                const auto addRises = [&] (int fromBin, int toBin, double& band)
                {
                    for (int k = fromBin; k < toBin; ++k)
                    {
                        const double rise = (double)magnitude[(size_t)k] - previousMagnitude[(size_t)k];
                        if (rise > 0.0)
                        {
                            linearSum += rise;
                            band += rise;
                        }
                        const double logRise =
                            (double)logMagnitude[(size_t)k] - previousLogMagnitude[(size_t)k];
                        if (logRise > 0.0)
                            logSum += logRise;
                    }
                };
                addRises (1, bands[0], lowSum);
                addRises (bands[0], bands[1], noBand);
                addRises (bands[1], bands[2], midSum);
                addRises (bands[2], maxBin, highSum);
                flux.log[(size_t)j] = (float)logSum;
                flux.low[(size_t)j] = (float)lowSum;
                flux.linear[(size_t)j] = (float)linearSum;
                flux.mid[(size_t)j] = (float)midSum;
                flux.high[(size_t)j] = (float)highSum;
            }

            std::swap (magnitude, previousMagnitude);
            std::swap (logMagnitude, previousLogMagnitude);
        }

        fftwf_free (data);
        fftwf_free (spectrum);
    };

    const int hardware = (int)std::thread::hardware_concurrency();
    const int workers = std::clamp (std::min (hardware, frames / minFramesPerThread), 1, maxThreads);
    std::vector<std::thread> threads;
    for (int t = 1; t < workers; ++t)
    {
        const FrameRange range{(int)((long long)t * frames / workers),
                               (int)((long long)(t + 1) * frames / workers)};
        try
        {
            threads.emplace_back (runFrames, range);
        }
        catch (...)
        {
            runFrames (range); // no thread to be had: this one does it
        }
    }
    runFrames ({0, (int)((long long)frames / workers)});
    for (auto& t : threads)
        t.join();

    if (stopped || (cancel != nullptr && cancel->load()))
        return false;

    onsets.logFlux = condition (flux.log, onsets.frameRate);
    onsets.lowFlux = condition (flux.low, onsets.frameRate);
    onsets.linearFlux = condition (flux.linear, onsets.frameRate);
    onsets.midFlux = condition (flux.mid, onsets.frameRate);
    onsets.highFlux = condition (flux.high, onsets.frameRate);
    return true;
}

std::vector<float> condition (const std::vector<float>& envelope, double frameRate)
{
    const auto n = static_cast<int> (envelope.size());
    const int half = std::max (1, static_cast<int> (std::lround (meanWindowSeconds * frameRate)));

    std::vector<double> prefix ((size_t)n + 1, 0.0);
    for (int i = 0; i < n; ++i)
        prefix[(size_t)i + 1] = prefix[(size_t)i] + envelope[(size_t)i];

    std::vector<float> rises ((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        const int lo = std::max (0, i - half);
        const int hi = std::min (n, i + half + 1);
        const double mean = (prefix[(size_t)hi] - prefix[(size_t)lo]) / (hi - lo);
        rises[(size_t)i] = (float)std::max (0.0, envelope[(size_t)i] - mean);
    }

    constexpr int taps = (int)std::size (smoothing);
    std::vector<float> smoothed ((size_t)n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t)
        {
            const int at = i + t - taps / 2;
            if (at >= 0 && at < n)
                sum += smoothing[t] * rises[(size_t)at];
        }
        smoothed[(size_t)i] = sum;
    }
    return smoothed;
}

std::vector<std::array<float, 12>> pitchClasses (const juce::AudioBuffer<float>& audio, double sampleRate,
                                                 const std::vector<double>& times, size_t count)
{
    std::vector<std::array<float, 12>> classes;
    if (times.size() < 2 || !(sampleRate > 0.0) || audio.getNumChannels() < 1)
        return classes;
    count = std::min (count, times.size() - 1);
    // 16384 samples at 44.1 and 48 kHz: bins of about 3 Hz, a semitone apart from 55 Hz up.
    const int order =
        std::clamp (static_cast<int> (std::lround (std::log2 (pitchWindowSeconds * sampleRate))), minFftOrder,
                    maxFftOrder);
    const int size = 1 << order;
    const Plan plan (size);
    if (plan.plan == nullptr)
        return classes;
    auto* data = fftwf_alloc_real ((size_t)size);
    auto* spectrum = fftwf_alloc_complex ((size_t)size / 2 + 1);
    std::vector<int> pitchClass ((size_t)size / 2 + 1, -1);
    for (int k = 1; k <= size / 2; ++k)
    {
        const double f = k * sampleRate / size;
        if (f >= pitchLowHz && f <= pitchHighHz)
            pitchClass[(size_t)k] = (int)((std::lround (12.0 * std::log2 (f / 440.0)) % 12 + 12 + 9) % 12);
    }
    const int n = audio.getNumSamples();
    const int channels = audio.getNumChannels();
    for (size_t b = 0; b < count; ++b)
    {
        const int from = std::clamp (static_cast<int> (std::lround (times[b] * sampleRate)), 0, n);
        const int length = std::min (
            {size, n - from, static_cast<int> (std::lround ((times[b + 1] - times[b]) * sampleRate))});
        std::fill (data, data + size, 0.0f);
        for (int c = 0; c < channels; ++c)
        {
            const float* x = audio.getReadPointer (c);
            for (int i = 0; i < length; ++i)
                data[i] += x[from + i];
        }
        // A Hann window over the span, its cosine turned on by a rotation.
        const double step = juce::MathConstants<double>::twoPi / std::max (1, length - 1);
        const double turnCos = std::cos (step), turnSin = std::sin (step);
        double re = 1.0, im = 0.0;
        for (int i = 0; i < length; ++i)
        {
            data[i] *= (float)(0.5 - 0.5 * re);
            const double next = re * turnCos - im * turnSin;
            im = re * turnSin + im * turnCos;
            re = next;
        }
        fftwf_execute_dft_r2c (plan.plan, data, spectrum);
        std::array<float, 12> sums{};
        float total = 0.0f;
        for (int k = 1; k <= size / 2; ++k)
        {
            if (pitchClass[(size_t)k] < 0)
                continue;
            const float m = std::sqrt (spectrum[k][0] * spectrum[k][0] + spectrum[k][1] * spectrum[k][1]);
            sums[(size_t)pitchClass[(size_t)k]] += m;
            total += m;
        }
        if (total > 0.0f)
            for (auto& v : sums)
                v /= total;
        classes.push_back (sums);
    }
    fftwf_free (data);
    fftwf_free (spectrum);
    return classes;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto mid = values.size() / 2;
    return values.size() % 2 == 1 ? values[mid] : 0.5 * (values[mid - 1] + values[mid]);
}
} // namespace kv::beatanalysis
