#include "audio/BeatOnsets.h"

#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <cmath>

namespace kv::beatanalysis
{
namespace
{
constexpr double baseFftSize = 2048.0;     // samples at the base rate: a window of about 46 ms
constexpr double baseRate = 44100.0;
constexpr int minFftOrder = 8;
constexpr int maxFftOrder = 15;
constexpr double framesPerSecond = 100.0;  // 10 ms hop
constexpr double topFrequencyHz = 8000.0;  // above this, cymbal wash only adds noise
constexpr double lowFrequencyHz = 100.0;   // kick drum and bass
constexpr int minLowBin = 2;
constexpr float logCompression = 100.0f;
constexpr int cancelCheckFrames = 256;
constexpr double meanWindowSeconds = 0.25; // half-width of the local mean removed by condition
constexpr float smoothing[] = { 0.06f, 0.24f, 0.40f, 0.24f, 0.06f };
} // namespace

bool computeOnsets (const juce::AudioBuffer<float>& audio, double sampleRate,
                    const std::atomic<bool>* cancel, Onsets& onsets)
{
    // The window keeps about the same length in time at every rate (2048 samples at 44.1 and
    // 48 kHz, 4096 at 88.2 and 96 kHz, 1024 at 22.05 kHz): how far an onset's peak in the flux
    // lies from the attack depends on the window's length, and the beat times assume 46 ms.
    // Magnitudes are scaled to those of a 2048-point transform.
    const int fftOrder = std::clamp (static_cast<int> (std::lround (std::log2 (baseFftSize * sampleRate / baseRate))),
                                     minFftOrder, maxFftOrder);
    const int fftSize = 1 << fftOrder;
    const int numBins = fftSize / 2 + 1;
    const float magnitudeScale = (float) (baseFftSize / fftSize);

    const int hop = std::max (1, static_cast<int> (std::lround (sampleRate / framesPerSecond)));
    const int numSamples = audio.getNumSamples();
    const int numChannels = audio.getNumChannels();
    const int frames = numSamples / hop;
    onsets.frameRate = sampleRate / hop;

    std::vector<float> logFlux ((size_t) frames, 0.0f);
    std::vector<float> lowFlux ((size_t) frames, 0.0f);
    std::vector<float> linearFlux ((size_t) frames, 0.0f);

    const int bandLimit = static_cast<int> (std::floor (topFrequencyHz * fftSize / sampleRate));
    const int maxBin = std::min (numBins - 1, bandLimit);
    const int lowBin = std::max (minLowBin, static_cast<int> (std::floor (lowFrequencyHz * fftSize / sampleRate)));
    const bool anyBand = bandLimit >= 2;

    std::vector<float> window ((size_t) fftSize);
    for (int i = 0; i < fftSize; ++i)
        window[(size_t) i] = static_cast<float> (0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (fftSize - 1)));

    juce::dsp::FFT fft (fftOrder);
    std::vector<float> data ((size_t) fftSize * 2);
    std::vector<float> magnitude ((size_t) numBins, 0.0f), previousMagnitude ((size_t) numBins, 0.0f);
    std::vector<float> logMagnitude ((size_t) numBins, 0.0f), previousLogMagnitude ((size_t) numBins, 0.0f);
    const float channelScale = numChannels > 0 ? 1.0f / (float) numChannels : 0.0f;

    for (int j = 0; j < frames; ++j)
    {
        if (j % cancelCheckFrames == 0 && cancel != nullptr && cancel->load())
            return false;

        std::fill (data.begin(), data.end(), 0.0f);
        const int start = j * hop - fftSize / 2;
        const int first = std::max (0, -start);
        const int last = std::min (fftSize, numSamples - start);
        for (int c = 0; c < numChannels; ++c)
        {
            const float* samples = audio.getReadPointer (c);
            for (int i = first; i < last; ++i)
                data[(size_t) i] += samples[start + i];
        }
        for (int i = first; i < last; ++i)
            data[(size_t) i] *= channelScale * window[(size_t) i];

        fft.performFrequencyOnlyForwardTransform (data.data(), true);
        for (int k = 0; k < numBins; ++k)
        {
            magnitude[(size_t) k] = magnitudeScale * data[(size_t) k];
            logMagnitude[(size_t) k] = std::log1p (logCompression * magnitude[(size_t) k]);
        }

        if (j > 0 && anyBand)
        {
            double logSum = 0.0, lowSum = 0.0, linearSum = 0.0;
            for (int k = 1; k < maxBin; ++k)
            {
                const double rise = (double) magnitude[(size_t) k] - previousMagnitude[(size_t) k];
                if (rise > 0.0)
                {
                    linearSum += rise;
                    if (k < lowBin)
                        lowSum += rise;
                }
                const double logRise = (double) logMagnitude[(size_t) k] - previousLogMagnitude[(size_t) k];
                if (logRise > 0.0)
                    logSum += logRise;
            }
            logFlux[(size_t) j] = (float) logSum;
            lowFlux[(size_t) j] = (float) lowSum;
            linearFlux[(size_t) j] = (float) linearSum;
        }

        std::swap (magnitude, previousMagnitude);
        std::swap (logMagnitude, previousLogMagnitude);
    }

    onsets.logFlux = condition (logFlux, onsets.frameRate);
    onsets.lowFlux = condition (lowFlux, onsets.frameRate);
    onsets.linearFlux = condition (linearFlux, onsets.frameRate);
    return true;
}

std::vector<float> condition (const std::vector<float>& envelope, double frameRate)
{
    const auto n = static_cast<int> (envelope.size());
    const int half = std::max (1, static_cast<int> (std::lround (meanWindowSeconds * frameRate)));

    std::vector<double> prefix ((size_t) n + 1, 0.0);
    for (int i = 0; i < n; ++i)
        prefix[(size_t) i + 1] = prefix[(size_t) i] + envelope[(size_t) i];

    std::vector<float> rises ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        const int lo = std::max (0, i - half);
        const int hi = std::min (n, i + half + 1);
        const double mean = (prefix[(size_t) hi] - prefix[(size_t) lo]) / (hi - lo);
        rises[(size_t) i] = (float) std::max (0.0, envelope[(size_t) i] - mean);
    }

    constexpr int taps = (int) std::size (smoothing);
    std::vector<float> smoothed ((size_t) n, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        float sum = 0.0f;
        for (int t = 0; t < taps; ++t)
        {
            const int at = i + t - taps / 2;
            if (at >= 0 && at < n)
                sum += smoothing[t] * rises[(size_t) at];
        }
        smoothed[(size_t) i] = sum;
    }
    return smoothed;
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
