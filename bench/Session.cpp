// Saving and restoring a session with a four-minute take: what the quit does
// on the message thread (the take written once more, then the session file),
// the session file alone as a take's keep writes it,
// the keep job's FLAC write alone, and the restore job's read and fit of the
// take file, at the song's own rate and from 44.1 kHz to 48 kHz, with the
// install into the live take. All in milliseconds.

#include <benchmark/benchmark.h>

#include "audio/TakeFile.h"
#include "main/MainComponent.h"
#include "project/TakeRestore.h"

#include <memory>
#include <random>

namespace
{
constexpr double rate = 48000.0;
constexpr double songSeconds = 240.0;

juce::AudioBuffer<float> guitarLike (double sampleRate, double seconds)
{
    const int length = (int)(seconds * sampleRate);
    juce::AudioBuffer<float> audio (1, length);
    std::mt19937 random (5);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    for (int i = 0; i < length; ++i)
        audio.setSample (0, i,
                         (float)(0.4 * std::sin (i * 0.03) * std::exp (-std::fmod (i, 24000.0) / 12000.0)) +
                             noise (random));
    return audio;
}

struct SessionRig
{
    SessionRig()
    {
        folder.createDirectory();
        screen = std::make_unique<kv::MainComponent> (kv::MainComponent::Options{false, folder});
        screen->stopTimer();
        const int length = (int)(songSeconds * rate);
        juce::AudioBuffer<float> songAudio (2, length);
        songAudio.clear();
        auto song = kv::makeSong (std::move (songAudio), rate, folder.getChildFile ("Song.wav"), rate);
        screen->engine.player.setSong (song);
        // A detected grid over the whole song, as the session names it.
        auto grid = std::make_shared<kv::BeatGrid>();
        for (double t = 0.25; t < songSeconds; t += 0.5)
            grid->beats.push_back (t + 0.002 * std::sin (t));
        grid->detected = true;
        grid->update();
        screen->engine.player.grid = grid;

        kv::Take::Snapshot s;
        s.songLength = length;
        s.audio = guitarLike (rate, songSeconds);
        s.ranges = {{0, length}};
        kv::installTakeSnapshot (screen->engine.take, s, length);
    }

    ~SessionRig()
    {
        screen.reset();
        folder.deleteRecursively();
    }

    juce::File folder = juce::File::createTempFile ("kv-bench-session");
    std::unique_ptr<kv::MainComponent> screen;
};

SessionRig* shared = nullptr;

void quitSave (benchmark::State& state)
{
    auto& screen = *shared->screen;
    for (auto _ : state)
    {
        ++screen.engine.take.passes; // the take changed since it was last kept
        screen.keepTakeAtQuit();
        screen.saveSession();
    }
}

// What a take's keep adds on the message thread once its file is written: the
// session saved at once, naming the take, instead of waiting for the autosave.
void sessionSaveAtKeep (benchmark::State& state)
{
    auto& screen = *shared->screen;
    for (auto _ : state)
    {
        screen.sessionDirty = true;
        benchmark::DoNotOptimize (screen.saveSession());
    }
}

void keepJobWrite (benchmark::State& state)
{
    const auto snapshot = shared->screen->engine.take.snapshot();
    const auto file = shared->folder.getChildFile ("kept.take.flac");
    for (auto _ : state)
        benchmark::DoNotOptimize (kv::writeTakeFile (file, snapshot.audio, rate));
}

void restoreTake (benchmark::State& state)
{
    const double fileRate = (double)state.range (0);
    const auto file = shared->folder.getChildFile ("restore.take.flac");
    const auto fileLength = (juce::int64) (songSeconds * fileRate);
    kv::writeTakeFile (file, guitarLike (fileRate, songSeconds), fileRate);
    kv::TakeRef ref;
    ref.file = file.getFileName();
    ref.path = file.getFullPathName();
    ref.rate = fileRate;
    ref.songLength = fileLength;
    ref.ranges = {{0, fileLength}};
    ref.mode = 2;
    kv::Take take;
    const auto songLength = (juce::int64) (songSeconds * rate);
    for (auto _ : state)
    {
        auto fitted = kv::readTakeForSong (ref, rate, songLength);
        benchmark::DoNotOptimize (fitted.has_value() && kv::installTakeSnapshot (take, *fitted, songLength));
    }
}
} // namespace

BENCHMARK (quitSave)->Unit (benchmark::kMillisecond);
BENCHMARK (sessionSaveAtKeep)->Unit (benchmark::kMillisecond);
BENCHMARK (keepJobWrite)->Unit (benchmark::kMillisecond);
BENCHMARK (restoreTake)->Arg (48000)->Arg (44100)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    juce::ScopedJuceInitialiser_GUI gui;
    benchmark::Initialize (&argc, argv);
    auto rig = std::make_unique<SessionRig>();
    shared = rig.get();
    benchmark::RunSpecifiedBenchmarks();
    shared = nullptr;
    rig.reset();
    benchmark::Shutdown();
    return 0;
}
