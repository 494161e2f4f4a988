#include "audio/TakeFile.h"
#include "support/FileSizeLimit.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
class TakeFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("kv-takefile");
        ASSERT_TRUE (folder.createDirectory());
    }

    void TearDown() override { folder.deleteRecursively(); }

    static juce::AudioBuffer<float> makeAudio (int channels, int samples)
    {
        juce::Random random (1234);
        juce::AudioBuffer<float> audio (channels, samples);
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < samples; ++i)
                audio.setSample (c, i, random.nextFloat() * 1.6f - 0.8f);
        return audio;
    }

    static std::unique_ptr<juce::AudioFormatReader> open (const juce::File& file)
    {
        juce::FlacAudioFormat flac;
        return std::unique_ptr<juce::AudioFormatReader> (
            flac.createReaderFor (file.createInputStream().release(), true));
    }

    juce::File folder;
};
} // namespace

TEST_F (TakeFileTest, RoundTripKeepsRateChannelsAnd24BitSamples)
{
    for (const int channels : {1, 2})
    {
        SCOPED_TRACE (channels);
        const auto file = folder.getChildFile ("sub/dir/song.take.flac");
        const auto audio = makeAudio (channels, 30000);
        ASSERT_TRUE (kv::writeTakeFile (file, audio, 44100.0));
        EXPECT_FALSE (file.getSiblingFile ("song.take.flac.part").exists());

        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->sampleRate, 44100.0);
        EXPECT_EQ ((int)reader->numChannels, channels);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        ASSERT_EQ (reader->lengthInSamples, 30000);

        juce::AudioBuffer<float> back (channels, 30000);
        reader->read (&back, 0, 30000, 0, true, true);
        float worst = 0.0f;
        for (int c = 0; c < channels; ++c)
            for (int i = 0; i < 30000; ++i)
                worst = std::max (worst, std::abs (back.getSample (c, i) - audio.getSample (c, i)));
        EXPECT_LT (worst, 1.0f / 4000000.0f); // within a 24-bit step
    }
}

TEST_F (TakeFileTest, RejectsNothingToWriteAndCreatesNoFile)
{
    const auto file = folder.getChildFile ("a.take.flac");
    EXPECT_FALSE (kv::writeTakeFile (file, makeAudio (1, 100), 0.0));
    EXPECT_FALSE (kv::writeTakeFile (file, makeAudio (1, 100), -48000.0));
    EXPECT_FALSE (kv::writeTakeFile (file, juce::AudioBuffer<float> (2, 0), 48000.0));
    EXPECT_FALSE (file.exists());
    EXPECT_FALSE (file.getSiblingFile ("a.take.flac.part").exists());
}

TEST_F (TakeFileTest, FailedWriteLeavesTheEarlierFileUntouched)
{
    // The target cannot be replaced: it is a folder with something in it.
    {
        const auto file = folder.getChildFile ("blocked.take.flac");
        ASSERT_TRUE (file.getChildFile ("inside").create().wasOk());
        EXPECT_FALSE (kv::writeTakeFile (file, makeAudio (2, 1000), 48000.0));
        EXPECT_TRUE (file.getChildFile ("inside").existsAsFile());
        EXPECT_FALSE (file.getSiblingFile ("blocked.take.flac.part").exists());
    }
    // The disk runs full midway (a file-size limit, in a child process): the earlier take stays as it was.
    {
        const auto file = folder.getChildFile ("earlier.take.flac");
        ASSERT_TRUE (kv::writeTakeFile (file, makeAudio (1, 700), 48000.0));
        const auto before = file.getSize();
        EXPECT_EQ (kv::test::inChildWithFileSizeLimit (
                       (rlim_t)before,
                       [&] { return kv::writeTakeFile (file, makeAudio (2, 9000), 48000.0) ? 1 : 0; }),
                   0);
        EXPECT_EQ (file.getParentDirectory().findChildFiles (juce::File::findFiles, false, "earlier*").size(),
                   1);
        EXPECT_EQ (file.getSize(), before);
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->lengthInSamples, 700);
    }
    // The folder cannot be made: a file stands where it should be.
    {
        const auto notAFolder = folder.getChildFile ("plain");
        ASSERT_TRUE (notAFolder.replaceWithText ("x"));
        EXPECT_FALSE (
            kv::writeTakeFile (notAFolder.getChildFile ("t.take.flac"), makeAudio (1, 1000), 48000.0));
        EXPECT_EQ (notAFolder.loadFileAsString(), "x");
    }
    // A leftover ".part" of the old fixed name is not the write's to remove or
    // write into (it may be another save's), and a good write replaces the old take.
    {
        const auto file = folder.getChildFile ("keep.take.flac");
        ASSERT_TRUE (kv::writeTakeFile (file, makeAudio (1, 500), 48000.0));
        ASSERT_TRUE (file.getSiblingFile ("keep.take.flac.part").replaceWithText ("stale"));
        ASSERT_TRUE (kv::writeTakeFile (file, makeAudio (2, 800), 48000.0));
        auto reader = open (file);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->numChannels, 2u);
        EXPECT_EQ (reader->lengthInSamples, 800);
        EXPECT_EQ (file.getSiblingFile ("keep.take.flac.part").loadFileAsString(), "stale");
    }
}
