#include "audio/Resampler.h"
#include "platform/LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <cmath>
#include <functional>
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
constexpr int piecesWhileWritten = 32768;

// Zeroth-order modified Bessel function by its power series.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 2; k <= 78; k += 2)
    {
        const double q = x / (double)k;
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
    const float* in = nullptr; // input channel, N samples; zeros are implied outside it
    float* out = nullptr;
    int begin = 0, end = 0;
    int needs = 0; // input samples [0, needs) that the job reads
};

// The inner loop gets an AVX2 build chosen at load time. Sanitizer builds go
// without it: the loader runs the choosing function before the sanitizer's
// run-time is up, and an instrumented one crashes there.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KV_AVX2_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define KV_AVX2_CLONES
#endif
#endif
#ifndef KV_AVX2_CLONES
#define KV_AVX2_CLONES __attribute__ ((target_clones ("avx2", "default")))
#endif

__attribute__ ((always_inline)) inline float dot (const float* a, const float* b, int n) noexcept
{
    // Eight running sums, added in a fixed order, so every build of this loop
    // (plain or wider vectors) gives the same bits.
    float acc[vectorWidth] = {};
    for (int k = 0; k < n; k += vectorWidth)
        for (int v = 0; v < vectorWidth; ++v)
            acc[v] += a[k + v] * b[k + v];

    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

// The inner loop of the resampler, built once for plain x86-64 and once for
// AVX2 (chosen when the program starts). Without FMA the two builds round
// every product and sum alike, so the output does not depend on the processor.
KV_AVX2_CLONES void runRange (const float* table, int phases, int half, int taps, double ratio, int length,
                              const float* in, float* out, int begin, int end, float* edge)
{
    for (int i = begin; i < end; ++i)
    {
        // floor and round (halves away from zero) of values that are never negative,
        // written out so that they need no library call.
        const double pos = (double)i * ratio;
        auto m = (long long)pos;
        const double at = (pos - (double)m) * (double)phases;
        auto o = (int)at;
        if (at - (double)o >= 0.5)
            ++o;
        if (o >= phases)
        {
            o = 0;
            ++m;
        }

        const float* row = table + (size_t)o * (size_t)taps;
        const long long first = m - half + 1;

        if (first >= 0 && first + taps <= length)
        {
            out[i] = dot (row, in + first, taps);
        }
        else
        {
            // Near the ends the taps reach past the input, where it counts as zero.
            for (int k = 0; k < taps; ++k)
            {
                const long long idx = first + k;
                edge[k] = (idx >= 0 && idx < length) ? in[idx] : 0.0f;
            }
            out[i] = dot (row, edge, taps);
        }
    }
}

class Kernel
{
public:
    Kernel (double sourceRate, double targetRate, int inputLength)
        : design (designResampler (sourceRate, targetRate)), ratio (sourceRate / targetRate),
          length (inputLength), table ((size_t)design.phases * (size_t)design.taps, 0.0f)
    {
        const int P = design.phases, H = design.halfLength, L = design.taps;
        const double c = design.cutoff;
        const double i0Beta = besselI0 (kaiserBeta);
        const int used = std::max (1, 2 * H);

        for (int p = 0; p < P; ++p)
        {
            float* row = table.data() + (size_t)p * (size_t)L;
            const double frac = (double)p / (double)P;
            double sum = 0.0;

            for (int j = 0; j < used && j < L; ++j)
            {
                const double x = frac - (double)(j - H + 1);
                const double arg = juce::MathConstants<double>::pi * c * x;
                const double sinc = std::abs (arg) < 1e-9 ? 1.0 : std::sin (arg) / arg;
                const double t = x / (double)H;
                const double window =
                    std::abs (t) < 1.0 ? besselI0 (kaiserBeta * std::sqrt (1.0 - t * t)) / i0Beta : 0.0;
                row[j] = (float)(sinc * window);
                sum += (double)row[j];
            }

            if (sum != 0.0)
                for (int j = 0; j < used && j < L; ++j)
                    row[j] = (float)((double)row[j] / sum);
        }
    }

    void run (const Job& job) const
    {
        std::vector<float> edge ((size_t)design.taps);
        runRange (table.data(), design.phases, design.halfLength, design.taps, ratio, length, job.in, job.out,
                  job.begin, job.end, edge.data());
    }

    ResamplerDesign design;
    double ratio;
    int length;
    std::vector<float> table;
};

} // namespace

ResamplerDesign designResampler (double sourceRate, double targetRate)
{
    ResamplerDesign d;
    d.phases = maxPhases;

    if (isWhole (sourceRate) && isWhole (targetRate))
    {
        const auto s = (long long)std::llround (sourceRate);
        const auto t = (long long)std::llround (targetRate);
        if (s > 0 && t > 0)
        {
            const long long phases = t / std::gcd (s, t);
            if (phases <= maxPhases)
                d.phases = (int)phases;
        }
    }

    d.cutoff = passbandFraction * std::min (1.0, targetRate / sourceRate);
    d.halfLength = (int)std::ceil (sincZeroCrossings / d.cutoff);
    d.taps = (2 * d.halfLength + vectorWidth - 1) / vectorWidth * vectorWidth;
    d.taps = std::max (d.taps, vectorWidth);
    return d;
}

int resampledLength (int inputLength, double sourceRate, double targetRate)
{
    const double ratio = sourceRate / targetRate;
    const double exact = (double)inputLength / ratio;
    // Beyond what a buffer can hold; the caller's allocation then fails cleanly.
    const double largest = (double)std::numeric_limits<int>::max();
    return (int)std::min (largest, std::max (16.0, std::floor (exact) - 4.0));
}

namespace
{
// Each output sample is worked out on its own, so however the work is cut
// (and however many threads share it) every sample comes out the same.
void resample (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output, double sourceRate,
               double targetRate, int maxThreads, const std::function<bool (int)>* waitForInput)
{
    const int channels = input.getNumChannels();
    const int N = input.getNumSamples();

    if (!(sourceRate > 0.0) || !(targetRate > 0.0))
    {
        output.setSize (channels, 16);
        output.clear();
        return;
    }

    const int M = resampledLength (N, sourceRate, targetRate);
    output.setSize (channels, M, false, false, true);
    adviseLargeBuffer (output);
    if (channels == 0)
        return;

    if ((waitForInput == nullptr && input.hasBeenCleared()) || N == 0)
    {
        output.clear();
        return;
    }

    const Kernel kernel (sourceRate, targetRate, N);

    int workers = maxThreads > 0 ? maxThreads : (int)std::thread::hardware_concurrency();
    workers = std::clamp (workers, 1, maxWorkers);

    std::vector<Job> jobs;
    if (waitForInput == nullptr)
    {
        const int chunks = std::max (1, workers / channels);
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < chunks; ++k)
            {
                Job job;
                job.in = input.getReadPointer (ch);
                job.out = output.getWritePointer (ch);
                job.begin = (int)((long long)k * M / chunks);
                job.end = (int)((long long)(k + 1) * M / chunks);
                jobs.push_back (job);
            }
    }
    else
    {
        // While the input is being written: short pieces in the order it
        // arrives, so that the threads follow close behind the writer.
        for (int begin = 0; begin < M; begin += piecesWhileWritten)
            for (int ch = 0; ch < channels; ++ch)
            {
                Job job;
                job.in = input.getReadPointer (ch);
                job.out = output.getWritePointer (ch);
                job.begin = begin;
                job.end = std::min (M, begin + piecesWhileWritten);
                const auto last = (long long)((double)(job.end - 1) * kernel.ratio) + 1;
                job.needs = (int)std::clamp<long long> (
                    last - kernel.design.halfLength + kernel.design.taps + 1, 0, N);
                jobs.push_back (job);
            }
    }

    std::atomic<size_t> next{0};
    const auto work = [&kernel, &jobs, &next, waitForInput]
    {
        for (size_t j = next++; j < jobs.size(); j = next++)
        {
            if (waitForInput != nullptr && !(*waitForInput) (jobs[j].needs))
            {
                next = jobs.size(); // the writer gave up: no worker takes another piece
                return;
            }
            kernel.run (jobs[j]);
        }
    };

    // The calling thread is one of the workers.
    const int helpers = std::min (workers, (int)jobs.size()) - 1;
    std::vector<std::thread> threads;
    threads.reserve ((size_t)std::max (0, helpers));
    for (int t = 0; t < helpers; ++t)
    {
        try
        {
            threads.emplace_back (work);
        }
        catch (...)
        {
            break; // the system refused another thread; the ones running share the rest
        }
    }

    work();
    for (auto& t : threads)
        t.join();
}
} // namespace

void resampleBuffer (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                     double sourceRate, double targetRate, int maxThreads)
{
    resample (input, output, sourceRate, targetRate, maxThreads, nullptr);
}

void resampleWhileWritten (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                           double sourceRate, double targetRate,
                           const std::function<bool (int)>& waitForInput, int maxThreads)
{
    resample (input, output, sourceRate, targetRate, maxThreads, &waitForInput);
}

} // namespace kv
