// The amplifier's DSP blocks on their own: filters against their cookbook
// responses, the model rows as the amp core loads them, the clipping stages,
// the compressor's curve and the room's sizes.

#include "amp/Amp.h"
#include "amp/Models.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Gain of a filter for a sine, measured by running it: RMS out / RMS in
// after the filter has settled.
double measuredGain (ks::Biquad f, double rate, double hz)
{
    f.reset();
    const int settle = (int)rate, measure = (int)rate / 2;
    double in = 0.0, out = 0.0;
    for (int i = 0; i < settle + measure; ++i)
    {
        const auto x = (float)std::sin (2.0 * pi * hz * i / rate);
        const float y = f.process (x);
        if (i >= settle)
        {
            in += (double)x * x;
            out += (double)y * y;
        }
    }
    return std::sqrt (out / in);
}

double db (double gain)
{
    return 20.0 * std::log10 (gain);
}
} // namespace

// Each filter kind at points where the cookbook design has a known answer.
TEST (AmpFilters, CookbookResponses)
{
    const double rate = 48000.0;
    const struct
    {
        const char* name;
        std::function<void (ks::Biquad&)> set;
        double hz, expectedDb;
    } cases[] = {
        {"low-pass at its corner is Q", [&] (ks::Biquad& f) { f.setLowPass (rate, 1000.0, 0.707); }, 1000.0,
         db (0.707)},
        {"low-pass with Q 2 at its corner", [&] (ks::Biquad& f) { f.setLowPass (rate, 2000.0, 2.0); }, 2000.0,
         db (2.0)},
        {"low-pass passes lows", [&] (ks::Biquad& f) { f.setLowPass (rate, 5000.0, 0.707); }, 50.0, 0.0},
        {"low-pass an octave above, second order",
         [&] (ks::Biquad& f) { f.setLowPass (rate, 1000.0, 0.70710678); }, 2000.0, -12.3},
        {"high-pass at its corner", [&] (ks::Biquad& f) { f.setHighPass (rate, 150.0, 0.7); }, 150.0,
         db (0.7)},
        {"high-pass passes highs", [&] (ks::Biquad& f) { f.setHighPass (rate, 100.0, 0.707); }, 5000.0, 0.0},
        {"peak at its centre", [&] (ks::Biquad& f) { f.setPeak (rate, 420.0, 1.0, -3.5); }, 420.0, -3.5},
        {"peak boost at its centre", [&] (ks::Biquad& f) { f.setPeak (rate, 2400.0, 1.4, 4.0); }, 2400.0,
         4.0},
        {"peak far away", [&] (ks::Biquad& f) { f.setPeak (rate, 2400.0, 1.4, 4.0); }, 60.0, 0.0},
        {"low shelf low down", [&] (ks::Biquad& f) { f.setLowShelf (rate, 120.0, 6.0); }, 10.0, 6.0},
        {"low shelf at its corner is half", [&] (ks::Biquad& f) { f.setLowShelf (rate, 120.0, 6.0); }, 120.0,
         3.0},
        {"low shelf high up", [&] (ks::Biquad& f) { f.setLowShelf (rate, 120.0, 6.0); }, 8000.0, 0.0},
        {"high shelf high up", [&] (ks::Biquad& f) { f.setHighShelf (rate, 3000.0, -10.0); }, 20000.0, -10.0},
        {"high shelf at its corner", [&] (ks::Biquad& f) { f.setHighShelf (rate, 3000.0, -10.0); }, 3000.0,
         -5.0},
        {"identity", [&] (ks::Biquad& f) { f.setIdentity(); }, 1234.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ks::Biquad f;
        c.set (f);
        EXPECT_NEAR (db (f.magnitudeAt (rate, c.hz)), c.expectedDb, 0.15);
        EXPECT_NEAR (db (measuredGain (f, rate, c.hz)), c.expectedDb, 0.15);
    }
}

// The cabinets as loaded for each model: every filter where the row says.
TEST (AmpFilters, CabinetsFollowTheirRows)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
        for (int instrument = 0; instrument < 2; ++instrument)
            for (int model = 0; model < models::countOf (instrument); ++model)
            {
                SCOPED_TRACE (juce::String (models::of (instrument, model).name) + " at " +
                              juce::String (rate));
                ks::Amp amp;
                ks::Settings s;
                s.instrument = instrument;
                s.model = model;
                amp.prepare (rate, s);
                const auto& row = ks::modelRow (instrument, model);
                for (int k = 0; k < ks::numCabinetFilters; ++k)
                {
                    const auto base = (size_t)(ks::word::firstCabinet + 4 * k);
                    const int type = (int)row[base];
                    const double hz = std::min ((double)row[base + 1], 0.45 * rate);
                    const auto& f = amp.cabinet[(size_t)k];
                    if (type == 'p')
                        EXPECT_NEAR (db (f.magnitudeAt (rate, hz)), row[base + 3], 0.01) << k;
                    else if (type == 'h' || type == 'l')
                        EXPECT_NEAR (f.magnitudeAt (rate, hz), row[base + 2], 0.001) << k;
                    else
                        EXPECT_EQ (f.b0, 1.0f);
                }
                // Bass cabinets use six filters; the fifth is none.
                EXPECT_EQ (row[ks::word::firstCabinet + 16] == 0.0f, instrument == 1);
            }
}

TEST (AmpModels, ListAndRows)
{
    EXPECT_STREQ (models::of (0, 7).name, "Modern");
    EXPECT_STREQ (models::of (0, -1).name, "British");
    EXPECT_STREQ (models::of (1, 5).name, "Growl");
    EXPECT_EQ (&ks::modelRow (0, 7), &ks::guitarModel[3]);
    EXPECT_EQ (&ks::modelRow (0, -1), &ks::guitarModel[0]);
    EXPECT_EQ (&ks::modelRow (1, 9), &ks::bassModel[2]);
    EXPECT_EQ (models::guitar[2].colour, 0xff8a7f3cu);
    EXPECT_STREQ (models::bass[0].cabinet, "8x10");

    // Only British and Vintage have emphasis shelves; only Growl a crossover; Studio no sag.
    const int emphasis[] = {1, 0, 0, 0, 1, 0, 0};
    const int crossover[] = {0, 0, 0, 0, 0, 0, 1};
    for (int i = 0; i < 7; ++i)
    {
        const auto& row = i < 4 ? ks::guitarModel[(size_t)i] : ks::bassModel[(size_t)i - 4];
        EXPECT_EQ (row[ks::word::emphasisDb] < 0.0f, emphasis[i] == 1) << i;
        EXPECT_EQ (row[ks::word::crossoverHz] > 0.0f, crossover[i] == 1) << i;
    }
    EXPECT_EQ (ks::bassModel[1][ks::word::sagDepth], 0.0f);
}

TEST (AmpCore, GainSetsStagesEmphasisAndDrive)
{
    ks::AmpCore core;
    core.setRate (96000.0);
    core.load (ks::guitarModel[0], 1.0f, 0.5f);
    ASSERT_EQ (core.stages(), 2);
    EXPECT_NEAR (core.stage (0).gainFactor, 10.0f, 1e-4f);
    EXPECT_NEAR (core.stage (1).gainFactor, std::pow (10.0f, 22.0f / 20.0f), 1e-4f);
    EXPECT_NEAR (core.powerDrive(), std::pow (10.0f, 6.0f / 20.0f), 1e-4f);
    // Emphasis at gain 10: -4 dB cut and +2 dB restore low down (120 Hz shelves).
    EXPECT_NEAR (db (core.emphasisCut.magnitudeAt (96000.0, 5.0)), -4.0, 0.05);
    EXPECT_NEAR (db (core.emphasisRestore.magnitudeAt (96000.0, 5.0)), 2.0, 0.05);

    core.update (0.0f, 0.5f);
    EXPECT_NEAR (db (core.emphasisCut.magnitudeAt (96000.0, 5.0)), 0.0, 1e-6);
    EXPECT_NEAR (db (core.emphasisRestore.magnitudeAt (96000.0, 5.0)), 0.0, 1e-6);
    EXPECT_NEAR (core.stage (0).gainFactor, 1.0f, 1e-6f);

    // Tone ends: British treble shelf -10 dB at tone 0, +7 dB at tone 10.
    core.update (0.0f, 0.0f);
    EXPECT_NEAR (db (core.toneTreble.magnitudeAt (96000.0, 40000.0)), -10.0, 0.3);
    core.update (0.0f, 1.0f);
    EXPECT_NEAR (db (core.toneTreble.magnitudeAt (96000.0, 40000.0)), 7.0, 0.3);

    // American, Chime and Modern have identity emphasis at any gain.
    for (size_t m = 1; m < 4; ++m)
    {
        core.load (ks::guitarModel[m], 1.0f, 0.5f);
        EXPECT_EQ (core.emphasisCut.b0, 1.0f);
        EXPECT_EQ (core.emphasisCut.a1, 0.0f);
    }
}

// The automatic level keeps a small sine at the model's trim whatever the gain.
TEST (AmpCore, OutputLevelFollowsTheTrim)
{
    for (int instrument = 0; instrument < 2; ++instrument)
        for (int model = 0; model < models::countOf (instrument); ++model)
            for (const float gain : {0.0f, 0.5f, 1.0f})
            {
                ks::AmpCore core;
                core.setRate (96000.0);
                const auto& row = ks::modelRow (instrument, model);
                core.load (row, gain, 0.5f);
                double sum = 0.0;
                for (int n = 0; n < 64; ++n)
                {
                    double t = 0.1 * std::sin (2.0 * pi * (n + 0.5) / 64.0);
                    for (int i = 0; i < core.stages(); ++i)
                        t = ks::clip (core.stage (i).bias + core.stage (i).gainFactor * t) -
                            ks::clip (core.stage (i).bias);
                    t = ks::clip (t * core.powerDrive()) * core.outputLevel();
                    sum += t * t;
                }
                EXPECT_NEAR (db (std::sqrt (sum / 64.0) / 0.07071068), row[ks::word::outputTrimDb], 0.01);
            }
}

TEST (AmpCore, ClipStageEdges)
{
    ks::ClipStage s;
    s.bias = 0.25f;
    s.restOutput = ks::ClipStage::restFor (0.25f);
    s.rest();
    EXPECT_NEAR (s.restOutput, ks::clip (0.25), 1e-7);
    // Fed its bias the stage gives exactly its rest output.
    EXPECT_EQ (s.shape (0.25f) - s.restOutput, 0.0f);
    // Equal inputs give the curve itself: no division by zero.
    const float a = s.shape (0.8f);
    const float b = s.shape (0.8f);
    EXPECT_TRUE (std::isfinite (a));
    EXPECT_NEAR (b, ks::clip (0.8), 1e-7);
    // Steps as small as float resolves give the curve at their middle, without
    // the cancellation of a difference quotient.
    s.shape (0.5f);
    EXPECT_NEAR (s.shape (std::nextafter (0.5f, 1.0f)), ks::clip (0.5), 1e-7);
    // A large jump gives the mean of the curve over the step.
    s.rest();
    const float y = s.shape (10.25f);
    EXPECT_NEAR (y, (std::sqrt (10.25 * 10.25 + 1.0) - std::sqrt (0.25 * 0.25 + 1.0)) / 10.0, 1e-6);
}

TEST (AmpCompressor, CurveAndStaticGain)
{
    const auto c = ks::Compressor::curveFor (0.35f, 48000.0);
    EXPECT_NEAR (c.threshold, -21.55f, 1e-4f);
    EXPECT_NEAR (c.ratio, 2.2615f, 1e-4f);
    EXPECT_NEAR (c.knee, 9.9f, 1e-4f);
    const auto full = ks::Compressor::curveFor (1.0f, 48000.0);
    EXPECT_NEAR (ks::Compressor::staticGain (40.0f, full.ratio, full.knee), -18.0f, 1e-5f);
    EXPECT_NEAR (ks::Compressor::staticGain (10.0f, full.ratio, full.knee), 10.0f * (1.0f / 7.0f - 1.0f),
                 1e-4f);
    EXPECT_EQ (ks::Compressor::staticGain (-4.0f, full.ratio, full.knee), 0.0f);
    // At the threshold the knee gives a quarter... of the way: k·(W/2)²/(2W) = k·W/8.
    EXPECT_NEAR (ks::Compressor::staticGain (0.0f, full.ratio, full.knee), (1.0f / 7.0f - 1.0f) * 6.0f / 8.0f,
                 1e-5f);
}

TEST (AmpCompressor, SqueezesLoudBassAndLetsGoAtZero)
{
    ks::Compressor comp;
    comp.prepare (48000.0);
    comp.amount.snap (1.0f);
    std::vector<float> chunk (32);
    float out = 0.0f;
    for (int c = 0; c < 3000; ++c)
    {
        for (int i = 0; i < 32; ++i)
            chunk[(size_t)i] = 0.8f * (float)std::sin (2.0 * pi * 80.0 * (c * 32 + i) / 48000.0);
        comp.process (chunk.data(), 32);
        for (float v : chunk)
            out = std::max (out, std::abs (v));
    }
    EXPECT_LT (comp.meter(), -6.0f);

    // A small amount only scales the change: mix = 20·a.
    comp.amount.snap (0.0f);
    for (int i = 0; i < 32; ++i)
        chunk[(size_t)i] = 0.5f;
    comp.process (chunk.data(), 32);
    EXPECT_EQ (comp.meter(), 0.0f);
    for (float v : chunk)
        EXPECT_EQ (v, 0.5f);
}

TEST (AmpRoom, SizesScaleWithTheRate)
{
    ks::Room reference;
    reference.prepare (29761.0);
    const int published[] = {142, 107, 379, 277, 672, 908, 4453, 3720, 4217, 3163, 1800, 2656};
    for (int line = 1; line < 13; ++line)
        EXPECT_EQ (reference.lengthOf (line), published[line - 1]) << line;
    EXPECT_EQ (reference.excursion(), 16.0f);

    ks::Room room;
    room.prepare (48000.0);
    EXPECT_EQ (room.preDelay(), 576);
    EXPECT_EQ (room.sizeOf (0), 580);
    EXPECT_EQ (room.lengthOf (1), 229);
    EXPECT_EQ (room.sizeOf (1), 234);
    EXPECT_EQ (room.lengthOf (5), 1084);
    EXPECT_EQ (room.sizeOf (5), 1116);
    EXPECT_NEAR (room.excursion(), 25.8f, 0.01f);
}

// An impulse rings on for a long time, decays, and stays finite at any rate.
TEST (AmpRoom, ImpulseDecays)
{
    for (const double rate : {8000.0, 44100.0, 192000.0})
    {
        ks::Room room;
        room.prepare (rate);
        room.setDecay (0.52f);
        double early = 0.0, late = 0.0;
        const int n = (int)(4.0 * rate);
        for (int i = 0; i < n; ++i)
        {
            float l, r;
            room.process (i == 0 ? 1.0f : 0.0f, l, r);
            ASSERT_TRUE (std::isfinite (l) && std::isfinite (r));
            if (i < n / 4)
                early += (double)l * l + (double)r * r;
            else if (i > 3 * n / 4)
                late += (double)l * l + (double)r * r;
        }
        EXPECT_GT (early, 1e-4) << rate;
        EXPECT_LT (late, early * 1e-3) << rate;
    }
}

// The tone stack of every model at both ends of the tone range: the bass shelf
// far below its corner, the mid peak at its centre and the treble shelf far
// above its corner reach the row's dB values.
TEST (AmpFilters, ToneStackEnds)
{
    const double coreRate = 96000.0;
    for (int instrument = 0; instrument < 2; ++instrument)
        for (int model = 0; model < models::countOf (instrument); ++model)
            for (const float tone : {0.0f, 1.0f})
            {
                SCOPED_TRACE (juce::String (models::of (instrument, model).name) + " tone " +
                              juce::String (tone));
                const auto& row = ks::modelRow (instrument, model);
                ks::AmpCore core;
                core.setRate (coreRate);
                core.load (row, 0.5f, tone);
                const auto at = [tone, &row] (int first)
                { return tone == 0.0f ? row[(size_t)first] : row[(size_t)first + 1]; };
                EXPECT_NEAR (db (core.toneBass.magnitudeAt (coreRate, row[ks::word::toneBassHz] / 40.0)),
                             at (ks::word::toneBassDb0), 0.1);
                EXPECT_NEAR (db (core.toneMid.magnitudeAt (coreRate, row[ks::word::toneMidHz])),
                             at (ks::word::toneMidDb0), 0.01);
                EXPECT_NEAR (db (core.toneTreble.magnitudeAt (coreRate, 0.49 * coreRate)),
                             at (ks::word::toneTrebleDb0), 0.6);
                EXPECT_NEAR (db (measuredGain (core.toneMid, coreRate, row[ks::word::toneMidHz])),
                             at (ks::word::toneMidDb0), 0.05);
            }
}
