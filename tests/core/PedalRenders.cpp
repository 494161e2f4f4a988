// Real recorded guitar (Debian's sonic-pi-samples) through every factory
// program of the pedal board. The renders are kept in the build tree
// (renders/pedals) for a person to listen to; the test checks that each one
// sounds, stays finite and in range, and differs from the dry guitar.

#include "pedals/FactoryPresets.h"
#include "support/PedalBoardRig.h"
#include "support/SignalFixtures.h"

#include <gtest/gtest.h>

namespace
{
const juce::File samples ("/usr/share/sonic-pi/samples");

juce::AudioBuffer<float> readGuitar (const juce::File& file, double& rate)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    // One second of silence after the guitar lets the echoes ring out.
    const int length = (int)reader->lengthInSamples;
    juce::AudioBuffer<float> audio ((int)std::min (2u, reader->numChannels), length + (int)rate);
    audio.clear();
    reader->read (&audio, 0, length, 0, true, audio.getNumChannels() > 1);
    return audio;
}

TEST (PedalRenders, RecordedGuitarThroughEveryProgram)
{
    const auto guitarFile = samples.getChildFile ("guit_em9.flac");
    if (!guitarFile.existsAsFile())
        GTEST_SKIP() << "sonic-pi-samples is not installed";

    double rate = 0.0;
    const auto guitar = readGuitar (guitarFile, rate);
    ASSERT_GT (guitar.getNumSamples(), 0);
    const double dryRms = kv::test::rms (guitar, 0, 0, guitar.getNumSamples());
    ASSERT_GT (dryRms, 0.0);

    const auto folder = juce::File (KV_TEST_BINARY_DIR).getChildFile ("renders/pedals");
    folder.createDirectory();
    kv::test::writeAudioFile (folder.getChildFile ("00 dry.wav"), guitar, rate);

    for (int program = 0; program < qs::presets::numPrograms; ++program)
    {
        const juce::String name = qs::presets::factory()[(size_t)program].name;
        SCOPED_TRACE (name);
        kv::test::PedalBoardRig rig (guitar.getNumChannels(), 2);
        rig.head.bpm = 100.0;
        rig.board.setCurrentProgram (program);
        rig.prepare (rate, 256);
        const auto out = rig.run (guitar, 256);

        for (int c = 0; c < out.getNumChannels(); ++c)
            for (int i = 0; i < out.getNumSamples(); ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (c, i))) << c << " " << i;

        const double wetRms = kv::test::rms (out, 0, 0, out.getNumSamples());
        EXPECT_GT (wetRms, 0.25 * dryRms);
        EXPECT_LT (wetRms, 4.0 * dryRms);
        EXPECT_LT (out.getMagnitude (0, out.getNumSamples()), 2.0f);

        juce::AudioBuffer<float> difference (out);
        difference.addFrom (0, 0, guitar, 0, 0, guitar.getNumSamples(), -1.0f);
        EXPECT_GT (kv::test::rms (difference, 0, 0, difference.getNumSamples()), 0.02 * dryRms);

        EXPECT_TRUE (kv::test::writeAudioFile (
            folder.getChildFile (juce::String (program + 1).paddedLeft ('0', 2) + " " + name + ".wav"), out,
            rate));
    }
}
} // namespace
