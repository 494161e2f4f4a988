#include "audio/AudioFormats.h"
#include "audio/Loudness.h"
#include "audio/Resampler.h"
#include "audio/Song.h"
#include "platform/FfmpegAudioFormat.h"
#include "support/SignalFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <new>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using kv::test::TempFolder;

struct Formats
{
    Formats() { kv::registerAudioFormats (manager); }
    juce::AudioFormatManager manager;
};

std::shared_ptr<kv::Song> load (const juce::File& file, double rate, juce::String& error)
{
    Formats formats;
    return kv::loadSong (file, formats.manager, rate, error);
}

// Writes the fixture in the format its extension names: JUCE's own writers
// for WAV, AIFF, FLAC and Ogg, the ffmpeg program (from a WAV) for the rest.
// Returns false when the tool for it is missing.
bool writeFixture (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    const auto ext = file.getFileExtension();
    if (ext == ".wav" || ext == ".aiff" || ext == ".flac" || ext == ".ogg")
        return kv::test::writeAudioFile (file, audio, rate);

    const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + "-source.wav");
    return kv::test::writeAudioFile (wav, audio, rate) && kv::test::convertWithFfmpeg (wav, file);
}

bool needsFfmpeg (const juce::String& ext)
{
    return !(ext == ".wav" || ext == ".aiff" || ext == ".flac" || ext == ".ogg");
}

// The M4A, CAF, Opus and MP3 fixtures come from the ffmpeg program, which
// "./korvalint.sh test" installs: without it these tests fail rather than
// pass unchecked.
::testing::AssertionResult ffmpegInstalled()
{
    if (kv::test::ffmpegProgram().isNotEmpty())
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "the ffmpeg program is missing (\"./korvalint.sh test\" installs it)";
}

TEST (SongLoad, EveryFormatLoadsAtTheTargetRate)
{
    TempFolder temp;
    const double seconds = 1.5, frequency = 1000.0, levelDb = -20.0;
    const float amplitude = (float)std::pow (10.0, levelDb / 20.0);

    for (juce::String ext : {".wav", ".aiff", ".flac", ".ogg", ".mp3", ".m4a", ".caf", ".opus"})
        for (int channels : {1, 2})
            for (double fileRate : {44100.0, 48000.0})
            {
                const auto name =
                    "song-" + juce::String (channels) + "-" + juce::String ((int)fileRate) + ext;
                SCOPED_TRACE (name.toStdString());
                if (needsFfmpeg (ext))
                {
                    ASSERT_TRUE (ffmpegInstalled());
                }

                const auto file = temp[name];
                ASSERT_TRUE (writeFixture (
                    file, kv::test::makeSine (channels, fileRate, seconds, frequency, amplitude), fileRate));

                juce::String error;
                const auto song = load (file, 48000.0, error);
                ASSERT_NE (song, nullptr) << error;
                EXPECT_TRUE (error.isEmpty());
                EXPECT_EQ (song->file, file);
                EXPECT_EQ (song->audio.getNumChannels(), channels);
                EXPECT_EQ (song->sampleRate, 48000.0);
                // Opus always decodes at 48 kHz, whatever the source was.
                EXPECT_EQ (song->sourceRate, ext == ".opus" ? 48000.0 : fileRate);

                // Lossy codecs add priming and padding of up to a few thousand samples.
                const double tolerance = needsFfmpeg (ext) || ext == ".ogg" ? 0.08 : 0.001;
                EXPECT_NEAR (song->audio.getNumSamples() / 48000.0, seconds, tolerance);

                // A 1 kHz sine peaking at -20 dBFS measures -20 LUFS (mono counts as
                // both channels) and is turned down by 3 dB towards -23.
                EXPECT_NEAR (song->loudness, levelDb, 0.3);
                EXPECT_NEAR (song->gainDb, -3.0, 0.3);
                EXPECT_NEAR (kv::test::dominantFrequency (song->audio, 0, 48000.0), frequency, 2.0);
                EXPECT_EQ ((int)song->overview.size(), 2 * song->overviewBins);
                EXPECT_EQ (song->overviewBins, 4096);
            }
}

TEST (SongLoad, BadFilesGiveTheirMessages)
{
    TempFolder temp;
    Formats formats;
    juce::String error;

    // Ten samples.
    const auto tiny = temp["tiny.wav"];
    ASSERT_TRUE (
        kv::test::writeAudioFile (tiny, kv::test::makeSine (2, 44100, 10.0 / 44100, 440, 0.5f), 44100));
    EXPECT_EQ (kv::loadSong (tiny, formats.manager, 48000, error), nullptr);
    EXPECT_EQ (error, "tiny.wav is empty");
    // The header alone tells the same, before anything is decoded.
    EXPECT_EQ (kv::songFileRefusal (tiny, formats.manager), "tiny.wav is empty");

    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
    };
    juce::MemoryBlock text ("just some words, not audio at all\n", 34);
    juce::MemoryBlock noise (4096);
    juce::Random random (7);
    for (size_t i = 0; i < noise.getSize(); ++i)
        noise[i] = (char)random.nextInt (256);

    const Case cases[] = {
        {"notes.txt", text},  {"words.wav", text},  {"noise.m4a", noise}, {"noise.opus", noise},
        {"noise.caf", noise}, {"noise.mp3", noise}, {"empty.m4a", {}},    {"empty.wav", {}},
    };
    for (const auto& c : cases)
    {
        const auto file = temp[c.name];
        ASSERT_TRUE (file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        error = {};
        EXPECT_EQ (kv::loadSong (file, formats.manager, 48000, error), nullptr) << c.name;
        EXPECT_EQ (error, juce::String ("Can't read ") + c.name);
        EXPECT_EQ (kv::songFileRefusal (file, formats.manager), error) << c.name;
    }

    const auto folder = temp["folder.m4a"];
    folder.createDirectory();
    EXPECT_EQ (kv::loadSong (folder, formats.manager, 48000, error), nullptr);
    EXPECT_EQ (error, "Can't read folder.m4a");
    EXPECT_EQ (kv::songFileRefusal (folder, formats.manager), error);

    EXPECT_EQ (kv::loadSong (temp["missing.flac"], formats.manager, 48000, error), nullptr);
    EXPECT_EQ (error, "Can't read missing.flac");
    EXPECT_EQ (kv::songFileRefusal (temp["missing.flac"], formats.manager), error);

    // A pipe is refused without waiting for a writer; a song is not refused.
    const auto pipe = temp["pipe.mp3"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_EQ (kv::songFileRefusal (pipe, formats.manager), "Can't read pipe.mp3");
    const auto song = temp["song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (song, kv::test::makeSine (2, 44100, 0.5, 440, 0.5f), 44100));
    EXPECT_EQ (kv::songFileRefusal (song, formats.manager), "");
}

// Formats whose header states the length of the audio.
bool statesItsLength (const juce::String& ext)
{
    return ext == ".wav" || ext == ".aiff" || ext == ".flac" || ext == ".caf";
}

// Whatever the bytes, a load ends with a finite song or a message; a file cut
// off loads no more than the audio it still holds.
TEST (SongLoad, DamagedFilesNeverCrash)
{
    TempFolder temp;
    Formats formats;
    juce::Random random (2024);
    const auto source = kv::test::makeSine (2, 44100, 1.0, 330.0, 0.3f);

    for (juce::String ext : {".wav", ".aiff", ".flac", ".ogg", ".mp3", ".m4a", ".caf", ".opus"})
    {
        if (needsFfmpeg (ext))
        {
            ASSERT_TRUE (ffmpegInstalled());
        }

        const auto original = temp["good" + ext];
        ASSERT_TRUE (writeFixture (original, source, 44100));
        juce::MemoryBlock good;
        ASSERT_TRUE (original.loadFileAsData (good));

        for (int round = 0; round < 12; ++round)
        {
            juce::MemoryBlock bad (good);
            if (round < 4)
                bad.setSize ((size_t)(good.getSize() * (round + 1) / 5)); // truncated
            else
                for (int flips = 0; flips < 4 * round; ++flips)
                    bad[(size_t)random.nextInt ((int)bad.getSize())] = (char)random.nextInt (256);

            const auto file = temp["bad" + juce::String (round) + ext];
            ASSERT_TRUE (file.replaceWithData (bad.getData(), bad.getSize()));
            juce::String error;
            const auto song = kv::loadSong (file, formats.manager, 48000, error);
            SCOPED_TRACE ((ext + " round " + juce::String (round)).toStdString());
            if (round < 4 && statesItsLength (ext) && song != nullptr)
            {
                EXPECT_LE (song->audio.getNumSamples(), 48000 * (round + 1) / 5 + 4800)
                    << "a cut-off file loaded more than it holds";
            }
            if (song == nullptr)
            {
                EXPECT_TRUE (error == "Can't read " + file.getFileName() ||
                             error == file.getFileName() + " is empty")
                    << error;
                continue;
            }
            EXPECT_LE (song->audio.getNumSamples(), 48000 * 2);
            for (int ch = 0; ch < song->audio.getNumChannels(); ++ch)
                for (int i = 0; i < song->audio.getNumSamples(); ++i)
                    ASSERT_TRUE (std::isfinite (song->audio.getSample (ch, i)));
        }
    }
}

// A file cut off anywhere in its audio, even in its last sample, loads the
// audio it still holds, as other players play it: the length in its header was
// only a hint. Nothing is made up after it.
TEST (SongLoad, CutOffFilesLoadTheAudioTheyHold)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const auto source = kv::test::makeNoise (2, 44100, 2.0, 0.3f, 5);

    for (juce::String ext : {".wav", ".aiff", ".flac", ".caf"})
    {
        // The CAF holds PCM: its audio chunk is the last in the file, as in the others.
        const auto original = temp["whole" + ext];
        if (ext == ".caf")
        {
            const auto wav = temp["caf-source.wav"];
            ASSERT_TRUE (kv::test::writeAudioFile (wav, source, 44100));
            ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, original, {"-c:a", "pcm_s24be"}));
        }
        else
        {
            ASSERT_TRUE (writeFixture (original, source, 44100));
        }
        juce::MemoryBlock whole;
        ASSERT_TRUE (original.loadFileAsData (whole));

        juce::String error;
        const auto song = kv::loadSong (original, formats.manager, 44100, error);
        ASSERT_NE (song, nullptr) << ext << ": " << error;
        EXPECT_EQ (song->audio.getNumSamples(), 88200) << ext;
        // The bytes of a frame: 24-bit stereo.
        const int frameBytes = 6;

        for (size_t cut : {(size_t)1, (size_t)5, (size_t)1000, whole.getSize() / 3})
        {
            SCOPED_TRACE ((ext + " less " + juce::String ((int)cut) + " bytes").toStdString());
            const auto file = temp["cut" + juce::String ((int)cut) + ext];
            ASSERT_TRUE (file.replaceWithData (whole.getData(), whole.getSize() - cut));
            error = {};
            const auto cutSong = kv::loadSong (file, formats.manager, 44100, error);
            ASSERT_NE (cutSong, nullptr) << error;
            const int n = cutSong->audio.getNumSamples();
            const int expected = 88200 - (int)((cut + (size_t)frameBytes - 1) / (size_t)frameBytes);
            // A FLAC frame holds 4096 samples; a frame cut off can't be decoded, and
            // stays silent where it is counted.
            const int lastFrame = ext == ".flac" ? 4096 : 0;
            if (ext == ".flac")
            {
                EXPECT_LE (n, 88200);
                EXPECT_GE (n, expected - lastFrame);
            }
            else
            {
                EXPECT_EQ (n, expected);
            }
            // The audio it holds, the same as the whole file's.
            juce::AudioBuffer<float> a (song->audio), b (cutSong->audio);
            a.applyGain ((float)std::pow (10.0, -song->gainDb / 20.0));
            b.applyGain ((float)std::pow (10.0, -cutSong->gainDb / 20.0));
            float worst = 0.0f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < std::min (n, 88200) - lastFrame; ++i)
                    worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
            EXPECT_LE (worst, 1.0e-4f);
        }
    }
}

// A chunk before the audio that claims more bytes than the file has left is a
// cut-off file as well: the framework's WAV reader would allocate what a
// broadcast chunk claims (gigabytes, from a file of a few hundred bytes).
TEST (SongLoad, AChunkRunningPastTheEndIsACutOffFile)
{
    TempFolder temp;
    Formats formats;
    const auto audio = kv::test::makeNoise (1, 8000, 0.05, 0.3f, 6);

    for (juce::String ext : {".wav", ".aiff"})
    {
        SCOPED_TRACE (ext.toStdString());
        const auto source = temp["source" + ext];
        ASSERT_TRUE (kv::test::writeAudioFile (source, audio, 8000, 16));
        juce::MemoryBlock whole;
        ASSERT_TRUE (source.loadFileAsData (whole));

        // Right after the file's 12-byte header: an 8-byte chunk claiming 1.8 GB.
        const bool wav = ext == ".wav";
        const juce::uint32 claimed = 0x6d000000;
        const juce::uint32 size =
            wav ? juce::ByteOrder::swapIfBigEndian (claimed) : juce::ByteOrder::swapIfLittleEndian (claimed);
        juce::MemoryOutputStream damaged;
        damaged.write (whole.getData(), 12);
        damaged.write (wav ? "bext" : "COMT", 4);
        damaged.write (&size, 4);
        damaged.writeRepeatedByte (0, 8);
        damaged.write (static_cast<const char*> (whole.getData()) + 12, whole.getSize() - 12);

        juce::MemoryInputStream in (damaged.getData(), damaged.getDataSize(), false);
        ASSERT_TRUE (kv::audioChunkCutOff (in));

        const auto file = temp["damaged" + ext];
        ASSERT_TRUE (file.replaceWithData (damaged.getData(), damaged.getDataSize()));
        juce::String error;
        EXPECT_EQ (kv::loadSong (file, formats.manager, 8000, error), nullptr);
        EXPECT_EQ (error, "Can't read " + file.getFileName());

        // The file without the damage still loads.
        EXPECT_NE (kv::loadSong (source, formats.manager, 8000, error), nullptr) << error;
    }
}

// A header claiming a rate far beyond any recording is damage: the load is
// refused at once instead of building a resampling filter of gigabytes.
TEST (SongLoad, ImpossibleSampleRatesAreRefused)
{
    TempFolder temp;
    Formats formats;
    const auto source = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (source, kv::test::makeNoise (2, 48000, 0.1, 0.3f, 3), 48000, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (source.loadFileAsData (bytes));
    // The rate is 12 bytes into the "fmt " chunk's header.
    const auto* begin = static_cast<const char*> (bytes.getData());
    const char id[] = "fmt ";
    const auto fmt = (size_t)(std::search (begin, begin + bytes.getSize(), id, id + 4) - begin);
    ASSERT_LT (fmt + 16, bytes.getSize());

    struct Case
    {
        juce::uint32 rate;
        bool loads;
    };
    for (const auto& c :
         {Case{768000, true}, Case{768001, false}, Case{400000000, false}, Case{0xffffffff, false}})
    {
        SCOPED_TRACE (juce::String (c.rate).toStdString());
        juce::MemoryBlock patched (bytes);
        const juce::uint32 rate = juce::ByteOrder::swapIfBigEndian (c.rate);
        patched.copyFrom (&rate, fmt + 12, 4);
        const auto file = temp["rate-" + juce::String (c.rate) + ".wav"];
        ASSERT_TRUE (file.replaceWithData (patched.getData(), patched.getSize()));

        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 48000, error);
        if (c.loads)
        {
            ASSERT_NE (song, nullptr) << error;
            EXPECT_EQ (song->sourceRate, (double)c.rate);
            EXPECT_EQ (song->audio.getNumSamples(), kv::resampledLength (4800, c.rate, 48000));
        }
        else
        {
            EXPECT_EQ (song, nullptr);
            EXPECT_EQ (error, "Can't read " + file.getFileName());
        }
    }
}

// A header's sample size beyond any sample format is damage: the framework's
// readers would stop the program (none) or read for ever (wider than their
// buffer), so the load is refused at once.
TEST (SongLoad, ImpossibleSampleSizesAreRefused)
{
    TempFolder temp;
    Formats formats;
    const auto audio = kv::test::makeNoise (2, 44100, 0.1, 0.3f, 4);

    struct Case
    {
        const char* ext;
        int bits;
        bool loads;
        bool audioChunk = true; // without it, the length is the header's frame count
    };
    for (const auto& c :
         {Case{".aiff", 16, true}, Case{".aiff", 0, false}, Case{".aiff", 4, false}, Case{".aiff", 65, false},
          Case{".aiff", 40000, false}, Case{".aiff", 40000, false, false}, Case{".wav", 16, true},
          Case{".wav", 65535, false}})
    {
        SCOPED_TRACE ((juce::String (c.ext) + " of " + juce::String (c.bits) + " bits" +
                       (c.audioChunk ? "" : ", no audio chunk"))
                          .toStdString());
        const auto source = temp[juce::String ("source") + c.ext];
        ASSERT_TRUE (kv::test::writeAudioFile (source, audio, 44100, 16));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (source.loadFileAsData (bytes));
        const auto* begin = static_cast<const char*> (bytes.getData());
        const bool aiff = juce::String (c.ext) == ".aiff";
        const char* id = aiff ? "COMM" : "fmt ";
        const auto chunk = (size_t)(std::search (begin, begin + bytes.getSize(), id, id + 4) - begin);
        ASSERT_LT (chunk + 24, bytes.getSize());
        if (aiff)
        {
            // Big-endian sample size after the channels and the frame count.
            bytes[chunk + 14] = (char)(c.bits >> 8);
            bytes[chunk + 15] = (char)c.bits;
            if (!c.audioChunk)
            {
                const char ssnd[] = "SSND";
                const auto at =
                    (size_t)(std::search (begin, begin + bytes.getSize(), ssnd, ssnd + 4) - begin);
                ASSERT_LT (at, bytes.getSize());
                bytes[at] = 'X';
            }
        }
        else
        {
            // Past 64 bits the reader takes the frame's size from the bytes a
            // second over the rate, here a gigabyte.
            bytes[chunk + 22] = (char)c.bits;
            bytes[chunk + 23] = (char)(c.bits >> 8);
            const juce::uint32 perSecond = juce::ByteOrder::swapIfBigEndian (0x40000000u);
            bytes.copyFrom (&perSecond, chunk + 16, 4);
        }
        const auto file = temp[juce::String (c.bits) + (c.audioChunk ? "" : "-unchunked") + c.ext];
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));

        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 44100, error);
        if (c.loads)
        {
            EXPECT_NE (song, nullptr) << error;
        }
        else
        {
            EXPECT_EQ (song, nullptr);
            EXPECT_EQ (error, "Can't read " + file.getFileName());
        }
    }
}

// Songs in FLAC are decoded by FFmpeg when the manager holds it: they must come
// out sample for sample as JUCE's reader gives them.
TEST (SongFormats, FfmpegDecodesLikeJuce)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    const auto source = kv::test::makeNoise (2, 44100, 3.0, 0.4f, 17);
    juce::AudioFormatManager juceOnly;
    juceOnly.registerBasicFormats();
    kv::FfmpegAudioFormat ffmpeg;

    struct Case
    {
        const char* name;
        int bits;
        float tolerance;
    };
    for (const auto& c : {Case{"16.flac", 16, 0.0f}, Case{"24.flac", 24, 0.0f}})
    {
        SCOPED_TRACE (c.name);
        const auto file = temp[c.name];
        if (c.bits > 0)
            ASSERT_TRUE (kv::test::writeAudioFile (file, source, 44100, c.bits));
        else
            ASSERT_TRUE (writeFixture (file, source, 44100));

        std::unique_ptr<juce::AudioFormatReader> viaJuce (juceOnly.createReaderFor (file));
        std::unique_ptr<juce::AudioFormatReader> viaFfmpeg (
            ffmpeg.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (viaJuce, nullptr);
        ASSERT_NE (viaFfmpeg, nullptr);
        ASSERT_EQ (viaFfmpeg->lengthInSamples, viaJuce->lengthInSamples);
        ASSERT_EQ (viaFfmpeg->numChannels, viaJuce->numChannels);
        EXPECT_EQ (viaFfmpeg->sampleRate, viaJuce->sampleRate);

        const int n = (int)viaJuce->lengthInSamples;
        juce::AudioBuffer<float> a (2, n), b (2, n);
        ASSERT_TRUE (viaJuce->read (a.getArrayOfWritePointers(), 2, 0, n));
        ASSERT_TRUE (viaFfmpeg->read (b.getArrayOfWritePointers(), 2, 0, n));
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        EXPECT_LE (worst, c.tolerance);
    }
}

// A song keeps the first 30 minutes of its file, and says it was cut when the
// file sounds on past them; silence after them is no loss.
TEST (SongLoad, LongFileLoadsItsFirstThirtyMinutes)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    const double rate = 4000;
    // Minutes of a quiet tone, then minutes of silence.
    const auto write = [&] (const juce::String& name, int toneMinutes, int silentMinutes)
    {
        const auto file = temp[name];
        auto stream = file.createOutputStream();
        if (stream == nullptr)
            return juce::File();
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, 1, 8, {}, 0));
        if (writer == nullptr)
            return juce::File();
        stream.release();
        const auto tone = kv::test::makeSine (1, rate, 60.0, 441.0, 0.25f);
        juce::AudioBuffer<float> silence (1, (int)rate * 60);
        silence.clear();
        for (int minute = 0; minute < toneMinutes + silentMinutes; ++minute)
            if (!writer->writeFromAudioSampleBuffer (minute < toneMinutes ? tone : silence, 0,
                                                     (int)rate * 60))
                return juce::File();
        return file;
    };

    const auto mp3 = temp["31-minutes.mp3"];
    ASSERT_TRUE (kv::test::convertWithFfmpeg (write ("31-minutes-source.wav", 31, 0), mp3, {"-ar", "8000"}));

    struct Case
    {
        juce::File file;
        double rate;
        bool cut;
    };
    const Case cases[] = {
        {write ("45-minutes.wav", 45, 0), rate, true},
        {mp3, 8000, true},
        {write ("30-minutes.wav", 30, 0), rate, false},
        {write ("30-minutes-then-silence.wav", 30, 15), rate, false},
        {write ("all-silence.wav", 0, 45), rate, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName());
        ASSERT_TRUE (c.file.existsAsFile());
        juce::String error;
        const auto song = load (c.file, 0, error);
        ASSERT_NE (song, nullptr) << error;
        EXPECT_EQ (song->sampleRate, c.rate);
        EXPECT_EQ (song->audio.getNumSamples(), (int)c.rate * 60 * 30);
        EXPECT_EQ (song->cut, c.cut);
    }
}

// A 461-byte FLAC whose header claims four billion frames at 274463 Hz once
// made the load ask for 4 GB before decoding a single frame. Not one frame of
// it decodes, so it is refused; whatever a reader made of it stays small.
TEST (SongLoad, SmallFileClaimingHoursStaysSmall)
{
    const auto file =
        juce::File (KV_SOURCE_DIR).getChildFile ("tests/fuzz/SongLoad/regressions/flac-claiming-hours.flac");
    ASSERT_TRUE (file.existsAsFile());

    juce::String error;
    const auto song = load (file, 0, error);
    EXPECT_EQ (error, "Can't read flac-claiming-hours.flac");
    if (song != nullptr)
    {
        EXPECT_LE (song->audio.getNumSamples(), file.getSize() * 1024);
    }
}

TEST (SongLoad, SixChannelFileKeepsItsFirstTwo)
{
    TempFolder temp;
    const double rate = 48000;
    juce::AudioBuffer<float> six (6, (int)rate);
    for (int ch = 0; ch < 6; ++ch)
        six.copyFrom (ch, 0, kv::test::makeSine (1, rate, 1.0, 300.0 + 200.0 * ch, 0.2f), 0, 0, (int)rate);

    for (juce::String ext : {".wav", ".m4a"})
    {
        if (needsFfmpeg (ext))
        {
            ASSERT_TRUE (ffmpegInstalled());
        }
        const auto file = temp["six" + ext];
        ASSERT_TRUE (writeFixture (file, six, rate));

        juce::String error;
        const auto song = load (file, rate, error);
        ASSERT_NE (song, nullptr) << error;
        ASSERT_EQ (song->audio.getNumChannels(), 2);
        EXPECT_NEAR (kv::test::dominantFrequency (song->audio, 0, rate), 300.0, 2.0) << ext;
        EXPECT_NEAR (kv::test::dominantFrequency (song->audio, 1, rate), 500.0, 2.0) << ext;
    }
}

TEST (SongLoad, ShortOrSilentFilesLoadUnmeasured)
{
    TempFolder temp;
    juce::AudioBuffer<float> silence (2, 48000);
    silence.clear();
    const auto shortSine = kv::test::makeSine (2, 48000, 0.3, 440.0, 0.5f);

    for (const juce::AudioBuffer<float>* fixture :
         std::initializer_list<const juce::AudioBuffer<float>*>{&silence, &shortSine})
    {
        const auto file = temp[fixture == &silence ? "silence.wav" : "short.wav"];
        ASSERT_TRUE (kv::test::writeAudioFile (file, *fixture, 48000));
        juce::String error;
        const auto song = load (file, 48000, error);
        ASSERT_NE (song, nullptr) << error;
        EXPECT_EQ (song->loudness, -70.0);
        EXPECT_EQ (song->gainDb, 0.0);
        EXPECT_EQ (song->start, 0.0);
        EXPECT_EQ (song->audio.getNumSamples(), fixture->getNumSamples());
    }
}

// A float file may hold NaN and infinite samples: they load as silence, so the
// rest of the song is measured, normalised and resampled as usual.
TEST (SongLoad, NonFiniteSamplesLoadAsSilence)
{
    TempFolder temp;
    auto audio = kv::test::makeSine (2, 44100, 2.0, 1000.0, 0.1f);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (int i = 0; i < 30; ++i)
        audio.setSample (i % 2, 1000 + 2000 * i, bad[i % 3]);
    const auto file = temp["float.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (file, audio, 44100, 32));

    juce::String error;
    const auto song = load (file, 48000, error);
    ASSERT_NE (song, nullptr) << error;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < song->audio.getNumSamples(); ++i)
            ASSERT_TRUE (std::isfinite (song->audio.getSample (ch, i)))
                << "channel " << ch << " sample " << i;
    EXPECT_NEAR (song->loudness, -20.0, 0.1);
    EXPECT_NEAR (song->gainDb, -3.0, 0.1);
}

TEST (SongLoad, ResamplesOnlyWhenTheRatesDiffer)
{
    TempFolder temp;
    const auto file = temp["rate.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (file, kv::test::makeSine (1, 44100, 1.0, 440.0, 0.5f), 44100));
    juce::String error;

    const auto near = load (file, 44100.3, error);
    ASSERT_NE (near, nullptr);
    EXPECT_EQ (near->sampleRate, 44100.0);
    EXPECT_EQ (near->sourceRate, 44100.0);
    EXPECT_EQ (near->audio.getNumSamples(), 44100);

    const auto resampled = load (file, 48000, error);
    ASSERT_NE (resampled, nullptr);
    EXPECT_EQ (resampled->sampleRate, 48000.0);
    EXPECT_EQ (resampled->sourceRate, 44100.0);
    EXPECT_EQ (resampled->audio.getNumSamples(), 47996);
}

TEST (SongModel, StartIsOneWindowBeforeTheFirstSound)
{
    const double rate = 48000;
    // Windows of 10 ms from the file's start: the first sound lies in the window from
    // 1.23 s (or from 0.50 s), and the start is the window before it.
    struct Case
    {
        double silence, start;
    };
    for (const auto& c : {Case{1.234, 1.22}, Case{0.5, 0.49}, Case{0.0151, 0.0}})
    {
        SCOPED_TRACE (c.silence);
        const auto audio = kv::test::makeSine (2, rate, 1.0, 440.0, 0.5f, c.silence);
        EXPECT_DOUBLE_EQ (kv::findSongStart (audio, rate), c.start);
    }

    juce::AudioBuffer<float> silent (1, 4800);
    silent.clear();
    EXPECT_EQ (kv::findSongStart (silent, rate), 0.0);
    EXPECT_EQ (kv::findSongStart (juce::AudioBuffer<float> (1, 100), rate), 0.0); // under one window

    const auto atOnce = kv::test::makeSine (1, rate, 0.5, 440.0, 0.5f);
    EXPECT_EQ (kv::findSongStart (atOnce, rate), 0.0);
}

TEST (SongModel, OverviewCoversEverySampleWithAtLeastOnePerBin)
{
    juce::AudioBuffer<float> audio (2, 100);
    for (int i = 0; i < 100; ++i)
    {
        audio.setSample (0, i, (float)(i + 1) / 100.0f);
        audio.setSample (1, i, -(float)(i + 1) / 200.0f);
    }

    const auto song = kv::makeSong (audio, 48000, juce::File(), 0);
    ASSERT_EQ (song->overviewBins, 4096);
    ASSERT_EQ (song->overview.size(), 8192u);
    EXPECT_EQ (song->sourceRate, 48000.0);
    EXPECT_EQ (song->loudness, 0.0);
    EXPECT_EQ (song->gainDb, 0.0);
    for (int bin = 0; bin < 4096; ++bin)
    {
        const int sample = bin * 100 / 4096;
        EXPECT_FLOAT_EQ (song->overview[(size_t)bin * 2], -(float)(sample + 1) / 200.0f) << bin;
        EXPECT_FLOAT_EQ (song->overview[(size_t)bin * 2 + 1], (float)(sample + 1) / 100.0f) << bin;
    }

    // Both ends of a pair start from zero.
    juce::AudioBuffer<float> positive (1, 8192);
    juce::FloatVectorOperations::fill (positive.getWritePointer (0), 0.25f, 8192);
    const auto up = kv::makeSong (positive, 44100, juce::File(), 48000);
    EXPECT_EQ (up->sourceRate, 48000.0);
    EXPECT_EQ (up->overview[0], 0.0f);
    EXPECT_EQ (up->overview[1], 0.25f);

    const auto none = kv::makeSong (juce::AudioBuffer<float>(), 48000, juce::File(), 0);
    EXPECT_EQ (none->overview, std::vector<float> (8192, 0.0f));
}

// Reading in pieces, and going back to an earlier sample, gives the same
// samples as one read from the start.
TEST (SongFormats, FfmpegReaderReadsInPiecesAndBackwards)
{
    ASSERT_TRUE (ffmpegInstalled());

    TempFolder temp;
    const auto file = temp["pieces.m4a"];
    ASSERT_TRUE (writeFixture (file, kv::test::makeNoise (2, 44100, 1.0, 0.3f, 99), 44100));

    Formats formats;
    std::unique_ptr<juce::AudioFormatReader> reader (formats.manager.createReaderFor (file));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->lengthInSamples, 44100);
    const int n = (int)reader->lengthInSamples;

    juce::AudioBuffer<float> whole (2, n), pieces (2, n);
    ASSERT_TRUE (reader->read (whole.getArrayOfWritePointers(), 2, 0, n));

    pieces.clear();
    const int cut = 30000;
    float* tail[2] = {pieces.getWritePointer (0, cut), pieces.getWritePointer (1, cut)};
    ASSERT_TRUE (reader->read (tail, 2, cut, n - cut));
    for (int from = 0; from < cut; from += 777)
    {
        float* dest[2] = {pieces.getWritePointer (0, from), pieces.getWritePointer (1, from)};
        ASSERT_TRUE (reader->read (dest, 2, from, std::min (777, cut - from)));
    }
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            ASSERT_EQ (whole.getSample (ch, i), pieces.getSample (ch, i))
                << "channel " << ch << " sample " << i;

    // Past the end reads silence.
    juce::AudioBuffer<float> beyond (2, 100);
    ASSERT_TRUE (reader->read (beyond.getArrayOfWritePointers(), 2, n, 100));
    EXPECT_EQ (beyond.getMagnitude (0, 100), 0.0f);
}

// Ogg files may hold Opus instead of Vorbis; the Vorbis reader refuses them
// and the FFmpeg-backed one, which lists ".ogg" too, reads them.
TEST (SongFormats, OggHoldingOpusLoads)
{
    ASSERT_TRUE (ffmpegInstalled());

    TempFolder temp;
    const auto wav = temp["source.wav"];
    const auto ogg = temp["opus-inside.ogg"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeSine (2, 48000, 1.0, 1000.0, 0.1f), 48000));
    ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, ogg, {"-c:a", "libopus"}));

    juce::String error;
    const auto song = load (ogg, 48000, error);
    ASSERT_NE (song, nullptr) << error;
    EXPECT_NEAR (song->audio.getNumSamples(), 48000, 10);
    EXPECT_NEAR (song->loudness, -20.0, 0.3);
}

TEST (SongFormats, RegisteredInOrderWithTheirExtensions)
{
    Formats formats;
    juce::StringArray names;
    for (int i = 0; i < formats.manager.getNumKnownFormats(); ++i)
        names.add (formats.manager.getKnownFormat (i)->getFormatName());
    ASSERT_EQ (names.size(), 5);
    EXPECT_EQ (names.joinIntoString (", "),
               "WAV file, AIFF file, FLAC file, Ogg-Vorbis file, " + kv::FfmpegAudioFormat().getFormatName());
    EXPECT_EQ (formats.manager.getDefaultFormat()->getFormatName(), names[0]);

    for (auto* ext :
         {".wav", ".bwf", ".aiff", ".aif", ".flac", ".ogg", ".mp3", ".m4a", ".aac", ".caf", ".opus"})
        EXPECT_NE (formats.manager.findFormatForFileExtension (ext), nullptr) << ext;
}

// A WAV or AIFF file in a coding JUCE's readers refuse still loads: the
// FFmpeg-backed reader takes it next, as the system's decoders would.
TEST (SongFormats, FilesJuceRefusesFallBackToFfmpeg)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeSine (2, 44100, 1.0, 1000.0, 0.1f), 44100));

    struct Case
    {
        const char* name;
        const char* codec;
    };
    for (const auto& c :
         {Case{"mulaw.wav", "pcm_mulaw"}, Case{"adpcm.wav", "adpcm_ima_wav"}, Case{"alaw.aifc", "pcm_alaw"}})
    {
        SCOPED_TRACE (c.name);
        const auto file = temp[c.name];
        ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, file, {"-c:a", c.codec}));
        juce::String error;
        const auto song = load (file, 44100, error);
        ASSERT_NE (song, nullptr) << error;
        EXPECT_EQ (song->audio.getNumChannels(), 2);
        EXPECT_NEAR (song->audio.getNumSamples(), 44100, 1024);
        EXPECT_NEAR (song->loudness, -20.0, 0.3);
        EXPECT_NEAR (kv::test::dominantFrequency (song->audio, 0, 44100), 1000.0, 2.0);
    }
}

// An Ogg Vorbis file named like a WAV goes to the FFmpeg reader, whose Ogg
// demuxer times the last packet of a very short stream as 2^32 - 32 samples.
TEST (SongFormats, ShortOggThroughFfmpegKeepsItsLength)
{
    TempFolder temp;
    const auto ogg = temp["short.ogg"];
    ASSERT_TRUE (kv::test::writeAudioFile (ogg, kv::test::makeSine (1, 8000, 0.05, 440.0, 0.5f, 0.01), 8000));
    const auto misnamed = temp["short.wav"];
    ASSERT_TRUE (ogg.copyFileTo (misnamed));

    juce::String error;
    const auto song = load (misnamed, 8000, error);
    ASSERT_NE (song, nullptr) << error;
    EXPECT_NEAR (song->audio.getNumSamples() / 8000.0, 0.06, 0.02);
}

} // namespace

// Clicks make the Vorbis encoder switch to short blocks, which FFmpeg's
// per-packet timing undercounts; a ".oga" file (not one of the Vorbis
// reader's extensions) goes through the FFmpeg reader and must keep its end.
TEST (SongFormats, OggVorbisThroughFfmpegKeepsItsLength)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    const double rate = 44100.0, seconds = 20.0;
    auto audio = kv::test::makeSine (2, rate, seconds, 220.0, 0.1f);
    for (int i = 0; i < audio.getNumSamples(); i += 2205)
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < 32 && i + k < audio.getNumSamples(); ++k)
                audio.setSample (ch, i + k, (k % 2 == 0) ? 0.9f : -0.9f);

    const auto wav = temp["clicks.wav"];
    const auto oga = temp["clicks.oga"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, audio, rate));
    ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, oga, {"-c:a", "libvorbis"}));

    juce::String error;
    const auto song = load (oga, rate, error);
    ASSERT_NE (song, nullptr) << error;
    EXPECT_NEAR (song->audio.getNumSamples() / rate, seconds, 0.05);
}

namespace
{
// Runs a command-line encoder; true when it exited with 0 and wrote the file.
bool encode (const juce::StringArray& command, const juce::File& target)
{
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdErr))
        return false;
    const auto output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish (60000))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0 && target.existsAsFile();
}
} // namespace

// MP3 and Ogg Vorbis files are decoded by FFmpeg (JUCE's MP3 decoder writes
// past its buffers on crafted frames), on the timeline JUCE's readers gave
// them: an MP3 keeps its encoder delay and padding, an Ogg ends at its last
// granule position. Seeded noise, so that a shift by one sample shows.
TEST (SongFormats, Mp3AndOggDecodeThroughFfmpegOnJucesTimeline)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, 44100, 2.3, 0.4f, 29), 44100, 16));
    const auto source = wav.getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray encoder; // empty: the ffmpeg program with `ffmpegArguments`
        juce::StringArray ffmpegArguments;
    };
    const Case cases[]{
        {"lame-with-gapless-header.mp3", {"lame", "--quiet", "-b", "192", source}, {}},
        {"lame-without-header.mp3", {"lame", "--quiet", "-t", "-b", "192", source}, {}},
        {"lame-vbr.mp3", {"lame", "--quiet", "-V", "2", source}, {}},
        {"ffmpeg-with-gapless-header.mp3", {}, {}},
        {"ffmpeg-without-header.mp3", {}, {"-write_xing", "0"}},
        {"oggenc.ogg", {"oggenc", "-Q", source, "-o"}, {}},
        {"ffmpeg.ogg", {}, {"-c:a", "libvorbis"}},
    };

    Formats formats;
    const auto ffmpegName = kv::FfmpegAudioFormat().getFormatName();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp[c.name];
        if (c.encoder.isEmpty())
        {
            ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, file, c.ffmpegArguments));
        }
        else
        {
            auto command = c.encoder;
            command.add (file.getFullPathName());
            ASSERT_TRUE (encode (command, file)) << command.joinIntoString (" ");
        }

        const auto reader = kv::createSongReader (file, formats.manager);
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ (reader->getFormatName(), ffmpegName);

        std::unique_ptr<juce::AudioFormat> juceFormat;
        if (file.hasFileExtension (".mp3"))
            juceFormat = std::make_unique<juce::MP3AudioFormat>();
        else
            juceFormat = std::make_unique<juce::OggVorbisAudioFormat>();
        std::unique_ptr<juce::AudioFormatReader> before (
            juceFormat->createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (before, nullptr);

        ASSERT_EQ (reader->lengthInSamples, before->lengthInSamples);
        ASSERT_EQ (reader->numChannels, 2u);
        ASSERT_EQ (before->numChannels, 2u);
        const int n = (int)before->lengthInSamples;
        juce::AudioBuffer<float> a (2, n), b (2, n);
        ASSERT_TRUE (before->read (a.getArrayOfWritePointers(), 2, 0, n));
        ASSERT_TRUE (reader->read (b.getArrayOfWritePointers(), 2, 0, n));
        // The decoders round differently; a sample off would differ by the noise's size.
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                worst = std::max (worst, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));
        EXPECT_LE (worst, 1.0e-4f);
    }
}

namespace
{
// Loads on a thread of its own; false when the load has not ended within the
// deadline (the thread is then left to the caller to unblock).
bool loadsWithin (std::future<std::shared_ptr<kv::Song>>& pending, int seconds)
{
    return pending.wait_for (std::chrono::seconds (seconds)) == std::future_status::ready;
}

// Opens a pipe for writing and closes it again: a reader waiting in open() for
// a writer then goes on, and reads the end at once.
void releaseReaderOf (const juce::File& fifo)
{
    const int fd = ::open (fifo.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0)
        ::close (fd);
}
} // namespace

// A pipe without a writer once held the song thread in open() for good, and
// every later load queued behind it; devices named like songs are no songs
// either. Each is refused at once, and a song loads after them.
TEST (SongLoad, PipesAndDevicesAreRefusedWithoutWaiting)
{
    TempFolder temp;
    const auto fifoMp3 = temp["fifo.mp3"], fifoWav = temp["fifo.wav"];
    ASSERT_EQ (::mkfifo (fifoMp3.getFullPathName().toRawUTF8(), 0600), 0);
    ASSERT_EQ (::mkfifo (fifoWav.getFullPathName().toRawUTF8(), 0600), 0);
    const auto zero = temp["zero.flac"], null = temp["null.wav"];
    ASSERT_TRUE (juce::File ("/dev/zero").createSymbolicLink (zero, true));
    ASSERT_TRUE (juce::File ("/dev/null").createSymbolicLink (null, true));
    const auto song = temp["song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (song, kv::test::makeSine (2, 44100, 0.5, 440.0, 0.3f), 44100));

    for (const auto& file : {fifoMp3, fifoWav, zero, null})
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        // Empty when the file is refused as it should be, at both levels.
        auto pending = std::async (std::launch::async,
                                   [file]
                                   {
                                       if (kv::openSongFile (file) != nullptr)
                                           return std::make_shared<kv::Song>();
                                       juce::String error;
                                       auto loaded = load (file, 48000, error);
                                       return loaded == nullptr && error == "Can't read " + file.getFileName()
                                                  ? loaded
                                                  : std::make_shared<kv::Song>();
                                   });
        const bool ended = loadsWithin (pending, 30);
        EXPECT_TRUE (ended) << "the load waits on the file";
        // The loader opens a file more than once: each waiting open is let go
        // until the load ends, so that the test can.
        while (!ended && !loadsWithin (pending, 0))
        {
            releaseReaderOf (file);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        EXPECT_EQ (pending.get(), nullptr) << "not refused with \"Can't read\"";
    }

    EXPECT_NE (kv::openSongFile (song), nullptr);
    juce::String error;
    EXPECT_NE (load (song, 48000, error), nullptr) << error;
}

// FLAC readers make a file cut off before its first audio frame into the
// length its stream header states, all of it silence (a half-finished download
// loaded as a silent song). Cut anywhere in its metadata it can't be read;
// cut right after it, it is a whole header without audio, and empty.
TEST (SongLoad, FlacCutOffBeforeItsAudioIsRefused)
{
    TempFolder temp;
    Formats formats;
    const auto source = kv::test::makeNoise (2, 44100, 2.0, 0.3f, 41);
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, source, 44100, 16));

    // The flac program's file: STREAMINFO, a comment and 8 KB of padding.
    const auto byFlac = temp["by-flac.flac"];
    ASSERT_TRUE (
        encode ({"flac", "--silent", "-o", byFlac.getFullPathName(), wav.getFullPathName()}, byFlac));

    // A cover picture of 1.6 MB before the audio, as music shops sell songs.
    const auto written = temp["written.flac"];
    ASSERT_TRUE (kv::test::writeAudioFile (written, source, 44100, 16));
    juce::MemoryBlock plain;
    ASSERT_TRUE (written.loadFileAsData (plain));
    const auto* bytes = static_cast<const juce::uint8*> (plain.getData());
    size_t at = 4;
    for (bool last = false; !last;)
    {
        ASSERT_LT (at + 4, plain.getSize());
        last = (bytes[at] & 0x80) != 0;
        at += 4 + (((size_t)bytes[at + 1] << 16) | ((size_t)bytes[at + 2] << 8) | bytes[at + 3]);
    }
    const size_t metadataEnd = at;
    juce::MemoryOutputStream picture;
    const auto be32 = [&picture] (juce::uint32 v) { picture.writeIntBigEndian ((int)v); };
    be32 (3); // front cover
    be32 (10);
    picture.write ("image/jpeg", 10);
    be32 (0);
    be32 (1200);
    be32 (1200);
    be32 (24);
    be32 (0);
    const juce::uint32 pictureBytes = 1600 * 1024;
    be32 (pictureBytes);
    juce::Random random (5);
    for (juce::uint32 i = 0; i < pictureBytes; ++i)
        picture.writeByte ((char)random.nextInt (256));

    juce::MemoryOutputStream withCover;
    withCover.write (bytes, metadataEnd);
    // The old last block is no longer the last; the picture is.
    for (size_t b = 4;;)
    {
        const size_t size = ((size_t)bytes[b + 1] << 16) | ((size_t)bytes[b + 2] << 8) | bytes[b + 3];
        if ((bytes[b] & 0x80) != 0)
        {
            static_cast<juce::uint8*> (const_cast<void*> (withCover.getData()))[b] &= 0x7f;
            break;
        }
        b += 4 + size;
    }
    const auto pictureSize = (juce::uint32)picture.getDataSize();
    withCover.writeByte ((char)(0x80 | 6));
    withCover.writeByte ((char)(pictureSize >> 16));
    withCover.writeByte ((char)(pictureSize >> 8));
    withCover.writeByte ((char)pictureSize);
    withCover.write (picture.getData(), picture.getDataSize());
    withCover.write (bytes + metadataEnd, plain.getSize() - metadataEnd);
    const auto covered = temp["covered.flac"];
    ASSERT_TRUE (covered.replaceWithData (withCover.getData(), withCover.getDataSize()));
    const size_t coveredAudioAt = metadataEnd + 4 + pictureSize;

    struct Case
    {
        juce::File whole;
        size_t keep;             // bytes kept from the start
        bool beforeAudio = true; // else inside the first frame, which no reader can decode
    };
    const Case cases[] = {
        {byFlac, 100}, {byFlac, 2000},         {byFlac, 8000},        {written, 100, false},
        {written, 42}, {written, metadataEnd}, {covered, 300 * 1024}, {covered, coveredAudioAt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (
            (c.whole.getFileName() + " cut to " + juce::String ((int)c.keep) + " bytes").toStdString());
        juce::MemoryBlock whole;
        ASSERT_TRUE (c.whole.loadFileAsData (whole));
        ASSERT_LT (c.keep, whole.getSize());

        juce::String error;
        const auto song = kv::loadSong (c.whole, formats.manager, 44100, error);
        ASSERT_NE (song, nullptr) << error;
        EXPECT_EQ (song->audio.getNumSamples(), 88200);

        const auto cut = temp["cut-" + juce::String ((int)c.keep) + "-" + c.whole.getFileName()];
        ASSERT_TRUE (cut.replaceWithData (whole.getData(), c.keep));
        // Seen as cut off from its structure alone, whichever readers there are.
        juce::MemoryInputStream in (whole.getData(), c.keep, false);
        EXPECT_EQ (kv::audioChunkCutOff (in), c.beforeAudio);
        const auto loaded = kv::loadSong (cut, formats.manager, 44100, error);
        EXPECT_EQ (loaded, nullptr) << "loaded as " << loaded->audio.getNumSamples() << " samples";
        // Cut right where the audio starts, it is a whole header without audio.
        const bool headerOnly = c.keep == metadataEnd || c.keep == coveredAudioAt;
        EXPECT_EQ (error, headerOnly ? cut.getFileName() + " is empty" : "Can't read " + cut.getFileName());
    }
}

// A WAV written to a pipe states no length for its data (0xFFFFFFFF, ffmpeg
// writes it so, and 0xFFFFFFFF for the whole file too): its audio runs to the
// end of the file, which is read whole, not refused as cut off nor padded to
// the length the number would mean.
TEST (SongLoad, WavWithoutAStatedLengthReadsToTheEnd)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const auto source = kv::test::makeNoise (2, 44100, 1.5, 0.3f, 43);
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, source, 44100, 16));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (wav.loadFileAsData (bytes));
    const auto* begin = static_cast<const char*> (bytes.getData());
    const char id[] = "data";
    const auto data = (size_t)(std::search (begin, begin + bytes.getSize(), id, id + 4) - begin);
    ASSERT_LT (data + 8, bytes.getSize());
    const juce::uint32 unstated = 0xffffffff;

    // Through a pipe: ffmpeg can't go back to write the sizes.
    const auto piped = temp["piped.wav"];
    {
        juce::ChildProcess process;
        ASSERT_TRUE (process.start (juce::StringArray{
            "/bin/sh", "-c",
            kv::test::ffmpegProgram().quoted() + " -nostdin -loglevel error -i " +
                wav.getFullPathName().quoted() + " -f wav - | cat > " + piped.getFullPathName().quoted()}));
        process.readAllProcessOutput();
        ASSERT_TRUE (process.waitForProcessToFinish (60000));
    }
    juce::MemoryBlock pipedBytes;
    ASSERT_TRUE (piped.loadFileAsData (pipedBytes));
    ASSERT_EQ (juce::ByteOrder::littleEndianInt (static_cast<const char*> (pipedBytes.getData()) + 4),
               unstated);

    juce::MemoryBlock dataOnly (bytes);
    dataOnly.copyFrom (&unstated, data + 4, 4);
    juce::MemoryBlock both (dataOnly);
    both.copyFrom (&unstated, 4, 4);

    const std::pair<const char*, juce::MemoryBlock*> cases[] = {
        {"piped.wav", &pipedBytes}, {"data-only.wav", &dataOnly}, {"both.wav", &both}};
    for (const auto& [name, content] : cases)
    {
        SCOPED_TRACE (name);
        const auto file = temp[juce::String ("unstated-") + name];
        ASSERT_TRUE (file.replaceWithData (content->getData(), content->getSize()));
        juce::MemoryInputStream in (*content, false);
        EXPECT_FALSE (kv::audioChunkCutOff (in));

        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 44100, error);
        ASSERT_NE (song, nullptr) << error;
        ASSERT_EQ (song->audio.getNumSamples(), source.getNumSamples());
        const auto gain = (float)std::pow (10.0, song->gainDb / 20.0);
        float worst = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < source.getNumSamples(); ++i)
                worst = std::max (worst,
                                  std::abs (song->audio.getSample (ch, i) - source.getSample (ch, i) * gain));
        EXPECT_LE (worst, 2.0f / 32768.0f);
    }
}

namespace
{
// The lag (samples) at which `damaged` matches `original` best over a window
// starting at `from`, searched within ±range.
int bestLag (const juce::AudioBuffer<float>& original, const juce::AudioBuffer<float>& damaged, int from,
             int window, int range)
{
    int best = 0;
    double bestScore = -1e300;
    for (int lag = -range; lag <= range; ++lag)
    {
        if (from + lag < 0 || from + lag + window > damaged.getNumSamples() ||
            from + window > original.getNumSamples())
            continue;
        double score = 0.0;
        const float* a = original.getReadPointer (0, from);
        const float* b = damaged.getReadPointer (0, from + lag);
        for (int i = 0; i < window; ++i)
            score += (double)a[i] * b[i];
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}
} // namespace

// A damaged stretch in the middle of a compressed song (a bad sector, a broken
// download) loses the audio it held, but not its time: silence stands in for
// it, so that the beat grid, loops and takes stored with the song still meet
// the audio after the damage. FFmpeg drops the packets it can't decode (M4A),
// its MP3 parser merges a damaged stretch into one packet timed as one frame,
// and its Ogg demuxer skips the pages that fail their checksum.
TEST (SongLoad, DamageInACompressedSongKeepsTheRestInTime)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const double rate = 44100.0;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, 7.3, 0.3f, 47), rate, 16));
    const auto source = wav.getFullPathName();

    struct Case
    {
        const char* name;
        juce::StringArray encoder; // empty: the ffmpeg program
        int slack;                 // samples the audio after the damage may stray
    };
    const Case cases[]{
        {"lame.mp3", {"lame", "--quiet", "-b", "192", source}, 0},
        {"ffmpeg.mp3", {}, 0},
        {"ffmpeg.m4a", {}, 0},
        {"oggenc.ogg", {"oggenc", "-Q", source, "-o"}, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp[c.name];
        if (c.encoder.isEmpty())
        {
            ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, file));
        }
        else
        {
            auto command = c.encoder;
            command.add (file.getFullPathName());
            ASSERT_TRUE (encode (command, file)) << command.joinIntoString (" ");
        }
        juce::MemoryBlock bytes;
        ASSERT_TRUE (file.loadFileAsData (bytes));

        juce::String error;
        const auto original = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (original, nullptr) << error;

        for (size_t at : {bytes.getSize() / 2, bytes.getSize() / 2 + 333, bytes.getSize() / 3 + 71})
        {
            SCOPED_TRACE ("damage at byte " + std::to_string (at));
            juce::MemoryBlock bad (bytes);
            juce::Random random ((juce::int64)at);
            for (size_t i = at; i < at + 1500; ++i)
                bad[i] = (char)random.nextInt (256);
            const auto damagedFile = temp[juce::String ((int)at) + "-" + c.name];
            ASSERT_TRUE (damagedFile.replaceWithData (bad.getData(), bad.getSize()));
            const auto damaged = kv::loadSong (damagedFile, formats.manager, rate, error);
            ASSERT_NE (damaged, nullptr) << error;

            // Same normalisation, so the samples compare.
            juce::AudioBuffer<float> a (original->audio), b (damaged->audio);
            a.applyGain ((float)std::pow (10.0, -original->gainDb / 20.0));
            b.applyGain ((float)std::pow (10.0, -damaged->gainDb / 20.0));
            const int n = a.getNumSamples();
            EXPECT_EQ (b.getNumSamples(), n);
            const int after = (int)(0.85 * n);
            const int lag = bestLag (a, b, after, 4096, 8192);
            EXPECT_LE (std::abs (lag), c.slack)
                << "the audio after the damage moved by " << lag << " samples";
        }
    }
}

// A chained Ogg file, two streams one after another (as `cat a.ogg b.ogg`
// makes and some recorders write), once loaded only as long as one stream.
// It loads whole: the first stream, then the second, at its time.
TEST (SongLoad, ChainedOggLoadsWhole)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const double rate = 44100.0;
    const auto first = temp["first.wav"], second = temp["second.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (first, kv::test::makeNoise (2, rate, 3.0, 0.3f, 51), rate, 16));
    ASSERT_TRUE (kv::test::writeAudioFile (second, kv::test::makeNoise (2, rate, 4.0, 0.3f, 52), rate, 16));

    struct Case
    {
        const char* name;
        bool oggenc; // else the ffmpeg program
        juce::StringArray ffmpegArguments;
    };
    for (const auto& c : {Case{"oggenc", true, {}}, Case{"ffmpeg-vorbis", false, {"-c:a", "libvorbis"}},
                          Case{"ffmpeg-opus", false, {"-c:a", "libopus"}}})
    {
        SCOPED_TRACE (c.name);
        juce::MemoryOutputStream chained;
        std::shared_ptr<kv::Song> alone[2];
        int part = 0;
        for (const auto& wav : {first, second})
        {
            const auto ogg = temp[juce::String (c.name) + "-" + wav.getFileNameWithoutExtension() + ".ogg"];
            if (c.oggenc)
            {
                ASSERT_TRUE (
                    encode ({"oggenc", "-Q", wav.getFullPathName(), "-o", ogg.getFullPathName()}, ogg));
            }
            else
            {
                ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, ogg, c.ffmpegArguments));
            }
            juce::MemoryBlock bytes;
            ASSERT_TRUE (ogg.loadFileAsData (bytes));
            chained.write (bytes.getData(), bytes.getSize());
            juce::String error;
            alone[part] = kv::loadSong (ogg, formats.manager, 0, error);
            ASSERT_NE (alone[part++], nullptr) << error;
        }
        const auto file = temp[juce::String (c.name) + "-chained.ogg"];
        ASSERT_TRUE (file.replaceWithData (chained.getData(), chained.getDataSize()));

        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, 0, error);
        ASSERT_NE (song, nullptr) << error;
        const double songRate = song->sampleRate;
        const int firstLength = alone[0]->audio.getNumSamples();
        const int secondLength = alone[1]->audio.getNumSamples();
        EXPECT_NEAR (song->audio.getNumSamples(), firstLength + secondLength, 0.01 * songRate);

        // The second stream's audio sits right after the first's.
        juce::AudioBuffer<float> whole (song->audio), tail (alone[1]->audio);
        whole.applyGain ((float)std::pow (10.0, -song->gainDb / 20.0));
        tail.applyGain ((float)std::pow (10.0, -alone[1]->gainDb / 20.0));
        juce::AudioBuffer<float> expected (1, firstLength + secondLength);
        expected.clear();
        expected.copyFrom (0, firstLength, tail, 0, 0, secondLength);
        const int lag = bestLag (expected, whole, firstLength + secondLength / 2, 4096, 4096);
        EXPECT_LE (std::abs (lag), 2) << "the second stream moved by " << lag << " samples";
    }
}

namespace
{
// The Ogg page checksum: CRC-32 with polynomial 0x04c11db7, no reflection,
// over the page with its checksum field zeroed.
juce::uint32 oggPageChecksum (const juce::uint8* page, size_t size)
{
    juce::uint32 crc = 0;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= (juce::uint32)page[i] << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) != 0 ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

struct OggPage
{
    size_t at = 0, size = 0;
    juce::int64 granule = 0;
};

std::vector<OggPage> oggPages (const juce::MemoryBlock& file)
{
    constexpr size_t headerBytes = 27;
    std::vector<OggPage> pages;
    const auto* bytes = static_cast<const juce::uint8*> (file.getData());
    for (size_t at = 0; at + headerBytes <= file.getSize() && std::memcmp (bytes + at, "OggS", 4) == 0;)
    {
        const size_t segments = bytes[at + 26];
        size_t body = 0;
        for (size_t i = 0; i < segments; ++i)
            body += bytes[at + headerBytes + i];
        OggPage page{at, headerBytes + segments + body, 0};
        std::memcpy (&page.granule, bytes + at + 6, 8);
        pages.push_back (page);
        at += page.size;
    }
    return pages;
}

// Moves the page's granule position on by `samples` and makes its checksum
// right again, as a broken writer or a crafted file would leave it. Without
// `fixChecksum` the checksum is left as it was, as an edit by hand leaves it:
// the page fails it, and its audio is lost.
void moveGranule (juce::MemoryBlock& file, const OggPage& page, juce::int64 samples, bool fixChecksum = true)
{
    auto* bytes = static_cast<juce::uint8*> (file.getData()) + page.at;
    const juce::int64 granule = page.granule + samples;
    std::memcpy (bytes + 6, &granule, 8);
    if (!fixChecksum)
        return;
    std::memset (bytes + 22, 0, 4);
    const auto crc = oggPageChecksum (bytes, page.size);
    for (int i = 0; i < 4; ++i)
        bytes[22 + i] = (juce::uint8) (crc >> (8 * i));
}

// What a load in a child process came to.
struct ChildLoad
{
    bool endedNormally = false;
    bool loaded = false;
    int samples = 0;
    long peakKilobytes = 0; // the child's peak resident memory
};

// Loads the file in a child process, whose end and peak memory then show:
// a load that ran out of memory once ended the program.
ChildLoad loadInChild (
    const juce::File& file, double rate,
    const std::function<void (juce::AudioFormatManager&)>& registerFormats = kv::registerAudioFormats)
{
    int results[2];
    if (::pipe (results) != 0)
        return {};
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close (results[0]);
        // A load that balloons runs out of memory here, not on the machine.
        constexpr rlim_t mostAddressBytes = (rlim_t)4 << 30;
        const rlimit addressSpace{mostAddressBytes, mostAddressBytes};
        ::setrlimit (RLIMIT_AS, &addressSpace);
        juce::AudioFormatManager formats;
        registerFormats (formats);
        juce::String error;
        std::shared_ptr<kv::Song> song;
        try
        {
            song = kv::loadSong (file, formats, rate, error);
        }
        catch (...)
        {
            ::_exit (3); // as the program would end, without the test framework catching it here
        }
        rusage usage{};
        ::getrusage (RUSAGE_SELF, &usage);
        ChildLoad answer{true, song != nullptr, song != nullptr ? song->audio.getNumSamples() : 0,
                         usage.ru_maxrss};
        const bool sent = ::write (results[1], &answer, sizeof answer) == (ssize_t)sizeof answer;
        ::_exit (sent && (song != nullptr || error == "Can't read " + file.getFileName()) ? 0 : 1);
    }
    ::close (results[1]);
    ChildLoad answer;
    if (child > 0 && ::read (results[0], &answer, sizeof answer) != (ssize_t)sizeof answer)
        answer = {};
    ::close (results[0]);
    int status = 0;
    if (child < 0 || ::waitpid (child, &status, 0) != child || !WIFEXITED (status) ||
        WEXITSTATUS (status) != 0)
        answer.endedNormally = false;
    return answer;
}
} // namespace

// One Ogg page that states a time far beyond its audio (its checksum right)
// once ended the program: the reader made the silence for the time it
// thought lost in memory of its own, and ran out of it (with 2^28 samples the
// load took 3 GB and made a 30-minute song). No bytes are missing in such a
// file, so no audio is: it loads no longer than the audio it holds, at a
// small cost in memory.
TEST (SongLoad, OggPageStatingAFarTimeLosesNoTime)
{
    TempFolder temp;
    const double rate = 48000.0;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, 8.0, 0.3f, 53), rate, 16));
    const auto ogg = temp["song.ogg"];
    ASSERT_TRUE (encode ({"oggenc", "-Q", wav.getFullPathName(), "-o", ogg.getFullPathName()}, ogg));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (ogg.loadFileAsData (bytes));
    const auto pages = oggPages (bytes);
    ASSERT_GT (pages.size(), 8u);
    ASSERT_EQ (pages.back().at + pages.back().size, bytes.getSize());

    const auto alone = loadInChild (ogg, rate);
    ASSERT_TRUE (alone.endedNormally && alone.loaded);

    constexpr long mostKilobytes = 512 * 1024;
    struct Case
    {
        const char* name;
        size_t page;
        juce::int64 samples;
    };
    const size_t middle = pages.size() / 2, last = pages.size() - 1;
    const Case cases[]{
        {"middle page, 2^28 samples on", middle, (juce::int64)1 << 28},
        {"middle page, 2^31 samples on", middle, (juce::int64)1 << 31},
        {"last page, 2^28 samples on", last, (juce::int64)1 << 28},
        {"last page, 2^31 samples on", last, (juce::int64)1 << 31},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock crafted (bytes);
        moveGranule (crafted, pages[c.page], c.samples);
        const auto file = temp[juce::String ((int)c.page) + "-" + juce::String (c.samples) + ".ogg"];
        ASSERT_TRUE (file.replaceWithData (crafted.getData(), crafted.getSize()));

        const auto load = loadInChild (file, rate);
        EXPECT_TRUE (load.endedNormally) << "the load ended the program";
        EXPECT_LT (load.peakKilobytes, mostKilobytes);
        if (load.loaded)
        {
            EXPECT_LE (load.samples, alone.samples + (int)(0.1 * rate));
        }
    }
}

namespace
{
juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::MemoryBlock bytes (size);
    juce::Random random (seed);
    random.fillBitsRandomly (bytes.getData(), bytes.getSize());
    return bytes;
}

void appendLittleEndian (juce::MemoryOutputStream& out, juce::uint32 value)
{
    out.writeInt ((int)value);
}

// An ID3v2.3 tag holding one picture frame of `pictureBytes` random bytes.
juce::MemoryBlock id3v2Tag (size_t pictureBytes, juce::int64 seed)
{
    juce::MemoryOutputStream frame;
    frame.write ("\0image/jpeg\0\x03\0", 14);
    frame << randomBytes (pictureBytes, seed);
    juce::MemoryOutputStream tag;
    tag.write ("ID3\x03\0\0", 6);
    const auto body = (juce::uint32) (10 + frame.getDataSize());
    for (int shift : {21, 14, 7, 0})
        tag.writeByte ((char)((body >> shift) & 0x7f));
    tag.write ("APIC", 4);
    tag.writeIntBigEndian ((int)frame.getDataSize());
    tag.writeShort (0);
    tag << frame.getMemoryBlock();
    return tag.getMemoryBlock();
}

// An APEv2 tag with a header and a footer around its items (name, value).
juce::MemoryBlock apeTag (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& items);

// The tag without its header, its footer's flags saying there is none.
juce::MemoryBlock headerless (const juce::MemoryBlock& tag)
{
    juce::MemoryBlock items (static_cast<const char*> (tag.getData()) + 32, tag.getSize() - 32);
    items[items.getSize() - 32 + 23] = 0; // the footer's flags: no header
    return items;
}

juce::MemoryBlock apeTag (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& items)
{
    juce::MemoryOutputStream body;
    for (const auto& [name, value] : items)
    {
        appendLittleEndian (body, (juce::uint32)value.getSize());
        appendLittleEndian (body, 0);
        body.write (name.toRawUTF8(), name.getNumBytesAsUTF8() + 1);
        body << value;
    }
    constexpr juce::uint32 headerFlags = 0xa0000000, footerFlags = 0x80000000;
    const auto block = [&] (juce::MemoryOutputStream& out, juce::uint32 flags)
    {
        out.write ("APETAGEX", 8);
        appendLittleEndian (out, 2000);
        appendLittleEndian (out, (juce::uint32) (body.getDataSize() + 32));
        appendLittleEndian (out, (juce::uint32)items.size());
        appendLittleEndian (out, flags);
        out.writeInt64 (0);
    };
    juce::MemoryOutputStream tag;
    block (tag, headerFlags);
    tag << body.getMemoryBlock();
    block (tag, footerFlags);
    return tag.getMemoryBlock();
}

// The APEv2 tag with the size its footer (and its header, where it has one) states
// changed by `by` bytes, as a broken tag writer leaves it.
juce::MemoryBlock stating (juce::MemoryBlock tag, juce::int64 by)
{
    const auto restate = [&] (size_t at)
    {
        auto* size = static_cast<juce::uint8*> (tag.getData()) + at + 12;
        const auto stated = (juce::int64)juce::ByteOrder::littleEndianInt (size) + by;
        for (int i = 0; i < 4; ++i)
            size[i] = (juce::uint8) (stated >> (8 * i));
    };
    restate (tag.getSize() - 32);
    if (std::memcmp (tag.getData(), "APETAGEX", 8) == 0)
        restate (0);
    return tag;
}

juce::MemoryBlock id3v1Tag()
{
    juce::MemoryBlock tag (128, true);
    std::memcpy (tag.getData(), "TAGA title", 10);
    return tag;
}

juce::MemoryBlock lyrics3Tag()
{
    const juce::String fields = "IND0000210LYR00023[00:01]a line of words";
    const auto text = "LYRICSBEGIN" + fields;
    return juce::MemoryBlock (
        (text + juce::String (text.length()).paddedLeft ('0', 6) + "LYRICS200").toRawUTF8(),
        (size_t)text.length() + 15);
}

juce::MemoryBlock textItem (const char* text)
{
    return juce::MemoryBlock (text, std::strlen (text));
}

// The longest run of samples that are exactly zero in every channel.
int longestDigitalSilence (const juce::AudioBuffer<float>& audio)
{
    int longest = 0, run = 0;
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        bool silent = true;
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            silent = silent && audio.getSample (ch, i) == 0.0f;
        run = silent ? run + 1 : 0;
        longest = std::max (longest, run);
    }
    return longest;
}
} // namespace

// Tags are not lost audio. An MP3 with an APEv2 tag holding a cover picture
// after its frames (tag editors write these), or two MP3 files joined byte
// for byte where the second starts with an ID3v2 tag holding a picture, once
// loaded with a silence for every frame the tag's bytes would have held (131 s
// for 3 MB). Text tags at the end (ID3v1, a small APEv2 tag as loudness tools
// write, Lyrics3) load as they always did. Each loads as long as its audio,
// with no silence where a tag stands.
TEST (SongLoad, TagsInAnMp3AreNoLostAudio)
{
    TempFolder temp;
    const double rate = 48000.0;
    const int pictureBytes = 400 * 1024;
    juce::MemoryBlock mp3[2];
    std::shared_ptr<kv::Song> alone[2];
    Formats formats;
    for (int i = 0; i < 2; ++i)
    {
        const auto wav = temp["source" + juce::String (i) + ".wav"];
        ASSERT_TRUE (
            kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, 4.0 + i, 0.3f, 61 + i), rate, 16));
        const auto file = temp["song" + juce::String (i) + ".mp3"];
        ASSERT_TRUE (
            encode ({"lame", "--quiet", "-b", "128", wav.getFullPathName(), file.getFullPathName()}, file));
        ASSERT_TRUE (file.loadFileAsData (mp3[i]));
        juce::String error;
        alone[i] = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (alone[i], nullptr) << error;
    }
    const int first = alone[0]->audio.getNumSamples(), both = first + alone[1]->audio.getNumSamples();

    struct Case
    {
        const char* name;
        std::vector<juce::MemoryBlock> parts;
        int samples;
    };
    const Case cases[]{
        {"APEv2 tag with a picture",
         {mp3[0], apeTag ({{"Cover Art (Front)", randomBytes (pictureBytes, 3)}})},
         first},
        {"joined, the second with an ID3v2 tag and a picture",
         {mp3[0], id3v2Tag (pictureBytes, 4), mp3[1]},
         both},
        {"joined, the first ending in an APEv2 tag with a picture",
         {mp3[0], apeTag ({{"Cover Art (Front)", randomBytes (pictureBytes, 5)}}), mp3[1]},
         both},
        {"joined, the first ending in ID3v1 and Lyrics3 tags",
         {mp3[0], lyrics3Tag(), id3v1Tag(), mp3[1]},
         both},
        {"ID3v1 tag", {mp3[0], id3v1Tag()}, first},
        {"small APEv2 tag of text",
         {mp3[0], apeTag ({{"REPLAYGAIN_TRACK_GAIN", textItem ("-6.20 dB")},
                           {"REPLAYGAIN_TRACK_PEAK", textItem ("0.998")}})},
         first},
        {"Lyrics3 and ID3v1 tags", {mp3[0], lyrics3Tag(), id3v1Tag()}, first},
        // A tag's stated size is a hint too: the audio frames before its items stay audio.
        {"APEv2 tag stating 100 kB more than it holds",
         {mp3[0], stating (apeTag ({{"Title", textItem ("A song")}}), 100 * 1024)},
         first},
        {"APEv2 tag without a header stating 100 kB more than it holds",
         {mp3[0], stating (headerless (apeTag ({{"Title", textItem ("A song")}})), 100 * 1024)},
         first},
        {"APEv2 tag stating half the file",
         {mp3[0], stating (apeTag ({{"Title", textItem ("A song")}}), (juce::int64)mp3[0].getSize() / 2)},
         first},
        {"APEv2 tag stating the whole file",
         {mp3[0],
          stating (headerless (apeTag ({{"Title", textItem ("A song")}})), (juce::int64)mp3[0].getSize())},
         first},
        {"APEv2 tag stating the whole file, then ID3v1",
         {mp3[0],
          stating (headerless (apeTag ({{"Title", textItem ("A song")}})), (juce::int64)mp3[0].getSize()),
          id3v1Tag()},
         first},
        {"joined, the first ending in an APEv2 tag stating the whole file",
         {mp3[0], stating (apeTag ({{"Title", textItem ("A song")}}), (juce::int64)mp3[0].getSize()), mp3[1]},
         both},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryOutputStream joined;
        for (const auto& part : c.parts)
            joined << part;
        const auto file = temp[juce::String (c.name).replaceCharacter (' ', '-') + ".mp3"];
        ASSERT_TRUE (file.replaceWithData (joined.getData(), joined.getDataSize()));

        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (song, nullptr) << error;
        EXPECT_NEAR (song->audio.getNumSamples(), c.samples, 0.1 * rate);
        EXPECT_LT (longestDigitalSilence (song->audio), (int)(0.5 * rate));
    }
}

namespace
{
// What a test reader does at a point of its song: throws one of several kinds
// of exception (out of memory on a damaged file, a library's own error, a
// type that is no exception class at all), or fails the read.
enum class Fault
{
    badAlloc,
    runtimeError,
    integer,
    ownType,
    failedRead
};

struct NotAnException
{
    int code = 0;
};

[[noreturn]] void raise (Fault fault)
{
    switch (fault)
    {
    case Fault::badAlloc:
        throw std::bad_alloc();
    case Fault::runtimeError:
        throw std::runtime_error ("a decoder's own error");
    case Fault::integer:
        throw 42;
    case Fault::ownType:
    case Fault::failedRead:
        break;
    }
    throw NotAnException{7};
}

// A reader whose fault comes when it is made (`atOpen`) or part way through
// the song, at sample `faultAt` of a song of `length` samples at 48 kHz.
class FaultyFormat : public juce::AudioFormat
{
public:
    FaultyFormat (Fault whatFault, bool whenOpened, juce::int64 songLength, juce::int64 faultSample)
        : juce::AudioFormat ("Faulty", juce::StringArray (".thr")), fault (whatFault), atOpen (whenOpened),
          length (songLength), faultAt (faultSample)
    {
    }
    juce::Array<int> getPossibleSampleRates() override { return {48000}; }
    juce::Array<int> getPossibleBitDepths() override { return {32}; }
    bool canDoStereo() override { return true; }
    bool canDoMono() override { return true; }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool) override
    {
        if (atOpen)
            raise (fault); // the stream stays the caller's, as after any refusal
        return new Reader (in, *this);
    }

    juce::AudioFormatWriter* createWriterFor (juce::OutputStream*, double, unsigned int, int,
                                              const juce::StringPairArray&, int) override
    {
        return nullptr;
    }

private:
    const Fault fault;
    const bool atOpen;
    const juce::int64 length, faultAt;

    struct Reader : juce::AudioFormatReader
    {
        Reader (juce::InputStream* in, const FaultyFormat& owner)
            : juce::AudioFormatReader (in, "Faulty"), format (owner)
        {
            sampleRate = 48000.0;
            numChannels = 2;
            bitsPerSample = 32;
            usesFloatingPointData = true;
            lengthInSamples = format.length;
        }

        bool readSamples (int* const* destChannels, int numDestChannels, int startOffsetInDestBuffer,
                          juce::int64 startSampleInFile, int numSamples) override
        {
            if (startSampleInFile + numSamples > format.faultAt)
            {
                if (format.fault == Fault::failedRead)
                    return false;
                raise (format.fault);
            }
            for (int ch = 0; ch < numDestChannels; ++ch)
                if (destChannels[ch] != nullptr)
                    std::fill_n (reinterpret_cast<float*> (destChannels[ch]) + startOffsetInDestBuffer,
                                 numSamples, 0.25f);
            return true;
        }

        const FaultyFormat& format;
    };
};
} // namespace

// An exception from a reader (out of memory on a damaged file, any error of a
// decoding library, even one that is no exception class) once left the loader
// with its two following threads still running, and the program ended. The
// song is refused, whether the reader throws when it is made or part way
// through the song, at the file's rate and at another.
TEST (SongLoad, AReaderThatThrowsRefusesTheSong)
{
    TempFolder temp;
    const auto file = temp["song.thr"];
    // Big enough for the length the reader states (the loader bounds it by the file's size).
    ASSERT_TRUE (file.replaceWithData (randomBytes (1 << 20, 7).getData(), 1 << 20));
    const std::pair<Fault, const char*> faults[]{{Fault::badAlloc, "std::bad_alloc"},
                                                 {Fault::runtimeError, "std::runtime_error"},
                                                 {Fault::integer, "an int"},
                                                 {Fault::ownType, "a type of its own"}};
    for (const auto& [fault, name] : faults)
        for (const bool atOpen : {true, false})
            for (const double rate : {48000.0, 44100.0})
            {
                SCOPED_TRACE (std::string (name) + (atOpen ? " when made" : " while read") + " at " +
                              std::to_string ((int)rate) + " Hz");
                const auto load = loadInChild (
                    file, rate,
                    [fault = fault, atOpen] (juce::AudioFormatManager& formats) {
                        formats.registerFormat (
                            new FaultyFormat (fault, atOpen, 10 * (1 << 16), 3 * (1 << 16)), true);
                    });
                EXPECT_TRUE (load.endedNormally) << "the load ended the program";
                EXPECT_FALSE (load.loaded);
            }
}

// A read that fails part way through a song whose header claims 20 minutes:
// the song is refused, and the loudness measurement and the resampling that
// follow the decoder stop where it stopped. They once ran over the whole
// claimed length of zeros first (seconds and hundreds of megabytes before the
// refusal: 20 minutes of stereo at 48 kHz are 460 MB).
TEST (SongLoad, AFailedReadStopsTheWorkThatFollowsIt)
{
    TempFolder temp;
    const auto file = temp["song.thr"];
    // Big enough for the length the reader states (the loader bounds it by the file's size).
    ASSERT_TRUE (file.replaceWithData (randomBytes (1 << 20, 8).getData(), 1 << 20));
    const juce::int64 twentyMinutes = 20 * 60 * 48000;
    for (const double rate : {48000.0, 44100.0})
    {
        SCOPED_TRACE (rate);
        const auto load =
            loadInChild (file, rate,
                         [twentyMinutes] (juce::AudioFormatManager& formats) {
                             formats.registerFormat (
                                 new FaultyFormat (Fault::failedRead, false, twentyMinutes, 5 * 48000), true);
                         });
        EXPECT_TRUE (load.endedNormally);
        EXPECT_FALSE (load.loaded);
        // The five seconds read, the threads and the program's own libraries.
        EXPECT_LT (load.peakKilobytes, 200 * 1024);
    }
}

namespace
{
// A path that this test binary's stat() swaps for a pipe right after it has
// looked at it: the file a song opener checked is then another file when it
// opens it, every time. Empty: stat() is the system's.
std::string swapAfterStat, pipeToSwapIn;
} // namespace

// Every stat() in this test binary comes here; the opener's own is the one
// the race is made on.
extern "C" int stat (const char* path, struct stat* info) noexcept
{
    using SystemStat = int (*) (const char*, struct stat*);
    static const auto systemStat = reinterpret_cast<SystemStat> (::dlsym (RTLD_NEXT, "stat"));
    const int result = systemStat (path, info);
    if (result == 0 && !swapAfterStat.empty() && swapAfterStat == path)
    {
        ::rename (pipeToSwapIn.c_str(), swapAfterStat.c_str());
        swapAfterStat.clear();
    }
    return result;
}

// The song opener refuses what is not a regular file twice: by the path's
// type before it opens it, since opening a pipe or a device can have effects
// of its own (a device's driver acts on an open, a pipe's writer sees a
// reader), and by the opened file's type, since the path may have been
// swapped in between. A watch for opens on a pipe and a device shows that
// they are never opened; a path swapped for a pipe between the two checks is
// refused.
TEST (SongLoad, ThePathIsCheckedBeforeAndAfterTheOpen)
{
    TempFolder temp;
    {
        SCOPED_TRACE ("a pipe and a device are never opened");
        std::vector<juce::File> files{temp["pipe.wav"]};
        ASSERT_EQ (::mkfifo (files[0].getFullPathName().toRawUTF8(), 0600), 0);
        // Another node for the null device, watched alone (the system's is
        // opened by everyone); a container that forbids making one keeps
        // the pipe.
        const auto device = temp["device.mp3"];
        if (::mknod (device.getFullPathName().toRawUTF8(), S_IFCHR | 0600, makedev (1, 3)) == 0)
            files.push_back (device);

        for (const auto& file : files)
        {
            SCOPED_TRACE (file.getFileName().toStdString());
            const int watch = ::inotify_init1 (IN_NONBLOCK | IN_CLOEXEC);
            ASSERT_GE (watch, 0);
            ASSERT_GE (::inotify_add_watch (watch, file.getFullPathName().toRawUTF8(), IN_OPEN), 0);

            EXPECT_EQ (kv::openSongFile (file), nullptr);
            juce::String error;
            EXPECT_EQ (load (file, 48000, error), nullptr);
            EXPECT_EQ (error, "Can't read " + file.getFileName());

            alignas (inotify_event) char events[4096];
            const auto got = ::read (watch, events, sizeof events);
            EXPECT_LE (got, 0) << "the opener opened it";
            ::close (watch);
        }
    }
    {
        SCOPED_TRACE ("a path swapped for a pipe between the check and the open");
        const auto song = temp["song.wav"];
        ASSERT_TRUE (kv::test::writeAudioFile (song, kv::test::makeSine (2, 48000, 0.5, 440.0, 0.3f), 48000));
        const auto pipe = temp["pipe-to-swap-in"];
        ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
        pipeToSwapIn = pipe.getFullPathName().toStdString();
        swapAfterStat = song.getFullPathName().toStdString();

        EXPECT_EQ (kv::openSongFile (song), nullptr) << "the pipe swapped in was taken for the song";
        EXPECT_TRUE (swapAfterStat.empty()) << "the opener checked the path without stat()";
        swapAfterStat.clear();
        struct stat info
        {
        };
        ASSERT_EQ (::lstat (song.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_TRUE (S_ISFIFO (info.st_mode));
    }
}

// The framework's WAV and AIFF readers go on past the audio chunk and trusted
// what the chunks there state: a small file with a broadcast or instrument
// chunk claiming 4 GB ran the loader out of memory (a crash where the
// allocation fails), a cue list running past the end looped at the end of the
// file for ever, and AIFF marker and comment counts far beyond their chunks
// held the opening (a dropped file's header check, on the message thread) for
// minutes. Each file opens in a child with a 4 GB address space and a minute
// to spare; the reads its reader makes while opening count the work.
TEST (SongLoad, ChunksAfterTheAudioThatClaimMoreThanTheFileHoldsAreReadAsFarAsItGoes)
{
    TempFolder temp;
    const auto audio = kv::test::makeNoise (1, 8000, 0.5, 0.3f, 7);

    const auto le = [] (juce::uint32 v) { return juce::ByteOrder::swapIfBigEndian (v); };
    const auto be = [] (juce::uint32 v) { return juce::ByteOrder::swapIfLittleEndian (v); };
    const auto chunk = [] (const char* id, juce::uint32 statedSize, const juce::MemoryBlock& body)
    {
        juce::MemoryOutputStream out;
        out.write (id, 4);
        out.write (&statedSize, 4);
        out << body;
        if ((out.getDataSize() & 1) != 0)
            out.writeByte (0);
        return out.getMemoryBlock();
    };
    const auto count = [] (juce::uint16 n, const juce::MemoryBlock& rest = {})
    {
        juce::MemoryOutputStream out;
        out.writeShortBigEndian ((short)n);
        out << rest;
        return out.getMemoryBlock();
    };
    juce::MemoryOutputStream twoMarkers; // id, position, a Pascal string padded to an even length
    for (const auto* name : {"Verse", "Solo"})
    {
        twoMarkers.writeShortBigEndian (1);
        twoMarkers.writeIntBigEndian (100);
        twoMarkers.writeByte ((char)std::strlen (name));
        twoMarkers.write (name, std::strlen (name));
        if ((std::strlen (name) & 1) == 0)
            twoMarkers.writeByte (0);
    }
    const auto markers = count (2, twoMarkers.getMemoryBlock());
    juce::MemoryOutputStream cueList;
    cueList.write ("adtllabl", 8);
    cueList.writeInt (64);
    cueList.writeInt (1);
    const auto pastTheEnd = chunk ("LIST", le (0x7fffff00), cueList.getMemoryBlock());
    auto pastTheEndOdd = pastTheEnd;
    pastTheEndOdd.append ("x", 1);

    struct Case
    {
        const char* name;
        const char* ext;
        juce::MemoryBlock chunks;
        int copies;
        bool beforeTheAudio;
        int cuePoints; // what the reader still reports, -1 for none
    };
    const Case cases[] = {
        {"AIFF markers claimed after the audio", ".aiff", chunk ("MARK", be (2), count (65535)), 40, false,
         -1},
        {"AIFF comments claimed before the audio", ".aiff", chunk ("COMT", be (2), count (65535)), 40, true,
         -1},
        {"AIFF markers claiming more than the file", ".aiff", chunk ("MARK", be (0x7fffff00), count (65535)),
         1, false, -1},
        // Too short for its count, which is then read from the chunk after it (the
        // last one's from the end of the file: none).
        {"AIFF markers in empty chunks", ".aiff", chunk ("MARK", be (0), {}), 40, false, 0},
        {"AIFF instrument chunk claiming 4 GB", ".aiff", chunk ("INST", be (0xffffff00), {}), 1, false, -1},
        {"AIFF true markers", ".aiff", chunk ("MARK", be ((juce::uint32)markers.getSize()), markers), 1,
         false, 2},
        {"WAV broadcast chunk claiming 4 GB", ".wav", chunk ("bext", le (0xffffff00), {}), 1, false, -1},
        {"WAV cue list running past the end", ".wav", pastTheEnd, 1, false, -1},
        // An odd number of bytes left for it: the pad byte of a size made to fit would lie past the end.
        {"WAV cue list running past the end, odd", ".wav", pastTheEndOdd, 1, false, -1},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto source = temp[juce::String ("source") + c.ext];
        ASSERT_TRUE (kv::test::writeAudioFile (source, audio, 8000, 16));
        juce::MemoryBlock whole;
        ASSERT_TRUE (source.loadFileAsData (whole));
        const auto* bytes = static_cast<const char*> (whole.getData());
        const char* audioId = juce::String (c.ext) == ".aiff" ? "SSND" : "data";
        const auto audioAt =
            (size_t)(std::search (bytes, bytes + whole.getSize(), audioId, audioId + 4) - bytes);
        ASSERT_LT (audioAt, whole.getSize());

        juce::MemoryOutputStream out;
        const auto split = c.beforeTheAudio ? audioAt : whole.getSize();
        out.write (bytes, split);
        for (int i = 0; i < c.copies; ++i)
            out << c.chunks;
        out.write (bytes + split, whole.getSize() - split);
        auto made = out.getMemoryBlock();
        const auto outer = juce::String (c.ext) == ".aiff" ? be ((juce::uint32)made.getSize() - 8)
                                                           : le ((juce::uint32)made.getSize() - 8);
        made.copyFrom (&outer, 4, 4);
        const auto file = temp[juce::String (c.name).replace (" ", "-") + c.ext];
        ASSERT_TRUE (file.replaceWithData (made.getData(), made.getSize()));

        struct Answer
        {
            int reads = 0;
            juce::int64 length = 0;
            int cuePoints = -1;
            bool sameSong = false;
        };
        int results[2];
        ASSERT_EQ (::pipe (results), 0);
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::close (results[0]);
            ::alarm (60);
            constexpr rlim_t mostAddressBytes = (rlim_t)4 << 30;
            const rlimit addressSpace{mostAddressBytes, mostAddressBytes};
            ::setrlimit (RLIMIT_AS, &addressSpace);

            Formats formats;
            struct CountingStream final : juce::MemoryInputStream
            {
                using juce::MemoryInputStream::MemoryInputStream;
                int read (void* destination, int howMany) override
                {
                    ++reads;
                    return juce::MemoryInputStream::read (destination, howMany);
                }
                int reads = 0;
            };
            Answer answer;
            auto* in = new CountingStream (made, false);
            const std::unique_ptr<juce::AudioFormatReader> reader (
                formats.manager.findFormatForFileExtension (c.ext)->createReaderFor (in, true));
            if (reader != nullptr)
            {
                answer.reads = in->reads;
                answer.length = reader->lengthInSamples;
                if (reader->metadataValues.containsKey ("NumCuePoints"))
                    answer.cuePoints = reader->metadataValues["NumCuePoints"].getIntValue();
                if (answer.cuePoints == 2 && reader->metadataValues["CueLabel1Text"] != "Solo")
                    answer.cuePoints = -2;
            }
            juce::String error;
            const auto song = kv::loadSong (file, formats.manager, 8000, error);
            const auto plain = kv::loadSong (source, formats.manager, 8000, error);
            answer.sameSong = song != nullptr && plain != nullptr &&
                              song->audio.getNumSamples() == plain->audio.getNumSamples();
            for (int i = 0; answer.sameSong && i < song->audio.getNumSamples(); ++i)
                answer.sameSong = song->audio.getSample (0, i) == plain->audio.getSample (0, i);
            const bool sent = ::write (results[1], &answer, sizeof answer) == (ssize_t)sizeof answer;
            ::_exit (sent ? 0 : 1);
        }
        ::close (results[1]);
        Answer answer;
        const bool answered = ::read (results[0], &answer, sizeof answer) == (ssize_t)sizeof answer;
        ::close (results[0]);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        const bool ended = answered && WIFEXITED (status) && WEXITSTATUS (status) == 0;
        EXPECT_TRUE (ended) << "the opening ended the child or did not end (signal "
                            << (WIFSIGNALED (status) ? WTERMSIG (status) : 0) << ")";
        if (!ended)
            continue;
        EXPECT_LT (answer.reads, 2000);
        EXPECT_EQ (answer.length, 4000);
        EXPECT_EQ (answer.cuePoints, c.cuePoints);
        EXPECT_TRUE (answer.sameSong);
    }
}

namespace
{
// Where `id` first occurs in the file's bytes from `from` on; -1 when nowhere.
juce::int64 findBytes (const juce::MemoryBlock& file, const char* id, size_t from = 0)
{
    const auto* bytes = static_cast<const char*> (file.getData());
    const auto length = std::strlen (id);
    for (size_t at = from; at + length <= file.getSize(); ++at)
        if (std::memcmp (bytes + at, id, length) == 0)
            return (juce::int64)at;
    return -1;
}

void putBigEndian (juce::MemoryBlock& file, juce::int64 at, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file[(size_t)at + (size_t)i] = (char)(value >> (8 * (bytes - 1 - i)));
}

void putLittleEndian (juce::MemoryBlock& file, juce::int64 at, juce::uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        file[(size_t)at + (size_t)i] = (char)(value >> (8 * i));
}

juce::uint64 bigEndianAt (const juce::MemoryBlock& file, juce::int64 at, int bytes)
{
    juce::uint64 value = 0;
    for (int i = 0; i < bytes; ++i)
        value = (value << 8) | (juce::uint8)file[(size_t)at + (size_t)i];
    return value;
}

// The FLAC stream's total samples (36 bits of STREAMINFO).
void setFlacTotal (juce::MemoryBlock& file, juce::uint64 total)
{
    constexpr juce::int64 at = 18; // "fLaC", the block header, block and frame sizes
    const auto word = bigEndianAt (file, at, 8);
    constexpr juce::uint64 totalBits = ((juce::uint64)1 << 36) - 1;
    putBigEndian (file, at, (word & ~totalBits) | (total & totalBits), 8);
}

// The duration an M4A's media header ("mdhd") states, in its own time scale.
void setMediaDuration (juce::MemoryBlock& file, juce::uint64 duration)
{
    const auto at = findBytes (file, "mdhd");
    if ((juce::uint8)file[(size_t)at + 4] == 1)
        putBigEndian (file, at + 28, duration, 8);
    else
        putBigEndian (file, at + 20, duration, 4);
}

// The packet timing of an M4A's sample table ("stts": entries of a packet count and the
// duration of each, in the media's time scale), each entry changed by `change`.
void setPacketTiming (juce::MemoryBlock& file,
                      const std::function<void (juce::uint64& count, juce::uint64& duration)>& change)
{
    const auto at = findBytes (file, "stts");
    const auto entries = bigEndianAt (file, at + 8, 4);
    for (juce::uint64 e = 0; e < entries; ++e)
    {
        const auto entry = at + 12 + 8 * (juce::int64)e;
        auto count = bigEndianAt (file, entry, 4), duration = bigEndianAt (file, entry + 4, 4);
        change (count, duration);
        putBigEndian (file, entry, count, 4);
        putBigEndian (file, entry + 4, duration, 4);
    }
}

// The media time scale ("mdhd") of an M4A, multiplied by `factor`.
void scaleMediaTimeScale (juce::MemoryBlock& file, juce::uint64 factor)
{
    const auto at = findBytes (file, "mdhd");
    const auto scaleAt = at + 8 + ((juce::uint8)file[(size_t)at + 4] == 1 ? 16 : 8);
    putBigEndian (file, scaleAt, bigEndianAt (file, scaleAt, 4) * factor, 4);
}

// The M4A without its edit list (the box renamed to "free"), as some muxers write it: its
// packets are played from the first, the encoder's priming included.
juce::MemoryBlock withoutEditList (const juce::MemoryBlock& file)
{
    juce::MemoryBlock edited (file);
    const auto at = findBytes (edited, "elst");
    if (at >= 0)
        std::memcpy (static_cast<char*> (edited.getData()) + at, "free", 4);
    return edited;
}

// The frame count of an MP3's Xing or Info header (MPEG 1 stereo: after the
// frame header and 32 bytes of side information).
void setXingFrames (juce::MemoryBlock& file, juce::uint32 frames)
{
    auto at = findBytes (file, "Xing");
    if (at < 0)
        at = findBytes (file, "Info");
    const auto flags = bigEndianAt (file, at + 4, 4);
    if ((flags & 1) != 0)
        putBigEndian (file, at + 8, frames, 4);
}

// Writes a VBRI header, as another encoder family does, over the Xing or Info
// header of the MP3's first frame, stating `frames` frames and no seek table.
void makeVbri (juce::MemoryBlock& file, juce::uint32 frames)
{
    auto at = findBytes (file, "Xing");
    if (at < 0)
        at = findBytes (file, "Info");
    const auto frameStart = at - 36;
    for (juce::int64 i = at; i < frameStart + 417; ++i)
        file[(size_t)i] = 0;
    std::memcpy (static_cast<char*> (file.getData()) + at, "VBRI", 4);
    putBigEndian (file, at + 4, 1, 2);               // version
    putBigEndian (file, at + 10, file.getSize(), 4); // bytes
    putBigEndian (file, at + 14, frames, 4);         // frames
    putBigEndian (file, at + 20, 1, 2);              // table scale
    putBigEndian (file, at + 22, 2, 2);              // entry bytes
    putBigEndian (file, at + 24, 1, 2);              // frames an entry
}

// The size the WAV's data chunk states, or with `ds64` the one RF64 keeps there.
void setWavDataSize (juce::MemoryBlock& file, juce::uint64 size, bool ds64)
{
    if (ds64)
        putLittleEndian (file, findBytes (file, "ds64") + 16, size, 8);
    else
        putLittleEndian (file, findBytes (file, "data") + 4, size, 4);
}

// The frame count an AIFF's "COMM" chunk states.
void setAiffFrames (juce::MemoryBlock& file, juce::uint32 frames)
{
    putBigEndian (file, findBytes (file, "COMM") + 10, frames, 4);
}

juce::uint32 aiffFrames (const juce::MemoryBlock& file)
{
    return (juce::uint32)bigEndianAt (file, findBytes (file, "COMM") + 10, 4);
}
} // namespace

// A length stated in a header is a hint: an FLAC stream's total, an M4A's
// duration, an MP3's frame count, a WAV's data size, RF64's "ds64", an AIFF's
// frame count can all be wrong (an interrupted recorder, a broken tool) while
// the audio is whole, and other players play all of it. Each once cut the
// song short, refused it as empty or as unreadable; each now loads as long as
// the file's audio, the same samples as the file with a true header. The check
// made before a load (on a dropped file) refuses none of them: a file stating
// (almost) no samples is judged by the audio its first frames decode to.
TEST (SongLoad, ALengthInAHeaderIsOnlyAHint)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const double rate = 44100.0;
    const double seconds = 6.0;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, seconds, 0.3f, 71), rate, 16));
    const auto source = wav.getFullPathName();
    const auto total = (juce::uint64) (rate * seconds);
    // A quarter of a second: fewer than 16 AAC packets, whose stated times can add up to
    // fewer samples than a song needs.
    const auto shortWav = temp["short.wav"];
    ASSERT_TRUE (
        kv::test::writeAudioFile (shortWav, kv::test::makeNoise (2, rate, 0.25, 0.3f, 72), rate, 16));

    struct Made
    {
        const char* name;
        juce::StringArray encoder; // empty: the ffmpeg program with `ffmpegArguments`
        juce::StringArray ffmpegArguments;
    };
    const Made made[]{
        {"flac.flac", {"flac", "-s", "-f", source, "-o"}, {}},
        {"aac.m4a", {}, {"-c:a", "aac"}},
        {"alac.m4a", {}, {"-c:a", "alac"}},
        {"short-aac.m4a", {}, {"-c:a", "aac"}}, // from short.wav
        {"aac-no-edit.m4a", {}, {}},            // aac.m4a without its edit list
        {"alac-no-edit.m4a", {}, {}},
        {"short-aac-no-edit.m4a", {}, {}},
        {"vbr.mp3", {"lame", "--quiet", "-V", "2", source}, {}},
        {"cbr.mp3", {"lame", "--quiet", "-b", "128", source}, {}},
        {"wav.wav", {}, {"-c:a", "pcm_s16le"}},
        {"rf64.wav", {}, {"-c:a", "pcm_s16le", "-rf64", "always"}},
        {"sowt.aifc", {}, {"-c:a", "pcm_s16le"}},
        {"fl32.aifc", {}, {"-c:a", "pcm_f32be"}},
        {"aiff.aiff", {}, {"-c:a", "pcm_s16be"}},
    };
    std::map<juce::String, juce::MemoryBlock> files;
    std::map<juce::String, std::shared_ptr<kv::Song>> truth;
    for (const auto& m : made)
    {
        if (juce::String (m.name).contains ("-no-edit"))
            continue;
        SCOPED_TRACE (m.name);
        const auto file = temp[m.name];
        const bool isShort = juce::String (m.name).startsWith ("short");
        if (m.encoder.isEmpty())
        {
            ASSERT_TRUE (kv::test::convertWithFfmpeg (isShort ? shortWav : wav, file, m.ffmpegArguments));
        }
        else
        {
            auto command = m.encoder;
            command.add (file.getFullPathName());
            ASSERT_TRUE (encode (command, file)) << command.joinIntoString (" ");
        }
        ASSERT_TRUE (file.loadFileAsData (files[m.name]));
        juce::String error;
        truth[m.name] = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (truth[m.name], nullptr) << error;
        EXPECT_NEAR (truth[m.name]->audio.getNumSamples(), isShort ? 0.25 * rate : (double)total, 0.1 * rate);
    }
    for (const char* m4a : {"aac", "alac", "short-aac"})
    {
        const auto name = juce::String (m4a) + "-no-edit.m4a";
        files[name] = withoutEditList (files[juce::String (m4a) + ".m4a"]);
        const auto file = temp[name];
        ASSERT_TRUE (file.replaceWithData (files[name].getData(), files[name].getSize()));
        juce::String error;
        truth[name] = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (truth[name], nullptr) << error;
    }

    struct Case
    {
        const char* name;
        const char* file;
        std::function<void (juce::MemoryBlock&)> patch;
    };
    const auto fileBytes = [&] (const char* name) { return (juce::uint64)files[name].getSize(); };
    const Case cases[]{
        {"FLAC total half the audio", "flac.flac", [&] (auto& f) { setFlacTotal (f, total / 2); }},
        {"FLAC total 1", "flac.flac", [&] (auto& f) { setFlacTotal (f, 1); }},
        {"FLAC total 2^36 - 1", "flac.flac",
         [&] (auto& f) { setFlacTotal (f, ((juce::uint64)1 << 36) - 1); }},
        {"AAC in M4A, duration 1000", "aac.m4a", [&] (auto& f) { setMediaDuration (f, 1000); }},
        {"ALAC in M4A, duration 1000", "alac.m4a", [&] (auto& f) { setMediaDuration (f, 1000); }},
        {"AAC in M4A, duration ten times the audio", "aac.m4a",
         [&] (auto& f) { setMediaDuration (f, 10 * total); }},
        // An M4A's length is added up from its packets' timing, which can lie too:
        // the packets hold the audio, and each decodes to what it holds.
        {"AAC in M4A, packet durations halved", "aac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration /= 2; }); }},
        {"ALAC in M4A, packet durations halved", "alac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration /= 2; }); }},
        {"AAC in M4A, packet durations ten times", "aac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration *= 10; }); }},
        {"ALAC in M4A, packet durations ten times", "alac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration *= 10; }); }},
        {"AAC in M4A, packet durations huge", "aac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration = 0x7fffffff / 600; }); }},
        {"ALAC in M4A, packet durations huge", "alac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration = 0x7fffffff / 100; }); }},
        // Each packet stating one sample: a quarter of a second of audio states 12 samples.
        {"AAC in M4A, packet durations 1", "short-aac-no-edit.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto&, auto& duration) { duration = 1; }); }},
        {"AAC in M4A, packet counts halved", "aac.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto& count, auto&) { count /= 2; }); }},
        {"ALAC in M4A, packet counts halved", "alac.m4a",
         [&] (auto& f) { setPacketTiming (f, [] (auto& count, auto&) { count /= 2; }); }},
        {"AAC in M4A, time scale doubled", "aac.m4a", [&] (auto& f) { scaleMediaTimeScale (f, 2); }},
        {"ALAC in M4A, time scale doubled", "alac.m4a", [&] (auto& f) { scaleMediaTimeScale (f, 2); }},
        {"MP3 Xing frame count 1", "vbr.mp3", [&] (auto& f) { setXingFrames (f, 1); }},
        {"MP3 Info frame count 1", "cbr.mp3", [&] (auto& f) { setXingFrames (f, 1); }},
        {"MP3 VBRI frame count 1", "cbr.mp3", [&] (auto& f) { makeVbri (f, 1); }},
        {"WAV data size 0", "wav.wav", [&] (auto& f) { setWavDataSize (f, 0, false); }},
        {"WAV data size past the end", "wav.wav",
         [&] (auto& f) { setWavDataSize (f, 2 * fileBytes ("wav.wav"), false); }},
        {"RF64 data size huge", "rf64.wav",
         [&] (auto& f) { setWavDataSize (f, (juce::uint64)1 << 40, true); }},
        {"RF64 data size past the end", "rf64.wav",
         [&] (auto& f) { setWavDataSize (f, fileBytes ("rf64.wav") + 1000, true); }},
        {"AIFC sowt frame count doubled", "sowt.aifc",
         [&] (auto& f) { setAiffFrames (f, 2 * aiffFrames (f)); }},
        {"AIFC fl32 frame count doubled", "fl32.aifc",
         [&] (auto& f) { setAiffFrames (f, 2 * aiffFrames (f)); }},
        {"AIFF frame count doubled", "aiff.aiff", [&] (auto& f) { setAiffFrames (f, 2 * aiffFrames (f)); }},
        {"AIFF frame count 0xFFFFFFFF", "aiff.aiff", [&] (auto& f) { setAiffFrames (f, 0xffffffffu); }},
        {"AIFF frame count half", "aiff.aiff", [&] (auto& f) { setAiffFrames (f, aiffFrames (f) / 2); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryBlock bytes (files[c.file]);
        c.patch (bytes);
        const auto file = temp[juce::String (c.name).replaceCharacters (" ^,", "___") + "-" + c.file];
        ASSERT_TRUE (file.replaceWithData (bytes.getData(), bytes.getSize()));
        // The check before a load judges the file by its audio as the load does.
        EXPECT_EQ (kv::songFileRefusal (file, formats.manager), "");
        juce::String error;
        const auto song = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (song, nullptr) << error;
        const auto& expected = truth[c.file];
        const int n = expected->audio.getNumSamples();
        // Only a true duration tells the encoder's padding at the end of AAC
        // (part of its last packet of 1024 samples): the rest is played, as
        // other players play it.
        const bool padding = juce::String (c.file).contains ("aac");
        ASSERT_GE (song->audio.getNumSamples(), n);
        ASSERT_LE (song->audio.getNumSamples(), n + (padding ? 1024 : (int)(0.002 * rate)));
        // No silence the file with a true header doesn't hold (but AAC's padding, which
        // decodes to zeros).
        EXPECT_LE (longestDigitalSilence (song->audio),
                   longestDigitalSilence (expected->audio) + (padding ? 1024 : (int)(0.002 * rate)));
        // The same samples, at the same times.
        juce::AudioBuffer<float> a (expected->audio), b (song->audio);
        a.applyGain ((float)std::pow (10.0, -expected->gainDb / 20.0));
        b.applyGain ((float)std::pow (10.0, -song->gainDb / 20.0));
        for (const double at : {0.1, 0.5, 0.9})
            EXPECT_EQ (bestLag (a, b, (int)(at * (n - 4096)), 4096, 512), 0) << "at " << at;
    }
}

// A small file can state any length: a 1 s M4A whose packets' timing claims half
// an hour once loaded as minutes of silence after its second of sound, hundreds
// of megabytes of it. Its song is its second of audio, and costs what that does.
TEST (SongLoad, ASmallFileStatingHalfAnHourCostsWhatItsAudioDoes)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    const double rate = 44100.0;
    const auto wav = temp["second.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, 1.0, 0.3f, 73), rate, 16));
    for (const char* codec : {"aac", "alac"})
    {
        SCOPED_TRACE (codec);
        const auto m4a = temp[juce::String (codec) + ".m4a"];
        ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, m4a, {"-c:a", codec}));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (m4a.loadFileAsData (bytes));
        const auto plain = withoutEditList (bytes);
        const auto plainFile = temp[juce::String (codec) + "-no-edit.m4a"];
        ASSERT_TRUE (plainFile.replaceWithData (plain.getData(), plain.getSize()));
        const auto alone = loadInChild (plainFile, rate);
        ASSERT_TRUE (alone.endedNormally && alone.loaded);

        // Every packet as long as half an hour shared out among them.
        juce::MemoryBlock claiming (plain);
        juce::uint64 packets = 0;
        setPacketTiming (claiming, [&] (auto& count, auto&) { packets += count; });
        const auto timeScale = bigEndianAt (claiming, findBytes (claiming, "mdhd") + 16, 4);
        setPacketTiming (claiming, [&] (auto&, auto& duration) { duration = 1799 * timeScale / packets; });
        const auto file = temp[juce::String (codec) + "-claiming-29-59.m4a"];
        ASSERT_TRUE (file.replaceWithData (claiming.getData(), claiming.getSize()));

        const auto load = loadInChild (file, rate);
        ASSERT_TRUE (load.endedNormally && load.loaded);
        // Only a true timing tells AAC's padding at the end (part of its last packet of 1024
        // samples).
        EXPECT_GE (load.samples, alone.samples);
        EXPECT_LE (load.samples,
                   alone.samples + (juce::String (codec) == "aac" ? 1024 : (int)(0.002 * rate)));
        constexpr long slackKilobytes = 48 * 1024;
        EXPECT_LT (load.peakKilobytes, alone.peakKilobytes + slackKilobytes);
    }
}

namespace
{
// Short bursts of noise at uneven times over silence, as a drum track sounds:
// where the audio sits shows to a sample, and Vorbis codes it with many short
// blocks.
juce::AudioBuffer<float> makeBursts (double rate, double seconds, juce::int64 seed)
{
    juce::AudioBuffer<float> audio (2, (int)(rate * seconds));
    audio.clear();
    juce::Random random (seed);
    const int burst = (int)(0.03 * rate);
    for (int at = (int)(0.05 * rate); at + burst < audio.getNumSamples();
         at += (int)((0.12 + 0.2 * random.nextDouble()) * rate))
        for (int i = 0; i < burst; ++i)
        {
            const float envelope = 1.0f - (float)i / (float)burst;
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, at + i, 0.5f * envelope * (random.nextFloat() * 2.0f - 1.0f));
        }
    return audio;
}

// The song's samples before its normalisation.
juce::AudioBuffer<float> unnormalised (const kv::Song& song)
{
    juce::AudioBuffer<float> audio (song.audio);
    audio.applyGain ((float)std::pow (10.0, -song.gainDb / 20.0));
    return audio;
}

// Where the audio after `from` (a fraction of the song) sits in `damaged`
// against `original`, in samples.
int lagAt (const kv::Song& original, const kv::Song& damaged, double from)
{
    const auto a = unnormalised (original), b = unnormalised (damaged);
    constexpr int window = 1 << 15; // longer than the longest pause between bursts
    return bestLag (a, b, (int)(from * (a.getNumSamples() - window)), window, 4096);
}
} // namespace

// Ogg pages whose granule position steps back or stands still, with every byte
// of the file there (a broken muxer, a crafted file): the time they state is a
// lie, and the audio is whole. They once added seconds of silence at the end
// (every second page 10000 samples back: 17.7 s for 10 s of audio) or cut
// audio out (a page reset to 1000; in Opus and Speex the end was cut, and a
// Vorbis file so made was refused). The song loads as long as its audio, each
// part at its time, in Vorbis, Opus and Speex alike.
struct OggCodec
{
    const char* name;
    std::vector<const char*> ffmpegArguments; // empty: oggenc
    double granuleRate;                       // the samples a second the granule positions count
};

const OggCodec oggCodecs[]{
    {"oggenc Vorbis", {}, 44100.0},
    {"Opus", {"-c:a", "libopus", "-page_duration", "100000"}, 48000.0},
    {"Speex", {"-ar", "16000", "-c:a", "libspeex", "-page_duration", "100000"}, 16000.0},
};

void PrintTo (const OggCodec& codec, std::ostream* out)
{
    *out << codec.name;
}

// One case per codec, so that they run side by side.
class OggGranules : public ::testing::TestWithParam<OggCodec>
{
};

TEST_P (OggGranules, ThatStepBackOrStandStillMoveNothing)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const double rate = 44100.0;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, 8.0, 0.3f, 81), rate, 16));

    const auto& codec = GetParam();
    {
        const auto ogg = temp[juce::String (codec.name).replaceCharacter (' ', '-') + ".ogg"];
        if (codec.ffmpegArguments.empty())
        {
            ASSERT_TRUE (encode ({"oggenc", "-Q", wav.getFullPathName(), "-o", ogg.getFullPathName()}, ogg));
        }
        else
        {
            juce::StringArray arguments;
            for (const auto* a : codec.ffmpegArguments)
                arguments.add (a);
            ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, ogg, arguments));
        }
        juce::MemoryBlock bytes;
        ASSERT_TRUE (ogg.loadFileAsData (bytes));
        const auto pages = oggPages (bytes);
        ASSERT_GT (pages.size(), 20u);
        juce::String error;
        const auto original = kv::loadSong (ogg, formats.manager, rate, error);
        ASSERT_NE (original, nullptr) << error;

        // Audio pages: the first two hold the headers.
        const size_t first = 2, middle = pages.size() / 2, last = pages.size() - 1;
        struct Case
        {
            const char* name;
            std::function<juce::int64 (size_t page, juce::int64 granuleBefore)> granule; // -1: as it is
            bool checksumLeft = false; // the pages changed fail their checksum, their audio lost
        };
        // The last page's granule tells where the audio ends within its last packet; a wrong
        // one there is in the rows of its own below.
        const Case cases[]{
            {"every second page 10000 below the page before", [&] (size_t p, juce::int64 before)
             { return p > first && p < last && p % 2 == 0 ? before - 10000 : -1; }},
            {"one page 5000 back",
             [&] (size_t p, juce::int64 before) { return p == middle ? before - 5000 : -1; }},
            {"one page as the one before",
             [&] (size_t p, juce::int64 before) { return p == middle ? before : -1; }},
            {"one page reset to 1000", [&] (size_t p, juce::int64) { return p == middle ? 1000 : -1; }},
            {"every page from the middle on a little below the one before",
             [&] (size_t p, juce::int64 before) { return p >= middle && p < last ? before - 100 : -1; }},
            {"the last page below the one before",
             [&] (size_t p, juce::int64 before) { return p == last ? before - 10000 : -1; }},
            // Edited by hand, the checksum left as it was: the page is lost, and silence of its
            // time stands in for it, before the last page as anywhere else. The demuxer times
            // a Speex page after a lost one, and the last page of any stream, on from the page
            // before the loss, which once lost the page's time (10 s of Opus ended at 9.01 s).
            {"one page reset to 1000, its checksum left",
             [&] (size_t p, juce::int64) { return p == middle ? 1000 : -1; }, true},
            {"the page before the last reset to 1000, its checksum left",
             [&] (size_t p, juce::int64) { return p == last - 1 ? 1000 : -1; }, true},
            {"every second page 10000 below the page before, the checksums left",
             [&] (size_t p, juce::int64 before)
             { return p > first && p < last && (p - first) % 2 == 1 ? before - 10000 : -1; },
             true},
        };
        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            juce::MemoryBlock crafted (bytes);
            juce::int64 before = pages[first].granule;
            juce::int64 longestLost = 0; // the granule positions of the longest page lost
            for (size_t p = first + 1; p < pages.size(); ++p)
            {
                const auto wanted = c.granule (p, before);
                if (wanted >= 0)
                    moveGranule (crafted, pages[p], wanted - pages[p].granule, !c.checksumLeft);
                if (wanted >= 0 && c.checksumLeft)
                    longestLost = std::max (longestLost, pages[p].granule - pages[p - 1].granule);
                before = wanted >= 0 ? wanted : pages[p].granule;
            }
            const auto file =
                temp[juce::String (codec.name + juce::String ("-") + c.name).replaceCharacter (' ', '-') +
                     ".ogg"];
            ASSERT_TRUE (file.replaceWithData (crafted.getData(), crafted.getSize()));
            const auto song = kv::loadSong (file, formats.manager, rate, error);
            ASSERT_NE (song, nullptr) << error;
            // The last granule tells the decoder how much of the last packet is audio: a
            // lie there moves the end within that packet (Opus: 6.5 ms), as the ffmpeg
            // program has it too.
            const bool lastPage = c.granule (last, pages[last - 1].granule) >= 0;
            EXPECT_NEAR (song->audio.getNumSamples(), original->audio.getNumSamples(),
                         (lastPage ? 0.01 : 0.002) * rate);
            EXPECT_LT (longestDigitalSilence (song->audio),
                       (int)(0.01 * rate + (double)longestLost * rate / codec.granuleRate));
            for (const double at : {0.2, 0.45, 0.55, 0.7, 0.95})
                EXPECT_LE (std::abs (lagAt (*original, *song, at)), 2) << "at " << at;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (SongLoad, OggGranules, ::testing::ValuesIn (oggCodecs),
                          [] (const ::testing::TestParamInfo<OggCodec>& info)
                          {
                              return juce::String (info.param.name)
                                  .retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ")
                                  .toStdString();
                          });

// A chained Ogg file whose later streams have figures of their own (a 44.1 kHz
// recording followed by one at 22.05 kHz) once played such a stream at the first
// one's rate, an octave high, then silence; resampled, it then came out up to
// 23 ms too long (the stream's warm-up and the encoder's padding after its last
// granule were played, as the ffmpeg program plays them too) and lost the end of
// what the resampler held. Each stream plays exactly its own audio, from its own
// rate: the song is as long as its streams within 2 ms, each stream at its pitch
// and on every channel of the song, without silence at the joins or at the end.
struct ChainLink
{
    double rate, seconds, frequency;
    int channels;
};

struct Chain
{
    const char* name;
    std::vector<const char*> ffmpegArguments; // empty: oggenc (Vorbis)
    std::vector<ChainLink> links;
};

const Chain chains[]{
    {"Vorbis 44.1 kHz then 22.05 kHz", {}, {{44100.0, 3.0, 440.0, 2}, {22050.0, 4.0, 660.0, 2}}},
    {"Vorbis 48 kHz then 44.1 kHz", {}, {{48000.0, 3.0, 440.0, 2}, {44100.0, 3.0, 660.0, 2}}},
    {"Vorbis 22.05 kHz then 44.1 kHz", {}, {{22050.0, 3.0, 440.0, 2}, {44100.0, 3.0, 660.0, 2}}},
    {"Vorbis three streams",
     {},
     {{44100.0, 2.0, 440.0, 2}, {22050.0, 2.0, 660.0, 2}, {48000.0, 2.0, 550.0, 2}}},
    {"Vorbis a short second stream", {}, {{44100.0, 3.0, 440.0, 2}, {22050.0, 0.3, 660.0, 2}}},
    {"Vorbis later streams of one page each",
     {},
     {{48000.0, 3.0, 440.0, 2}, {44100.0, 1.2345, 660.0, 2}, {22050.0, 0.777, 550.0, 2}}},
    {"Vorbis mono then stereo", {}, {{44100.0, 3.0, 440.0, 1}, {22050.0, 2.0, 660.0, 2}}},
    {"Vorbis stereo then mono", {}, {{44100.0, 2.0, 440.0, 2}, {22050.0, 2.0, 660.0, 1}}},
    {"Opus streams each with its pre-skip",
     {"-c:a", "libopus"},
     {{48000.0, 2.0, 440.0, 2}, {48000.0, 0.3, 660.0, 2}, {48000.0, 2.0, 550.0, 2}}},
    {"Opus stereo then mono", {"-c:a", "libopus"}, {{48000.0, 2.0, 440.0, 2}, {48000.0, 2.0, 660.0, 1}}},
    {"FLAC 44.1 kHz then 22.05 kHz", {"-c:a", "flac"}, {{44100.0, 2.0, 440.0, 2}, {22050.0, 2.0, 660.0, 2}}},
    {"Speex 16 kHz then 8 kHz", {"-c:a", "libspeex"}, {{16000.0, 2.0, 440.0, 1}, {8000.0, 2.0, 660.0, 1}}},
};

void PrintTo (const Chain& chain, std::ostream* out)
{
    *out << chain.name;
}

// One case per chain, so that they run side by side.
class ChainedOgg : public ::testing::TestWithParam<Chain>
{
};

TEST_P (ChainedOgg, EachStreamPlaysItsOwnAudioAtItsPitch)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const auto& chain = GetParam();
    juce::MemoryOutputStream chained;
    double seconds = 0.0;
    for (size_t i = 0; i < chain.links.size(); ++i)
    {
        const auto& link = chain.links[i];
        const auto wav = temp[juce::String ((int)i) + ".wav"];
        const auto ogg = wav.withFileExtension (".ogg");
        const auto audio = kv::test::makeSine (link.channels, link.rate, link.seconds, link.frequency, 0.3f);
        ASSERT_TRUE (kv::test::writeAudioFile (wav, audio, link.rate, 16));
        seconds += audio.getNumSamples() / link.rate;
        if (chain.ffmpegArguments.empty())
        {
            ASSERT_TRUE (encode ({"oggenc", "-Q", wav.getFullPathName(), "-o", ogg.getFullPathName()}, ogg));
        }
        else
        {
            juce::StringArray arguments;
            for (const auto* a : chain.ffmpegArguments)
                arguments.add (a);
            ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, ogg, arguments));
        }
        juce::MemoryBlock bytes;
        ASSERT_TRUE (ogg.loadFileAsData (bytes));
        chained << bytes;
    }
    const auto file = temp["chained.ogg"];
    ASSERT_TRUE (file.replaceWithData (chained.getData(), chained.getDataSize()));

    // The length the reader states beforehand is the streams' too, so that the song is
    // decoded into a buffer of its length, in one pass.
    {
        auto reader = kv::createSongReader (file, formats.manager);
        ASSERT_NE (reader, nullptr);
        EXPECT_NEAR (reader->lengthInSamples, seconds * reader->sampleRate, 0.002 * reader->sampleRate);
    }

    juce::String error;
    const auto song = kv::loadSong (file, formats.manager, 48000.0, error);
    ASSERT_NE (song, nullptr) << error;
    const double rate = song->sampleRate;
    EXPECT_NEAR (song->audio.getNumSamples(), seconds * rate, 0.002 * rate);
    // A Speex decoder starts with 2.6 ms of silence, the file alone as well.
    EXPECT_LT (longestDigitalSilence (song->audio), (int)(0.003 * rate));

    // Each stream at its pitch, on every channel, over its own stretch of the song.
    const int margin = (int)(0.05 * rate);
    double from = 0.0;
    for (size_t i = 0; i < chain.links.size(); ++i)
    {
        const auto& link = chain.links[i];
        const int start = (int)(from * rate) + margin;
        from += std::floor (link.seconds * link.rate) / link.rate;
        const int end = std::min ((int)(from * rate) - margin, song->audio.getNumSamples());
        ASSERT_GT (end - start, margin) << "stream " << i;
        juce::AudioBuffer<float> part (song->audio.getNumChannels(), end - start);
        for (int ch = 0; ch < part.getNumChannels(); ++ch)
        {
            part.copyFrom (ch, 0, song->audio, ch, start, part.getNumSamples());
            EXPECT_NEAR (kv::test::dominantFrequency (part, ch, rate), link.frequency, 0.02 * link.frequency)
                << "stream " << i << ", channel " << ch;
            EXPECT_GT (kv::test::rms (part, ch, 0, part.getNumSamples()), 0.05)
                << "stream " << i << ", channel " << ch;
        }
    }
    // The last stream's audio goes on to the song's end.
    const int tail = (int)(0.005 * rate);
    const int length = song->audio.getNumSamples();
    EXPECT_GT (kv::test::rms (song->audio, 0, length - tail, length), 0.05);
}

INSTANTIATE_TEST_SUITE_P (SongLoad, ChainedOgg, ::testing::ValuesIn (chains),
                          [] (const ::testing::TestParamInfo<Chain>& info)
                          {
                              return juce::String (info.param.name)
                                  .retainCharacters (
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789")
                                  .toStdString();
                          });

// Damage in the middle of an Ogg Vorbis song of short bursts (many short
// blocks, where the demuxer's guess at a packet's time is furthest out): the
// audio after it keeps its time within 2 ms, also where the damage takes more
// than a second of audio with it (a stamp that far ahead after lost bytes is
// the audio lost, not a lie).
TEST (SongLoad, DamageInAnOggSongKeepsTheRestWithinTwoMilliseconds)
{
    TempFolder temp;
    Formats formats;
    const double rate = 44100.0;
    const auto wav = temp["bursts.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, makeBursts (rate, 10.0, 91), rate, 16));
    const auto ogg = temp["bursts.ogg"];
    ASSERT_TRUE (
        encode ({"oggenc", "-Q", "-q", "5", wav.getFullPathName(), "-o", ogg.getFullPathName()}, ogg));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (ogg.loadFileAsData (bytes));
    juce::String error;
    const auto original = kv::loadSong (ogg, formats.manager, rate, error);
    ASSERT_NE (original, nullptr) << error;
    const auto bytesPerSecond = (double)bytes.getSize() / 10.0;

    struct Case
    {
        size_t at, length;
    };
    const size_t half = bytes.getSize() / 2;
    const Case cases[]{{half, 1500},
                       {half + 333, 1500},
                       {bytes.getSize() / 3 + 71, 1500},
                       {half + 4000, 1500},
                       {bytes.getSize() / 3, (size_t)(2.5 * bytesPerSecond)}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("damage of " + std::to_string (c.length) + " bytes at byte " + std::to_string (c.at));
        juce::MemoryBlock bad (bytes);
        juce::Random random ((juce::int64)c.at);
        for (size_t i = c.at; i < c.at + c.length; ++i)
            bad[i] = (char)random.nextInt (256);
        const auto file = temp[juce::String ((int)c.at) + "-" + juce::String ((int)c.length) + ".ogg"];
        ASSERT_TRUE (file.replaceWithData (bad.getData(), bad.getSize()));
        const auto damaged = kv::loadSong (file, formats.manager, rate, error);
        ASSERT_NE (damaged, nullptr) << error;
        EXPECT_NEAR (damaged->audio.getNumSamples(), original->audio.getNumSamples(), 0.002 * rate);
        const double after = (double)(c.at + c.length) / (double)bytes.getSize() + 0.05;
        for (const double at : {after, (after + 1.0) / 2.0, 0.97})
            EXPECT_LE (std::abs (lagAt (*original, *damaged, at)), (int)(0.002 * rate)) << "at " << at;
    }
}

namespace
{
// The samples the ffmpeg program decodes from the file (at its first stream's rate), as
// `ffmpeg -i FILE -f null -` decodes them; -1 when it can't be run.
int ffmpegDecodes (const juce::File& file)
{
    juce::ChildProcess process;
    if (!process.start (juce::StringArray{kv::test::ffmpegProgram(), "-v", "error", "-i",
                                          file.getFullPathName(), "-ac", "1", "-f", "f32le", "-"},
                        juce::ChildProcess::wantStdOut))
        return -1;
    juce::MemoryOutputStream decoded;
    char buffer[65536];
    for (int got; (got = process.readProcessOutput (buffer, sizeof buffer)) > 0;)
        decoded.write (buffer, (size_t)got);
    if (!process.waitForProcessToFinish (60000) || process.getExitCode() != 0)
        return -1;
    return (int)(decoded.getDataSize() / sizeof (float));
}

// The samples at the end of the buffer that are zero in every channel.
int silenceAtTheEnd (const juce::AudioBuffer<float>& audio)
{
    int n = 0;
    for (int i = audio.getNumSamples() - 1; i >= 0; --i, ++n)
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
            if (audio.getSample (ch, i) != 0.0f)
                return n;
    return n;
}
} // namespace

// Silence stands in for audio only between two stretches of decoded audio where
// bytes were lost, never after the last of it: a length a file states is a hint
// (the packets' times, the last granule), and bytes that decode to nothing are no
// audio. An MP3 of 1 s followed by random bytes once loaded as 19.9 s, an Opus
// file joined to itself and Vorbis or Speex files whose last page states a far
// time ended in silence. Each is as long as the ffmpeg program decodes it (the MP3
// as long as its audio alone: the program keeps an MP3's encoder delay and
// padding), without silence at its end.
TEST (SongLoad, NoSilenceAfterTheLastDecodedAudio)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const double rate = 44100.0;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, rate, 4.0, 0.3f, 77), rate, 16));
    const auto second = temp["second.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (second, kv::test::makeNoise (2, rate, 1.0, 0.3f, 78), rate, 16));

    const auto made = [&] (const char* name, const juce::File& source, juce::StringArray ffmpegArguments)
    {
        const auto file = temp[name];
        juce::MemoryBlock bytes;
        if (!kv::test::convertWithFfmpeg (source, file, ffmpegArguments) || !file.loadFileAsData (bytes))
            ADD_FAILURE() << "can't make " << name;
        return bytes;
    };
    const auto mp3 = made ("second.mp3", second, {});
    const auto opus = made ("opus.ogg", wav, {"-c:a", "libopus"});
    const auto vorbis = made ("vorbis.ogg", wav, {"-c:a", "libvorbis"});
    const auto speex = made ("speex.ogg", wav, {"-ar", "16000", "-c:a", "libspeex"});
    const auto timedTenTimes = [] (juce::MemoryBlock file)
    {
        setPacketTiming (file, [] (auto&, auto& duration) { duration *= 10; });
        return file;
    };
    const auto aac = timedTenTimes (made ("aac.m4a", wav, {"-c:a", "aac"}));
    const auto alac = timedTenTimes (made ("alac.m4a", wav, {"-c:a", "alac"}));
    const auto lastPageFarOn = [] (juce::MemoryBlock file)
    {
        const auto pages = oggPages (file);
        if (!pages.empty())
            moveGranule (file, pages.back(), (juce::int64)1 << 31);
        return file;
    };
    juce::String error;
    const auto mp3Alone = kv::loadSong (temp["second.mp3"], formats.manager, 0, error);
    ASSERT_NE (mp3Alone, nullptr) << error;

    struct Case
    {
        const char* name;
        const char* extension;
        std::vector<juce::MemoryBlock> parts;
        int samples; // -1: as many as the ffmpeg program decodes
    };
    const Case cases[]{
        {"MP3 of 1 s, then random bytes",
         ".mp3",
         {mp3, randomBytes (300 * 1024, 79)},
         mp3Alone->audio.getNumSamples()},
        {"Opus joined to itself", ".ogg", {opus, opus}, -1},
        {"Vorbis whose last page states a far time", ".ogg", {lastPageFarOn (vorbis)}, -1},
        {"Speex whose last page states a far time", ".ogg", {lastPageFarOn (speex)}, -1},
        // The edit list then covers a tenth of the packets' time: the rest is not played.
        {"AAC in M4A with its edit list, packet durations ten times", ".m4a", {aac}, -1},
        {"ALAC in M4A with its edit list, packet durations ten times", ".m4a", {alac}, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::MemoryOutputStream joined;
        for (const auto& part : c.parts)
            joined << part;
        const auto file = temp[juce::String (c.name).replaceCharacters (" ,", "--") + c.extension];
        ASSERT_TRUE (file.replaceWithData (joined.getData(), joined.getDataSize()));
        const int expected = c.samples >= 0 ? c.samples : ffmpegDecodes (file);
        ASSERT_GT (expected, 0);

        const auto song = kv::loadSong (file, formats.manager, 0, error);
        ASSERT_NE (song, nullptr) << error;
        EXPECT_NEAR (song->audio.getNumSamples(), expected, 0.002 * song->sampleRate);
        EXPECT_LT (silenceAtTheEnd (song->audio), (int)(0.002 * song->sampleRate));
    }
}

// A file cut off while its song loads (a copy or download that failed, a file
// replaced under the program) once loaded as long as it was when the load began,
// the rest silence: a 20-minute FLAC cut 0.8 s in loaded as 20 minutes, 15.5 of
// them silent. The song ends where the audio left in the file does.
TEST (SongLoad, AFileCutOffWhileItLoadsEndsWhereItsAudioDoes)
{
    TempFolder temp;
    const double rate = 44100.0;
    const auto flac = temp["song.flac"];
    ASSERT_TRUE (kv::test::writeAudioFile (flac, kv::test::makeNoise (2, rate, 20.0, 0.3f, 83), rate, 16));
    const auto keep = flac.getSize() / 4;

    // The same bytes, cut before the load.
    juce::MemoryBlock bytes;
    ASSERT_TRUE (flac.loadFileAsData (bytes));
    const auto cut = temp["cut.flac"];
    ASSERT_TRUE (cut.replaceWithData (bytes.getData(), (size_t)keep));
    juce::String error;
    const auto cutBefore = load (cut, rate, error);
    ASSERT_NE (cutBefore, nullptr) << error;
    ASSERT_LT (cutBefore->audio.getNumSamples(), (int)(6.0 * rate));

    // The reader is made while the file is whole, then the file is cut.
    struct CuttingFormat final : kv::FfmpegAudioFormat
    {
        CuttingFormat (const juce::File& f, juce::int64 k) : file (f), bytesKept (k) {}
        juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteIfFails) override
        {
            auto* reader = kv::FfmpegAudioFormat::createReaderFor (in, deleteIfFails);
            if (reader != nullptr && ::truncate (file.getFullPathName().toRawUTF8(), (off_t)bytesKept) != 0)
                ADD_FAILURE() << "can't cut the file";
            return reader;
        }
        juce::File file;
        juce::int64 bytesKept;
    };
    const auto loaded = loadInChild (flac, rate,
                                     [&] (juce::AudioFormatManager& formats)
                                     { formats.registerFormat (new CuttingFormat (flac, keep), true); });
    ASSERT_TRUE (loaded.endedNormally && loaded.loaded);
    EXPECT_EQ (flac.getSize(), keep);
    EXPECT_NEAR (loaded.samples, cutBefore->audio.getNumSamples(), 0.002 * rate);
}

namespace
{
// An APEv2 tag of the given items with a footer and no header, as many tag
// writers leave it at the end of a file.
juce::MemoryBlock apeTagWithoutHeader (const std::vector<std::pair<juce::String, juce::MemoryBlock>>& items)
{
    const auto whole = apeTag (items);
    return juce::MemoryBlock (static_cast<const char*> (whole.getData()) + 32, whole.getSize() - 32);
}

// An ID3v2.4 tag holding a picture frame, with the footer its flags announce.
juce::MemoryBlock id3v2TagWithFooter (size_t pictureBytes, juce::int64 seed)
{
    auto tag = id3v2Tag (pictureBytes, seed);
    tag[3] = 4;
    tag[5] = 0x10;
    juce::MemoryOutputStream out;
    out << tag;
    out.write ("3DI", 3);
    out.write (static_cast<const char*> (tag.getData()) + 3, 7);
    return out.getMemoryBlock();
}
} // namespace

// Tags in an MP3 stand for no time at all: the audio after a tag between two
// joined files sits where it sits after the same files joined without it, and
// a file ending in tags is as long as its audio, to a few samples. A frame is
// about 26 ms; a frame lost or gained at a tag (a packet with the last frame
// and the start of a tag dropped whole, an APEv2 tag without a header or an
// ID3v2 footer taken for lost frames) shows here.
TEST (SongLoad, AudioAfterATagInAnMp3KeepsItsTime)
{
    TempFolder temp;
    const double rate = 44100.0;
    juce::MemoryBlock mp3[2];
    Formats formats;
    for (int i = 0; i < 2; ++i)
    {
        const auto wav = temp["source" + juce::String (i) + ".wav"];
        ASSERT_TRUE (kv::test::writeAudioFile (wav, makeBursts (rate, 4.0 + i, 101 + i), rate, 16));
        const auto file = temp["song" + juce::String (i) + ".mp3"];
        ASSERT_TRUE (
            encode ({"lame", "--quiet", "-b", "128", wav.getFullPathName(), file.getFullPathName()}, file));
        ASSERT_TRUE (file.loadFileAsData (mp3[i]));
    }
    const auto loadJoined = [&] (const std::vector<juce::MemoryBlock>& parts, const juce::String& name)
    {
        juce::MemoryOutputStream joined;
        for (const auto& part : parts)
            joined << part;
        const auto file = temp[name.replaceCharacter (' ', '-').replaceCharacter (',', '_') + ".mp3"];
        EXPECT_TRUE (file.replaceWithData (joined.getData(), joined.getDataSize()));
        juce::String error;
        auto song = kv::loadSong (file, formats.manager, rate, error);
        EXPECT_NE (song, nullptr) << error;
        return song;
    };
    const auto plainJoin = loadJoined ({mp3[0], mp3[1]}, "plain join");
    const auto plainFirst = loadJoined ({mp3[0]}, "plain first");
    ASSERT_TRUE (plainJoin != nullptr && plainFirst != nullptr);

    const auto text = [] (const char* words) { return juce::MemoryBlock (words, std::strlen (words)); };
    const juce::MemoryBlock lyrics (juce::String::repeatedString ("a line of words ", 40).toRawUTF8(), 640);
    struct Case
    {
        const char* name;
        juce::MemoryBlock tag;
        bool between; // else at the end of the first file alone
    };
    const Case cases[]{
        {"APEv2 text without a header, between", apeTagWithoutHeader ({{"LYRICS", lyrics}}), true},
        {"APEv2 text without a header, at the end", apeTagWithoutHeader ({{"LYRICS", lyrics}}), false},
        {"APEv2 picture without a header, at the end",
         apeTagWithoutHeader ({{"Cover Art (Front)", randomBytes (200 * 1024, 11)}}), false},
        {"APEv2 picture with a header, between",
         apeTag ({{"Cover Art (Front)", randomBytes (200 * 1024, 12)}}), true},
        {"ID3v2 picture with a footer, between", id3v2TagWithFooter (200 * 1024, 13), true},
        {"ID3v2 picture, between", id3v2Tag (200 * 1024, 14), true},
        {"Lyrics3 and ID3v1, between",
         [&]
         {
             juce::MemoryBlock b (lyrics3Tag());
             b.append (id3v1Tag().getData(), 128);
             return b;
         }(),
         true},
        {"Lyrics3 and ID3v1, at the end",
         [&]
         {
             juce::MemoryBlock b (lyrics3Tag());
             b.append (id3v1Tag().getData(), 128);
             return b;
         }(),
         false},
        {"ID3v1, between", id3v1Tag(), true},
        {"APEv2 text and ID3v1, at the end",
         [&]
         {
             auto b = apeTagWithoutHeader ({{"REPLAYGAIN_TRACK_GAIN", text ("-6.20 dB")}});
             b.append (id3v1Tag().getData(), 128);
             return b;
         }(),
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto song =
            c.between ? loadJoined ({mp3[0], c.tag, mp3[1]}, c.name) : loadJoined ({mp3[0], c.tag}, c.name);
        ASSERT_NE (song, nullptr);
        const auto& expected = c.between ? *plainJoin : *plainFirst;
        EXPECT_NEAR (song->audio.getNumSamples(), expected.audio.getNumSamples(), 0.002 * rate);
        // The audio after the tag (the second file's), and the end of the first.
        for (const double at : {0.2, 0.6, 0.9})
            EXPECT_LE (std::abs (lagAt (expected, *song, at)), 2) << "at " << at;
    }
}

// A file whose header is whole and which holds no audio at all says so in the
// same words whatever its format: it once said "is empty" in some formats and
// "Can't read" in others (an AIFF whose frame count is 0xFFFFFFFF, with audio
// inside, said "is empty": see ALengthInAHeaderIsOnlyAHint).
TEST (SongLoad, AFileWithAHeaderAndNoAudioIsEmptyInEveryFormat)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;
    Formats formats;
    const auto wav = temp["source.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeNoise (2, 44100, 1.0, 0.3f, 111), 44100, 16));

    struct Case
    {
        const char* name;
        juce::StringArray ffmpegArguments;
    };
    const Case cases[]{
        {"empty.wav", {"-c:a", "pcm_s16le"}}, {"empty.aiff", {"-c:a", "pcm_s16be"}},
        {"empty.flac", {"-c:a", "flac"}},     {"empty.m4a", {"-c:a", "aac"}},
        {"empty.caf", {"-c:a", "pcm_s16be"}}, {"empty.ogg", {"-c:a", "libvorbis"}},
        {"empty.opus", {"-c:a", "libopus"}},  {"empty.mp3", {"-c:a", "libmp3lame"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = temp[c.name];
        auto arguments = c.ffmpegArguments;
        arguments.addArray ({"-t", "0"});
        ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, file, arguments));
        juce::String error;
        EXPECT_EQ (kv::loadSong (file, formats.manager, 44100, error), nullptr);
        EXPECT_EQ (error, file.getFileName() + " is empty");
        EXPECT_EQ (kv::songFileRefusal (file, formats.manager), file.getFileName() + " is empty");
    }

    // A header cut off is no whole header: it can't be read.
    juce::MemoryBlock opus;
    ASSERT_TRUE (temp["empty.opus"].loadFileAsData (opus));
    const auto cut = temp["cut.opus"];
    ASSERT_TRUE (cut.replaceWithData (opus.getData(), opus.getSize() - 5));
    juce::String error;
    EXPECT_EQ (kv::loadSong (cut, formats.manager, 44100, error), nullptr);
    EXPECT_EQ (error, "Can't read cut.opus");
}

// Audio far beyond full scale can't come from a file whose samples stay within
// it: a damaged Opus header gain of +128 dB, a float file holding a 1e30 burst.
// The lowest gain (-40 dB) would leave such a song far beyond full scale, so it
// is brought down to a peak of full scale exactly, as it plays (after the
// resampling), and its start is found on that: a 1e30 burst is then the first
// sound the song makes, the sine before it 600 dB below.
TEST (SongLoad, NormalisationGainIsApplied)
{
    ASSERT_TRUE (ffmpegInstalled());
    TempFolder temp;

    // Peak 0.9 at 1 kHz stereo measures about -0.9 LUFS and is turned down by about 22 dB.
    const auto loudFlac = temp["loud.flac"];
    ASSERT_TRUE (
        kv::test::writeAudioFile (loudFlac, kv::test::makeSine (2, 48000, 1.0, 1000.0, 0.9f), 48000));

    // The Opus output gain, a signed 8.8 fixed-point dB value in the identification header.
    const auto opus = temp["gain-128-db.opus"];
    {
        const auto wav = temp["opus-source.wav"];
        ASSERT_TRUE (kv::test::writeAudioFile (wav, kv::test::makeSine (2, 48000, 3.0, 440.0, 0.5f), 48000));
        ASSERT_TRUE (kv::test::convertWithFfmpeg (wav, opus));
        juce::MemoryBlock bytes;
        ASSERT_TRUE (opus.loadFileAsData (bytes));
        const auto pages = oggPages (bytes);
        ASSERT_FALSE (pages.empty());
        auto* page = static_cast<juce::uint8*> (bytes.getData());
        const size_t body = 27 + page[26];
        ASSERT_EQ (std::memcmp (page + body, "OpusHead", 8), 0);
        page[body + 16] = 0xff;
        page[body + 17] = 0x7f;
        moveGranule (bytes, pages[0], 0);
        ASSERT_TRUE (opus.replaceWithData (bytes.getData(), bytes.getSize()));
    }

    // A sine at 0.5 from the start, and 10 ms of 1e30 from 4.98 s.
    const auto burst = temp["burst.wav"];
    {
        auto audio = kv::test::makeSine (2, 44100, 10.0, 1000.0, 0.5f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 219618; i < 219618 + 441; ++i)
                audio.setSample (ch, i, audio.getSample (ch, i) * 2e30f);
        ASSERT_TRUE (kv::test::writeAudioFile (burst, audio, 44100, 32));
    }

    // Too short to measure, and far beyond what the lowest gain brings to full scale.
    const auto shortBurst = temp["short-burst.wav"];
    {
        auto audio = kv::test::makeSine (1, 44100, 0.2, 1000.0, 0.5f, 0.1);
        audio.applyGain (1e30f);
        ASSERT_TRUE (kv::test::writeAudioFile (shortBurst, audio, 44100, 32));
    }

    struct Case
    {
        juce::File file;
        double rate;
        bool tooLoud;
        double startFrom, startTo; // where the song's start may lie
    };
    const Case cases[] = {
        {loudFlac, 48000, false, 0.0, 0.0},    {opus, 48000, true, 0.0, 0.0},
        {opus, 44100, true, 0.0, 0.0},         {burst, 44100, true, 4.97, 4.97},
        {burst, 48000, true, 4.96, 4.97},      {shortBurst, 44100, true, 0.09, 0.09},
        {shortBurst, 48000, true, 0.08, 0.09},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file.getFileName() + " at " + juce::String (c.rate) + " Hz");
        juce::String error;
        const auto song = load (c.file, c.rate, error);
        ASSERT_NE (song, nullptr) << error;
        float peak = 0.0f;
        for (int ch = 0; ch < song->audio.getNumChannels(); ++ch)
            for (int i = 0; i < song->audio.getNumSamples(); ++i)
            {
                ASSERT_TRUE (std::isfinite (song->audio.getSample (ch, i)));
                peak = std::max (peak, std::abs (song->audio.getSample (ch, i)));
            }
        if (c.tooLoud)
        {
            EXPECT_LE (peak, 1.0f);
            EXPECT_GE (peak, 0.9999f);
            EXPECT_LT (song->gainDb, -40.0);
            EXPECT_TRUE (song->loudness > 17.0 || song->loudness == kv::silentLoudness) << song->loudness;
        }
        else
        {
            // Today's gain, unchanged.
            EXPECT_NEAR (song->gainDb, -23.0 - song->loudness, 1e-9);
            EXPECT_NEAR (peak, 0.9 * std::pow (10.0, song->gainDb / 20.0), 1e-3);
        }
        EXPECT_EQ (song->start, kv::findSongStart (song->audio, song->sampleRate));
        EXPECT_GE (song->start, c.startFrom - 1e-9);
        EXPECT_LE (song->start, c.startTo + 1e-9);
    }
}
