// Real recorded guitar through every factory program. The renders are kept
// in the build tree ("renders/") for a person to listen to; the checks are
// the ones a listener would notice: sound comes out, it is finite, it is not
// clipped hard, and the room and compressor do their part.

#include "amp/FactoryPresets.h"
#include "amp/KalmstakProcessor.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
// Debian's sonic-pi-samples package.
const juce::File samples ("/usr/share/sonic-pi/samples");

struct Recording
{
    juce::AudioBuffer<float> audio;
    double rate = 0.0;
};

Recording read (const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Recording r;
    if (std::unique_ptr<juce::AudioFormatReader> reader{formats.createReaderFor (file)})
    {
        r.rate = reader->sampleRate;
        r.audio.setSize (2, (int)reader->lengthInSamples);
        reader->read (&r.audio, 0, (int)reader->lengthInSamples, 0, true, true);
    }
    return r;
}

void keep (const juce::AudioBuffer<float>& audio, double rate, const juce::String& name)
{
    const auto folder = juce::File (KV_TEST_BINARY_DIR).getChildFile ("renders");
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".wav");
    file.deleteFile();
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (new juce::FileOutputStream (file), rate, 2, 24, {}, 0));
    ASSERT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

double rmsOf (const juce::AudioBuffer<float>& b, int channel)
{
    return b.getRMSLevel (channel, 0, b.getNumSamples());
}
} // namespace

TEST (AmpRenders, RecordedGuitarThroughEveryProgram)
{
    const auto files = samples.findChildFiles (juce::File::findFiles, false, "guit_*.flac");
    ASSERT_FALSE (files.isEmpty()) << "install the sonic-pi-samples package";
    for (const auto& file : files)
    {
        const auto recording = read (file);
        ASSERT_GT (recording.audio.getNumSamples(), 0) << file.getFileName();
        // A second and a half of ring-out after the recording.
        const int length = recording.audio.getNumSamples() + (int)(1.5 * recording.rate);

        for (int program = 0; program < (int)kspresets::factory().size(); ++program)
        {
            const auto& row = kspresets::factory()[(size_t)program];
            SCOPED_TRACE (file.getFileName() + " / " + row.name);
            KalmstakProcessor p;
            p.setCurrentProgram (program);
            p.prepareToPlay (recording.rate, 512);

            juce::AudioBuffer<float> out (2, length);
            out.clear();
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, 0, recording.audio, c, 0, recording.audio.getNumSamples());
            juce::MidiBuffer midi;
            float deepestReduction = 0.0f, loudestRoom = 0.0f;
            for (int pos = 0; pos < length; pos += 512)
            {
                const int n = std::min (512, length - pos);
                juce::AudioBuffer<float> block (out.getArrayOfWritePointers(), 2, pos, n);
                p.processBlock (block, midi);
                deepestReduction = std::min (deepestReduction, p.gainReduction.load());
                loudestRoom = std::max (loudestRoom, p.roomLevel.load());
            }
            keep (out, recording.rate,
                  file.getFileNameWithoutExtension() + "-" + juce::String (program) + "-" +
                      juce::String (row.name).replace (" ", "-"));

            const float peak = out.getMagnitude (0, length);
            ASSERT_TRUE (std::isfinite (peak));
            // At the default volume the automatic level keeps every program below full scale.
            EXPECT_LT (peak, 1.0f);
            EXPECT_GT (rmsOf (out, 0), 0.005);
            if (row.instrument == 1)
            {
                EXPECT_LT (deepestReduction, -1.0f) << "the compressor works on a real signal";
                EXPECT_EQ (loudestRoom, 0.0f);
            }
            else
            {
                EXPECT_GT (loudestRoom, 0.0f);
                EXPECT_EQ (deepestReduction, 0.0f);
                // The room makes the two sides differ.
                float difference = 0.0f;
                for (int i = 0; i < length; ++i)
                    difference =
                        std::max (difference, std::abs (out.getSample (0, i) - out.getSample (1, i)));
                EXPECT_GT (difference, 1e-4f);
            }
        }
    }
}
