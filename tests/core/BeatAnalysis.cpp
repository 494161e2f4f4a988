#include "audio/BeatAnalysis.h"
#include "audio/BeatOnsets.h"
#include "audio/Song.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>
#include <thread>

namespace
{
constexpr double twoPi = 6.283185307179586;

/** Drum sounds and a simple pattern written into a buffer at a fixed rate. */
class DrumKit
{
public:
    DrumKit (double rate, double seconds, int channels = 2)
        : sampleRate (rate), audio (channels, (int)(rate * seconds))
    {
        audio.clear();
    }

    /** Kick: a sine falling from 140 to 50 Hz with a quick decay. */
    void kick (double at, float gain = 0.9f)
    {
        double phase = 0.0;
        write (at, 0.35,
               [&] (double t)
               {
                   const double f = 50.0 + 90.0 * std::exp (-t / 0.03);
                   phase += twoPi * f / sampleRate;
                   return gain * std::exp (-t / 0.12) * std::sin (phase);
               });
    }

    /** Snare: a 190 Hz body under a burst of noise. */
    void snare (double at, float gain = 0.5f)
    {
        write (at, 0.25,
               [&] (double t)
               {
                   const double body = 0.5 * std::sin (twoPi * 190.0 * t) * std::exp (-t / 0.05);
                   return gain * (body + noise() * std::exp (-t / 0.07));
               });
    }

    /** Closed hi-hat: differentiated noise (bright), very short. */
    void hat (double at, float gain = 0.18f)
    {
        float previous = 0.0f;
        write (at, 0.06,
               [&] (double t)
               {
                   const float n = noise();
                   const float bright = n - previous;
                   previous = n;
                   return gain * 0.5f * bright * (float)std::exp (-t / 0.015);
               });
    }

    /** A click: a 1 kHz blip of 20 ms. */
    void click (double at, float gain = 0.6f)
    {
        write (at, 0.02,
               [&] (double t) { return gain * std::sin (twoPi * 1000.0 * t) * std::exp (-t / 0.005); });
    }

    /** A hit as a kick drum sample or a drum machine makes it: a 55 Hz body under a
        burst of noise, both starting at full level. */
    void thump (double at, float gain = 0.8f)
    {
        double phase = 0.0;
        write (at, 0.3,
               [&] (double t)
               {
                   phase += twoPi * 55.0 / sampleRate;
                   return gain * (0.7f * (float)(std::sin (phase) * std::exp (-t / 0.15)) +
                                  0.5f * noise() * (float)std::exp (-t / 0.03));
               });
    }

    /** A metronome's beep: a 1.5 kHz tone held for 60 ms with a soft edge at either end. */
    void beep (double at, float gain = 0.5f)
    {
        write (at, 0.08,
               [&] (double t)
               { return gain * (float)(std::sin (twoPi * 1500.0 * t) * std::min (1.0, t / 0.002)); });
    }

    /** A plucked bass note: a sine at a frequency (Hz) with a quick attack and a slow decay. */
    void bassNote (double at, double length, double f, float gain)
    {
        write (at, length,
               [&] (double t)
               { return gain * std::sin (twoPi * f * t) * std::exp (-t / 0.3) * std::min (1.0, t / 0.005); });
    }

    /** A soft pad chord held from one time to another (no attack to speak of). */
    void pad (double from, double to, float gain)
    {
        const double freqs[] = {220.0, 277.18, 329.63};
        write (from, to - from,
               [&] (double t)
               {
                   const double fade = std::min ({1.0, t / 0.5, (to - from - t) / 0.5});
                   double s = 0.0;
                   for (double f : freqs)
                       s += std::sin (twoPi * f * (from + t));
                   return gain * fade * s / 3.0;
               });
    }

    /** A chord held from one time to another whose level swings between a fifth and all of
        its gain once every period (seconds), the loudest at the time given and every
        period from it. */
    void tremoloChord (double from, double to, double loudest, double period, float gain)
    {
        const double freqs[] = {220.0, 277.18, 329.63};
        write (from, to - from,
               [&] (double t)
               {
                   const double level = 0.6 + 0.4 * std::cos (twoPi * (from + t - loudest) / period);
                   double s = 0.0;
                   for (double f : freqs)
                       s += std::sin (twoPi * f * (from + t));
                   return gain * level * s / 3.0;
               });
    }

    /** A chord held from one time to another as an organ plays it: every note with its
        overtones, at full level from the start. */
    void organChord (double from, double to, float gain)
    {
        const double freqs[] = {220.0, 277.18, 329.63};
        write (from, to - from,
               [&] (double t)
               {
                   double s = 0.0;
                   for (double f : freqs)
                       for (int h = 1; h <= 6; ++h)
                           s += std::sin (twoPi * h * f * t) / h;
                   return gain * s / 6.0;
               });
    }

    /** One bar of a rock beat at a tempo: kick on 1 and 3 (and the "and" of 3), snare on
        2 and 4, hi-hat on every eighth. */
    void rockBar (double barStart, double bpm)
    {
        const double beat = 60.0 / bpm;
        for (int eighth = 0; eighth < 8; ++eighth)
            hat (barStart + eighth * beat / 2);
        for (int b = 0; b < 4; ++b)
        {
            const double at = barStart + b * beat;
            if (b == 0 || b == 2)
                kick (at);
            else
                snare (at);
        }
        kick (barStart + 2.5 * beat, 0.7f);
    }

    /** A snare fill of eighth notes, getting louder, over a number of beats. */
    void fill (double from, int beats, double bpm)
    {
        const double beat = 60.0 / bpm;
        for (int eighth = 0; eighth < 2 * beats; ++eighth)
            snare (from + eighth * beat / 2, 0.3f + 0.2f * (float)eighth / (float)(2 * beats));
    }

    /** One bar of four-on-the-floor: kick on every beat, hi-hat on every off-beat. */
    void fourOnTheFloorBar (double barStart, double bpm)
    {
        const double beat = 60.0 / bpm;
        for (int b = 0; b < 4; ++b)
        {
            kick (barStart + b * beat);
            hat (barStart + (b + 0.5) * beat);
        }
    }

    /** A short kick whose pitch sweeps down from 150 Hz to 55 Hz, starting at full level. */
    void sweptKick (double at, float gain = 0.9f)
    {
        double phase = 0.0;
        write (at, 0.12,
               [&] (double t)
               {
                   const double f = 55.0 + 95.0 * std::exp (-t / 0.025);
                   phase += twoPi * f / sampleRate;
                   return gain * std::exp (-t / 0.15) * std::sin (phase);
               });
    }

    /** A metronome click at a pitch (Hz): a blip of 20 ms, starting at full level. */
    void pitchedClick (double at, double f, float gain)
    {
        write (at, 0.02, [&] (double t) { return gain * std::sin (twoPi * f * t) * std::exp (-t / 0.006); });
    }

    /** A noise snare, starting at full level. */
    void noiseSnare (double at, float gain = 0.5f)
    {
        write (at, 0.1, [&] (double t) { return gain * noise() * (float)std::exp (-t / 0.06); });
    }

    /** A bass note that starts at full level on its beat: a sine with its octave, decaying. */
    void bassPluck (double at, double length, double f, float gain)
    {
        write (at, length,
               [&] (double t) {
                   return gain * (std::sin (twoPi * f * t) + 0.3 * std::sin (twoPi * 2.0 * f * t)) *
                          std::exp (-t / 0.4);
               });
    }

    /** A bass note whose level rises over an attack time (seconds) before it decays, as a
        finger or a soft pick plays it. */
    void softBassNote (double at, double length, double f, float gain, double attack)
    {
        write (at, length,
               [&] (double t)
               {
                   const double rise = std::min (1.0, t / attack);
                   return gain * rise * rise *
                          (std::sin (twoPi * f * t) + 0.4 * std::sin (twoPi * 2.0 * f * t)) *
                          std::exp (-t / 0.5);
               });
    }

    /** A bass note slid into from a number of semitones below: plucked softly there, its
        pitch glides up to the note over a slide time (seconds) as its level rises over its
        attack time. */
    void slidBassNote (double at, double length, double f, float gain, double attack, double semitones,
                       double slide)
    {
        double phase = 0.0;
        write (at, length,
               [&] (double t)
               {
                   const double glide = std::min (1.0, t / slide);
                   const double pitch = f * std::pow (2.0, -semitones * (1.0 - glide) / 12.0);
                   phase += twoPi * pitch / sampleRate;
                   const double rise = std::min (1.0, t / attack);
                   return gain * rise * rise * (std::sin (phase) + 0.4 * std::sin (2.0 * phase)) *
                          std::exp (-t / 0.5);
               });
    }

    /** A bowed note: its level rises evenly over an attack time (seconds) and holds, a
        sawtooth's first six overtones. */
    void bowedNote (double at, double length, double f, float gain, double attack)
    {
        write (at, length,
               [&] (double t)
               {
                   double v = 0.0;
                   for (int h = 1; h <= 6; ++h)
                       v += std::sin (twoPi * h * f * t) / h;
                   return gain * std::min (1.0, t / attack) * v;
               });
    }

    /** A chord strummed down from its lowest string, each string a little after the one
        before, each a plucked tone with its overtones. */
    void strum (double at, const std::vector<double>& strings, double spread, float gain)
    {
        for (size_t s = 0; s < strings.size(); ++s)
        {
            const double f = strings[s];
            write (at + (double)s * spread, 0.5,
                   [&] (double t)
                   {
                       double v = 0.0;
                       for (int h = 1; h <= 4; ++h)
                           v += std::sin (twoPi * h * f * t) / h;
                       return gain * v * std::min (1.0, t / 0.002) * std::exp (-t / 0.25);
                   });
        }
    }

    /** Copies a recording in (its first channel to every channel), read at this kit's rate. */
    void place (double at, const juce::AudioBuffer<float>& recording, double recordingRate, float gain)
    {
        const int length = (int)(recording.getNumSamples() * sampleRate / recordingRate);
        const float* x = recording.getReadPointer (0);
        write (at, length / sampleRate,
               [&] (double t)
               {
                   const double pos = t * recordingRate;
                   const auto i = (int)pos;
                   if (i + 1 >= recording.getNumSamples())
                       return 0.0;
                   return gain * ((1.0 - (pos - i)) * x[i] + (pos - i) * x[i + 1]);
               });
    }

    double sampleRate;
    juce::AudioBuffer<float> audio;

    /** Sounds stop dead at the end of their length, as a simple generator writes them. */
    bool cutOff = false;

private:
    template<typename Fn> void write (double at, double length, Fn&& sample)
    {
        const int first = (int)std::lround (at * sampleRate);
        const int count = (int)(length * sampleRate);
        // A 20 ms fade at the end, so that cutting a sound off is not an onset of its own
        // (unless the kit plays cut-off sounds on purpose).
        const int fade = cutOff ? 0 : std::min (count / 4, (int)(0.02 * sampleRate));
        for (int i = 0; i < count; ++i)
        {
            const int index = first + i;
            if (index < 0 || index >= audio.getNumSamples())
                continue;
            auto value = (float)sample (i / sampleRate);
            if (count - i <= fade)
                value *= (float)(0.5 - 0.5 * std::cos (twoPi * 0.5 * (count - i) / fade));
            for (int c = 0; c < audio.getNumChannels(); ++c)
                audio.addSample (c, index, value);
        }
    }

    float noise() { return dist (random); }

    std::mt19937 random{1234};
    std::uniform_real_distribution<float> dist{-1.0f, 1.0f};
};

/** With KV_BEAT_GRIDS set to a folder, writes the tempo, bar offset and beats that a track
    got to a file of its own there, so that the grids of two builds can be compared. */
void keepGrid (const juce::String& track, const kv::BeatAnalysis& result)
{
    const char* folder = std::getenv ("KV_BEAT_GRIDS");
    if (folder == nullptr)
        return;
    juce::String text;
    text << juce::String (result.medianTempo, 3) << " " << (int)result.grid.barOffset << " "
         << (int)result.grid.beats.size() << "\n";
    for (double b : result.grid.beats)
        text << juce::String (b, 4) << "\n";
    const juce::String test (::testing::UnitTest::GetInstance()->current_test_info()->name());
    juce::File (folder)
        .getChildFile (juce::File::createLegalFileName (test + " - " + track) + ".txt")
        .replaceWithText (text);
}

kv::Song songOf (DrumKit& kit)
{
    kv::Song song;
    song.audio = kit.audio;
    song.sampleRate = kit.sampleRate;
    song.sourceRate = kit.sampleRate;
    song.start = kv::findSongStart (song.audio, song.sampleRate);
    return song;
}

enum class Intro
{
    none,     // the drums start on the 1 at 0 s
    pickUp,   // a snare fill on beats 3 and 4 leads into the first full bar
    quietPad, // a soft chord for 5.25 s (not a whole number of bars) before the drums come in
};

enum class Groove
{
    rock,           // kick on 1 and 3, snare on 2 and 4, hi-hat on every eighth
    rockWithBass,   // the rock beat with a bass note on every beat
    fourOnTheFloor, // kick on every beat, hi-hat on every off-beat
};

struct Pattern
{
    double bpm;
    double rate;
    Intro intro;
    Groove groove = Groove::rock;
};

struct MadePattern
{
    kv::Song song;
    std::vector<double> hits; // times of every beat the drums play
    double drumsStart = 0.0;  // first drum hit, seconds
    double firstBar = 0.0;    // first full bar, seconds
};

MadePattern makePattern (const Pattern& p)
{
    constexpr double drumSeconds = 22.0;
    const double beat = 60.0 / p.bpm;
    const double bar = 4 * beat;

    MadePattern made;
    if (p.intro == Intro::pickUp)
    {
        made.drumsStart = 0.0;
        made.firstBar = 2 * beat;
    }
    else if (p.intro == Intro::quietPad)
    {
        made.drumsStart = made.firstBar = 5.25;
    }
    const double end = made.firstBar + drumSeconds;

    DrumKit kit (p.rate, end);
    if (p.intro == Intro::pickUp)
        kit.fill (0.0, 2, p.bpm);
    if (p.intro == Intro::quietPad)
        kit.pad (0.0, made.firstBar + 0.5, 0.05f);
    for (double t = made.firstBar; t < end; t += bar)
    {
        if (p.groove == Groove::fourOnTheFloor)
        {
            kit.fourOnTheFloorBar (t, p.bpm);
            continue;
        }
        kit.rockBar (t, p.bpm);
        if (p.groove == Groove::rockWithBass)
            for (int b = 0; b < 4; ++b)
                kit.bassNote (t + b * beat, 0.45 * beat, b < 2 ? 55.0 : 73.4, 0.3f);
    }
    for (double t = made.drumsStart; t < end; t += beat)
        made.hits.push_back (t);
    made.song = songOf (kit);
    return made;
}

const char* introName (Intro intro)
{
    return intro == Intro::none ? "on the 1" : (intro == Intro::pickUp ? "pick-up" : "quiet intro");
}
} // namespace

// Generated drum beats: the tempo within 0.5 BPM, one beat on every drum beat once the
// drums play, and the bar on the first full bar after a pick-up or an intro.
TEST (BeatAnalysis, DrumPatterns)
{
    const Pattern patterns[] = {
        {90, 44100, Intro::none},
        {120, 44100, Intro::none},
        {174, 44100, Intro::none},
        {120, 48000, Intro::none},
        {90, 44100, Intro::pickUp},
        {120, 44100, Intro::pickUp},
        {174, 44100, Intro::pickUp},
        {90, 44100, Intro::quietPad},
        {120, 44100, Intro::quietPad},
        {174, 44100, Intro::quietPad},
        // Fast four-on-the-floor: kick and off-beat hi-hat make an even pulse at twice the
        // tempo, which invites 2/3 and 1/3 of the tempo.
        {168, 44100, Intro::none, Groove::fourOnTheFloor},
        {174, 44100, Intro::none, Groove::fourOnTheFloor},
        {180, 44100, Intro::none, Groove::fourOnTheFloor},
        {186, 44100, Intro::none, Groove::fourOnTheFloor},
        {128, 44100, Intro::none, Groove::fourOnTheFloor},
        // A bass note on every beat keeps the low band busy; the kick still marks the bar.
        {100, 44100, Intro::none, Groove::rockWithBass},
        {129, 44100, Intro::pickUp, Groove::rockWithBass},
        {129, 44100, Intro::quietPad, Groove::rockWithBass},
        // Slow: the snare on 2 and 4 says the tempo, not the hi-hats' eighths.
        {60, 44100, Intro::none},
        {67, 44100, Intro::pickUp},
        {74, 48000, Intro::pickUp, Groove::rockWithBass},
        {81, 44100, Intro::none},
    };

    for (const auto& p : patterns)
    {
        SCOPED_TRACE (juce::String (p.bpm) + " BPM at " + juce::String (p.rate) + " Hz, " +
                      introName (p.intro) +
                      (p.groove == Groove::rock           ? ", rock"
                       : p.groove == Groove::rockWithBass ? ", rock with bass"
                                                          : ", four-on-the-floor"));
        const auto made = makePattern (p);
        const auto result = kv::analyseBeats (made.song, nullptr);
        keepGrid (juce::String (&p - patterns) + " " + juce::String (p.bpm) + " " + juce::String (p.rate) +
                      " " + introName (p.intro) + " " + juce::String ((int)p.groove),
                  result);
        const auto& grid = result.grid;
        const double beat = 60.0 / p.bpm;

        EXPECT_NEAR (result.songStart, made.song.start, 1e-12);
        EXPECT_NEAR (result.medianTempo, p.bpm, 0.5);
        EXPECT_GE (result.steadiness, 0.7f);
        ASSERT_GE (grid.beats.size(), 2u);
        EXPECT_TRUE (grid.detected);
        EXPECT_EQ (grid.beatsPerBar, 4);
        for (double t : {6.0, 12.0, 18.0})
            EXPECT_NEAR (grid.bpmAt (made.firstBar + t), p.bpm, 0.5) << "at " << t;

        // Every drum beat has exactly one grid beat within 20 ms, and there are no others.
        const auto firstBeat =
            std::lower_bound (grid.beats.begin(), grid.beats.end(), made.drumsStart - 0.25 * beat);
        const auto tracked = (size_t)(grid.beats.end() - firstBeat);
        const auto lastHits = made.hits.size();
        EXPECT_NEAR ((double)tracked, (double)lastHits, 1.0);
        for (auto it = firstBeat; it != grid.beats.end(); ++it)
        {
            const auto hit = std::lround ((*it - made.drumsStart) / beat);
            EXPECT_NEAR (*it, made.drumsStart + hit * beat, 0.02) << "beat " << (it - grid.beats.begin());
            if (it != firstBeat)
            {
                EXPECT_NEAR (*it - *(it - 1), beat, 0.15 * beat) << "beat " << (it - grid.beats.begin());
            }
        }

        // The bar starts on the first full bar's kick, whatever comes before it.
        EXPECT_NEAR (grid.beatTime (grid.firstDownbeatAtOrAfter (made.firstBar - beat / 4)), made.firstBar,
                     0.02);
        EXPECT_NEAR (grid.beatTime (grid.firstDownbeatAtOrAfter (made.firstBar + beat)),
                     made.firstBar + 4 * beat, 0.02);
        if (p.intro == Intro::none)
        {
            EXPECT_EQ (grid.startBeatText (result.songStart).toStdString(), "the song starts on the 1");
        }
        if (p.intro == Intro::pickUp)
        {
            EXPECT_EQ (grid.startBeatText (result.songStart).toStdString(), "pick-up: starts on beat 3");
        }
    }
}

// The beats sit on the drums at any sample rate, not a few milliseconds early at low rates
// and late at high ones.
TEST (BeatAnalysis, BeatTimesDoNotDependOnTheSampleRate)
{
    for (double rate : {22050.0, 48000.0, 96000.0, 192000.0})
    {
        SCOPED_TRACE (rate);
        const auto made = makePattern ({120, rate, Intro::none});
        const auto result = kv::analyseBeats (made.song, nullptr);
        keepGrid (juce::String (rate), result);
        ASSERT_GE (result.grid.beats.size(), 40u);
        double sum = 0.0;
        for (double t : result.grid.beats)
        {
            const double error = t - std::round (t / 0.5) * 0.5;
            EXPECT_NEAR (error, 0.0, 0.015) << "beat at " << t;
            sum += error;
        }
        EXPECT_NEAR (sum / (double)result.grid.beats.size(), 0.0, 0.004);
    }
}

TEST (BeatAnalysis, SteadyClickGivesRegularBeats)
{
    DrumKit kit (44100, 24);
    for (double t = 0.0; t < 24.0; t += 0.5)
        kit.click (t);
    const auto result = kv::analyseBeats (songOf (kit), nullptr);
    keepGrid ("click", result);

    EXPECT_FLOAT_EQ (result.steadiness, 1.0f);
    EXPECT_EQ (result.sectionTempo.size(), 5u); // 12 s sections every 3 s over 24 s
    EXPECT_EQ (result.sectionConfidence.size(), result.sectionTempo.size());
    for (double t : result.sectionTempo)
        EXPECT_NEAR (t, 120.0, 0.5);
    ASSERT_GE (result.grid.beats.size(), 40u);
    EXPECT_EQ (result.grid.barOffset, 0);
    EXPECT_NEAR (result.grid.startPeriod, 0.5, 0.005);
    for (size_t i = 1; i < result.grid.beats.size(); ++i)
        EXPECT_NEAR (result.grid.beats[i] - result.grid.beats[i - 1], 0.5, 0.015) << "beat " << i;
}

// A click whose tempo wanders 10 % either way (a sine over 8 s), or speeds up steadily by
// 10 % over the song, has no steady tempo and gets no grid.
TEST (BeatAnalysis, DriftingClickGetsNoGrid)
{
    struct Drift
    {
        const char* name;
        double (*tempoAt) (double seconds);
    };
    const Drift drifts[] = {
        {"wandering", [] (double t) { return 120.0 * (1.0 + 0.1 * std::sin (twoPi * t / 8.0)); }},
        {"speeding up", [] (double t) { return 120.0 * (1.0 + 0.1 * t / 24.0); }},
        {"slowing down", [] (double t) { return 132.0 / (1.0 + 0.1 * t / 24.0); }},
    };
    for (const auto& drift : drifts)
    {
        SCOPED_TRACE (drift.name);
        DrumKit kit (44100, 24);
        for (double t = 0.0; t < 24.0; t += 60.0 / drift.tempoAt (t))
            kit.click (t);
        const auto result = kv::analyseBeats (songOf (kit), nullptr);
        keepGrid (drift.name, result);

        EXPECT_TRUE (result.grid.beats.empty());
        EXPECT_FALSE (result.grid.detected);
        EXPECT_EQ (result.sectionTempo.size(), 5u);
    }
}

TEST (BeatAnalysis, ShortAndSilentSongs)
{
    {
        SCOPED_TRACE ("3 s: only the song start");
        DrumKit kit (44100, 3);
        for (double t = 0.5; t < 3.0; t += 0.5)
            kit.rockBar (t, 120);
        const auto result = kv::analyseBeats (songOf (kit), nullptr);
        EXPECT_NEAR (result.songStart, 0.49, 0.011);
        EXPECT_TRUE (result.grid.beats.empty());
        EXPECT_TRUE (result.sectionTempo.empty());
        EXPECT_TRUE (result.sectionConfidence.empty());
        EXPECT_EQ (result.medianTempo, 0.0);
        EXPECT_EQ (result.steadiness, 0.0f);
    }
    {
        SCOPED_TRACE ("6 s: one section, no neighbour, no grid");
        DrumKit kit (44100, 6);
        for (double t = 0.0; t < 6.0; t += 2.0)
            kit.rockBar (t, 120);
        const auto result = kv::analyseBeats (songOf (kit), nullptr);
        ASSERT_EQ (result.sectionTempo.size(), 1u);
        EXPECT_NEAR (result.sectionTempo[0], 120.0, 0.5);
        EXPECT_NEAR (result.medianTempo, 120.0, 0.5);
        EXPECT_GT (result.medianConfidence, 0.18);
        EXPECT_EQ (result.steadiness, 0.0f);
        EXPECT_TRUE (result.grid.beats.empty());
    }
    {
        SCOPED_TRACE ("10 s of silence: no tempo at all");
        DrumKit kit (44100, 10);
        const auto result = kv::analyseBeats (songOf (kit), nullptr);
        EXPECT_EQ (result.songStart, 0.0);
        EXPECT_TRUE (result.sectionTempo.empty());
        EXPECT_EQ (result.medianConfidence, 0.0);
        EXPECT_TRUE (result.grid.beats.empty());
    }
}

TEST (BeatAnalysis, CancelledAnalysisReturnsOnlyTheSongStart)
{
    DrumKit kit (44100, 24);
    for (double t = 1.0; t < 24.0; t += 2.0)
        kit.rockBar (t, 120);
    const auto song = songOf (kit);

    std::atomic<bool> cancel{true};
    const auto result = kv::analyseBeats (song, &cancel);
    EXPECT_NEAR (result.songStart, song.start, 1e-12);
    EXPECT_GT (result.songStart, 0.9);
    EXPECT_TRUE (result.sectionConfidence.empty());
    EXPECT_TRUE (result.sectionTempo.empty());
    EXPECT_TRUE (result.grid.beats.empty());

    // The same song with the flag down analyses fully.
    cancel = false;
    EXPECT_GE (kv::analyseBeats (song, &cancel).grid.beats.size(), 40u);
}

// Whatever the envelope, a section's tempo stays within 60..220 BPM before its 3 % refinement.
TEST (BeatAnalysis, SectionTempoStaysInRange)
{
    std::mt19937 random (99);
    std::uniform_real_distribution<float> unit (0.0f, 1.0f);
    for (double periodFrames : {12.0, 19.0, 27.0, 30.0, 55.0, 90.0, 110.0, 160.0, 0.0})
    {
        SCOPED_TRACE (periodFrames);
        kv::beatanalysis::Onsets onsets;
        std::vector<float> raw (1200);
        for (size_t i = 0; i < raw.size(); ++i)
        {
            const bool pulse = periodFrames > 0.0 && std::fmod ((double)i, periodFrames) < 1.0;
            raw[i] = (pulse ? 1.0f : 0.0f) + 0.2f * unit (random);
        }
        onsets.logFlux = onsets.linearFlux = onsets.lowFlux = onsets.midFlux = onsets.highFlux =
            kv::beatanalysis::condition (raw, onsets.frameRate);
        double confidence = -1.0;
        const double tempo = kv::beatanalysis::sectionTempo (onsets, 0, (int)raw.size(), &confidence);
        EXPECT_GE (tempo, 60.0 * 0.97 - 1e-9);
        EXPECT_LE (tempo, 220.0 * 1.03 + 1e-9);
        EXPECT_LE (confidence, 1.0 + 1e-9);
        if (periodFrames >= 28.0 && periodFrames <= 100.0) // 60..214 BPM: found as it is
        {
            EXPECT_NEAR (tempo, 6000.0 / periodFrames, 0.5);
        }
    }
}

// The sections' vote on the song's tempo: a section whose tempo has no confidence (0 or
// less) does not outvote confident ones, wherever it lies among them; where no section is
// confident there is still no tempo.
TEST (BeatAnalysis, SectionsWithoutConfidenceDoNotOutvoteConfidentOnes)
{
    struct Case
    {
        const char* name;
        std::vector<double> tempi;
        std::vector<double> confidences;
        bool steady;
        double medianTempo; // checked where steady
    };
    const double a = 126.0, b = 94.5, c = 0.6, none = -0.1;
    const std::vector<Case> cases = {
        {"confident only", {a, a, a, a, a}, {c, c, c, c, c}, true, a},
        {"alternating with sections of no confidence",
         {a, b, a, b, a, b, a, b},
         {c, none, c, none, c, none, c, none},
         true,
         a},
        {"followed by sections of no confidence",
         {a, a, a, a, b, b, b, b},
         {c, c, c, c, none, none, none, none},
         true,
         a},
        {"outnumbered by sections of no confidence",
         {b, a, b, a, b, a, b, b},
         {none, c, none, c, none, c, none, none},
         true,
         a},
        {"alternating with sections of zero confidence",
         {a, b, a, b, a, b, a, b},
         {c, 0.0, c, 0.0, c, 0.0, c, 0.0},
         true,
         a},
        // Sections with some confidence still vote: these disagree.
        {"alternating with sections of low confidence",
         {a, b, a, b, a, b, a, b},
         {c, 0.05, c, 0.05, c, 0.05, c, 0.05},
         false,
         0.0},
        {"no confidence anywhere, alternating",
         {a, b, a, b, a, b, a, b},
         {none, none, none, none, none, none, none, none},
         false,
         0.0},
        {"no confidence anywhere, steady", {a, a, a, a, a}, {none, none, none, none, none}, false, 0.0},
        // A section without a tempo is no section of no confidence: it keeps its
        // neighbours apart.
        {"between sections without a tempo", {a, 0.0, a, 0.0, a}, {c, 0.0, c, 0.0, c}, false, 0.0},
        // Sections without a tempo (a song that stops for a while) count towards the median
        // confidence: here they make it 0.
        {"before more sections without a tempo",
         {a, a, a, a, a, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
         {c, c, c, c, c, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0},
         false,
         0.0},
    };
    for (const auto& t : cases)
    {
        SCOPED_TRACE (t.name);
        const auto vote = kv::beatanalysis::voteTempo (t.tempi, t.confidences);
        EXPECT_EQ (vote.steady, t.steady);
        EXPECT_EQ (vote.tempo.size(), t.tempi.size());
        if (t.steady)
        {
            EXPECT_NEAR (vote.medianTempo, t.medianTempo, 1e-9);
            EXPECT_FLOAT_EQ (vote.steadiness, 1.0f);
        }
    }
}

// Click tracks whose first hit is on a beat: the first grid beat lies on that hit
// within a few milliseconds, wherever the hit lies (at the very first sample too,
// where no onset can be seen rising), and the next beats follow at the tempo.
TEST (BeatAnalysis, TheFirstHitOfAClickTrackIsTheFirstBeat)
{
    enum class Sound
    {
        click,
        thump,
        beep
    };
    struct Case
    {
        const char* what;
        double bpm;
        Sound sound;
        double firstHit;     // seconds
        double padUntil = 0; // a quiet held chord from 0 s to this time, under the first hits
        bool pickUp = false; // a bass note on the beat before the first hit
        bool swell = false;  // over a held chord whose tremolo swells into every beat
        double chordAt = -1; // a chord held from this time on, coming in at full level
    };
    const Case cases[] = {
        {"clicks from sample 0", 120, Sound::click, 0.0},
        {"clicks from sample 0", 90, Sound::click, 0.0},
        {"clicks from sample 0", 140, Sound::click, 0.0},
        {"hits from sample 0", 120, Sound::thump, 0.0},
        {"hits from sample 0", 140, Sound::thump, 0.0},
        {"hits from sample 0", 90, Sound::thump, 0.0},
        {"beeps from sample 0", 120, Sound::beep, 0.0},
        {"beeps from sample 0", 140, Sound::beep, 0.0},
        {"beeps from 10 ms", 90, Sound::beep, 0.01},
        {"beeps from 250 ms", 120, Sound::beep, 0.25},
        {"clicks from 10 ms", 120, Sound::click, 0.01},
        {"hits from 10 ms", 140, Sound::thump, 0.01},
        {"hits from 250 ms", 90, Sound::thump, 0.25},
        {"clicks from 250 ms", 120, Sound::click, 0.25},
        {"hits after a quiet pad", 120, Sound::thump, 2.0, 2.5},
        {"clicks after a quiet pad", 90, Sound::click, 2.0, 2.5},
        {"hits after a pick-up note", 140, Sound::thump, 60.0 / 140.0, 0.0, true},
        {"clicks after a pick-up note", 90, Sound::click, 60.0 / 90.0, 0.0, true},
        // The level rises into each hit for a few tens of milliseconds, but from the chord's
        // level, not from silence: the hit is where the beat is.
        {"clicks over a swelling chord", 120, Sound::click, 0.25, 0.0, false, true},
        // A chord that comes in 100 ms after the first click, its first 50 ms a little less
        // loud than the click's: it lies inside the opening hit, not on a beat of its own.
        {"clicks from sample 0, a chord from 100 ms", 120, Sound::click, 0.0, 0.0, false, false, 0.1},
        {"clicks from sample 0, a chord from 100 ms", 100, Sound::click, 0.0, 0.0, false, false, 0.1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.what) + " at " + juce::String (c.bpm) + " BPM");
        const double beat = 60.0 / c.bpm;
        DrumKit kit (44100, 24.0);
        if (c.padUntil > 0.0)
            kit.pad (0.0, c.padUntil, 0.05f);
        if (c.pickUp)
            kit.bassNote (c.firstHit - beat, 0.8 * beat, 55.0, 0.5f);
        if (c.swell)
            kit.tremoloChord (0.0, 24.0, c.firstHit, beat / 7.0, 0.2f);
        if (c.chordAt >= 0.0)
            kit.organChord (c.chordAt, 24.0, 0.33f);
        for (double t = c.firstHit; t < 23.5; t += beat)
        {
            if (c.sound == Sound::click)
                kit.click (t);
            else if (c.sound == Sound::thump)
                kit.thump (t);
            else
                kit.beep (t);
        }
        const auto result = kv::analyseBeats (songOf (kit), nullptr);
        keepGrid (juce::String (&c - cases) + " " + c.what + " " + juce::String (c.bpm), result);
        const auto& beats = result.grid.beats;
        ASSERT_GE (beats.size(), 20u);
        EXPECT_NEAR (result.grid.bpmAt (c.firstHit), c.bpm, 0.5);

        // The song starts on a beat: its first sound is the first beat.
        const double songBegins = c.pickUp ? c.firstHit - beat : c.firstHit;
        if (c.padUntil <= 0.0)
        {
            EXPECT_NEAR (beats.front(), songBegins, 0.004);
        }
        const auto at = std::lower_bound (beats.begin(), beats.end(), c.firstHit - beat / 2);
        ASSERT_NE (at, beats.end());
        EXPECT_NEAR (*at, c.firstHit, 0.004);
        ASSERT_NE (at + 1, beats.end());
        EXPECT_NEAR (*(at + 1), c.firstHit + beat, 0.004);
        ASSERT_NE (at + 2, beats.end());
        EXPECT_NEAR (*(at + 2), c.firstHit + 2 * beat, 0.004);
    }
}

namespace
{
enum class Band
{
    clickDrumsBass, // a click on every beat (higher and louder on the 1), kick, snare and bass
    kickAndBass,    // a kick on 1 and 3 and a bass note on every beat
    drumsAndBass,   // kick on 1 and 3, snare on 2 and 4, bass on every beat
};

struct BandTrack
{
    Band band;
    double bpm;
    double rate;
    double firstHit;       // seconds of silence before the band comes in
    double seconds = 20.0; // length of the track
};

/** A band that comes in together on its first beat, every part starting at full level
    exactly on its beat and stopping dead: a short kick on 1 and 3, a noise snare on 2 and
    4, a bass note on every beat that stops a tenth of a beat before the next one, and the
    bass following a four-bar progression. */
juce::AudioBuffer<float> makeBandTrack (const BandTrack& b)
{
    const double progression[] = {55.0, 43.65, 65.41, 49.0};
    const double beat = 60.0 / b.bpm;
    DrumKit kit (b.rate, b.seconds);
    kit.cutOff = true;
    int index = 0;
    for (double t = b.firstHit; t < b.seconds; t = b.firstHit + (++index) * beat)
    {
        const int inBar = index % 4;
        if (b.band == Band::clickDrumsBass)
        {
            if (inBar == 0)
                kit.pitchedClick (t, 2000.0, 0.6f);
            else
                kit.pitchedClick (t, 1000.0, 0.35f);
        }
        if (inBar == 0 || inBar == 2)
            kit.sweptKick (t);
        else if (b.band != Band::kickAndBass)
            kit.noiseSnare (t);
        kit.bassPluck (t, 0.9 * beat, progression[(index / 4) % 4], 0.6f);
    }
    return kit.audio;
}

const char* bandName (Band band)
{
    return band == Band::clickDrumsBass ? "click, drums and bass"
                                        : (band == Band::kickAndBass ? "kick and bass" : "drums and bass");
}
} // namespace

// A band that comes in on its first beat, at the very first sample or after a short
// silence: the first four grid beats lie on its first four hits and the grid's tempo
// at the start and one second in is the band's, and the bar starts on the first hit,
// although the opening hit cannot be seen rising and every note and drum stops dead
// (the kick a little after its hit while the bass rings on, the bass a little before
// the next beat), which the onsets show as strongly as the hits.
TEST (BeatAnalysis, TheBandsFirstHitsAreTheFirstBeats)
{
    const BandTrack tracks[] = {
        {Band::clickDrumsBass, 80, 44100, 0.0},
        {Band::clickDrumsBass, 100, 48000, 0.0},
        {Band::clickDrumsBass, 120, 44100, 0.0},
        {Band::clickDrumsBass, 140, 44100, 0.0},
        {Band::clickDrumsBass, 160, 48000, 0.0},
        {Band::kickAndBass, 90, 44100, 0.0},
        {Band::kickAndBass, 110, 48000, 0.0},
        {Band::kickAndBass, 130, 44100, 0.0},
        {Band::kickAndBass, 140, 44100, 0.0},
        {Band::kickAndBass, 150, 48000, 0.0},
        {Band::kickAndBass, 160, 44100, 0.0},
        {Band::drumsAndBass, 85, 48000, 0.0},
        {Band::drumsAndBass, 125, 44100, 0.0},
        {Band::drumsAndBass, 160, 44100, 0.0},
        {Band::clickDrumsBass, 120, 44100, 0.25},
        {Band::clickDrumsBass, 150, 48000, 0.6},
        {Band::kickAndBass, 80, 44100, 0.35},
        {Band::kickAndBass, 140, 48000, 0.25},
        {Band::kickAndBass, 160, 44100, 0.5},
        {Band::drumsAndBass, 100, 44100, 0.1},
        {Band::drumsAndBass, 135, 48000, 0.02},
        // Forty seconds at 48 kHz, as a user made them.
        {Band::clickDrumsBass, 120, 48000, 0.0, 40.0},
        {Band::clickDrumsBass, 100, 48000, 0.0, 40.0},
        {Band::kickAndBass, 120, 48000, 0.0, 40.0},
        {Band::kickAndBass, 100, 48000, 0.0, 40.0},
        {Band::kickAndBass, 140, 48000, 0.25, 40.0},
    };

    // Each analysis takes a while; the tracks are made and analysed side by side.
    std::vector<kv::BeatAnalysis> results (std::size (tracks));
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size (tracks); ++i)
            threads.emplace_back (
                [&, i]
                { results[i] = kv::analyseBeats (makeBandTrack (tracks[i]), tracks[i].rate, nullptr); });
        for (auto& t : threads)
            t.join();
    }

    for (size_t i = 0; i < std::size (tracks); ++i)
    {
        const auto& track = tracks[i];
        const auto& result = results[i];
        const auto& beats = result.grid.beats;
        keepGrid (juce::String (i) + " " + bandName (track.band) + " " + juce::String (track.bpm), result);
        SCOPED_TRACE (juce::String (bandName (track.band)) + " at " + juce::String (track.bpm) + " BPM, " +
                      juce::String (track.rate) + " Hz, first hit at " + juce::String (track.firstHit) +
                      " s, " + juce::String (track.seconds) + " s long");
        const double beat = 60.0 / track.bpm;
        ASSERT_GE (beats.size(), 4u);
        EXPECT_TRUE (result.grid.detected);
        for (size_t b = 0; b < 4; ++b)
            EXPECT_NEAR (beats[b], track.firstHit + (double)b * beat, 0.01) << "beat " << b;
        EXPECT_NEAR (result.grid.bpmAt (track.firstHit), track.bpm, 1.0);
        EXPECT_NEAR (result.grid.bpmAt (track.firstHit + 1.0), track.bpm, 1.0);
        EXPECT_EQ (result.grid.startBeatText (result.songStart).toStdString(), "the song starts on the 1");
    }
}

namespace
{
enum class Play
{
    pickUpOfOne,    // the band after one snare eighth on the "and" of 4
    pickUpOfThree,  // the band after three snare eighths from the "and" of 3
    syncopatedKick, // kick on 1, the "a" of 2, 3 and the "and" of 3, from the first sample
    softBass,       // a bass alone, every note rising over its attack time
    strummedChords, // chords alone, strummed on every beat
    breakbeat,      // a recorded breakbeat loop with a bass line on every beat
    breakbeatRiff,  // the loop with a bass riff of eighths and sixteenths
    breakbeatAlone, // the loop alone
    punk,           // kick on every beat, snare on 2 and 4, hi-hat on every eighth
    ballad,         // a chord on every 1, kick on 1 and the "and" of 3, snare on 2 and 4, hi-hats
    backbeat,       // a chord on every 1, kick on 1 and 3, snare on 2 and 4, hi-hats
    funk,           // kick on 1, the "a" of 1 and the "and" of 3, snare on 2 and 4, ghost notes, hi-hats
    lateKick,       // the band changes chord and bass on every 1, but bar 1's kicks come only on 3
    bassEighths,    // a bass alone in eighths, every note rising over its attack time
    bassRhythm,     // a bass alone on 1, 2, the "and" of 2 and 3, every note rising over its attack
    bowedBass,      // a bowed bass alone, a note on every beat held to the next
    recordedBallad, // the ballad played on recorded drums (kick, snare 0.5, closed hi-hat)
    recordedBalladSoftSnare, // the same with a softly played snare
};

/** How a bass alone plays its notes. */
enum class Touch
{
    detached, // each note stops a little before the next
    legato,   // each note held into the next, fading out over its first 20 ms
    slid,     // held into the next, and each note on a beat slid into from two semitones below
};

struct Tune
{
    Play play;
    double bpm;
    double rate;
    double silence = 0.0; // before the first sound
    double attack = 0.0;  // of the soft bass notes, seconds
    float gain = 1.0f;
    int hatsPerBeat = 2;
    float hatGain = 0.0f; // of the hi-hats on the beat and between, where not the usual
    Touch touch = Touch::detached;
};

struct MadeTune
{
    juce::AudioBuffer<float> audio;
    double firstBar = 0.0; // the band's first 1
};

/** A recorded sound from the sample library (empty where it is not installed). */
juce::AudioBuffer<float> librarySample (const char* name, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    juce::AudioBuffer<float> loop;
    const juce::File file (juce::String ("/usr/share/sonic-pi/samples/") + name + ".flac");
    if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor (file)})
    {
        rate = reader->sampleRate;
        loop.setSize ((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read (&loop, 0, (int)reader->lengthInSamples, 0, true, true);
    }
    return loop;
}

juce::AudioBuffer<float> breakbeatLoop (double& rate)
{
    return librarySample ("loop_breakbeat", rate);
}

// The ballads' four chords, one a bar.
const std::vector<double> balladChords[] = {{110.0, 164.8, 220.0, 277.2, 329.6},
                                            {98.0, 146.8, 196.0, 246.9, 293.7},
                                            {87.3, 130.8, 174.6, 220.0, 261.6},
                                            {98.0, 146.8, 196.0, 246.9, 293.7}};

MadeTune makeTune (const Tune& tune)
{
    constexpr double seconds = 30.0;
    const double beat = 60.0 / tune.bpm;
    const double bassLine[] = {55.0, 43.65, 65.41, 49.0};
    MadeTune made;
    DrumKit kit (tune.rate, seconds);

    if (tune.play == Play::pickUpOfOne || tune.play == Play::pickUpOfThree)
    {
        const int eighths = tune.play == Play::pickUpOfOne ? 1 : 3;
        made.firstBar = tune.silence + eighths * beat / 2;
        for (int e = 0; e < eighths; ++e)
            kit.snare (tune.silence + e * beat / 2, 0.4f + 0.05f * (float)e);
        for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat)
        {
            kit.rockBar (t, tune.bpm);
            for (int b = 0; b < 4; ++b)
                kit.bassNote (t + b * beat, 0.9 * beat, bassLine[b], 0.3f);
        }
    }
    else if (tune.play == Play::syncopatedKick || tune.play == Play::punk)
    {
        made.firstBar = tune.silence;
        for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat)
        {
            for (int eighth = 0; eighth < 8; ++eighth)
                kit.hat (t + eighth * beat / 2);
            kit.snare (t + beat);
            kit.snare (t + 3 * beat);
            if (tune.play == Play::punk)
            {
                for (int b = 0; b < 4; ++b)
                    kit.kick (t + b * beat);
                continue;
            }
            kit.kick (t);
            kit.kick (t + 1.75 * beat, 0.7f);
            kit.kick (t + 2 * beat);
            kit.kick (t + 2.5 * beat, 0.7f);
        }
    }
    else if (tune.play == Play::softBass)
    {
        made.firstBar = tune.silence;
        int index = 0;
        for (double t = made.firstBar; t + beat < seconds; t += beat, ++index)
            kit.softBassNote (t, 0.85 * beat, bassLine[(index / 4) % 4] * (index % 4 == 2 ? 1.5 : 1.0), 0.5f,
                              tune.attack);
    }
    else if (tune.play == Play::strummedChords)
    {
        made.firstBar = tune.silence;
        const auto& chords = balladChords;
        int index = 0;
        for (double t = made.firstBar; t + beat < seconds; t += beat, ++index)
            kit.strum (t, chords[(index / 4) % 4], 0.004, index % 4 == 0 ? 0.12f : 0.08f);
    }
    else if (tune.play == Play::breakbeat || tune.play == Play::breakbeatRiff ||
             tune.play == Play::breakbeatAlone)
    {
        made.firstBar = tune.silence;
        double loopRate = 0.0;
        const auto loop = breakbeatLoop (loopRate);
        if (loop.getNumSamples() == 0)
            return made;
        int index = 0;
        for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat)
            kit.place (t, loop, loopRate, 0.8f);
        // The riff, in sixteenths of a bar: a note and its length.
        const std::pair<int, int> riff[] = {{0, 3}, {3, 2}, {6, 2}, {8, 2}, {10, 1}, {11, 3}, {14, 2}};
        if (tune.play == Play::breakbeat)
            for (double t = made.firstBar; t + beat < seconds; t += beat, ++index)
                kit.bassNote (t, 0.8 * beat, bassLine[(index / 4) % 4], 0.35f);
        if (tune.play == Play::breakbeatRiff)
            for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat, ++index)
                for (const auto& [at, length] : riff)
                    kit.bassNote (t + at * beat / 4, length * beat / 4, bassLine[index % 4], 0.4f);
    }
    else if (tune.play == Play::ballad || tune.play == Play::backbeat || tune.play == Play::funk ||
             tune.play == Play::lateKick)
    {
        made.firstBar = tune.silence;
        const auto& chords = balladChords;
        int bar = 0;
        for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat, ++bar)
        {
            const int hats = 4 * tune.hatsPerBeat;
            for (int h = 0; h < hats; ++h)
                kit.hat (t + h * beat / tune.hatsPerBeat,
                         tune.hatGain > 0.0f ? tune.hatGain : (h % tune.hatsPerBeat == 0 ? 0.18f : 0.13f));
            kit.snare (t + beat);
            kit.snare (t + 3 * beat);
            if (tune.play != Play::funk)
                kit.strum (t, chords[bar % 4], 0.004, 0.08f);
            if (tune.play == Play::ballad)
            {
                kit.kick (t);
                kit.kick (t + 2.5 * beat, 0.7f);
            }
            else if (tune.play == Play::backbeat)
            {
                kit.kick (t);
                kit.kick (t + 2 * beat);
            }
            else if (tune.play == Play::funk)
            {
                kit.kick (t);
                kit.kick (t + 0.75 * beat, 0.7f);
                kit.kick (t + 2.5 * beat, 0.8f);
                for (int sixteenth : {1, 5, 7, 9, 11, 13, 15})
                    kit.snare (t + sixteenth * beat / 4, 0.1f);
            }
            else
            {
                if (bar > 0)
                    kit.kick (t);
                kit.kick (t + 2 * beat);
                kit.kick (t + 2.5 * beat, 0.7f);
                for (int b = 0; b < 4; ++b)
                    kit.bassNote (t + b * beat, 0.9 * beat, chords[bar % 4][0] / 2.0, 0.3f);
            }
        }
    }
    else if (tune.play == Play::recordedBallad || tune.play == Play::recordedBalladSoftSnare)
    {
        made.firstBar = tune.silence;
        double kickRate = 0.0, snareRate = 0.0, hatRate = 0.0;
        const auto kick = librarySample ("drum_bass_hard", kickRate);
        const auto snare = librarySample (
            tune.play == Play::recordedBallad ? "drum_snare_hard" : "drum_snare_soft", snareRate);
        const auto hat = librarySample ("drum_cymbal_closed", hatRate);
        if (kick.getNumSamples() == 0 || snare.getNumSamples() == 0 || hat.getNumSamples() == 0)
            return made;
        const auto& chords = balladChords;
        int bar = 0;
        for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat, ++bar)
        {
            for (int h = 0; h < 4 * tune.hatsPerBeat; ++h)
                kit.place (t + h * beat / tune.hatsPerBeat, hat, hatRate, tune.hatGain);
            kit.place (t + beat, snare, snareRate, 0.5f);
            kit.place (t + 3 * beat, snare, snareRate, 0.5f);
            kit.place (t, kick, kickRate, 0.9f);
            kit.place (t + 2.5 * beat, kick, kickRate, 0.7f);
            kit.strum (t, chords[bar % 4], 0.004, 0.08f);
        }
    }
    else if (tune.play == Play::bassEighths || tune.play == Play::bassRhythm)
    {
        made.firstBar = tune.silence;
        const double eighths[] = {0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 3.5};
        const double rhythm[] = {0.0, 1.0, 1.5, 2.0};
        int bar = 0;
        for (double t = made.firstBar; t + 4 * beat < seconds; t += 4 * beat, ++bar)
        {
            const double* notes = tune.play == Play::bassEighths ? eighths : rhythm;
            const int count = tune.play == Play::bassEighths ? 8 : 4;
            for (int n = 0; n < count; ++n)
            {
                const double length = (n + 1 < count ? notes[n + 1] - notes[n] : 4.0 - notes[n]) * beat;
                const double at = t + notes[n] * beat;
                const double f = bassLine[bar % 4] * (notes[n] == 2.0 ? 1.5 : 1.0);
                if (tune.touch == Touch::detached)
                    kit.softBassNote (at, 0.9 * std::min (length, beat), f, 0.5f, tune.attack);
                else if (tune.touch == Touch::slid && notes[n] == std::floor (notes[n]))
                    kit.slidBassNote (at, length + 0.02, f, 0.5f, tune.attack, 2.0, 0.06);
                else
                    kit.softBassNote (at, length + 0.02, f, 0.5f, tune.attack);
            }
        }
    }
    else if (tune.play == Play::bowedBass)
    {
        made.firstBar = tune.silence;
        int index = 0;
        for (double t = made.firstBar; t + beat < seconds; t += beat, ++index)
            kit.bowedNote (t, 0.97 * beat, bassLine[(index / 4) % 4] * (index % 4 == 2 ? 1.5 : 1.0), 0.4f,
                           tune.attack);
    }
    made.audio = kit.audio;
    made.audio.applyGain (tune.gain);
    return made;
}

const char* playName (Play play)
{
    switch (play)
    {
    case Play::pickUpOfOne:
        return "pick-up of one eighth";
    case Play::pickUpOfThree:
        return "pick-up of three eighths";
    case Play::syncopatedKick:
        return "syncopated kick";
    case Play::softBass:
        return "soft bass";
    case Play::strummedChords:
        return "strummed chords";
    case Play::breakbeat:
        return "breakbeat and bass";
    case Play::breakbeatRiff:
        return "breakbeat and bass riff";
    case Play::breakbeatAlone:
        return "breakbeat alone";
    case Play::punk:
        return "punk";
    case Play::ballad:
        return "ballad";
    case Play::backbeat:
        return "backbeat";
    case Play::funk:
        return "funk";
    case Play::lateKick:
        return "first kick on 3";
    case Play::bassEighths:
        return "bass eighths";
    case Play::bassRhythm:
        return "bass on 1, 2, 2& and 3";
    case Play::bowedBass:
        return "bowed bass";
    case Play::recordedBallad:
        return "recorded ballad";
    case Play::recordedBalladSoftSnare:
        return "recorded ballad, soft snare";
    }
    return "";
}
} // namespace

// What a band plays before, on and around its beats: the grid's tempo is the band's (not
// twice, half or 4/3 of it), its first four beats lie on the band's beats (before its first
// 1 too, where a pick-up note falls on one), bar 1 on the band's 1, and the beats on the
// notes' starts (the median error within 5 ms) however softly the notes set in: after an
// off-beat pick-up, with a kick on the sixteenth before beat 3, a bass (plucked softly in
// beats, eighths or a rhythm, or bowed) or strummed chords alone, a breakbeat loop, the fast
// kick on every beat, ballads and a funk groove whose hi-hats are as loud as the snare, and
// a first bar whose kicks leave out its 1.
TEST (BeatAnalysis, TheBandsBeatsAndItsOne)
{
    const Tune tunes[] = {
        {Play::pickUpOfOne, 100, 44100},
        {Play::pickUpOfOne, 120, 48000},
        {Play::pickUpOfOne, 120, 44100, 0.25},
        {Play::pickUpOfOne, 100, 48000, 0.25, 0.0, 0.5f},
        {Play::pickUpOfThree, 100, 48000},
        {Play::pickUpOfThree, 120, 44100},
        {Play::pickUpOfThree, 100, 44100, 0.25},
        {Play::pickUpOfThree, 120, 48000, 0.25, 0.0, 0.5f},
        {Play::syncopatedKick, 88, 44100},
        {Play::syncopatedKick, 120, 48000},
        {Play::syncopatedKick, 120, 44100, 0.25},
        {Play::softBass, 100, 44100, 0.0, 0.01},
        {Play::softBass, 100, 48000, 0.25, 0.02},
        {Play::softBass, 120, 44100, 0.25, 0.015},
        {Play::strummedChords, 100, 44100},
        {Play::strummedChords, 90, 48000},
        {Play::breakbeat, 126, 48000},
        {Play::breakbeat, 126, 44100},
        {Play::breakbeatRiff, 126, 48000},
        {Play::breakbeatRiff, 126, 44100},
        {Play::breakbeatAlone, 126, 48000},
        {Play::breakbeatAlone, 126, 44100},
        {Play::punk, 180, 44100},
        {Play::punk, 190, 48000},
        {Play::punk, 200, 44100},
        {Play::ballad, 60, 44100},
        {Play::ballad, 64, 48000},
        {Play::funk, 100, 44100},
        {Play::funk, 100, 48000, 0.0, 0.0, 1.0f, 4},
        {Play::funk, 92, 44100, 0.0, 0.0, 1.0f, 4},
        {Play::funk, 108, 44100, 0.0, 0.0, 1.0f, 4},
        {Play::lateKick, 112, 48000},
        {Play::lateKick, 120, 44100},
        {Play::lateKick, 100, 44100, 0.5},
        {Play::bassEighths, 100, 44100, 0.0, 0.01},
        {Play::bassEighths, 100, 48000, 0.25, 0.005},
        {Play::bassRhythm, 100, 44100, 0.0, 0.01},
        {Play::bowedBass, 100, 44100, 0.0, 0.005},
        {Play::bowedBass, 100, 48000, 0.0, 0.01},
        {Play::bowedBass, 90, 44100, 0.25, 0.02},
        {Play::bowedBass, 110, 44100, 0.0, 0.04},
        {Play::ballad, 60, 44100, 0.0, 0.0, 1.0f, 4, 0.5f},
        {Play::funk, 100, 44100, 0.0, 0.0, 1.0f, 4, 0.5f},
        {Play::funk, 92, 48000, 0.0, 0.0, 1.0f, 4, 0.5f},
        {Play::backbeat, 70, 44100, 0.0, 0.0, 1.0f, 4, 0.5f},
        {Play::backbeat, 76, 44100, 0.0, 0.0, 1.0f, 4, 0.5f},
        {Play::backbeat, 70, 44100},
        {Play::backbeat, 76, 48000, 0.0, 0.0, 1.0f, 4},
        {Play::backbeat, 72, 44100, 0.0, 0.0, 1.0f, 4},
        // A bass alone whose notes are held into the next: each beat on its note's start,
        // however softly it sets in, the notes on the beats slid into too, and the rhythm
        // 1, 2, 2& and 3 read at its tempo, not twice it.
        {Play::bassEighths, 100, 44100, 0.0, 0.005, 1.0f, 2, 0.0f, Touch::legato},
        {Play::bassEighths, 100, 48000, 0.25, 0.01, 1.0f, 2, 0.0f, Touch::legato},
        {Play::bassEighths, 100, 44100, 0.0, 0.02, 1.0f, 2, 0.0f, Touch::legato},
        {Play::bassEighths, 100, 44100, 0.0, 0.04, 1.0f, 2, 0.0f, Touch::legato},
        {Play::bassEighths, 100, 44100, 0.0, 0.01, 1.0f, 2, 0.0f, Touch::slid},
        {Play::bassEighths, 90, 48000, 0.0, 0.02, 1.0f, 2, 0.0f, Touch::slid},
        {Play::bassRhythm, 100, 44100, 0.0, 0.01, 1.0f, 2, 0.0f, Touch::legato},
        {Play::bassRhythm, 100, 48000, 0.25, 0.005, 1.0f, 2, 0.0f, Touch::slid},
        // Ballads at 70 to 76 BPM, hi-hats in eighths or sixteenths and as loud as the snare
        // or louder: the kick and snare say the tempo, on recorded drums too, whose kick
        // reaches into the snare's band as far as a soft snare does.
        {Play::ballad, 70, 44100, 0.0, 0.0, 1.0f, 2, 0.7f},
        {Play::ballad, 72, 48000, 0.0, 0.0, 1.0f, 4},
        {Play::ballad, 76, 44100, 0.0, 0.0, 1.0f, 4, 0.7f},
        {Play::recordedBallad, 70, 44100, 0.0, 0.0, 1.0f, 2, 0.7f},
        {Play::recordedBallad, 72, 48000, 0.0, 0.0, 1.0f, 2, 0.7f},
        {Play::recordedBallad, 76, 44100, 0.0, 0.0, 1.0f, 4, 0.7f},
        {Play::recordedBalladSoftSnare, 70, 48000, 0.0, 0.0, 1.0f, 4, 0.5f},
        {Play::recordedBalladSoftSnare, 74, 44100, 0.0, 0.0, 1.0f, 2, 0.5f},
        {Play::recordedBalladSoftSnare, 76, 44100, 0.0, 0.0, 1.0f, 2, 0.7f},
    };

    std::vector<kv::BeatAnalysis> results (std::size (tunes));
    std::vector<MadeTune> made (std::size (tunes));
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size (tunes); ++i)
            threads.emplace_back (
                [&, i]
                {
                    made[i] = makeTune (tunes[i]);
                    results[i] = kv::analyseBeats (made[i].audio, tunes[i].rate, nullptr);
                });
        for (auto& t : threads)
            t.join();
    }

    for (size_t i = 0; i < std::size (tunes); ++i)
    {
        const auto& tune = tunes[i];
        const auto& result = results[i];
        const auto& grid = result.grid;
        keepGrid (juce::String (playName (tune.play)) + " " + juce::String (tune.bpm) + " " +
                      juce::String (tune.rate) + " " + juce::String (tune.silence) + " " +
                      juce::String (tune.attack) + " " + juce::String (tune.gain) + " " +
                      juce::String (tune.hatsPerBeat) + " " + juce::String (tune.hatGain) +
                      (tune.touch == Touch::detached ? juce::String() : " " + juce::String ((int)tune.touch)),
                  result);
        SCOPED_TRACE (juce::String (playName (tune.play)) + " at " + juce::String (tune.bpm) + " BPM, " +
                      juce::String (tune.rate) + " Hz, " + juce::String (tune.silence) +
                      " s of silence first");
        ASSERT_GT (made[i].audio.getNumSamples(), 0) << "install the sonic-pi-samples package";
        const double beat = 60.0 / tune.bpm;
        const double firstBar = made[i].firstBar;
        ASSERT_GE (grid.beats.size(), 4u);
        EXPECT_TRUE (grid.detected);
        EXPECT_NEAR (grid.bpmAt (firstBar + 2.0), tune.bpm, 1.0);

        // Where the band plays a beat: on the grid through its first 1, before it too.
        const auto errorOf = [&] (double t)
        { return t - (firstBar + std::round ((t - firstBar) / beat) * beat); };
        EXPECT_GT (grid.beats.front(), firstBar - beat - 0.01);
        for (size_t b = 0; b < 4; ++b)
            EXPECT_NEAR (errorOf (grid.beats[b]), 0.0, 0.01) << "beat " << b << " at " << grid.beats[b];
        EXPECT_NEAR (grid.beatTime (grid.firstDownbeatAtOrAfter (firstBar - beat / 4)), firstBar, 0.01);

        std::vector<double> errors;
        for (double t : grid.beats)
            errors.push_back (errorOf (t));
        std::nth_element (errors.begin(), errors.begin() + (std::ptrdiff_t)errors.size() / 2, errors.end());
        EXPECT_NEAR (errors[errors.size() / 2], 0.0, 0.005);
    }
}

// A recording cut off just after a hit (a song trimmed at its last beat): the end of the
// audio is no sound stopping, so the last hit keeps its beat, timed on its onset like the
// others. The clicks sit over a held tone, so that no click doubles the level.
TEST (BeatAnalysis, AHitRightAtTheEndOfTheAudioKeepsItsBeat)
{
    struct Ending
    {
        double bpm;
        double rate;
        double firstHit; // seconds
        double after;    // seconds of audio after the last hit
    };
    const Ending endings[] = {
        {120, 44100, 0.255, 0.015}, {120, 48000, 0.255, 0.02},  {100, 44100, 0.305, 0.025},
        {140, 48000, 0.255, 0.018}, {90, 44100, 0.305, 0.022},  {100, 48000, 0.255, 0.015},
        {130, 44100, 0.255, 0.012}, {110, 44100, 0.255, 0.015},
    };
    for (const auto& e : endings)
    {
        SCOPED_TRACE (juce::String (e.bpm) + " BPM, " + juce::String (e.rate) + " Hz, " +
                      juce::String (e.after * 1000.0) + " ms after the last hit");
        const double beat = 60.0 / e.bpm;
        const double lastHit = e.firstHit + 40 * beat;
        DrumKit kit (e.rate, lastHit + e.after);
        for (int c = 0; c < kit.audio.getNumChannels(); ++c)
            for (int i = 0; i < kit.audio.getNumSamples(); ++i)
                kit.audio.setSample (c, i, 0.4f * (float)std::sin (twoPi * 330.0 * i / e.rate));
        for (int b = 0; b <= 40; ++b)
            kit.click (e.firstHit + b * beat, 0.25f);
        const auto result = kv::analyseBeats (kit.audio, e.rate, nullptr);
        keepGrid (juce::String (&e - endings), result);
        const auto& beats = result.grid.beats;
        ASSERT_GE (beats.size(), 4u);
        EXPECT_NEAR (beats.back(), lastHit, 0.004);
    }
}

// A sound that opens the song a tenth of a second before the band is no beat where the
// band's first 50 ms are louder than the opening's first 50 ms. Both tracks sit close to
// that line, one on either side of the stretch's length: a short click louder than the
// band's first notes (its sound crowded into a few milliseconds, so a shorter stretch
// makes it the louder) and a bass note held up to the band's first click (its sound
// spread evenly, so a longer stretch makes it the louder). The first beat is the band's.
TEST (BeatAnalysis, TheBandAfterAShortOpeningSoundIsTheFirstBeat)
{
    enum class Opening
    {
        click,
        heldNote
    };
    struct Case
    {
        Opening opening;
        double bpm;
        double rate;
    };
    const Case cases[] = {
        {Opening::click, 120, 44100},
        {Opening::click, 100, 48000},
        {Opening::heldNote, 120, 44100},
        {Opening::heldNote, 100, 48000},
    };
    constexpr double bandEnters = 0.1; // seconds
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.opening == Opening::click ? "click" : "held note") + " at " +
                      juce::String (c.bpm) + " BPM, " + juce::String (c.rate) + " Hz");
        const double beat = 60.0 / c.bpm;
        DrumKit kit (c.rate, 24.0);
        if (c.opening == Opening::click)
        {
            kit.click (0.0, 0.8f);
            for (double t = bandEnters; t < 23.5; t += beat)
            {
                kit.beep (t, 0.15f);
                kit.bassNote (t, 0.4, 110.0, 0.15f);
            }
        }
        else
        {
            kit.bassNote (0.0, bandEnters + 0.01, 220.0, 0.14f);
            for (double t = bandEnters; t < 23.5; t += beat)
                kit.click (t);
        }
        const auto result = kv::analyseBeats (songOf (kit), nullptr);
        keepGrid (juce::String (&c - cases), result);
        const auto& beats = result.grid.beats;
        ASSERT_GE (beats.size(), 20u);
        EXPECT_NEAR (beats[0], bandEnters, 0.01);
        EXPECT_NEAR (beats[1], bandEnters + beat, 0.01);
    }
}

// A band whose tempo changes from one section to the next (120 BPM for a minute, then
// another tempo) gets no grid: a grid kept at the first tempo would be wrong for the rest
// of the song. A ritardando over the last few seconds of a steady song keeps its grid.
TEST (BeatAnalysis, ASongWhoseSectionsChangeTempoGetsNoGrid)
{
    struct Change
    {
        double before, after; // BPM
        double at;            // seconds
        double over;          // seconds the change takes
        bool grid;
    };
    const Change changes[] = {
        {120, 140, 60.0, 0.0, false}, {120, 100, 60.0, 0.0, false}, {120, 130, 60.0, 0.0, false},
        {120, 136, 60.0, 0.0, false}, {120, 90, 84.0, 6.0, true},
    };
    constexpr double seconds = 90.0;
    std::vector<kv::BeatAnalysis> results (std::size (changes));
    {
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size (changes); ++i)
            threads.emplace_back (
                [&, i]
                {
                    const auto& c = changes[i];
                    DrumKit kit (44100, seconds);
                    int index = 0;
                    for (double t = 0.0; t < seconds - 1.0; ++index)
                    {
                        const double share = c.over > 0.0 ? std::clamp ((t - c.at) / c.over, 0.0, 1.0)
                                                          : (t < c.at ? 0.0 : 1.0);
                        const double beat = 60.0 / (c.before + share * (c.after - c.before));
                        kit.hat (t);
                        kit.hat (t + beat / 2);
                        if (index % 2 == 0)
                            kit.kick (t);
                        else
                            kit.snare (t);
                        kit.bassNote (t, 0.8 * beat, index % 8 < 4 ? 55.0 : 73.4, 0.3f);
                        t += beat;
                    }
                    results[i] = kv::analyseBeats (kit.audio, kit.sampleRate, nullptr);
                });
        for (auto& t : threads)
            t.join();
    }
    for (size_t i = 0; i < std::size (changes); ++i)
    {
        const auto& c = changes[i];
        const auto& result = results[i];
        SCOPED_TRACE (juce::String (c.before) + " BPM, then " + juce::String (c.after) + " BPM from " +
                      juce::String (c.at) + " s over " + juce::String (c.over) + " s");
        keepGrid (juce::String (i), result);
        EXPECT_EQ (result.grid.detected, c.grid);
        EXPECT_EQ (result.grid.beats.empty(), !c.grid);
        if (c.grid)
        {
            EXPECT_NEAR (result.grid.bpmAt (10.0), c.before, 1.0);
            EXPECT_EQ (result.grid.beatsPerBar, 4);
        }
    }
}
