// A FLAC file's frames may have fewer channels than its stream header states
// (damage, or a file made to crash players). The reader reads every channel
// the header states; libFLAC hands over the frame's own channels only.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace
{
constexpr double rate = 44100.0;
constexpr int seconds = 2;

// A mono FLAC of a sine whose stream header is then made to state `channels`.
juce::MemoryBlock monoFlacStating (int channels)
{
    juce::MemoryBlock bytes;
    {
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            flac.createWriterFor (new juce::MemoryOutputStream (bytes, false), rate, 1, 16, {}, 0));
        juce::AudioBuffer<float> sine (1, (int)rate * seconds);
        for (int i = 0; i < sine.getNumSamples(); ++i)
            sine.setSample (
                0, i, 0.5f * (float)std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * i / rate));
        writer->writeFromAudioSampleBuffer (sine, 0, sine.getNumSamples());
    }
    // "fLaC", the block header, then STREAMINFO: the channel count less one is in
    // bits 3..1 of its twelfth byte.
    auto* data = static_cast<unsigned char*> (bytes.getData());
    data[20] = (unsigned char)((data[20] & ~0x0e) | ((channels - 1) << 1));
    return bytes;
}
} // namespace

TEST (FlacDecoding, FramesWithFewerChannelsThanTheHeaderReadAsTheirOwnChannel)
{
    for (const int stated : {2, 8})
    {
        SCOPED_TRACE (juce::String (stated) + " channels stated");
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatReader> reader (
            flac.createReaderFor (new juce::MemoryInputStream (monoFlacStating (stated), true), true));
        ASSERT_NE (reader, nullptr);
        ASSERT_EQ ((int)reader->numChannels, stated);
        // Reads that start inside a frame make libFLAC seek and hand over the rest
        // of that frame; those in turn read on from where the last one ended.
        for (const int from : {1000, 30000, 5000, 70000})
        {
            SCOPED_TRACE ("from " + juce::String (from));
            juce::AudioBuffer<float> audio (stated, 3000);
            ASSERT_TRUE (reader->read (&audio, 0, audio.getNumSamples(), from, true, true));
            for (int ch = 1; ch < stated; ++ch)
                for (int i = 0; i < audio.getNumSamples(); ++i)
                    ASSERT_EQ (audio.getSample (ch, i), audio.getSample (0, i))
                        << "channel " << ch << " is not the frame's channel at " << i;
            const double expected =
                0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 441.0 * (from + 10) / rate);
            EXPECT_NEAR (audio.getSample (0, 10), expected, 1e-3) << "the wrong place was read";
        }
    }
}
