#include "audio/Resampler.h"

#include <algorithm>
#include <limits>
#include <cmath>
#include <numeric>
#include <thread>
#include <vector>

namespace kv
{
namespace
{
constexpr double kaiserBeta = 8.6;
constexpr int maxPhases = 1024;
constexpr int maxWorkers = 8;
constexpr double passbandFraction = 0.94;
constexpr double sincZeroCrossings = 16.0;
constexpr int vectorWidth = 8;

// Zeroth-order modified Bessel function by its power series.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 2; k <= 78; k += 2)
    {
        const double q = x / (double) k;
        term *= q * q;
        sum += term;
        if (term < sum * 1e-12)
            break;
    }
    return sum;
}

bool isWhole (double v)
{
    return std::abs (v - std::round (v)) <= 1e-6;
}

struct Job
{
    const float* padded = nullptr;   // input channel with margin zeros on both sides
    float* out = nullptr;
    int begin = 0, end = 0;
};

class Kernel
{
public:
    Kernel (double sourceRate, double targetRate, int inputLength)
        : design (designResampler (sourceRate, targetRate)),
          ratio (sourceRate / targetRate),
          length (inputLength),
          margin (design.taps + 2),
          table ((size_t) design.phases * (size_t) design.taps, 0.0f)
    {
        const int P = design.phases, H = design.halfLength, L = design.taps;
        const double c = design.cutoff;
        const double i0Beta = besselI0 (kaiserBeta);
        const int used = std::max (1, 2 * H);

        for (int p = 0; p < P; ++p)
        {
            float* row = table.data() + (size_t) p * (size_t) L;
            const double frac = (double) p / (double) P;
            double sum = 0.0;

            for (int j = 0; j < used && j < L; ++j)
            {
                const double x = frac - (double) (j - H + 1);
                const double arg = juce::MathConstants<double>::pi * c * x;
                const double sinc = std::abs (arg) < 1e-9 ? 1.0 : std::sin (arg) / arg;
                const double t = x / (double) H;
                const double window = std::abs (t) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - t * t)) / i0Beta
                                                         : 0.0;
                row[j] = (float) (sinc * window);
                sum += (double) row[j];
            }

            if (sum != 0.0)
                for (int j = 0; j < used && j < L; ++j)
                    row[j] = (float) ((double) row[j] / sum);
        }
    }

    void run (const Job& job) const
    {
        const int P = design.phases, H = design.halfLength, L = design.taps;
        const int paddedLength = length + 2 * margin;
        std::vector<float> scratch;

        for (int i = job.begin; i < job.end; ++i)
        {
            const double pos = (double) i * ratio;
            auto m = (long long) std::floor (pos);
            auto o = (int) std::round ((pos - (double) m) * (double) P);
            if (o >= P)
            {
                o = 0;
                ++m;
            }

            const float* row = table.data() + (size_t) o * (size_t) L;
            const long long first = m - H + 1 + margin;

            if (first >= 0 && first + L <= paddedLength)
            {
                job.out[i] = dot (row, job.padded + first, L);
            }
            else
            {
                // Only reached for inputs shorter than the filter: gather with zeros outside.
                scratch.resize ((size_t) L);
                float* taps = scratch.data();
                for (int k = 0; k < L; ++k)
                {
                    const long long idx = first + k;
                    taps[k] = (idx >= 0 && idx < paddedLength) ? job.padded[idx] : 0.0f;
                }
                job.out[i] = dot (row, taps, L);
            }
        }
    }

    static float dot (const float* a, const float* b, int n) noexcept
    {
        float acc[vectorWidth] = {};
        for (int k = 0; k < n; k += vectorWidth)
            for (int v = 0; v < vectorWidth; ++v)
                acc[v] += a[k + v] * b[k + v];

        return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
    }

    ResamplerDesign design;
    double ratio;
    int length;
    int margin;
    std::vector<float> table;
};

} // namespace

ResamplerDesign designResampler (double sourceRate, double targetRate)
{
    ResamplerDesign d;
    d.phases = maxPhases;

    if (isWhole (sourceRate) && isWhole (targetRate))
    {
        const auto s = (long long) std::llround (sourceRate);
        const auto t = (long long) std::llround (targetRate);
        if (s > 0 && t > 0)
        {
            const long long phases = t / std::gcd (s, t);
            if (phases <= maxPhases)
                d.phases = (int) phases;
        }
    }

    d.cutoff = passbandFraction * std::min (1.0, targetRate / sourceRate);
    d.halfLength = (int) std::ceil (sincZeroCrossings / d.cutoff);
    d.taps = (2 * d.halfLength + vectorWidth - 1) / vectorWidth * vectorWidth;
    d.taps = std::max (d.taps, vectorWidth);
    return d;
}

int resampledLength (int inputLength, double sourceRate, double targetRate)
{
    const double ratio = sourceRate / targetRate;
    const double exact = (double) inputLength / ratio;
    // Beyond what a buffer can hold; the caller's allocation then fails cleanly.
    const double largest = (double) std::numeric_limits<int>::max();
    return (int) std::min (largest, std::max (16.0, std::floor (exact) - 4.0));
}

void resampleBuffer (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                     double sourceRate, double targetRate, int maxThreads)
{
    const int channels = input.getNumChannels();
    const int N = input.getNumSamples();

    if (! (sourceRate > 0.0) || ! (targetRate > 0.0))
    {
        output.setSize (channels, 16);
        output.clear();
        return;
    }

    const int M = resampledLength (N, sourceRate, targetRate);
    output.setSize (channels, M, false, false, true);
    if (channels == 0)
        return;

    const Kernel kernel (sourceRate, targetRate, N);

    std::vector<std::vector<float>> padded ((size_t) channels);
    for (int ch = 0; ch < channels; ++ch)
    {
        auto& p = padded[(size_t) ch];
        p.assign ((size_t) N + 2 * (size_t) kernel.margin, 0.0f);
        if (! input.hasBeenCleared() && N > 0)
            std::copy (input.getReadPointer (ch), input.getReadPointer (ch) + N, p.begin() + kernel.margin);
    }

    int workers = maxThreads > 0 ? maxThreads : (int) std::thread::hardware_concurrency();
    workers = std::clamp (workers, 1, maxWorkers);
    const int chunks = std::max (1, workers / channels);

    std::vector<Job> jobs;
    for (int ch = 0; ch < channels; ++ch)
        for (int k = 0; k < chunks; ++k)
        {
            Job job;
            job.padded = padded[(size_t) ch].data();
            job.out = output.getWritePointer (ch);
            job.begin = (int) ((long long) k * M / chunks);
            job.end = (int) ((long long) (k + 1) * M / chunks);
            jobs.push_back (job);
        }

    std::vector<std::thread> threads;
    threads.reserve (jobs.size());
    std::vector<bool> started (jobs.size(), false);

    for (size_t j = 0; j < jobs.size(); ++j)
    {
        try
        {
            threads.emplace_back ([&kernel, job = jobs[j]] { kernel.run (job); });
            started[j] = true;
        }
        catch (...)
        {
            // The system refused another thread; this chunk runs on the caller below.
        }
    }

    for (size_t j = 0; j < jobs.size(); ++j)
        if (! started[j])
            kernel.run (jobs[j]);

    for (auto& t : threads)
        t.join();
}

} // namespace kv
