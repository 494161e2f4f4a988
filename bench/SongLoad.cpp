// Song loading figures: a generated 4-minute stereo 44.1 kHz song loaded into a
// 48 kHz song, stage by stage, next to FFmpeg's own decoder with the SoX
// resampler at high precision for the same files.

#include "audio/AudioFormats.h"
#include "audio/Loudness.h"
#include "audio/Resampler.h"
#include "audio/Song.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

namespace
{
constexpr double fileRate = 44100.0;
constexpr double deviceRate = 48000.0;
constexpr double songSeconds = 240.0;

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

juce::AudioBuffer<float> makeSongAudio()
{
    const int n = (int) (songSeconds * fileRate);
    juce::AudioBuffer<float> audio (2, n);
    juce::Random random (11);
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = audio.getWritePointer (ch);
        for (int i = 0; i < n; ++i)
        {
            const double t = i / fileRate;
            x[i] = (float) (0.3 * std::sin (juce::MathConstants<double>::twoPi * (110.0 + 55.0 * ch) * t)
                            + 0.2 * std::sin (juce::MathConstants<double>::twoPi * 1760.0 * t)
                            * (0.5 + 0.5 * std::sin (t * 3.0)))
                   + 0.05f * (random.nextFloat() * 2.0f - 1.0f);
        }
    }
    return audio;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), fileRate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

double runFfmpeg (const juce::StringArray& args, juce::int64* outputBytes = nullptr)
{
    juce::ChildProcess process;
    const auto start = std::chrono::steady_clock::now();
    if (! process.start (args, juce::ChildProcess::wantStdOut))
        return -1.0;

    juce::int64 total = 0;
    char buffer[1 << 16];
    for (;;)
    {
        const int got = process.readProcessOutput (buffer, sizeof (buffer));
        if (got <= 0)
            break;
        total += got;
    }
    process.waitForProcessToFinish (-1);
    if (outputBytes != nullptr)
        *outputBytes = total;
    return secondsSince (start);
}

void stages (const juce::File& file, juce::AudioFormatManager& formats)
{
    auto start = std::chrono::steady_clock::now();
    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
    {
        std::printf ("  can't read %s\n", file.getFileName().toRawUTF8());
        return;
    }
    juce::AudioBuffer<float> audio (2, (int) reader->lengthInSamples);
    reader->read (audio.getArrayOfWritePointers(), 2, 0, audio.getNumSamples());
    const double decode = secondsSince (start);

    start = std::chrono::steady_clock::now();
    const double loudness = kv::measureLoudness (audio, reader->sampleRate);
    kv::peakLevelDb (audio);
    const double measure = secondsSince (start);

    start = std::chrono::steady_clock::now();
    juce::AudioBuffer<float> resampled;
    kv::resampleBuffer (audio, resampled, reader->sampleRate, deviceRate);
    const double resample = secondsSince (start);

    start = std::chrono::steady_clock::now();
    auto song = kv::makeSong (std::move (resampled), deviceRate, file, reader->sampleRate);
    const double overview = secondsSince (start);

    std::printf ("  decoding %.3f s, loudness %.3f s (%.1f LUFS), resampling %.3f s, start and overview %.3f s\n",
                 decode, measure, loudness, resample, overview);

    start = std::chrono::steady_clock::now();
    juce::String error;
    song = kv::loadSong (file, formats, deviceRate, error);
    std::printf ("  kv::loadSong in all: %.3f s%s\n", secondsSince (start), song == nullptr ? " (failed)" : "");

    const juce::String ffmpeg ("/usr/bin/ffmpeg");
    if (juce::File (ffmpeg).existsAsFile())
    {
        juce::int64 bytes = 0;
        const double seconds = runFfmpeg ({ ffmpeg, "-nostdin", "-loglevel", "error", "-i", file.getFullPathName(),
                                            "-af", "aresample=resampler=soxr:precision=28", "-ar", "48000",
                                            "-f", "f32le", "-" },
                                          &bytes);
        std::printf ("  ffmpeg -i file -af aresample=soxr:precision=28 -ar 48000 -f f32le -: %.3f s (%lld bytes)\n",
                     seconds, (long long) bytes);
    }
}

} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("kv-bench-song", "");
    folder.createDirectory();

    const auto audio = makeSongAudio();
    const auto wav = folder.getChildFile ("song.wav");
    if (! writeWav (wav, audio))
    {
        std::printf ("can't write %s\n", wav.getFullPathName().toRawUTF8());
        return 1;
    }

    juce::AudioFormatManager formats;
    kv::registerAudioFormats (formats);

    std::printf ("4-minute stereo song, 44.1 kHz file into a 48 kHz song, %u hardware threads\n",
                 std::thread::hardware_concurrency());
    std::printf ("WAV:\n");
    stages (wav, formats);

    const auto m4a = folder.getChildFile ("song.m4a");
    if (runFfmpeg ({ "/usr/bin/ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav.getFullPathName(), "-c:a", "aac",
                     "-b:a", "192k", m4a.getFullPathName() })
            >= 0.0
        && m4a.existsAsFile())
    {
        std::printf ("M4A (AAC 192 kbit/s):\n");
        stages (m4a, formats);
    }

    std::printf ("Resampler alone, 44100 -> 48000:\n");
    for (int threads : { 1, 0 })
    {
        juce::AudioBuffer<float> out;
        const auto start = std::chrono::steady_clock::now();
        kv::resampleBuffer (audio, out, fileRate, deviceRate, threads);
        const double seconds = secondsSince (start);
        std::printf ("  %s: %.3f s (%.0fx real time)\n", threads == 1 ? "1 thread" : "all threads (up to 8)", seconds,
                     songSeconds / seconds);
    }

    folder.deleteRecursively();
    return 0;
}
