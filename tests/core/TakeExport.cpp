// The offline take render: written to a WAV file and read back, through a
// private chain whose plug-in has latency, dry, and mixed with the song.
#include "project/TakeExport.h"
#include "support/FakeProcessors.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <array>

namespace kv
{
namespace
{
constexpr double rate = 48000.0;

// Delays its input by a fixed number of samples and says so.
std::unique_ptr<test::FakeProcessor> delayPlugin (int latency)
{
    // Mono in and out: the render copies a mono chain output to both channels.
    auto p = std::make_unique<test::FakeProcessor> (test::FakeProcessor::Buses()
                                                        .withInput ("Input", juce::AudioChannelSet::mono())
                                                        .withOutput ("Output", juce::AudioChannelSet::mono()),
                                                    [] (const juce::AudioProcessor::BusesLayout& layout) {
                                                        return layout.getMainInputChannels() == 1 &&
                                                               layout.getMainOutputChannels() == 1;
                                                    });
    p->setLatencySamples (latency);
    auto history = std::make_shared<std::array<std::vector<float>, 2>>();
    p->onProcess = [history, latency] (juce::AudioBuffer<float>& buffer)
    {
        for (int c = 0; c < std::min (2, buffer.getNumChannels()); ++c)
        {
            auto& h = (*history)[(size_t)c];
            auto* x = buffer.getWritePointer (c);
            for (int i = 0; i < buffer.getNumSamples(); ++i)
            {
                h.push_back (x[i]);
                x[i] = h.size() > (size_t)latency ? h[h.size() - 1 - (size_t)latency] : 0.0f;
            }
        }
    };
    return p;
}

juce::AudioBuffer<float> readBack (const juce::File& file, double& fileRate, unsigned int& bits)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (file.createInputStream().release(), true));
    if (reader == nullptr)
        return {};
    fileRate = reader->sampleRate;
    bits = reader->bitsPerSample;
    juce::AudioBuffer<float> out ((int)reader->numChannels, (int)reader->lengthInSamples);
    reader->read (&out, 0, out.getNumSamples(), 0, true, true);
    return out;
}

// A take whose samples count up, so a shift shows as an offset in the values.
juce::AudioBuffer<float> rampTake (int channels, int length)
{
    juce::AudioBuffer<float> b (channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            b.setSample (c, i, 0.5f * std::sin (0.01f * (float)i));
    return b;
}
} // namespace

TEST (TakeExport, RenderThroughAPluginWithLatencyIsShiftedBackAndFadedAndLimited)
{
    test::TempFolder folder{"kv-takeexport"};
    constexpr int latency = 300;
    constexpr int takeLength = 48000;

    TakeRenderJob job;
    job.kind = TakeExport::take;
    job.sampleRate = rate;
    job.take = rampTake (1, takeLength);
    job.take.applyGain (3.0f); // peaks at 1.5: the limit must bring it to -1 dBFS
    job.chain = std::make_unique<Chain>();
    job.chain->playHead = &job.playHead;
    job.chain->setPlugin (0, delayPlugin (latency), juce::PluginDescription(), {});
    job.chain->sampleRate = rate;
    job.chain->blockSize = 512;
    job.chain->rebuild();

    const auto audio = renderTake (job);
    const auto file = folder["song - Take.wav"];
    ASSERT_TRUE (writeWavFile (file, audio, rate));
    EXPECT_FALSE (folder["song - Take.wav.part"].exists());

    double fileRate = 0.0;
    unsigned int bits = 0;
    const auto back = readBack (file, fileRate, bits);
    EXPECT_EQ (fileRate, rate);
    EXPECT_EQ (bits, 24u);
    ASSERT_EQ (back.getNumChannels(), 2);
    ASSERT_EQ (back.getNumSamples(), takeLength + (int)rate); // one second of tail

    float peak = 0.0f;
    for (int c = 0; c < 2; ++c)
        peak = std::max (peak, back.getMagnitude (c, 0, back.getNumSamples()));
    EXPECT_NEAR (peak, 0.8912509f, 1e-3f);

    // The latency is taken out: sample i of the file is the take's sample i, scaled by the limit.
    const float scale = 0.8912509f / 1.5f;
    for (int i : {1000, 20000, 40000})
        EXPECT_NEAR (back.getSample (0, i), 1.5f * std::sin (0.01f * (float)i) * scale, 2e-3f) << i;
    // A mono chain output reaches both channels.
    EXPECT_NEAR (back.getSample (1, 20000), back.getSample (0, 20000), 1e-6f);
    // Fade-in: the first sample is silent; fade-out: the last is too.
    EXPECT_EQ (back.getSample (0, 0), 0.0f);
    EXPECT_NEAR (back.getSample (0, back.getNumSamples() - 1), 0.0f, 1e-4f);
}

TEST (TakeExport, DryAndPlaybackKinds)
{
    struct Case
    {
        TakeExport kind;
        float takeGain, songGain;
        int channels, length;
    };
    constexpr int takeLength = 24000;
    const Case cases[] = {
        {TakeExport::takeDI, 1.0f, 0.0f, 1, takeLength},
        {TakeExport::take, 1.0f, 0.0f, 2, takeLength + (int)rate},
        {TakeExport::takePlusPlayback, 0.0f, 1.0f, 2, takeLength + (int)rate}, // blend +1: the song alone
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int)c.kind);
        TakeRenderJob job;
        job.kind = c.kind;
        job.sampleRate = rate;
        job.take = test::makeSine (1, rate, (double)takeLength / rate, 100.0, 0.25f);
        job.takeGain = c.takeGain;
        job.songGain = c.songGain;
        if (c.kind == TakeExport::takePlusPlayback)
            job.playback = test::makeSine (2, rate, 2.0, 1000.0, 0.5f);
        const auto audio = renderTake (job);
        EXPECT_EQ (audio.getNumChannels(), c.channels);
        EXPECT_EQ (audio.getNumSamples(), c.length);
        // Quieter renders are not raised.
        const float expected = c.kind == TakeExport::takePlusPlayback ? 0.5f : 0.25f;
        EXPECT_NEAR (audio.getMagnitude (0, 2000, 10000), expected, 0.01f);
    }
}

// The chosen file gets its ".wav" beside it, whatever its name; a song whose
// name is as long as a file's can be still proposes a name that can be written.
TEST (TakeExport, ChosenAndProposedNamesStayInTheirFolder)
{
    const juce::File folder ("/music/takes");
    struct Case
    {
        const char* chosen;
        const char* written;
    };
    for (const auto& c : {Case{"~x", "~x.wav"}, Case{"~x.WAV", "~x.wav"}, Case{"-x.mp3", "-x.wav"},
                          Case{"..x", "..wav"}, Case{"Take", "Take.wav"}, Case{"Take.wav", "Take.wav"}})
    {
        SCOPED_TRACE (c.chosen);
        const auto file = withWavExtension (folder.getFullPathName() + "/" + c.chosen);
        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_EQ (file.getFileName(), c.written);
    }

    for (const auto& stem : {juce::String::repeatedString ("s", 250),
                             juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 83)})
        for (auto kind : {TakeExport::take, TakeExport::takePlusPlayback, TakeExport::takeDI})
        {
            const auto name = takeExportFileName (juce::File ("/music/" + stem + ".flac"), kind);
            EXPECT_LE ((int)(name + ".part").getNumBytesAsUTF8(), 255) << name;
            EXPECT_TRUE (name.startsWith (stem.substring (0, 50)));
            EXPECT_TRUE (name.endsWith (".wav"));
        }
}

TEST (TakeExport, FileNamesAndAFailedWriteLeavesTheOldFile)
{
    EXPECT_EQ (takeExportFileName (juce::File ("/music/Song.mp3"), TakeExport::take), "Song - Take.wav");
    EXPECT_EQ (takeExportFileName (juce::File ("/music/Song.mp3"), TakeExport::takePlusPlayback),
               "Song - Take + Playback.wav");
    EXPECT_EQ (takeExportFileName (juce::File ("/music/Song.mp3"), TakeExport::takeDI),
               "Song - Take (DI).wav");
    EXPECT_EQ (takeExportFileName (juce::File(), TakeExport::take), "Korvalint - Take.wav");

    test::TempFolder folder{"kv-takeexport"};
    const auto target = folder["old.wav"];
    target.replaceWithText ("old");
    juce::AudioBuffer<float> empty;
    EXPECT_FALSE (writeWavFile (target, empty, 0.0));
    EXPECT_EQ (target.loadFileAsString(), "old");
}
} // namespace kv
