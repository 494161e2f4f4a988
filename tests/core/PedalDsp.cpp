// The pedal board's signal processing: the drive's settings, the synced
// delay's time, the compressor's gains, the modulation's start-up and width,
// the order change's fade, and the invariants every pedal must keep (block
// size, mono, silence, extreme settings).

#include "pedals/Drive.h"
#include "pedals/FactoryPresets.h"
#include "pedals/Mod.h"
#include "pedals/QuillstompProcessor.h"
#include "support/PedalBoardRig.h"
#include "support/SignalFixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using kv::test::PedalBoardRig;

constexpr int allPedals = 0xf;

float decibels (float gain)
{
    return 20.0f * std::log10 (gain);
}

float coefficientFor (double hz, double rate)
{
    return (float)std::exp (-2.0 * juce::MathConstants<double>::pi * hz / rate);
}

juce::AudioBuffer<float> constant (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int c = 0; c < channels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, samples);
    return b;
}

float maxDifference (const juce::AudioBuffer<float>& a, int channelA, const juce::AudioBuffer<float>& b,
                     int channelB)
{
    float worst = 0.0f;
    for (int i = 0; i < std::min (a.getNumSamples(), b.getNumSamples()); ++i)
        worst = std::max (worst, std::abs (a.getSample (channelA, i) - b.getSample (channelB, i)));
    return worst;
}

//==============================================================================
TEST (PedalDsp, TheDrivesCurvesFollowTanhAndExp)
{
    double worstTanh = 0.0, worstExp = 0.0;
    for (double x = -30.0; x <= 30.0; x += 1.0e-4)
    {
        const auto f = (float)x;
        worstTanh = std::max (worstTanh, std::abs ((double)qs::dsp::fastTanh (f) - std::tanh ((double)f)));
        if (std::abs (x) < 20.0)
            worstExp =
                std::max (worstExp, std::abs ((double)qs::dsp::fastExp (f) / std::exp ((double)f) - 1.0));
    }
    EXPECT_LT (worstTanh, 2.0e-7);
    EXPECT_LT (worstExp, 1.5e-6);
    EXPECT_EQ (qs::dsp::fastTanh (0.0f), 0.0f);
    EXPECT_EQ (qs::dsp::fastTanh (1000.0f), 1.0f);
    EXPECT_EQ (qs::dsp::fastTanh (-std::numeric_limits<float>::infinity()), -1.0f);
}

TEST (PedalDsp, DriveSettingsPerModeAndDrive)
{
    const struct
    {
        int mode;
        float amount, tone, levelDb;
        double rate;
        float preGainDb, trimDb, toneHz;
    } cases[] = {
        {0, 0.0f, 0.5f, 0.0f, 44100.0, 0.0f, 0.2f, 1200.0f * std::sqrt (15.0f)},
        {1, 1.0f, 0.0f, 0.0f, 44100.0, 42.0f, -18.9f, 700.0f},
        {1, 0.45f, 1.0f, 0.0f, 44100.0, 20.0f + 22.0f * 0.45f, -18.05f, 8400.0f},
        {2, 0.95f, 0.5f, 0.0f, 44100.0, 20.0f + 18.0f * 0.95f, -19.25f, 600.0f * std::sqrt (9.0f)},
        {2, 1.0f, 0.0f, 0.0f, 44100.0, 38.0f, -19.1f, 600.0f},
        {0, 1.0f, 1.0f, 0.0f, 44100.0, 15.0f, -3.7f, 18000.0f},
        {0, 1.0f, 1.0f, 0.0f, 32000.0, 15.0f, -3.7f, 14400.0f}, // capped at 0.45 of the rate
        {1, 0.4f, 0.5f, 4.0f, 48000.0, 20.0f + 22.0f * 0.4f, -17.8f + 4.0f, 700.0f * std::sqrt (12.0f)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (::testing::Message()
                      << "mode " << c.mode << ", drive " << c.amount * 10 << ", rate " << c.rate);
        qs::dsp::Drive d;
        d.mode = d.targetMode = c.mode;
        d.amount = c.amount;
        d.tone = c.tone;
        d.levelDb = c.levelDb;
        d.prepare (c.rate, 256);
        EXPECT_NEAR (decibels (d.preGain), c.preGainDb, 1.0e-3);
        EXPECT_NEAR (decibels (d.outGain), c.trimDb, 1.0e-3);
        EXPECT_NEAR (d.toneA[0].coef, coefficientFor (c.toneHz, c.rate), 2.0e-6);
        EXPECT_EQ (d.toneA[1].coef, d.toneB[0].coef);
        if (c.mode == 2)
        {
            EXPECT_NEAR (decibels (d.stageGain), 8.0f + 10.0f * c.amount, 1.0e-3);
        }
    }
}

//==============================================================================
TEST (PedalDsp, DelayTimeFollowsNoteAndTempo)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const struct
    {
        const char* name;
        bool sync;
        int note;
        std::optional<double> bpm;
        bool playHead;
        float ms, shownBpm;
    } cases[] = {
        {"1/4 at 120 BPM", true, 3, 120.0, true, 500.0f, 120.0f},
        {"1/8. at 100 BPM", true, 2, 100.0, true, 450.0f, 100.0f},
        {"1/2 at 40 BPM is cut", true, 5, 40.0, true, 2400.0f, 40.0f},
        {"1/16 without a play head", true, 0, std::nullopt, false, 125.0f, 0.0f},
        {"1/8 without a tempo", true, 1, std::nullopt, true, 250.0f, 0.0f},
        {"1/4. at 90 BPM", true, 4, 90.0, true, 1000.0f, 90.0f},
        {"tempo 0", true, 3, 0.0, true, 500.0f, 0.0f},
        {"negative tempo", true, 3, -120.0, true, 500.0f, -120.0f},
        {"tempo not a number", true, 3, nan, true, 500.0f, 0.0f},
        {"infinite tempo", true, 3, inf, true, 500.0f, 0.0f},
        {"20 BPM is too slow", true, 3, 20.0, true, 500.0f, 20.0f},
        {"400 BPM is too fast", true, 3, 400.0, true, 500.0f, 400.0f},
        {"free time ignores the tempo", false, 3, 120.0, true, 40.0f, 120.0f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PedalBoardRig rig;
        rig.head.bpm = c.bpm;
        rig.head.hasPosition = c.playHead;
        rig.set ("delay_sync", c.sync ? 1.0f : 0.0f);
        rig.set ("delay_note", (float)c.note);
        rig.set ("delay_time", 40.0f);
        rig.prepare (44100.0, 256);
        rig.run (constant (2, 256, 0.0f), 256);
        EXPECT_FLOAT_EQ (rig.board.delayMs.load(), c.ms);
        EXPECT_FLOAT_EQ (rig.board.hostBpm.load(), c.shownBpm);
        EXPECT_NEAR (rig.board.echo.targetDelay, std::min (2.4 * 44100.0, c.ms * 44.1), 1.0e-2);
    }
}

TEST (PedalDsp, DelayTimeGlidesAndHoldsOffUntilPrepared)
{
    PedalBoardRig rig;
    rig.set ("delay_sync", 0.0f);
    rig.set ("delay_time", 380.0f);

    // Before preparation nothing moves.
    auto untouched = constant (2, 64, 0.25f);
    juce::MidiBuffer midi;
    rig.board.processBlock (untouched, midi);
    EXPECT_EQ (untouched.getSample (1, 10), 0.25f);
    EXPECT_EQ (rig.board.delayMs.load(), 0.0f);

    rig.prepare (44100.0, 441);
    EXPECT_FLOAT_EQ (rig.board.echo.delay, 380.0f * 44.1f);
    juce::AudioBuffer<float> empty (2, 0);
    rig.head.bpm = 133.0;
    rig.board.processBlock (empty, midi);
    EXPECT_EQ (rig.board.hostBpm.load(), 0.0f);

    rig.set ("delay_time", 40.0f);
    rig.run (constant (2, 3528, 0.0f), 441); // 80 ms
    EXPECT_FLOAT_EQ (rig.board.echo.targetDelay, 1764.0f);
    const float expected = 1764.0f + (380.0f * 44.1f - 1764.0f) * std::exp (-1.0f);
    EXPECT_NEAR (rig.board.echo.delay, expected, 1.0f);
}

TEST (PedalDsp, EchoRepeatsAtTheDelayAndStartsEmptyAfterSwitchingOff)
{
    PedalBoardRig rig;
    rig.onlyPedals (1 << 3);
    rig.set ("delay_sync", 0.0f);
    rig.set ("delay_time", 100.0f);
    rig.set ("delay_mix", 100.0f);
    rig.set ("delay_repeats", 5.0f);
    rig.prepare (48000.0, 480);

    juce::AudioBuffer<float> click (2, 48000);
    click.clear();
    click.setSample (0, 0, 0.5f);
    click.setSample (1, 0, 0.5f);
    const auto out = rig.run (click, 480);
    EXPECT_FLOAT_EQ (out.getSample (0, 4800), 0.5f); // the first echo is the unfiltered line
    EXPECT_EQ (out.getSample (0, 4799), 0.0f);
    EXPECT_GT (std::abs (out.getSample (0, 9600)) + std::abs (out.getSample (0, 9601)), 0.0f); // repeats

    // Off: still heard for 10 ms, then the line is emptied.
    rig.set ("delay_on", 0.0f);
    rig.run (constant (2, 960, 0.0f), 480);
    rig.set ("delay_on", 1.0f);
    const auto after = rig.run (constant (2, 9600, 0.0f), 480);
    EXPECT_EQ (after.getMagnitude (0, after.getNumSamples()), 0.0f);
}

//==============================================================================
TEST (PedalDsp, CompressorSettlesAtItsGains)
{
    const struct
    {
        float peakDb, gainDb;
    } cases[] = {{-5.0f, -5.06f}, {-25.0f, 10.52f}, {-40.0f, 11.13f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.peakDb);
        PedalBoardRig rig;
        rig.onlyPedals (1 << 0);
        rig.set ("comp_sustain", 5.0f);
        rig.set ("comp_level", 0.0f);
        rig.prepare (48000.0, 512);
        const float level = std::pow (10.0f, c.peakDb / 20.0f);
        const auto out = rig.run (constant (2, 48000, level), 512);
        EXPECT_NEAR (decibels (out.getSample (0, 47999) / level), c.gainDb, 0.01f);
        EXPECT_EQ (out.getSample (0, 47999), out.getSample (1, 47999));
    }
}

TEST (PedalDsp, ResetKeepsTheCompressorButEmptiesTheLines)
{
    PedalBoardRig rig;
    rig.onlyPedals (allPedals);
    rig.prepare (48000.0, 256);
    rig.run (kv::test::makeNoise (2, 48000.0, 0.5, 0.5f, 7), 256);
    const float envelope = rig.board.comp.envelopeDb;
    EXPECT_GT (envelope, 1.0f);
    rig.board.reset();
    EXPECT_EQ (rig.board.comp.envelopeDb, envelope);
    for (const auto* ring : {&rig.board.echo.rings[0], &rig.board.echo.rings[1], &rig.board.mod.rings[0]})
        EXPECT_EQ (juce::FloatVectorOperations::findMaximum (ring->data.data(), (int)ring->data.size()),
                   0.0f);
    EXPECT_EQ (rig.board.mod.phase, 0.0);
}

TEST (PedalDsp, ResetClearsWhatAnInfiniteSampleLeftNonFinite)
{
    PedalBoardRig rig;
    rig.onlyPedals (allPedals);
    rig.prepare (48000.0, 256);
    auto spike = kv::test::makeNoise (2, 48000.0, 0.1, 0.5f, 3);
    spike.setSample (0, 100, std::numeric_limits<float>::infinity());
    spike.setSample (1, 100, std::numeric_limits<float>::infinity());
    rig.run (spike, 256);
    ASSERT_FALSE (std::isfinite (rig.board.comp.envelopeDb));

    rig.board.reset();
    EXPECT_TRUE (std::isfinite (rig.board.comp.envelopeDb));
    const auto out = rig.run (kv::test::makeNoise (2, 48000.0, 0.1, 0.5f, 4), 256);
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << c << " " << i;
    EXPECT_GT (out.getMagnitude (0, out.getNumSamples()), 0.0f);
}

//==============================================================================
TEST (PedalDsp, ModulationRampsInAfterItsLineFills)
{
    constexpr double rate = 48000.0;
    for (int mode : {0, 1})
    {
        SCOPED_TRACE (mode == 0 ? "flanger" : "chorus");
        qs::dsp::Mod m;
        m.prepare (rate);
        m.mode = m.targetMode = mode;
        m.depth = 0.5f;
        m.increment = 0.0; // the delay stays where the phase puts it
        qs::dsp::Fade fade{1.0f, 0.001f, true};

        const int n = 2400;
        std::vector<float> left ((size_t)n, 0.3f);
        float* channels[] = {left.data()};
        m.process (channels, 1, n, fade);

        // The delay at phase 0: chorus 7 + 0.0048 s * lfo; flanger 0.3 ms + the full sweep.
        const double d = mode == 1 ? rate * (0.007 + 0.5 * (0.0006 + 0.0084 * 0.5))
                                   : rate * (0.0003 + 0.0004 + 0.0056 * 0.5);
        const int filled = (int)std::ceil (d);
        for (int i = 0; i < filled - 1; ++i)
            ASSERT_FLOAT_EQ (left[(size_t)i], 0.3f * 0.7f) << i; // dry times (1 - 0.3 w)
        const int rampEnd = (int)std::ceil (d + 0.005 * rate) + 1;
        EXPECT_GT (left[(size_t)rampEnd], 0.3f * 0.7f + 0.1f);
        EXPECT_LT (left[(size_t)(filled + 24)], left[(size_t)rampEnd]);
    }
}

TEST (PedalDsp, ModulationRightChannelRunsAQuarterCycleAhead)
{
    constexpr double rate = 48000.0, hz = 2.0;
    qs::dsp::Mod m;
    m.prepare (rate);
    m.mode = m.targetMode = 1; // chorus: the delay can be read back from a ramp
    m.depth = 1.0f;
    m.increment = hz / rate;
    qs::dsp::Fade fade{1.0f, 0.001f, true};

    const int n = 48000;
    constexpr float slope = 1.0e-4f;
    std::vector<float> left ((size_t)n), right ((size_t)n);
    for (int i = 0; i < n; ++i)
        left[(size_t)i] = right[(size_t)i] = slope * (float)i;
    float* channels[] = {left.data(), right.data()};
    m.process (channels, 2, n, fade);

    // out = 0.7 (x + v) with v the line read d samples back, once the ramp has run.
    const auto delayAt = [&] (const std::vector<float>& out, int i)
    {
        const double x = slope * i;
        const double v = out[(size_t)i] / 0.7 - x;
        return (double)(i + 1) - v / slope;
    };
    const int quarter = (int)(rate / hz / 4.0);
    for (int i = 2000; i < n - quarter; i += 997)
        EXPECT_NEAR (delayAt (right, i), delayAt (left, i + quarter), 0.3) << i;

    // The phase advances by the rate and wraps once per cycle.
    EXPECT_NEAR (m.phase, std::fmod (n * hz / rate, 1.0), 1.0e-9);
    EXPECT_LT (m.phase, 1.0);
}

TEST (PedalDsp, MonoModulationLeavesTheRightSideAlone)
{
    qs::dsp::Mod m;
    m.prepare (48000.0);
    m.mode = m.targetMode = 2;
    m.depth = 1.0f;
    m.increment = 1.0 / 48000.0;
    qs::dsp::Fade fade{1.0f, 0.001f, true};
    auto noise = kv::test::makeNoise (1, 48000.0, 0.2, 0.9f, 3);
    m.process (noise.getArrayOfWritePointers(), 1, noise.getNumSamples(), fade);
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ (m.allpass[1][k], 0.0f);
    EXPECT_EQ (m.feedback[1], 0.0f);
    EXPECT_NE (m.feedback[0], 0.0f);
}

//==============================================================================
TEST (PedalDsp, OrderChangeFadesOutSwitchesAndFadesIn)
{
    PedalBoardRig rig;
    rig.onlyPedals (0); // every pedal passes the signal untouched: only the fade is heard
    rig.prepare (48000.0, 64);
    const int fadeSamples = 576; // 12 ms

    rig.board.requestedOrder = 0x0123;
    juce::MemoryBlock state;
    rig.board.getStateInformation (state);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize())
                   ->getStringAttribute ("order"),
               "3,2,1,0");

    const auto out = rig.run (constant (2, 4 * fadeSamples, 0.5f), 64);
    EXPECT_EQ (rig.board.currentOrder, 0x0123);
    EXPECT_NEAR (out.getSample (0, fadeSamples / 2 - 1), 0.25f, 1.0e-3);
    float lowest = 1.0f;
    int lowestAt = 0;
    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        EXPECT_LE (out.getSample (0, i), 0.5f);
        if (out.getSample (0, i) < lowest)
        {
            lowest = out.getSample (0, i);
            lowestAt = i;
        }
    }
    EXPECT_NEAR (lowest, 0.0f, 1.0e-3);
    EXPECT_NEAR (lowestAt, fadeSamples - 1, 1.0);
    // The switch comes at the end of the block in which the gain reached 0;
    // the fade-in starts with the next block.
    const int switchedAfter = (lowestAt / 64 + 1) * 64;
    for (int i = lowestAt; i < switchedAfter; ++i)
        EXPECT_EQ (out.getSample (0, i), 0.0f) << i;
    EXPECT_NEAR (out.getSample (0, switchedAfter + fadeSamples / 2 - 1), 0.25f, 2.0e-3);
    EXPECT_FLOAT_EQ (out.getSample (0, 2 * fadeSamples + 64), 0.5f);
    EXPECT_EQ (out.getSample (0, 3), out.getSample (1, 3));

    // A new preparation takes the wanted order at once.
    rig.board.requestedOrder = 0x3210;
    rig.prepare (48000.0, 64);
    EXPECT_EQ (rig.board.currentOrder, 0x3210);
    EXPECT_FLOAT_EQ (rig.run (constant (2, 64, 0.5f), 64).getSample (0, 0), 0.5f);
}

TEST (PedalDsp, ASwitchedOffPedalIsHeardForTenMilliseconds)
{
    PedalBoardRig rig;
    rig.onlyPedals (1 << 1);
    rig.set ("drive_mode", 0.0f);
    rig.set ("drive_drive", 10.0f);
    rig.prepare (48000.0, 48);
    const auto sine = kv::test::makeSine (2, 48000.0, 0.2, 220.0, 0.5f);
    rig.run (sine, 48);
    rig.set ("drive_on", 0.0f);
    const auto out = rig.run (sine, 48);
    EXPECT_GT (maxDifference (out, 0, sine, 0), 0.01f);
    // From 10 ms on the dry signal passes untouched.
    for (int i = 480; i < out.getNumSamples(); i += 7)
        ASSERT_EQ (out.getSample (0, i), sine.getSample (0, i)) << i;
}

//==============================================================================
// Invariants over every pedal at once.

juce::AudioBuffer<float> guitarLike (double rate, double seconds)
{
    auto signal = kv::test::makeSine (2, rate, seconds, 196.0, 0.3f);
    auto noise = kv::test::makeNoise (2, rate, seconds, 0.05f, 11);
    for (int c = 0; c < 2; ++c)
        signal.addFrom (c, 0, noise, c, 0, signal.getNumSamples());
    return signal;
}

void everythingOn (PedalBoardRig& rig, int driveMode, int modMode)
{
    rig.onlyPedals (allPedals);
    rig.set ("drive_mode", (float)driveMode);
    rig.set ("chorus_mode", (float)modMode);
    rig.set ("chorus_rate", 2.0f);
    rig.set ("delay_repeats", 8.0f);
}

TEST (PedalDsp, OutputDoesNotDependOnTheBlockSize)
{
    const auto input = guitarLike (48000.0, 1.0);
    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE (mode);
        PedalBoardRig reference, varied;
        for (auto* rig : {&reference, &varied})
        {
            everythingOn (*rig, mode, mode);
            rig->head.bpm = 97.0;
        }
        reference.prepare (48000.0, 512);
        varied.prepare (48000.0, 100);
        juce::Random random (mode + 1);
        const auto a = reference.run (input, 512);
        const auto b =
            varied.run (input, [&random] (int) { return 1 + random.nextInt (300); }); // longer blocks too
        for (int c = 0; c < 2; ++c)
            EXPECT_LT (maxDifference (a, c, b, c), 1.0e-5f);
    }
}

TEST (PedalDsp, MonoInputIsTheLeftChannel)
{
    const auto input = guitarLike (48000.0, 0.5);
    juce::AudioBuffer<float> left (1, input.getNumSamples());
    left.copyFrom (0, 0, input, 0, 0, input.getNumSamples());
    juce::AudioBuffer<float> twin (2, input.getNumSamples());
    twin.copyFrom (0, 0, left, 0, 0, left.getNumSamples());
    twin.copyFrom (1, 0, left, 0, 0, left.getNumSamples());

    for (int mode = 0; mode < 3; ++mode)
    {
        SCOPED_TRACE (mode);
        PedalBoardRig stereo, monoToStereo (1, 2), mono (1, 1);
        for (auto* rig : {&stereo, &monoToStereo, &mono})
        {
            everythingOn (*rig, mode, mode);
            rig->prepare (48000.0, 256);
        }
        const auto s = stereo.run (twin, 256);
        const auto ms = monoToStereo.run (left, 256);
        const auto m = mono.run (left, 256);
        EXPECT_EQ (ms.getNumChannels(), 2);
        EXPECT_EQ (m.getNumChannels(), 1);
        EXPECT_LT (maxDifference (s, 0, m, 0), 1.0e-6f);
        EXPECT_LT (maxDifference (s, 0, ms, 0), 1.0e-6f);
        EXPECT_LT (maxDifference (s, 1, ms, 1), 1.0e-6f);
    }
}

TEST (PedalDsp, SilenceStaysSilentInEveryProgram)
{
    for (int program = 0; program < qs::presets::numPrograms; ++program)
    {
        SCOPED_TRACE (qs::presets::factory()[(size_t)program].name);
        PedalBoardRig rig;
        rig.board.setCurrentProgram (program);
        rig.set ("drive_on", 1.0f);
        rig.set ("chorus_on", 1.0f);
        rig.prepare (48000.0, 256);
        const auto out = rig.run (constant (2, 48000, 0.0f), 256);
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 1.0e-5f); // below -100 dB
    }
}

TEST (PedalDsp, ExtremeSettingsStayFinite)
{
    const auto loud = kv::test::makeNoise (2, 48000.0, 0.4, 4.0f, 5); // far beyond full scale
    juce::Random random (42);
    for (int round = 0; round < 24; ++round)
    {
        PedalBoardRig rig;
        for (auto* parameter : rig.board.getParameters())
        {
            // The first rounds put everything at one end; the rest mix the ends.
            const bool top = round == 0 ? false : round == 1 ? true : random.nextBool();
            parameter->setValueNotifyingHost (top ? 1.0f : 0.0f);
        }
        rig.onlyPedals (allPedals);
        rig.head.bpm = random.nextBool() ? 20.5 : 399.0;
        rig.prepare (round % 2 == 0 ? 44100.0 : 96000.0, 128);
        const auto out = rig.run (loud, 128);
        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i)))
                    << "round " << round << " channel " << c << " sample " << i;
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 50.0f) << round;
    }
}

TEST (PedalDsp, ModeChangesFadeThroughTheDrySignal)
{
    // Drive: overdrive to distortion while playing: 10 ms towards dry, 10 ms into the new mode.
    PedalBoardRig rig;
    rig.onlyPedals (1 << 1);
    rig.prepare (48000.0, 32);
    const auto sine = kv::test::makeSine (2, 48000.0, 0.1, 220.0, 0.5f);
    rig.run (sine, 32);
    rig.set ("drive_mode", 2.0f);
    const auto out = rig.run (sine, 32);
    EXPECT_EQ (rig.board.drive.mode, 2);
    // Around 10 ms the output is the dry signal.
    EXPECT_NEAR (out.getSample (0, 479), sine.getSample (0, 479), 1.0e-3);
    EXPECT_FLOAT_EQ (rig.board.drive.modeFade, 1.0f);

    // Modulation: chorus to phaser.
    rig.onlyPedals (1 << 2);
    rig.run (sine, 32);
    rig.set ("chorus_mode", 2.0f);
    rig.run (sine, 32);
    EXPECT_EQ (rig.board.mod.mode, 2);
    EXPECT_FLOAT_EQ (rig.board.mod.modeFade, 1.0f);

    // A silent pedal switches at once.
    rig.set ("drive_mode", 0.0f);
    rig.run (sine, 32);
    EXPECT_EQ (rig.board.drive.mode, 0);
}
} // namespace
