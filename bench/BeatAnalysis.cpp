// Beat analysis next to aubio's tempo tool: generated songs of 1, 4 and 8
// minutes (stereo, 44.1 kHz; a rock beat, four-on-the-floor, and a kick and bass
// whose notes stop dead just before the next beat, which makes the analysis track
// the beats a second time) analysed by kv::analyseBeats and by
//   aubio tempo -i SONG.wav
// whose start-up (the same command on a one-second file) is taken off its time.
// Prints both times and their ratio (target: at most 0.5) with the tempo each found.
//
//   bench_BeatAnalysis                 the comparison
//   bench_BeatAnalysis --dump FILE     writes tempo and beats of a set of songs
//   bench_BeatAnalysis --check FILE    compares against such a file: tempo
//                                      within 0.01 BPM, every beat within 1 ms

#include "GeneratedSong.h"

#include "audio/BeatAnalysis.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
constexpr double sampleRate = 44100.0;
constexpr int runs = 3;
const char* const aubio = "/usr/bin/aubio";

double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

double runQuietly (const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool started = posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy (&actions);
    if (!started)
        return -1.0;
    int status = 0;
    waitpid (pid, &status, 0);
    const double seconds = secondsSince (start);
    return WIFEXITED (status) && WEXITSTATUS (status) == 0 ? seconds : -1.0;
}

double fastestRun (const std::vector<std::string>& args)
{
    double fastest = 1e9;
    for (int i = 0; i < runs; ++i)
    {
        const double s = runQuietly (args);
        if (s < 0)
            return -1.0;
        fastest = std::min (fastest, s);
    }
    return fastest;
}

bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    juce::WavAudioFormat wav;
    file.deleteFile(); // an output stream appends to an existing file
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        wav.createWriterFor (stream.get(), rate, (unsigned int)audio.getNumChannels(), 16, {}, 0));
    if (writer == nullptr)
        return false;
    stream.release();
    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

/** A kick on 1 and 3 and a bass note on every beat, each stopping dead a little before
    the next beat, as a simple generator writes them: the ends are onsets of their own. */
juce::AudioBuffer<float> makeCutOffSong (double rate, double seconds, double bpm)
{
    constexpr double twoPi = 6.283185307179586;
    const double bass[] = {55.0, 43.65, 65.41, 49.0};
    juce::AudioBuffer<float> audio (2, (int)(seconds * rate));
    audio.clear();
    const double beat = 60.0 / bpm;
    for (int b = 0; b * beat < seconds; ++b)
    {
        const int first = (int)std::lround (b * beat * rate);
        const int kickEnd = b % 2 == 0 ? (int)(0.12 * rate) : 0;
        const int noteEnd = (int)(0.9 * beat * rate);
        double phase = 0.0;
        for (int i = 0; i < noteEnd && first + i < audio.getNumSamples(); ++i)
        {
            const double t = i / rate;
            double v = 0.6 * std::sin (twoPi * bass[(b / 4) % 4] * t) * std::exp (-t / 0.4);
            if (i < kickEnd)
            {
                phase += twoPi * (55.0 + 95.0 * std::exp (-t / 0.025)) / rate;
                v += 0.9 * std::exp (-t / 0.15) * std::sin (phase);
            }
            for (int ch = 0; ch < 2; ++ch)
                audio.setSample (ch, first + i, (float)v);
        }
    }
    return audio;
}

int compareWithAubio()
{
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kv-bench-beats", "");
    folder.createDirectory();
    const bool haveAubio = juce::File (aubio).existsAsFile();
    double startUp = 0.0;
    if (haveAubio)
    {
        const auto blip = folder.getChildFile ("blip.wav");
        writeWav (blip, kv::bench::makeBeatSong (sampleRate, 1.0), sampleRate);
        startUp = fastestRun ({aubio, "tempo", "-i", blip.getFullPathName().toStdString()});
    }
    else
    {
        std::printf ("aubio is not installed (package aubio-tools): our figures only\n");
    }

    std::printf ("Beat analysis, best of %d; aubio's start-up of %.3f s taken off its times\n", runs,
                 startUp);
    std::printf ("%-14s %4s | %8s %8s %6s | %9s %6s\n", "song", "min", "ours s", "aubio s", "ratio", "tempo",
                 "beats");
    for (const char* pattern : {"rock", "four-on-floor", "cut-off notes"})
        for (double minutes : {1.0, 4.0, 8.0})
        {
            const juce::String name (pattern);
            const auto audio = name == "cut-off notes" ? makeCutOffSong (sampleRate, minutes * 60.0, 128.0)
                                                       : kv::bench::makeBeatSong (sampleRate, minutes * 60.0,
                                                                                  128.0, name != "rock");
            double ours = 1e9;
            kv::BeatAnalysis result;
            for (int i = 0; i < runs; ++i)
            {
                const auto start = std::chrono::steady_clock::now();
                result = kv::analyseBeats (audio, sampleRate, nullptr);
                ours = std::min (ours, secondsSince (start));
            }

            double tool = -1.0;
            if (haveAubio)
            {
                const auto wav = folder.getChildFile ("song.wav");
                writeWav (wav, audio, sampleRate);
                tool = fastestRun ({aubio, "tempo", "-i", wav.getFullPathName().toStdString()}) - startUp;
            }
            std::printf ("%-14s %4.0f | %8.3f %8.3f %6.2f | %9.3f %6zu\n", pattern, minutes, ours, tool,
                         tool > 0 ? ours / tool : 0.0, result.medianTempo, result.grid.beats.size());
            std::fflush (stdout);
        }

    folder.deleteRecursively();
    return 0;
}

// Songs whose results the --dump and --check modes pin: several tempi, both patterns,
// three rates, mono and stereo, with and without a silent lead-in.
struct PinnedSong
{
    double rate, seconds, bpm;
    bool fourOnTheFloor;
    int channels;
    double leadIn;
};

const PinnedSong pinnedSongs[] = {
    {44100, 60, 128, false, 2, 0.0}, {44100, 60, 128, true, 2, 0.0},   {48000, 60, 92, false, 2, 1.3},
    {48000, 90, 140, true, 1, 0.0},  {44100, 45, 75, false, 2, 0.4},   {96000, 40, 110, false, 2, 0.0},
    {22050, 60, 170, false, 1, 0.0}, {48000, 240, 128, false, 2, 0.0},
};

kv::BeatAnalysis analysePinned (const PinnedSong& s)
{
    auto song = kv::bench::makeBeatSong (s.rate, s.seconds, s.bpm, s.fourOnTheFloor);
    const int lead = (int)(s.leadIn * s.rate);
    juce::AudioBuffer<float> audio (s.channels, song.getNumSamples() + lead);
    audio.clear();
    for (int ch = 0; ch < s.channels; ++ch)
        audio.copyFrom (ch, lead, song, ch, 0, song.getNumSamples());
    return kv::analyseBeats (audio, s.rate, nullptr);
}

int dump (const juce::File& file)
{
    juce::String text;
    for (const auto& s : pinnedSongs)
    {
        const auto r = analysePinned (s);
        text << juce::String (r.medianTempo, 6) << " " << (int)r.grid.barOffset << " "
             << (int)r.grid.beats.size();
        for (double b : r.grid.beats)
            text << " " << juce::String (b, 6);
        text << "\n";
    }
    return file.replaceWithText (text) ? 0 : 1;
}

int check (const juce::File& file)
{
    const auto lines = juce::StringArray::fromLines (file.loadFileAsString().trim());
    int failures = 0;
    for (size_t i = 0; i < std::size (pinnedSongs); ++i)
    {
        const auto r = analysePinned (pinnedSongs[i]);
        const auto pinned = juce::StringArray::fromTokens (lines[(int)i], " ", {});
        const double tempo = pinned[0].getDoubleValue();
        const int offset = pinned[1].getIntValue();
        const int count = pinned[2].getIntValue();
        double worstBeat = 0.0;
        const bool sameCount = count == (int)r.grid.beats.size();
        if (sameCount)
            for (int b = 0; b < count; ++b)
                worstBeat =
                    std::max (worstBeat, std::abs (pinned[3 + b].getDoubleValue() - r.grid.beats[(size_t)b]));
        const bool ok = std::abs (tempo - r.medianTempo) <= 0.01 && offset == (int)r.grid.barOffset &&
                        sameCount && worstBeat <= 0.001;
        failures += ok ? 0 : 1;
        std::printf (
            "song %zu: tempo %.4f (pinned %.4f), bar offset %d (%d), %zu beats (%d), worst beat %.6f s: %s\n",
            i, r.medianTempo, tempo, (int)r.grid.barOffset, offset, r.grid.beats.size(), count, worstBeat,
            ok ? "same" : "DIFFERENT");
    }
    return failures == 0 ? 0 : 1;
}
} // namespace

int main (int argc, char** argv)
{
    const juce::String mode = argc > 1 ? argv[1] : "";
    if (argc > 2 && mode == "--dump")
        return dump (juce::File (argv[2]));
    if (argc > 2 && mode == "--check")
        return check (juce::File (argv[2]));
    return compareWithAubio();
}
