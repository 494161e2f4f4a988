// Song loading next to FFmpeg: generated songs of 1, 4 and 8 minutes (stereo,
// 44.1 kHz) converted by the ffmpeg program to Ogg Vorbis, MP3, M4A and FLAC,
// and a chained Ogg file of the song and the song at 22.05 kHz after it ("Ogg+"),
// each loaded into a 48 kHz song by kv::loadSong and by the FFmpeg command
//   ffmpeg -i SONG -af ebur128,aresample=48000:resampler=soxr:precision=28 -f f32le /dev/null
// which decodes, measures loudness and resamples the same way. Prints, per file,
// the time ratio (target: at most 1.0) and the peak memory of the load against
// the decoded source plus the 48 kHz song (target: at most 1.1), then the
// resampler's speed-up with threads, the time of each decoder alone, and the
// time of the check made before a load on 20-minute files (target: a few ms).
// One part alone: `bench_SongLoad load|resample|decode|refusal`.
//
// Each load runs in a fresh process of its own, so its memory peak is its own;
// each ffmpeg run is started from a fresh, small process, for the same reason.
// Run it on a quiet machine; every figure is the best of a few runs.

#include "GeneratedSong.h"

#include "audio/AudioFormats.h"
#include "audio/Resampler.h"
#include "audio/Song.h"
#include "platform/FfmpegAudioFormat.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace
{
constexpr double fileRate = 44100.0;
constexpr double deviceRate = 48000.0;
constexpr int runs = 3;
const char* const ffmpeg = "/usr/bin/ffmpeg";

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

// Resident set figures of this process, in bytes.
long long statusBytes (const char* field)
{
    FILE* f = std::fopen ("/proc/self/status", "r");
    if (f == nullptr)
        return -1;
    char line[256];
    long long kb = -1;
    const size_t n = std::strlen (field);
    while (std::fgets (line, sizeof (line), f) != nullptr)
        if (std::strncmp (line, field, n) == 0)
            kb = std::atoll (line + n + 1);
    std::fclose (f);
    return kb * 1024;
}

struct Run
{
    double seconds = -1.0;
    long long peakBytes = -1; // growth of the resident set over the run
};

// Runs a program, waiting for it; its time and its own peak resident set.
Run runProgram (const std::vector<std::string>& args, bool quiet = true)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    if (quiet)
    {
        posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    }

    Run run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    if (!started)
        return run;

    int status = 0;
    rusage usage{};
    wait4 (pid, &status, 0, &usage);
    run.seconds = secondsSince (start);
    run.peakBytes = (long long)usage.ru_maxrss * 1024;
    if (!WIFEXITED (status) || WEXITSTATUS (status) != 0)
        run.seconds = -1.0;
    return run;
}

// Runs the program from a fresh, small process of this benchmark (see
// runForPeer) and reads back its time and peak. Started from here, the
// program's peak would include this process's: the kernel counts the memory
// of the process a program is started from into the program's peak, and this
// one holds the songs it has loaded.
Run runFromSmallProcess (const std::vector<std::string>& args)
{
    const auto result = juce::File::createTempFile (".txt");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    std::vector<std::string> launch{self.getFullPathName().toStdString(), "--run-for-peer",
                                    result.getFullPathName().toStdString()};
    launch.insert (launch.end(), args.begin(), args.end());
    Run run;
    if (runProgram (launch).seconds >= 0)
    {
        const auto fields = juce::StringArray::fromTokens (result.loadFileAsString(), " ", {});
        run.seconds = fields[0].getDoubleValue();
        run.peakBytes = fields[1].getLargeIntValue();
    }
    result.deleteFile();
    return run;
}

// The small process's side: runs the program and writes its time and its own peak.
int runForPeer (const juce::File& result, const std::vector<std::string>& args)
{
    const auto run = runProgram (args);
    return run.seconds >= 0 &&
                   result.replaceWithText (juce::String (run.seconds, 6) + " " + juce::String (run.peakBytes))
               ? 0
               : 1;
}

// Resets the peak resident set figure (VmHWM) to the current one.
void resetPeak()
{
    if (FILE* f = std::fopen ("/proc/self/clear_refs", "w"))
    {
        std::fputs ("5", f);
        std::fclose (f);
    }
}

// Loads the song in a fresh process of this program (see loadOne) and reads back its
// time and how far its resident set grew.
Run loadInFreshProcess (const juce::File& song, const juce::File& warmUp)
{
    const auto result = juce::File::createTempFile (".txt");
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    Run run;
    if (runProgram ({self.getFullPathName().toStdString(), "--load-one", song.getFullPathName().toStdString(),
                     warmUp.getFullPathName().toStdString(), result.getFullPathName().toStdString()})
            .seconds >= 0)
    {
        const auto fields = juce::StringArray::fromTokens (result.loadFileAsString(), " ", {});
        run.seconds = fields[0].getDoubleValue();
        run.peakBytes = fields[1].getLargeIntValue();
    }
    result.deleteFile();
    return run;
}

// The child's side: loads warmUp, then song, and writes the second load's time and
// resident set growth. The warm-up (a short file of the same format) pages in the
// decoder's code and tables, which the program does once, not per song.
int loadOne (const juce::File& song, const juce::File& warmUp, const juce::File& result)
{
    juce::AudioFormatManager formats;
    kv::registerAudioFormats (formats);
    juce::String error;
    kv::loadSong (warmUp, formats, deviceRate, error);
    resetPeak();
    const long long before = statusBytes ("VmRSS:");
    const auto start = std::chrono::steady_clock::now();
    const bool ok = kv::loadSong (song, formats, deviceRate, error) != nullptr;
    const double seconds = secondsSince (start);
    const long long peak = statusBytes ("VmHWM:") - before;
    return ok && result.replaceWithText (juce::String (seconds, 6) + " " + juce::String (peak)) ? 0 : 1;
}

Run best (std::function<Run()> once)
{
    Run result;
    for (int i = 0; i < runs; ++i)
    {
        const auto r = once();
        if (r.seconds < 0)
            return r;
        if (result.seconds < 0 || r.seconds < result.seconds)
            result.seconds = r.seconds;
        result.peakBytes = std::max (result.peakBytes, r.peakBytes);
    }
    return result;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio)
{
    juce::WavAudioFormat wav;
    file.deleteFile(); // an output stream appends to an existing file
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), fileRate, 2, 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

struct Format
{
    const char* name;
    const char* extension;
    std::vector<std::string> codec;
};

const Format formatsToTry[] = {
    {"Ogg", ".ogg", {"-c:a", "libvorbis", "-q:a", "5"}},
    {"MP3", ".mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"M4A", ".m4a", {"-c:a", "aac", "-b:a", "192k"}},
    {"FLAC", ".flac", {"-c:a", "flac"}},
};

// The chained Ogg file made beside them (twice the song's length), loaded too.
const Format chainedOgg{"Ogg+", "-chained.ogg", {}};

double megabytes (long long bytes)
{
    return (double)bytes / (1024.0 * 1024.0);
}

juce::File songFile (const juce::File& folder, double minutes, const char* extension)
{
    return folder.getChildFile ("song-" + juce::String ((int)minutes) + extension);
}

// The WAV of a generated song and its conversions, made once per run.
bool makeFiles (const juce::File& folder, double minutes)
{
    const auto wav = songFile (folder, minutes, ".wav");
    if (wav.existsAsFile())
        return true;
    if (!writeWav (wav, kv::bench::makeBeatSong (fileRate, minutes > 0 ? minutes * 60.0 : 1.0)))
    {
        std::printf ("can't write %s\n", wav.getFullPathName().toRawUTF8());
        return false;
    }
    for (const auto& format : formatsToTry)
    {
        std::vector<std::string> convert{ffmpeg, "-nostdin", "-y", "-i", wav.getFullPathName().toStdString()};
        convert.insert (convert.end(), format.codec.begin(), format.codec.end());
        convert.push_back (songFile (folder, minutes, format.extension).getFullPathName().toStdString());
        runProgram (convert);
    }

    // A chained Ogg file: the song, then the song again at half the rate (a stream of
    // another rate, resampled on its own).
    const auto half = songFile (folder, minutes, "-22k.ogg");
    runProgram ({ffmpeg, "-nostdin", "-y", "-i", wav.getFullPathName().toStdString(), "-ar", "22050", "-c:a",
                 "libvorbis", "-q:a", "5", half.getFullPathName().toStdString()});
    juce::MemoryOutputStream chained;
    for (const auto& link : {songFile (folder, minutes, ".ogg"), half})
    {
        juce::MemoryBlock bytes;
        if (!link.loadFileAsData (bytes))
            return true; // its row says the file is missing
        chained << bytes;
    }
    songFile (folder, minutes, "-chained.ogg").replaceWithData (chained.getData(), chained.getDataSize());
    return true;
}

void compareLoads (const juce::File& folder)
{
    std::printf ("Loading into a 48 kHz song (best of %d; memory = peak growth of the resident set)\n", runs);
    std::printf ("%-5s %4s | %8s %8s %6s | %8s %8s %6s %8s\n", "file", "min", "load s", "ffmpeg s", "ratio",
                 "peak MB", "need MB", "ratio", "ffmpeg MB");

    if (!makeFiles (folder, 0)) // one-second files for the warm-up
        return;
    for (double minutes : {1.0, 4.0, 8.0})
    {
        if (!makeFiles (folder, minutes))
            return;

        std::vector<Format> rows (std::begin (formatsToTry), std::end (formatsToTry));
        rows.push_back (chainedOgg);
        for (const auto& format : rows)
        {
            const auto file = songFile (folder, minutes, format.extension);
            const bool chained = &format == &rows.back();
            if (!file.existsAsFile())
            {
                std::printf ("%-5s %4.0f | ffmpeg could not make the file\n", format.name, minutes);
                continue;
            }

            long long needBytes = 0;
            const auto ours = best (
                [&] {
                    return loadInFreshProcess (file,
                                               songFile (folder, 0, chained ? ".ogg" : format.extension));
                });
            {
                juce::AudioFormatManager formats;
                kv::registerAudioFormats (formats);
                juce::String error;
                // A chained file's stated length is no true one: its song's is.
                if (chained)
                {
                    if (const auto song = kv::loadSong (file, formats, deviceRate, error))
                    {
                        const auto played = (long long)song->audio.getNumSamples();
                        needBytes = (played * (long long)fileRate / (long long)deviceRate + played) * 2 * 4;
                    }
                }
                else if (auto reader = kv::createSongReader (file, formats))
                    needBytes = (long long)reader->lengthInSamples * 2 * 4 +
                                (long long)kv::resampledLength ((int)reader->lengthInSamples,
                                                                reader->sampleRate, deviceRate) *
                                    2 * 4;
            }

            const auto tool = best (
                [&]
                {
                    return runFromSmallProcess ({ffmpeg, "-nostdin", "-hide_banner", "-y", "-i",
                                                 file.getFullPathName().toStdString(), "-af",
                                                 "ebur128,aresample=48000:resampler=soxr:precision=28", "-f",
                                                 "f32le", "/dev/null"});
                });

            std::printf ("%-5s %4.0f | %8.3f %8.3f %6.2f | %8.1f %8.1f %6.2f %8.1f\n", format.name, minutes,
                         ours.seconds, tool.seconds, ours.seconds / tool.seconds, megabytes (ours.peakBytes),
                         megabytes (needBytes), (double)ours.peakBytes / (double)needBytes,
                         megabytes (tool.peakBytes));
            std::fflush (stdout);
        }
    }
}

double cpuSeconds()
{
    rusage usage{};
    getrusage (RUSAGE_SELF, &usage);
    return (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec * 1e-6 +
           (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec * 1e-6;
}

// Wall time shows the speed-up; processor time shows what the threads cost in all,
// which stays near the one-thread figure when the split scales (on a busy machine
// the wall time alone can't tell).
void resamplerScaling()
{
    std::printf ("\nResampler 44100 -> 48000, 4-minute song (best of %d)\n", runs);
    for (int channels : {2, 1})
    {
        auto audio = kv::bench::makeBeatSong (fileRate, 240.0);
        audio.setSize (channels, audio.getNumSamples(), true);
        double single = 0.0, singleCpu = 0.0;
        for (int threads : {1, 2, 4, 8})
        {
            double fastest = 1e9, cpu = 1e9;
            for (int i = 0; i < runs; ++i)
            {
                juce::AudioBuffer<float> out;
                const double cpuBefore = cpuSeconds();
                const auto start = std::chrono::steady_clock::now();
                kv::resampleBuffer (audio, out, fileRate, deviceRate, threads);
                fastest = std::min (fastest, secondsSince (start));
                cpu = std::min (cpu, cpuSeconds() - cpuBefore);
            }
            if (threads == 1)
            {
                single = fastest;
                singleCpu = cpu;
            }
            std::printf (
                "  %s, %d thread%s: %.3f s, speed-up %.2f (the split allows %d); processor time %.3f s "
                "(%.2f of one thread's)\n",
                channels == 2 ? "stereo" : "mono", threads, threads == 1 ? " " : "s", fastest,
                single / fastest, channels * std::max (1, threads / channels), cpu, cpu / singleCpu);
        }
    }
}

void decoders (const juce::File& folder)
{
    std::printf ("\nDecoding alone, 4-minute files (best of %d)\n", runs);
    juce::AudioFormatManager formats;
    kv::registerAudioFormats (formats);

    if (!makeFiles (folder, 4.0))
        return;
    for (const auto& format : formatsToTry)
    {
        const auto file = songFile (folder, 4.0, format.extension);
        for (int i = 0; i < formats.getNumKnownFormats(); ++i)
        {
            auto* f = formats.getKnownFormat (i);
            if (!f->canHandleFile (file))
                continue;
            double fastest = 1e9;
            long long length = 0;
            for (int r = 0; r < runs; ++r)
            {
                std::unique_ptr<juce::AudioFormatReader> reader (
                    f->createReaderFor (new juce::FileInputStream (file), true));
                if (reader == nullptr)
                    break;
                const auto start = std::chrono::steady_clock::now();
                juce::AudioBuffer<float> audio (2, (int)reader->lengthInSamples);
                reader->read (audio.getArrayOfWritePointers(), 2, 0, audio.getNumSamples());
                fastest = std::min (fastest, secondsSince (start));
                length = reader->lengthInSamples;
            }
            if (length > 0)
                std::printf ("  %-5s %-20s %.3f s (%lld samples)\n", format.name,
                             f->getFormatName().toRawUTF8(), fastest, (long long)length);
        }
    }
}

// The check made on a dropped file before its load (kv::songFileRefusal), on
// 20-minute songs: it opens the file and decodes no more than its first frames,
// so that it costs a few milliseconds whatever the song's length.
void refusals (const juce::File& folder)
{
    std::printf ("\nThe check before a load, 20-minute files (best of %d)\n", runs);
    juce::AudioFormatManager formats;
    kv::registerAudioFormats (formats);

    if (!makeFiles (folder, 20.0))
        return;
    for (const auto& format : formatsToTry)
    {
        const auto file = songFile (folder, 20.0, format.extension);
        double fastest = 1e9;
        juce::String refusal;
        for (int r = 0; r < runs; ++r)
        {
            const auto start = std::chrono::steady_clock::now();
            refusal = kv::songFileRefusal (file, formats);
            fastest = std::min (fastest, secondsSince (start));
        }
        const auto note = refusal.isEmpty() ? juce::String() : " (refused: " + refusal + ")";
        std::printf ("  %-5s %6.1f ms%s\n", format.name, 1000.0 * fastest, note.toRawUTF8());
    }
}

} // namespace

int main (int argc, char** argv)
{
    if (argc == 5 && juce::String (argv[1]) == "--load-one")
        return loadOne (juce::File (argv[2]), juce::File (argv[3]), juce::File (argv[4]));
    if (argc > 3 && juce::String (argv[1]) == "--run-for-peer")
        return runForPeer (juce::File (argv[2]), std::vector<std::string> (argv + 3, argv + argc));

    if (!juce::File (ffmpeg).existsAsFile())
    {
        std::printf ("needs the ffmpeg program (%s)\n", ffmpeg);
        return 1;
    }

    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kv-bench-song", "");
    folder.createDirectory();
    std::printf ("%u hardware threads\n\n", std::thread::hardware_concurrency());

    const juce::String only = argc > 1 ? argv[1] : "";
    if (only.isEmpty() || only == "load")
        compareLoads (folder);
    if (only.isEmpty() || only == "resample")
        resamplerScaling();
    if (only.isEmpty() || only == "decode")
        decoders (folder);
    if (only.isEmpty() || only == "refusal")
        refusals (folder);

    if (std::getenv ("KV_BENCH_KEEP") == nullptr)
        folder.deleteRecursively();
    return 0;
}
