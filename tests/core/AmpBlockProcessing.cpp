// The amplifier processor on the audio path: block-size independence, mono
// and stereo input, silence, extremes, ramps, and the cross-faded changes.

#include "amp/KalmstakProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

void setValue (KalmstakProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// A plucked-string-like test signal: decaying harmonics with seeded noise.
std::vector<float> guitarLike (int n, unsigned seed = 1)
{
    std::mt19937 random (seed);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    std::vector<float> x ((size_t)n);
    for (int i = 0; i < n; ++i)
    {
        const double t = i / rate;
        const double env = std::exp (-3.0 * std::fmod (t, 0.7));
        x[(size_t)i] = (float)(0.4 * env *
                               (std::sin (2 * pi * 110 * t) + 0.5 * std::sin (2 * pi * 220 * t) +
                                0.25 * std::sin (2 * pi * 330 * t))) +
                       noise (random);
    }
    return x;
}

// Runs a signal through a prepared processor in the given block sizes (cycled).
juce::AudioBuffer<float> run (KalmstakProcessor& p, const std::vector<float>& input,
                              const std::vector<int>& sizes, int inputChannels = 2)
{
    const int n = (int)input.size();
    juce::AudioBuffer<float> out (2, n);
    juce::MidiBuffer midi;
    int pos = 0;
    for (size_t k = 0; pos < n; ++k)
    {
        const int size = std::min (sizes[k % sizes.size()], n - pos);
        juce::AudioBuffer<float> block (2, size);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < size; ++i)
                block.setSample (c, i, c < inputChannels ? input[(size_t)(pos + i)] : 0.0f);
        p.processBlock (block, midi);
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, pos, block, c, 0, size);
        pos += size;
    }
    return out;
}

float peakOf (const juce::AudioBuffer<float>& b, int from = 0, int to = -1)
{
    if (to < 0)
        to = b.getNumSamples();
    float peak = 0.0f;
    for (int c = 0; c < b.getNumChannels(); ++c)
        for (int i = from; i < to; ++i)
            peak = std::max (peak, std::abs (b.getSample (c, i)));
    return peak;
}

struct Setup
{
    const char* name;
    int program;
    std::function<void (KalmstakProcessor&)> extra;
};

std::vector<Setup> setups()
{
    return {
        {"British Crunch with its room", 0, nullptr},
        {"Clean Ambience, long room", 3, nullptr},
        {"Modern Lead", 6, nullptr},
        {"Vintage Bass with compressor", 7, nullptr},
        {"Growl Bass with crossover", 9, nullptr},
        {"guitar without cabinet or room", 2,
         [] (KalmstakProcessor& p)
         {
             setValue (p, "g_cab", 0.0f);
             setValue (p, "g_reverb", 0.0f);
         }},
    };
}
} // namespace

// One block against random splits: the same samples, whatever the host's blocks.
TEST (AmpBlockProcessing, OutputDoesNotDependOnTheBlockSize)
{
    const auto input = guitarLike ((int)rate);
    std::mt19937 random (7);
    std::uniform_int_distribution<int> size (1, 700);
    std::vector<int> randomSizes (400);
    for (auto& s : randomSizes)
        s = size (random);

    for (const auto& setup : setups())
    {
        SCOPED_TRACE (setup.name);
        juce::AudioBuffer<float> reference;
        for (const auto& sizes : {std::vector<int>{(int)input.size()}, std::vector<int>{32},
                                  std::vector<int>{1, 7, 100, 513}, randomSizes})
        {
            KalmstakProcessor p;
            p.setCurrentProgram (setup.program);
            if (setup.extra)
                setup.extra (p);
            p.prepareToPlay (rate, 4096);
            const auto out = run (p, input, sizes);
            if (reference.getNumSamples() == 0)
            {
                reference = out;
                EXPECT_GT (peakOf (out), 0.01f);
                continue;
            }
            float worst = 0.0f;
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < out.getNumSamples(); ++i)
                    worst = std::max (worst, std::abs (out.getSample (c, i) - reference.getSample (c, i)));
            EXPECT_LE (worst, 1e-6f) << "split into " << sizes.size() << " sizes";
        }
    }
}

// The amplifier is mono: a mono input equals the left channel of the same
// signal given as stereo; stereo input is the average of its channels.
TEST (AmpBlockProcessing, MonoInputEqualsStereoLeft)
{
    const auto input = guitarLike ((int)(rate / 2));
    for (const auto& setup : setups())
    {
        SCOPED_TRACE (setup.name);
        const auto make = [&] (bool monoIn)
        {
            auto p = std::make_unique<KalmstakProcessor>();
            if (monoIn)
            {
                juce::AudioProcessor::BusesLayout layout;
                layout.inputBuses.add (juce::AudioChannelSet::mono());
                layout.outputBuses.add (juce::AudioChannelSet::stereo());
                EXPECT_TRUE (p->setBusesLayout (layout));
            }
            p->setCurrentProgram (setup.program);
            if (setup.extra)
                setup.extra (*p);
            p->prepareToPlay (rate, 512);
            return p;
        };
        auto mono = make (true);
        auto stereo = make (false);
        const auto a = run (*mono, input, {256}, 1);
        // Stereo input with both channels equal to the mono input.
        const auto b = run (*stereo, input, {256}, 2);
        for (int i = 0; i < a.getNumSamples(); ++i)
            ASSERT_EQ (a.getSample (0, i), b.getSample (0, i)) << i;
    }

    // Left 1 and right -1 enter as silence.
    KalmstakProcessor p;
    setValue (p, "g_reverb", 0.0f);
    p.prepareToPlay (rate, 64);
    juce::AudioBuffer<float> block (2, 64);
    for (int i = 0; i < 64; ++i)
    {
        block.setSample (0, i, 1.0f);
        block.setSample (1, i, -1.0f);
    }
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    EXPECT_EQ (peakOf (block), 0.0f);
}

TEST (AmpBlockProcessing, MonoOutputWritesOnlyChannelZero)
{
    KalmstakProcessor p;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::mono());
    layout.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (p.setBusesLayout (layout));
    p.prepareToPlay (rate, 256);
    const auto input = guitarLike (256);
    juce::AudioBuffer<float> block (2, 256);
    for (int i = 0; i < 256; ++i)
    {
        block.setSample (0, i, input[(size_t)i]);
        block.setSample (1, i, 0.25f);
    }
    juce::MidiBuffer midi;
    p.processBlock (block, midi);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ (block.getSample (1, i), 0.25f);
}

// Silence in, silence out: no DC, no denormals, the room idles.
TEST (AmpBlockProcessing, SilenceStaysSilent)
{
    for (const auto& setup : setups())
    {
        SCOPED_TRACE (setup.name);
        KalmstakProcessor p;
        p.setCurrentProgram (setup.program);
        if (setup.extra)
            setup.extra (p);
        p.prepareToPlay (rate, 512);
        // A burst, then a long silence that lets everything ring out.
        auto input = guitarLike ((int)(0.2 * rate));
        input.resize ((size_t)(12.0 * rate), 0.0f);
        const auto out = run (p, input, {512});
        const int lastSecond = out.getNumSamples() - (int)rate;
        EXPECT_LT (peakOf (out, lastSecond), 1e-5f);
        for (int c = 0; c < 2; ++c)
            for (int i = lastSecond; i < out.getNumSamples(); ++i)
            {
                const float v = out.getSample (c, i);
                ASSERT_TRUE (v == 0.0f || std::abs (v) >= std::numeric_limits<float>::min())
                    << "denormal at " << i;
            }

        // From a fresh start, pure silence gives exact zeros.
        KalmstakProcessor fresh;
        fresh.setCurrentProgram (setup.program);
        fresh.prepareToPlay (rate, 512);
        const auto quiet = run (fresh, std::vector<float> ((size_t)rate, 0.0f), {512});
        EXPECT_EQ (peakOf (quiet), 0.0f);
        EXPECT_EQ (fresh.roomLevel.load(), 0.0f);
        EXPECT_EQ (fresh.gainReduction.load(), 0.0f);
    }
}

// Every parameter at its ends, with loud and odd input: always finite and bounded.
TEST (AmpBlockProcessing, ExtremesStayFinite)
{
    const auto loud = []
    {
        std::vector<float> x ((size_t)(rate / 2));
        std::mt19937 random (3);
        std::uniform_real_distribution<float> d (-8.0f, 8.0f);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = i % 4800 < 2400 ? d (random) : (i % 2 == 0 ? 8.0f : -8.0f);
        return x;
    }();
    for (int instrument = 0; instrument < 2; ++instrument)
        for (int model = 0; model < (instrument == 1 ? 3 : 4); ++model)
            for (const float gain : {0.0f, 10.0f})
                for (const float tone : {0.0f, 10.0f})
                    for (const float effect : {0.0f, 10.0f})
                        for (const float volume : {-24.0f, 12.0f})
                        {
                            KalmstakProcessor p;
                            p.applySound (instrument, model, gain, tone, effect);
                            setValue (p, instrument == 1 ? "b_volume" : "g_volume", volume);
                            p.prepareToPlay (44100.0, 512);
                            const auto out = run (p, loud, {512});
                            const float peak = peakOf (out);
                            ASSERT_TRUE (std::isfinite (peak))
                                << instrument << model << gain << tone << effect << volume;
                            EXPECT_LT (peak, 100.0f);
                        }
}

// A change of model fades out within 8 ms, switches, and fades back in.
TEST (AmpBlockProcessing, ModelAndInstrumentChangesFade)
{
    const struct
    {
        const char* name;
        std::function<void (KalmstakProcessor&)> change;
    } changes[] = {
        {"guitar model", [] (KalmstakProcessor& p) { setValue (p, "g_model", 3.0f); }},
        {"guitar to bass", [] (KalmstakProcessor& p) { setValue (p, "instrument", 1.0f); }},
    };
    for (const auto& c : changes)
    {
        SCOPED_TRACE (c.name);
        KalmstakProcessor p;
        setValue (p, "g_reverb", 0.0f);
        p.prepareToPlay (rate, 32);
        const auto input = guitarLike ((int)rate);
        juce::AudioBuffer<float> block (2, 32);
        juce::MidiBuffer midi;
        int pos = 0;
        const auto next = [&]
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 32; ++i)
                    block.setSample (ch, i, input[(size_t)(pos + i)]);
            pos += 32;
            p.processBlock (block, midi);
            return peakOf (block);
        };
        for (int k = 0; k < 100; ++k)
            next();
        c.change (p);
        // 384 samples of fade-out = 12 blocks; then the switch.
        int silentAfter = -1;
        for (int k = 0; k < 14; ++k)
        {
            const float peak = next();
            if (k <= 11)
            {
                EXPECT_EQ (p.gainReduction.load(), 0.0f);
            }
            if (!p.amp.changePending() && silentAfter < 0)
                silentAfter = k;
            if (k == 11)
            {
                EXPECT_LT (block.getMagnitude (0, 31, 1), 1e-6f) << "the last sample of the fade is silent";
            }
            juce::ignoreUnused (peak);
        }
        EXPECT_EQ (silentAfter, 11);
        EXPECT_EQ (p.amp.fade.target, 1.0f);
        for (int k = 0; k < 12; ++k)
            next();
        EXPECT_EQ (p.amp.fade.current, 1.0f);
        EXPECT_GT (next(), 0.001f);
    }
}

TEST (AmpBlockProcessing, RampLengthsAndChunks)
{
    for (const auto& [sampleRate, ramp, fade] :
         {std::tuple{44100.0, 1323, 352}, std::tuple{48000.0, 1440, 384}})
    {
        KalmstakProcessor p;
        p.prepareToPlay (sampleRate, 512);
        EXPECT_EQ (p.amp.gainRamp.length, ramp);
        EXPECT_EQ (p.amp.volumeRamp.length, ramp);
        EXPECT_EQ (p.amp.fade.length, fade);
        EXPECT_EQ (p.amp.compressor.amount.length, (int)(0.05 * sampleRate));
    }

    // Gain 0 to 10 in one step reaches 10 after the ramp, advancing per chunk.
    KalmstakProcessor p;
    setValue (p, "g_gain", 0.0f);
    p.prepareToPlay (rate, 100);
    setValue (p, "g_gain", 10.0f);
    const auto input = guitarLike (1500);
    run (p, std::vector<float> (input.begin(), input.begin() + 100), {100});
    EXPECT_NEAR (p.amp.gainRamp.current, 100.0f / 1440.0f, 1e-6f); // chunks 32, 32, 32, 4
    run (p, std::vector<float> (input.begin(), input.begin() + 1340), {100});
    EXPECT_EQ (p.amp.gainRamp.current, 1.0f);
}

TEST (AmpBlockProcessing, EmptyBlocksAndMetersUntouched)
{
    KalmstakProcessor p;
    p.setCurrentProgram (7);
    p.prepareToPlay (rate, 256);
    run (p, guitarLike ((int)rate), {256});
    const float reduction = p.gainReduction.load();
    EXPECT_LT (reduction, 0.0f);
    juce::AudioBuffer<float> empty (2, 0);
    juce::MidiBuffer midi;
    p.processBlock (empty, midi);
    EXPECT_EQ (p.gainReduction.load(), reduction);
}

// An amplifier the host never prepared passes silence rather than running its
// room on delay lines that do not exist yet.
TEST (AmpBlockProcessing, UnpreparedAmpPassesSilence)
{
    KalmstakProcessor p;
    const auto out = run (p, guitarLike (2000), {300});
    EXPECT_EQ (peakOf (out), 0.0f);
    p.prepareToPlay (rate, 300);
    EXPECT_GT (peakOf (run (p, guitarLike (4000), {300})), 0.01f);
}

// The room goes idle once the send has glided to 0, and its level reads 0.
TEST (AmpBlockProcessing, RoomIdlesWithoutSend)
{
    KalmstakProcessor p;
    setValue (p, "g_reverb", 5.0f);
    p.prepareToPlay (rate, 256);
    run (p, guitarLike ((int)rate), {256});
    EXPECT_GT (p.roomLevel.load(), 0.0f);
    setValue (p, "g_reverb", 0.0f);
    run (p, guitarLike ((int)rate / 10), {256});
    EXPECT_EQ (p.roomLevel.load(), 0.0f);
}
