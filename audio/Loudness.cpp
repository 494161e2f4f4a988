#include "audio/Loudness.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace kv
{
namespace
{
constexpr double blockSeconds = 0.1;
constexpr int blocksPerWindow = 4;
constexpr double loudnessOffset = -0.691;
constexpr double relativeGateDb = -10.0;
constexpr double floorEnergy = 1e-20;
constexpr double lowestPeakDb = -120.0;
constexpr double unmeasurableAtOrBelow = -69.0;
constexpr double peakCeilingDb = -1.0;
constexpr double lowestGainDb = -40.0;
constexpr double highestGainDb = 24.0;

struct Biquad
{
    double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    double s1 = 0, s2 = 0;

    double process (double x) noexcept
    {
        const double y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }
};

// The two K-weighting stages, derived for any rate from their analogue prototypes.
void makeKWeighting (double rate, Biquad& shelf, Biquad& highPass)
{
    {
        const double f0 = 1681.974450955533, Q = 0.7071752369554196;
        const double Vh = 1.5848647011308556, Vb = 1.2587209302325617;
        const double K = std::tan (juce::MathConstants<double>::pi * f0 / rate);
        const double a0 = 1.0 + K / Q + K * K;
        shelf.b0 = (Vh + Vb * K / Q + K * K) / a0;
        shelf.b1 = 2.0 * (K * K - Vh) / a0;
        shelf.b2 = (Vh - Vb * K / Q + K * K) / a0;
        shelf.a1 = 2.0 * (K * K - 1.0) / a0;
        shelf.a2 = (1.0 - K / Q + K * K) / a0;
    }
    {
        const double f0 = 38.13547087602444, Q = 0.5003270373238773;
        const double K = std::tan (juce::MathConstants<double>::pi * f0 / rate);
        const double a0 = 1.0 + K / Q + K * K;
        highPass.b0 = 1.0;
        highPass.b1 = -2.0;
        highPass.b2 = 1.0;
        highPass.a1 = 2.0 * (K * K - 1.0) / a0;
        highPass.a2 = (1.0 - K / Q + K * K) / a0;
    }
}

double toLoudness (double meanSquare)
{
    return 10.0 * std::log10 (std::max (meanSquare, floorEnergy)) + loudnessOffset;
}

} // namespace

double measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    return measureLoudnessWhileWritten (audio, sampleRate, [] (int) { return true; });
}

double measureLoudnessWhileWritten (const juce::AudioBuffer<float>& audio, double sampleRate,
                                    const std::function<bool (int)>& waitForInput)
{
    const int channels = std::min (audio.getNumChannels(), 2);
    const int N = audio.getNumSamples();
    if (channels == 0 || !(sampleRate > 0.0))
        return silentLoudness;

    // After sound ends the filters' states decay into subnormal numbers, each
    // step on them a hundred times slower; flushed, they contribute nothing
    // they didn't before.
    const juce::ScopedNoDenormals noDenormals;

    const int B = std::max (1, (int)std::round (sampleRate * blockSeconds));
    if ((long long)N < (long long)blocksPerWindow * B)
        return silentLoudness;

    const int blocks = N / B;
    std::vector<double> energy ((size_t)blocks, 0.0);

    // Block by block in the order the samples arrive, each channel with its
    // own filters, its sum added in channel order.
    Biquad shelf[2], highPass[2];
    for (int ch = 0; ch < channels; ++ch)
        makeKWeighting (sampleRate, shelf[ch], highPass[ch]);

    for (int b = 0; b < blocks; ++b)
    {
        if (!waitForInput ((b + 1) * B))
            return silentLoudness;
        for (int ch = 0; ch < channels; ++ch)
        {
            // The filters work on copies the compiler can keep in registers.
            auto sh = shelf[ch], hp = highPass[ch];
            double sum = 0.0;
            const float* block = audio.getReadPointer (ch) + (size_t)b * (size_t)B;
            for (int i = 0; i < B; ++i)
            {
                const double y = hp.process (sh.process ((double)block[i]));
                sum += y * y;
            }
            shelf[ch] = sh;
            highPass[ch] = hp;
            energy[(size_t)b] += sum;
        }
    }

    if (channels == 1)
        for (auto& e : energy)
            e *= 2.0;

    if (blocks < blocksPerWindow)
        return silentLoudness;

    const int windows = blocks - blocksPerWindow + 1;
    std::vector<double> z ((size_t)windows);
    std::vector<double> l ((size_t)windows);
    for (int w = 0; w < windows; ++w)
    {
        double sum = 0.0;
        for (int k = 0; k < blocksPerWindow; ++k)
            sum += energy[(size_t)(w + k)];
        z[(size_t)w] = sum / ((double)blocksPerWindow * (double)B);
        l[(size_t)w] = toLoudness (z[(size_t)w]);
    }

    double sum = 0.0;
    int count = 0;
    for (int w = 0; w < windows; ++w)
        if (l[(size_t)w] > silentLoudness)
        {
            sum += z[(size_t)w];
            ++count;
        }

    if (count == 0 || !(sum / count > 0.0) || !std::isfinite (sum))
        return silentLoudness;

    const double relativeThreshold = toLoudness (sum / count) + relativeGateDb;

    sum = 0.0;
    count = 0;
    for (int w = 0; w < windows; ++w)
        if (l[(size_t)w] > silentLoudness && l[(size_t)w] > relativeThreshold)
        {
            sum += z[(size_t)w];
            ++count;
        }

    if (count == 0 || !(sum / count > 0.0))
        return silentLoudness;

    // At rates too low for the K-weighting filter (below about 3.4 kHz) the
    // filter is unstable; such audio counts as unmeasurable instead of
    // handing a non-finite gain to the caller.
    const double result = toLoudness (sum / count);
    return std::isfinite (result) ? result : silentLoudness;
}

double peakLevelDb (const juce::AudioBuffer<float>& audio)
{
    float peak = 0.0f;
    for (int ch = 0; ch < audio.getNumChannels(); ++ch)
    {
        const auto range =
            juce::FloatVectorOperations::findMinAndMax (audio.getReadPointer (ch), audio.getNumSamples());
        peak = std::max ({peak, std::abs (range.getStart()), std::abs (range.getEnd())});
    }

    if (!(peak > 0.0f))
        return lowestPeakDb;

    return std::max (lowestPeakDb, 20.0 * std::log10 ((double)peak));
}

double normalisationGainDb (double loudness, double peakDb)
{
    if (loudness <= unmeasurableAtOrBelow)
        return 0.0;

    double g = targetLoudness - loudness;
    if (g > 0.0)
    {
        g = std::min (g, peakCeilingDb - peakDb);
        if (!(g > 0.0))
            g = 0.0;
    }

    return std::clamp (g, lowestGainDb, highestGainDb);
}

bool tooLoudForGain (double loudness, double peakDb)
{
    if (loudness <= unmeasurableAtOrBelow)
        return peakDb + lowestGainDb > 0.0;
    return targetLoudness - loudness < lowestGainDb;
}

float fullScaleGain (float peak)
{
    if (!(peak > 0.0f) || !std::isfinite (peak))
        return 1.0f;
    // Float rounding keeps the order of products, so no sample below the peak
    // ends up above the peak's product; only that product needs checking.
    auto gain = (float)(1.0 / (double)peak);
    while (gain > 0.0f && peak * gain > 1.0f)
        gain = std::nextafter (gain, 0.0f);
    while (std::isfinite (gain) && peak * std::nextafter (gain, 2.0f * gain) <= 1.0f)
        gain = std::nextafter (gain, 2.0f * gain);
    return gain;
}

} // namespace kv
