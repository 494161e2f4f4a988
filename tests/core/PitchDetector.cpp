// The tuner's reading on plucked strings: tones rich in overtones with a
// decaying level, from the bass's low E to the guitar's high E, against
// several reference pitches and rates; the ends of the range (low B to E6)
// through noise; the refinement of the period; silence and noise give no
// reading; the note, string and cents rules of the display.
#include "audio/PitchDetector.h"
#include "audio/Tunings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv
{
namespace
{
constexpr double twoPi = juce::MathConstants<double>::twoPi;

double noteHz (double midi, double a4)
{
    return a4 * std::pow (2.0, (midi - 69.0) / 12.0);
}

// A Karplus-Strong string: a noise burst circulating in a delay line with a
// two-point average (half a sample of delay) and a first-order all-pass that
// supplies the fractional rest of the period.
std::vector<float> pluckedString (double hz, double sr, double seconds, juce::uint32 seed)
{
    const double loop = sr / hz - 0.5;
    int length = (int)std::floor (loop);
    double fraction = loop - length;
    if (fraction < 0.1) // keep the all-pass coefficient away from its pole
    {
        fraction += 1.0;
        --length;
    }
    const double c = (1.0 - fraction) / (1.0 + fraction);

    juce::Random random ((juce::int64)seed);
    std::vector<double> line ((size_t)length);
    for (auto& v : line)
        v = random.nextDouble() * 2.0 - 1.0;

    const int n = (int)(sr * seconds);
    std::vector<float> out ((size_t)n);
    double previous = 0.0, allpassIn = 0.0, allpassOut = 0.0;
    const double loss = 0.998;
    size_t at = 0;
    for (int i = 0; i < n; ++i)
    {
        const double current = line[at];
        const double averaged = loss * 0.5 * (current + previous);
        previous = current;
        allpassOut = c * averaged + allpassIn - c * allpassOut;
        allpassIn = averaged;
        line[at] = allpassOut;
        at = (at + 1) % line.size();
        out[(size_t)i] = (float)(0.5 * current);
    }
    return out;
}

// A plucked tone built from its partials: strong overtones, each dying away
// faster than the one below, plus a little noise.
std::vector<float> additivePluck (double hz, double sr, double seconds, juce::uint32 seed)
{
    juce::Random random ((juce::int64)seed);
    const int n = (int)(sr * seconds);
    std::vector<float> out ((size_t)n);
    const double amplitudes[] = {0.5, 0.7, 0.45, 0.35, 0.25, 0.18, 0.12, 0.08};
    for (int i = 0; i < n; ++i)
    {
        const double t = i / sr;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h)
            if (h * hz < sr / 2.0)
                v += amplitudes[h - 1] * std::exp (-t * (1.0 + 0.8 * h)) * std::sin (twoPi * h * hz * t + h);
        out[(size_t)i] = (float)(0.4 * v + 0.001 * (random.nextFloat() * 2.0f - 1.0f));
    }
    return out;
}

// White noise added block by block (a tuner tick long) at `belowDb` under the
// tone's level in that block, so the distance holds while a pluck decays.
std::vector<float> withNoise (std::vector<float> tone, double sr, double belowDb, juce::uint32 seed)
{
    juce::Random random ((juce::int64)seed);
    const size_t block = (size_t)(sr / 30.0);
    const double scale =
        std::pow (10.0, -belowDb / 20.0) * std::sqrt (3.0); // uniform noise: rms = peak / sqrt 3
    for (size_t start = 0; start < tone.size(); start += block)
    {
        const size_t end = std::min (tone.size(), start + block);
        double sum = 0.0;
        for (size_t i = start; i < end; ++i)
            sum += (double)tone[i] * tone[i];
        const double peak = std::sqrt (sum / (double)(end - start)) * scale;
        for (size_t i = start; i < end; ++i)
            tone[i] += (float)(peak * (random.nextDouble() * 2.0 - 1.0));
    }
    return tone;
}

// A steady tone of six exact harmonics, as a sustained note.
std::vector<float> steadyTone (double hz, double sr, double seconds)
{
    const int n = (int)(sr * seconds);
    std::vector<float> out ((size_t)n);
    const double amplitudes[] = {0.6, 0.5, 0.3, 0.2, 0.12, 0.08};
    for (int i = 0; i < n; ++i)
    {
        double v = 0.0;
        for (int h = 1; h <= 6; ++h)
            if (h * hz < sr / 2.0)
                v += amplitudes[h - 1] * std::sin (twoPi * h * hz * i / sr + 0.7 * h);
        out[(size_t)i] = (float)(0.4 * v);
    }
    return out;
}

struct Readings
{
    int ticks = 0, withPitch = 0, wrongNote = 0;
    double worstCents = 0.0;
};

// Feeds the signal in tuner ticks of a 30th of a second; from settleSeconds on
// every reading is compared with the true note and cents.
Readings track (const std::vector<float>& signal, double sr, double a4, int tuningIndex, int trueNote,
                double trueCents, double settleSeconds)
{
    TunerTracker tracker;
    tracker.a4 = a4;
    tracker.tuningIndex = tuningIndex;
    Readings r;
    const int tick = (int)(sr / 30.0);
    double now = 0.0;
    for (size_t at = 0; at + (size_t)tick <= signal.size(); at += (size_t)tick, now += 1000.0 / 30.0)
    {
        tracker.append (signal.data() + at, tick, sr);
        tracker.analyse (sr, now);
        if (now < settleSeconds * 1000.0)
            continue;
        ++r.ticks;
        if (!tracker.hasPitch)
            continue;
        ++r.withPitch;
        if (tracker.note != trueNote)
            ++r.wrongNote;
        else
            r.worstCents = std::max (r.worstCents, std::abs (tracker.cents - trueCents));
    }
    return r;
}
} // namespace

// One device rate and reference pitch per case, so the cases run side by side.
struct Setup
{
    double rate, a4;
};

class PluckedStrings : public ::testing::TestWithParam<Setup>
{
};

TEST_P (PluckedStrings, ReadWithinOneCent)
{
    struct Note
    {
        int midi;
        const char* name;
    };
    const Note notes[] = {{28, "E1"}, {33, "A1"}, {38, "D2"}, {40, "E2"}, {45, "A2"},
                          {50, "D3"}, {55, "G3"}, {59, "B3"}, {64, "E4"}};
    const auto [sr, a4] = GetParam();
    for (const auto& note : notes)
        for (const double detune : {0.0, 17.0, -23.0})
            for (const bool karplus : {true, false})
            {
                const double hz = noteHz (note.midi + detune / 100.0, a4);
                const auto seed = (juce::uint32) (note.midi * 7 + (int)detune);
                const auto signal =
                    karplus ? pluckedString (hz, sr, 1.2, seed) : additivePluck (hz, sr, 1.2, seed);
                const auto r = track (signal, sr, a4, 0, note.midi, detune, 0.4);
                SCOPED_TRACE (testing::Message()
                              << note.name << (karplus ? " string" : " partials") << ", " << detune << " ct");
                EXPECT_EQ (r.withPitch, r.ticks);
                EXPECT_EQ (r.wrongNote, 0);
                EXPECT_LE (r.worstCents, 1.0);
            }
}

INSTANTIATE_TEST_SUITE_P (PitchDetector, PluckedStrings,
                          ::testing::Values (Setup{44100.0, 440.0}, Setup{44100.0, 430.0},
                                             Setup{44100.0, 450.0}, Setup{48000.0, 440.0},
                                             Setup{48000.0, 436.0}, Setup{96000.0, 440.0},
                                             Setup{192000.0, 444.0}),
                          [] (const auto& info) {
                              return std::to_string ((int)info.param.rate) + "Hz_A" +
                                     std::to_string ((int)info.param.a4);
                          });

// The ends of the instruments' range: a five-string bass's low B and a bass in
// drop D, the guitar's upper frets up to E6, on tones of exact pitch with noise
// 30 dB below them.
TEST (PitchDetector, RangeEndsReadWithinOneCentThroughNoise)
{
    struct Note
    {
        int midi;
        const char* name;
    };
    const Note notes[] = {{23, "B0"}, {26, "D1"}, {69, "A4"}, {76, "E5"}, {81, "A5"}, {88, "E6"}};
    for (const double sr : {44100.0, 48000.0, 96000.0})
        for (const auto& note : notes)
            for (const bool plucked : {true, false})
            {
                const double hz = noteHz (note.midi, 440.0);
                const auto seed = (juce::uint32) (note.midi * 13 + (int)sr);
                const auto tone = plucked ? additivePluck (hz, sr, 1.2, seed) : steadyTone (hz, sr, 1.2);
                const auto r =
                    track (withNoise (tone, sr, 30.0, seed + 1), sr, 440.0, 0, note.midi, 0.0, 0.4);
                SCOPED_TRACE (testing::Message()
                              << note.name << (plucked ? " plucked" : " steady") << " at " << sr);
                EXPECT_GT (r.ticks, 0);
                EXPECT_EQ (r.withPitch, r.ticks);
                EXPECT_EQ (r.wrongNote, 0);
                EXPECT_LE (r.worstCents, 1.0);
            }
}

// The refinement of the chosen lag on curves around a bottom at lag 400 + 0.4,
// where the wide fit spans three lags either side: a clean valley takes the wide
// fit's vertex; a valley whose outer points do not hold a bottom within the span
// falls back to the three points rather than leaving the lag whole.
TEST (PitchDetector, RefinementFallsBackToThreePoints)
{
    constexpr int lag = 400, maxLag = 800;
    struct Case
    {
        const char* what;
        double outer[4]; // d' at lag - 3, lag - 2, lag + 2, lag + 3; NaN: on the parabola
    };
    const double onCurve = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"a clean valley", {onCurve, onCurve, onCurve, onCurve}},
        {"outer points still falling: the vertex lies beyond the span", {0.080, 0.070, 0.045, 0.038}},
        {"outer points lower than the bottom: the fit curves the wrong way", {0.030, 0.040, 0.040, 0.030}},
    };
    auto parabola = [] (double u) { return 0.05 + 0.01 * (u - 0.4) * (u - 0.4); };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        std::vector<double> dn ((size_t)maxLag + 2, 1.0);
        for (int u = -10; u <= 10; ++u)
            dn[(size_t)(lag + u)] = parabola (u);
        const int outerAt[] = {-3, -2, 2, 3};
        for (int i = 0; i < 4; ++i)
            if (!std::isnan (c.outer[i]))
                dn[(size_t)(lag + outerAt[i])] = c.outer[i];
        EXPECT_NEAR (refineLag (dn.data(), lag, maxLag), lag + 0.4, 1e-9);
    }
}

TEST (PitchDetector, SilenceAndNoiseGiveNoReading)
{
    const double sr = 48000.0;
    juce::Random random (11);
    std::vector<float> silence ((size_t)sr * 2, 0.0f), hiss ((size_t)sr * 2), whisper ((size_t)sr * 2);
    for (auto& v : hiss)
        v = 0.3f * (random.nextFloat() * 2.0f - 1.0f);
    // A tone just below the silence gate (mean square 1e-7 is an amplitude of about 4.5e-4).
    for (size_t i = 0; i < whisper.size(); ++i)
        whisper[i] = (float)(3.0e-4 * std::sin (twoPi * 110.0 * (double)i / sr));

    for (const auto* signal : {&silence, &hiss, &whisper})
    {
        const auto r = track (*signal, sr, 440.0, 0, 0, 0.0, 0.0);
        EXPECT_EQ (r.withPitch, 0);
    }
}

TEST (PitchDetector, ReadingAppearsAfterAWindowAndHoldsFor700Ms)
{
    const double sr = 44100.0;
    TunerTracker tracker;
    std::vector<float> tone (4409);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (float)(0.5 * std::sin (twoPi * 110.0 * (double)i / sr));

    tracker.append (tone.data(), (int)tone.size(), sr); // one sample short of a tenth of a second
    tracker.analyse (sr, 0.0);
    EXPECT_FALSE (tracker.hasPitch);

    const float more = (float)(0.5 * std::sin (twoPi * 110.0 * 4409.0 / sr));
    tracker.append (&more, 1, sr);
    tracker.analyse (sr, 10.0);
    ASSERT_TRUE (tracker.hasPitch);
    EXPECT_EQ (tracker.note, 45);
    EXPECT_NEAR (tracker.cents, 0.0, 0.5);
    EXPECT_NEAR (tracker.frequency, 110.0, 0.05);

    std::vector<float> quiet ((size_t)sr / 10, 0.0f);
    tracker.append (quiet.data(), (int)quiet.size(), sr);
    tracker.analyse (sr, 700.0);
    EXPECT_TRUE (tracker.hasPitch);
    tracker.analyse (sr, 710.5);
    EXPECT_FALSE (tracker.hasPitch);
}

TEST (PitchDetector, NotesStringsAndCents)
{
    auto reading = [] (TunerTracker& t, double m, double a4 = 440.0)
    { t.a4 = a4, t.store (noteHz (m, a4), 0.0); };

    {
        SCOPED_TRACE ("110 Hz against 430 Hz reads A2 about 40 cents sharp");
        TunerTracker t;
        t.a4 = 430.0;
        t.store (110.0, 0.0);
        EXPECT_EQ (t.note, 45);
        EXPECT_NEAR (t.cents, 1200.0 * std::log2 (110.0 / noteHz (45, 430.0)), 1e-9);
        EXPECT_EQ (t.stringIndex, -1);
    }
    {
        SCOPED_TRACE ("chromatic half-way goes up");
        TunerTracker t;
        reading (t, 68.5);
        EXPECT_EQ (t.note, 69);
        EXPECT_NEAR (t.cents, -50.0, 1e-9);
    }

    const int standard = tuningIndexForId ("g6-standard");
    ASSERT_GT (standard, 0);
    ASSERT_EQ (tunings()[(size_t)standard].notes, (std::vector<int>{40, 45, 50, 55, 59, 64}));
    {
        SCOPED_TRACE ("a string tuned a whole tone low reads -200 cents on its own string");
        TunerTracker t;
        t.tuningIndex = standard;
        reading (t, 38.0);
        EXPECT_EQ (t.note, 40);
        EXPECT_EQ (t.stringIndex, 0);
        EXPECT_NEAR (t.cents, -200.0, 1e-9);
    }
    {
        SCOPED_TRACE ("string stickiness: 42.6 goes to A from a fresh start, stays on E after E");
        TunerTracker fresh;
        fresh.tuningIndex = standard;
        reading (fresh, 42.6);
        EXPECT_EQ (fresh.stringIndex, 1);
        TunerTracker sticky;
        sticky.tuningIndex = standard;
        reading (sticky, 40.0);
        sticky.hasPitch = false;
        reading (sticky, 42.6);
        EXPECT_EQ (sticky.stringIndex, 0);
        EXPECT_NEAR (sticky.cents, 260.0, 1e-9);
    }
    {
        SCOPED_TRACE ("the same note twice is smoothed, another note is not");
        TunerTracker t;
        reading (t, 69.10);
        EXPECT_NEAR (t.cents, 10.0, 1e-9);
        reading (t, 69.20);
        EXPECT_NEAR (t.cents, 14.0, 1e-9);
        reading (t, 70.05);
        EXPECT_NEAR (t.cents, 5.0, 1e-9);
    }
}

TEST (PitchDetector, DecimatedRatesKeepTheirWindow)
{
    EXPECT_EQ (TunerTracker::decimationFor (44100.0), 1);
    EXPECT_EQ (TunerTracker::decimationFor (48000.0), 1);
    EXPECT_EQ (TunerTracker::decimationFor (96000.0), 2);
    EXPECT_EQ (TunerTracker::decimationFor (192000.0), 4);
    EXPECT_EQ (TunerTracker::windowLength (44100.0), 4410);

    TunerTracker t;
    std::vector<float> input (96000, 0.1f);
    t.append (input.data(), (int)input.size(), 96000.0);
    EXPECT_EQ (t.samples.size(), 4800u);
    t.append (input.data(), 100, 44100.0); // a new device rate starts afresh
    EXPECT_EQ (t.samples.size(), 100u);
}
} // namespace kv
