#include "audio/Loudness.h"
#include "support/SignalFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

float fromDb (double db)
{
    return (float)std::pow (10.0, db / 20.0);
}

// A 1 kHz sine whose peak is at -23 dBFS in both channels of a stereo file
// measures -23 LUFS (the K-weighting's gain at 1 kHz and the -0.691 offset cancel).
TEST (Loudness, SineMeasuresAtTheLevelItWasMadeAt)
{
    for (double rate : {44100.0, 48000.0, 96000.0})
        for (double level : {-23.0, -10.0, -40.0})
        {
            SCOPED_TRACE (juce::String (rate) + " Hz, " + juce::String (level) + " dB");
            const auto stereo = kv::test::makeSine (2, rate, 2.0, 1000.0, fromDb (level));
            EXPECT_NEAR (kv::measureLoudness (stereo, rate), level, 0.1);
        }
}

TEST (Loudness, MonoCountsAsBothChannels)
{
    const double rate = 48000;
    const auto mono = kv::test::makeSine (1, rate, 2.0, 1000.0, 0.1f);
    const auto both = kv::test::makeSine (2, rate, 2.0, 1000.0, 0.1f);
    auto oneSide = both;
    oneSide.clear (1, 0, oneSide.getNumSamples());

    const double monoLoudness = kv::measureLoudness (mono, rate);
    EXPECT_DOUBLE_EQ (monoLoudness, kv::measureLoudness (both, rate));
    EXPECT_NEAR (monoLoudness - kv::measureLoudness (oneSide, rate), 10.0 * std::log10 (2.0), 0.01);
}

TEST (Loudness, UnmeasurableAudioGivesMinus70)
{
    const double rate = 48000;
    juce::AudioBuffer<float> silence (2, 96000);
    silence.clear();
    EXPECT_EQ (kv::measureLoudness (silence, rate), kv::silentLoudness);
    EXPECT_EQ (kv::measureLoudness (kv::test::makeSine (2, rate, 0.39, 1000.0, 0.5f), rate),
               kv::silentLoudness);
    EXPECT_EQ (kv::measureLoudness (kv::test::makeSine (2, rate, 2.0, 1000.0, fromDb (-80.0)), rate),
               kv::silentLoudness);
    EXPECT_EQ (kv::measureLoudness (juce::AudioBuffer<float>(), rate), kv::silentLoudness);
    EXPECT_NE (kv::measureLoudness (kv::test::makeSine (2, rate, 0.41, 1000.0, 0.5f), rate),
               kv::silentLoudness);

    // Far below the filter's design range the result must stay usable.
    const auto lowRate = kv::test::makeSine (1, 2000, 2.0, 200.0, 0.5f);
    EXPECT_TRUE (std::isfinite (kv::measureLoudness (lowRate, 2000)));
}

TEST (Loudness, RelativeGateIgnoresQuietPassages)
{
    const double rate = 48000;
    const auto loud = kv::test::makeSine (2, rate, 2.0, 1000.0, fromDb (-20.0));
    const auto quiet = kv::test::makeSine (2, rate, 8.0, 1000.0, fromDb (-50.0));
    juce::AudioBuffer<float> both (2, loud.getNumSamples() + quiet.getNumSamples());
    for (int ch = 0; ch < 2; ++ch)
    {
        both.copyFrom (ch, 0, loud, ch, 0, loud.getNumSamples());
        both.copyFrom (ch, loud.getNumSamples(), quiet, ch, 0, quiet.getNumSamples());
    }
    // 17 windows wholly in the loud part and three that straddle the change
    // (3/4, 2/4 and 1/4 loud) pass the gate; the quiet windows don't.
    EXPECT_NEAR (kv::measureLoudness (both, rate), -20.0 + 10.0 * std::log10 (18.5 / 20.0), 0.05);
}

TEST (Loudness, PeakLevel)
{
    juce::AudioBuffer<float> audio (2, 100);
    audio.clear();
    EXPECT_EQ (kv::peakLevelDb (audio), -120.0);
    audio.setSample (1, 50, -0.5f);
    EXPECT_NEAR (kv::peakLevelDb (audio), 20.0 * std::log10 (0.5), 1e-9);
    audio.setSample (0, 3, 1e-9f);
    audio.setSample (1, 50, 0.0f);
    EXPECT_EQ (kv::peakLevelDb (audio), -120.0);
}

TEST (Loudness, NormalisationGain)
{
    struct Case
    {
        double loudness, peak, gain;
        bool tooLoud = false; // brought down to a peak of full scale instead
    };
    const Case cases[] = {
        {-8.0, -0.1, -15.0}, // loud song turned down
        {-30.0, -3.0, 2.0},  // raise limited by the -1 dBFS peak
        {-30.0, -0.5, 0.0},  // no room: never turned down because of the peak
        {-69.5, -10.0, 0.0}, // unmeasurable
        {-70.0, -10.0, 0.0},
        {-60.0, -40.0, 24.0}, // raise clamped
        {-23.0, -1.0, 0.0},
        {17.0, 20.0, -40.0},         // the loudest that the lowest gain still brings to -23 LUFS
        {17.5, 3.0, -40.0, true},    // louder than anything within full scale measures
        {103.0, 109.4, -40.0, true}, // a header gain of +128 dB
        {30.0, 0.0, -40.0, true},
        {-70.0, 40.0, 0.0},       // unmeasurable, and the lowest gain would bring it to full scale
        {-70.0, 40.5, 0.0, true}, // ... would not
        {-70.0, 600.0, 0.0, true},
    };
    for (const auto& c : cases)
    {
        EXPECT_NEAR (kv::normalisationGainDb (c.loudness, c.peak), c.gain, 1e-9)
            << c.loudness << " LUFS, peak " << c.peak;
        EXPECT_EQ (kv::tooLoudForGain (c.loudness, c.peak), c.tooLoud)
            << c.loudness << " LUFS, peak " << c.peak;
    }
}

TEST (Loudness, FullScaleGainKeepsThePeakAtFullScale)
{
    for (float peak : {1.0f, 3.0f, 2955.0f, 1.1e30f, 3.4e38f, 0.7f, 1e-30f, 1.00000012f})
    {
        const float gain = kv::fullScaleGain (peak);
        EXPECT_LE (peak * gain, 1.0f) << peak;
        EXPECT_GT (peak * std::nextafter (gain, 2.0f * gain), 1.0f) << peak;
    }
    EXPECT_EQ (kv::fullScaleGain (0.0f), 1.0f);
    EXPECT_EQ (kv::fullScaleGain (std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ (kv::fullScaleGain (std::nanf ("")), 1.0f);
}

} // namespace

// While the song is still being decoded: the samples are written only as far
// as the measurement asks for (the rest holds NaN), and it comes out the same.
TEST (Loudness, FollowingTheWriterMeasuresTheSame)
{
    for (int channels : {1, 2})
    {
        const auto noise = kv::test::makeNoise (channels, 44100, 2.35, 0.3f, 5);
        juce::AudioBuffer<float> input (channels, noise.getNumSamples());
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (input.getWritePointer (ch), std::nanf (""),
                                               input.getNumSamples());
        int written = 0;
        const auto loudness = kv::measureLoudnessWhileWritten (
            input, 44100,
            [&] (int n)
            {
                for (; written < n; ++written)
                    for (int ch = 0; ch < channels; ++ch)
                        input.setSample (ch, written, noise.getSample (ch, written));
                return true;
            });
        EXPECT_EQ (loudness, kv::measureLoudness (noise, 44100)) << channels << " channels";
    }
}
