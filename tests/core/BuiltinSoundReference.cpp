// The built-in amplifier and pedal board keep their sound: generated guitar
// and bass phrases rendered through every amplifier program and through the
// pedal board's programs and all-pedals combinations are compared with
// stored renders of the same material (tests/fixtures/sound/), so that no
// rewrite of the processing for speed changes what a player hears unnoticed.
//
// Tolerance: the largest difference of any stored sample, relative to the
// peak of the stored render, may be at most
// - amplifier: -40 dB. Its float biquads at low corners carry rounding noise
//   of their own that is high: they differ from a double-precision run by -43 to -68 dB re
//   peak, and any change of rounding anywhere before them (one part in ten
//   million of the input, float instead of double, a fused multiply-add)
//   moves the output by up to -48 dB. A change of the sound shows above it:
//   cabinet peaks and dips 5 % deeper give -32 to -39 dB on eight of the ten
//   programs.
// - pedal board: -80 dB. Its processing rounds far more quietly: one part in
//   ten million of the input moves its output by -118 to -130 dB re peak,
//   while the overdrive's bias moved from 0.15 to 0.151 gives -62 to -68 dB.

// Stored render format: raw little-endian 32-bit floats, every
// `storedStep`-th sample of the render, the left channel then the right.
// Writing them anew (only when the sound is meant to change):
//   KV_WRITE_SOUND_REFERENCES=1 build/test_core_BuiltinSoundReference
// writes every file into the source tree's tests/fixtures/sound and passes.

#include "amp/FactoryPresets.h"
#include "amp/KalmstakProcessor.h"
#include "pedals/FactoryPresets.h"
#include "support/PedalBoardRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int renderLength = 24576;
constexpr int storedStep = 24;
constexpr int storedLength = renderLength / storedStep;
constexpr double ampToleranceDb = -40.0, pedalToleranceDb = -80.0;
// Block sizes in turn, so that the processors' own chunking meets uneven ends.
constexpr int blockSizes[] = {128, 61, 128, 7, 100};
constexpr int maxBlock = 128;

const juce::File folder = juce::File (KV_SOURCE_DIR).getChildFile ("tests/fixtures/sound");

bool writing()
{
    const char* v = std::getenv ("KV_WRITE_SOUND_REFERENCES");
    return v != nullptr && *v != '\0' && *v != '0';
}

struct Note
{
    double start, hz, amplitude;
};

// Plucked notes: harmonics falling off with their number and decaying faster
// the higher they are, then silence to let tails ring.
juce::AudioBuffer<float> phrase (const std::vector<Note>& notes)
{
    juce::AudioBuffer<float> audio (2, renderLength);
    audio.clear();
    for (const auto& note : notes)
    {
        const int first = (int)(note.start * rate);
        for (int i = first; i < renderLength; ++i)
        {
            const double t = (i - first) / rate;
            double v = 0.0;
            for (int h = 1; h <= 8; ++h)
                v += std::sin (juce::MathConstants<double>::twoPi * note.hz * h * t) / h *
                     std::exp (-t * (3.0 + 4.0 * h));
            audio.addSample (0, i, (float)(note.amplitude * v));
        }
    }
    audio.copyFrom (1, 0, audio, 0, 0, renderLength);
    return audio;
}

const juce::AudioBuffer<float>& guitar()
{
    static const auto audio =
        phrase ({{0.0, 164.81, 0.35}, {0.04, 246.94, 0.3}, {0.09, 329.63, 0.25}, {0.2, 196.0, 0.5}});
    return audio;
}

const juce::AudioBuffer<float>& bass()
{
    static const auto audio = phrase ({{0.0, 41.2, 0.6}, {0.15, 55.0, 0.7}, {0.3, 82.41, 0.5}});
    return audio;
}

template<typename Processor>
juce::AudioBuffer<float> render (Processor& p, const juce::AudioBuffer<float>& input)
{
    juce::AudioBuffer<float> out (input);
    juce::MidiBuffer midi;
    for (int pos = 0, k = 0; pos < renderLength; ++k)
    {
        const int n = std::min (blockSizes[(size_t)k % std::size (blockSizes)], renderLength - pos);
        juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), out.getNumChannels(), pos, n);
        p.processBlock (block, midi);
        pos += n;
    }
    return out;
}

std::vector<float> stored (const juce::AudioBuffer<float>& out)
{
    std::vector<float> points;
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < storedLength; ++i)
            points.push_back (out.getSample (std::min (c, out.getNumChannels() - 1), i * storedStep));
    return points;
}

void compareWithStored (const juce::String& name, const std::vector<float>& points, double toleranceDb)
{
    const auto file = folder.getChildFile (name + ".f32");
    if (writing())
    {
        folder.createDirectory();
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (stream.openedOk()) << file.getFullPathName();
        for (float v : points)
            stream.writeFloat (v);
        return;
    }

    juce::MemoryBlock data;
    ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();
    ASSERT_EQ (data.getSize(), points.size() * sizeof (float)) << name;
    juce::MemoryInputStream stream (data, false);
    float peak = 0.0f, worst = 0.0f;
    size_t worstAt = 0;
    for (size_t i = 0; i < points.size(); ++i)
    {
        const float reference = stream.readFloat();
        ASSERT_TRUE (std::isfinite (points[i])) << name << " at " << i;
        peak = std::max (peak, std::abs (reference));
        if (std::abs (points[i] - reference) > worst)
        {
            worst = std::abs (points[i] - reference);
            worstAt = i;
        }
    }
    ASSERT_GT (peak, 1e-3f) << name << ": the stored render is silent";
    const double differenceDb = 20.0 * std::log10 (std::max ((double)worst, 1e-30) / peak);
    EXPECT_LE (differenceDb, toleranceDb) << name << ": largest difference " << worst << " at stored point "
                                          << worstAt << " (" << differenceDb << " dB re peak " << peak << ")";
}
} // namespace

TEST (BuiltinSoundReference, EveryAmplifierProgramSoundsAsStored)
{
    for (int program = 0; program < (int)kspresets::factory().size(); ++program)
    {
        const auto& row = kspresets::factory()[(size_t)program];
        SCOPED_TRACE (row.name);
        KalmstakProcessor amp;
        amp.setCurrentProgram (program);
        amp.prepareToPlay (rate, maxBlock);
        const auto out = render (amp, row.instrument == 1 ? bass() : guitar());
        compareWithStored ("amp-" + juce::String (program).paddedLeft ('0', 2), stored (out), ampToleranceDb);
    }
}

TEST (BuiltinSoundReference, EveryPedalBoardProgramSoundsAsStored)
{
    for (int program = 0; program < qs::presets::numPrograms; ++program)
    {
        const juce::String name = qs::presets::factory()[(size_t)program].name;
        SCOPED_TRACE (name);
        kv::test::PedalBoardRig rig;
        // A quick tempo brings the synced echoes into the render.
        rig.head.bpm = 240.0;
        rig.board.setCurrentProgram (program);
        rig.prepare (rate, maxBlock);
        const auto out = render (rig.board, name.startsWith ("Bass") ? bass() : guitar());
        compareWithStored ("pedals-" + juce::String (program).paddedLeft ('0', 2), stored (out),
                           pedalToleranceDb);
    }
}

TEST (BuiltinSoundReference, AllFourPedalsInEveryModeSoundAsStored)
{
    // Each drive mode with one modulation type, on stereo and on one channel.
    const char* driveNames[] = {"boost", "overdrive", "distortion"};
    const char* modNames[] = {"flanger", "chorus", "phaser"};
    for (int channels = 1; channels <= 2; ++channels)
        for (int mode = 0; mode < 3; ++mode)
        {
            const auto name = juce::String ("pedals-all-") + driveNames[mode] + "-" + modNames[mode] +
                              (channels == 1 ? "-mono" : "");
            SCOPED_TRACE (name);
            kv::test::PedalBoardRig rig (channels, channels);
            rig.head.bpm = 240.0;
            rig.onlyPedals (0xf);
            rig.set ("drive_mode", (float)mode);
            rig.set ("chorus_mode", (float)mode);
            rig.set ("chorus_rate", 3.0f);
            rig.prepare (rate, maxBlock);
            juce::AudioBuffer<float> input (channels, renderLength);
            for (int c = 0; c < channels; ++c)
                input.copyFrom (c, 0, guitar(), c, 0, renderLength);
            const auto out = render (rig.board, input);
            compareWithStored (name, stored (out), pedalToleranceDb);
        }
}
