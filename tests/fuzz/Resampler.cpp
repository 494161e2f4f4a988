// The resampler every song whose rate differs from the output's goes through,
// on rates and lengths a file header can give: the first ten bytes choose the
// two rates (a whole number of hertz, or with a fraction), the channels and
// the threads; the rest are the samples, 16 bits each. Short songs and
// filter tables only: the work grows with their size, the faults don't.
#include "audio/Resampler.h"
#include "fuzz/FuzzTarget.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
constexpr std::size_t headerBytes = 10;
constexpr int mostSamples = 1 << 14;
constexpr long long mostTableEntries = 1 << 16;
constexpr double lowestSourceRate = 1000.0, highestSourceRate = 768000.0;
constexpr double lowestTargetRate = 8000.0, highestTargetRate = 192000.0;

void require (bool condition, const char* what)
{
    if (!condition)
    {
        std::fprintf (stderr, "resampled wrongly: %s\n", what);
        std::abort();
    }
}

double rateFrom (const std::uint8_t* bytes, std::uint8_t fraction, double lowest, double highest)
{
    std::uint32_t raw = 0;
    std::memcpy (&raw, bytes, 3);
    const auto span = (std::uint32_t) (highest - lowest) + 1u;
    double rate = lowest + (double)(raw % span);
    if (fraction != 0)
        rate = std::min (highest, rate + fraction / 256.0);
    return rate;
}

bool sameBits (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    for (int ch = 0; ch < a.getNumChannels(); ++ch)
        if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch),
                         sizeof (float) * (size_t)a.getNumSamples()) != 0)
            return false;
    return true;
}
} // namespace

KV_FUZZ_TARGET (Resampler)
{
    if (size < headerBytes)
        return;

    const double source = rateFrom (data, data[6], lowestSourceRate, highestSourceRate);
    const double target = rateFrom (data + 3, data[7], lowestTargetRate, highestTargetRate);
    // A filter table beyond this only repeats the same code at a larger size
    // (a fractional rate pair, far down), and building it takes seconds here.
    const auto design = kv::designResampler (source, target);
    if ((long long)design.phases * design.taps > mostTableEntries)
        return;

    const int channels = 1 + (data[8] & 1);
    const int threads = 2 + (data[8] >> 1) % 7;
    const int length = (int)std::min<std::size_t> ((std::size_t)mostSamples,
                                                   (size - headerBytes) / 2 / (std::size_t)channels);

    juce::AudioBuffer<float> input (channels, length);
    float loudest = 0.0f;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < length; ++i)
        {
            std::int16_t v = 0;
            std::memcpy (
                &v, data + headerBytes + 2 * ((std::size_t)i * (std::size_t)channels + (std::size_t)ch), 2);
            input.setSample (ch, i, (float)v / 32768.0f);
            loudest = std::max (loudest, std::abs ((float)v / 32768.0f));
        }
    // An input of digital silence may arrive marked as cleared (the loader's buffers are).
    if (data[9] == 0 && loudest == 0.0f)
        input.clear();

    juce::AudioBuffer<float> one, many;
    kv::resampleBuffer (input, one, source, target, 1);
    kv::resampleBuffer (input, many, source, target, threads);

    require (one.getNumChannels() == channels, "channel count");
    require (one.getNumSamples() == kv::resampledLength (length, source, target), "length");
    require (sameBits (one, many), "result depends on the thread count");

    // Each output sample is a normalised windowed-sinc sum of the input; its
    // ripple can't make one reach four times the loudest input sample.
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < one.getNumSamples(); ++i)
        {
            const float y = one.getSample (ch, i);
            require (std::isfinite (y), "sample not finite");
            require (std::abs (y) <= 4.0f * loudest + 1.0e-6f, "sample louder than the input allows");
        }
}
