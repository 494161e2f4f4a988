#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "support/FakeProcessors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <thread>

// The main screen's timer, run tick by tick on a main screen without a
// device. Each tick is called directly with the previous tick's time set by
// the test, so the time step is known; the audio side's published values are
// set as the engine's callback would set them, or made by rendering the
// transport.
namespace
{
constexpr double rate = 48000.0;
const juce::String invalidAudioLine = "Korvalint: plugin returned invalid audio (NaN/Inf) and was reset";

/** Collects what is sent to the framework's logger. */
class CapturingLogger : public juce::Logger
{
public:
    void logMessage (const juce::String& message) override { lines.add (message); }
    juce::StringArray lines;
};

/** A plug-in with programs whose program and reset calls can throw; its reset
    notes whether another thread could take the chain's lock meanwhile. */
class ProgramFake : public kv::test::FakeProcessor
{
public:
    explicit ProgramFake (juce::CriticalSection* chainLockToProbe = nullptr)
        : FakeProcessor (stereoBuses()), chainLock (chainLockToProbe)
    {
    }

    int getNumPrograms() override
    {
        if (throwInPrograms)
            throw std::runtime_error ("no programs today");
        return programs.size();
    }
    int getCurrentProgram() override { return current; }
    const juce::String getProgramName (int index) override { return programs[index]; }

    void reset() override
    {
        ++resets;
        if (chainLock != nullptr)
            std::thread (
                [this]
                {
                    lockFreeDuringReset = chainLock->tryEnter();
                    if (lockFreeDuringReset)
                        chainLock->exit();
                })
                .join();
        if (throwInReset)
            throw std::runtime_error ("cannot reset");
    }

    juce::StringArray programs{"Only"};
    int current = 0;
    bool throwInPrograms = false;
    bool throwInReset = false;
    int resets = 0;
    bool lockFreeDuringReset = true;
    juce::CriticalSection* chainLock;
};

std::shared_ptr<kv::Song> makeQuietSong (double seconds)
{
    juce::AudioBuffer<float> audio (1, (int)(seconds * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        audio.setSample (0, i, 0.1f * (float)std::sin (0.05 * i));
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}

class MainTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_STATE_HOME", temp["state"].getFullPathName().toRawUTF8(), 1);
        kv::applog::startRun();
        juce::Logger::setCurrentLogger (&logger);
        screen = std::make_unique<kv::MainComponent> (kv::MainComponent::Options{false, temp["data"]});
        screen->stopTimer();
    }

    void TearDown() override
    {
        screen.reset();
        juce::Logger::setCurrentLogger (nullptr);
        kv::applog::endRun();
    }

    /** One tick, the previous one msAgo milliseconds ago. */
    void tick (double msAgo = 1000.0 / 30.0)
    {
        screen->lastTickMs = juce::Time::getMillisecondCounterHiRes() - msAgo;
        screen->timerCallback();
    }

    /** How many lines of the run log contain the text. */
    int logged (const juce::String& text) const
    {
        juce::StringArray lines;
        lines.addLines (kv::applog::folder().getChildFile ("Korvalint.log").loadFileAsString());
        int count = 0;
        for (const auto& line : lines)
            count += line.contains (text) ? 1 : 0;
        return count;
    }

    ProgramFake& install (int slot, std::unique_ptr<ProgramFake> processor, const juce::String& name)
    {
        auto* raw = processor.get();
        juce::PluginDescription description;
        description.name = name;
        screen->engine.chain.setPlugin (slot, std::move (processor), description, {});
        return *raw;
    }

    void loadSong (double seconds, std::shared_ptr<const kv::BeatGrid> grid)
    {
        auto song = makeQuietSong (seconds);
        auto& player = screen->engine.player;
        player.setSampleRate (rate);
        player.setSong (song);
        player.setGrid (grid);
        screen->waveform.setSong (song);
        screen->waveform.grid = grid;
    }

    /** Runs the transport as the device callback would, for a number of seconds. */
    void render (double seconds)
    {
        constexpr int block = 512;
        juce::AudioBuffer<float> out (3, block);
        std::vector<juce::int64> positions (block);
        std::vector<float> gains (block);
        for (int done = 0; done < (int)(seconds * rate); done += block)
            screen->engine.player.render (out, positions.data(), gains.data(), block);
    }

    kv::test::TempFolder temp{"kv-main-timer"};
    CapturingLogger logger;
    std::unique_ptr<kv::MainComponent> screen;
};

TEST_F (MainTimer, MetersRiseAtOnceAndFallAt24DecibelsPerSecond)
{
    struct Side
    {
        std::atomic<float>* peak;
        kv::Meter* meter;
    };
    auto& engine = screen->engine;
    const Side sides[] = {{&engine.inputPeak, &screen->inputMeter},
                          {&engine.outputPeakLeft, &screen->outputMeterL},
                          {&engine.outputPeakRight, &screen->outputMeterR}};

    for (const auto& side : sides)
    {
        SCOPED_TRACE (side.meter == &screen->inputMeter ? "input" : "output");
        side.meter->level = -90.0f;

        *side.peak = 1.0f;
        tick();
        EXPECT_FLOAT_EQ (side.meter->level, 0.0f) << "a full-scale peak shows at once";
        EXPECT_EQ (side.peak->load(), 0.0f) << "the peak is taken";

        // A stalled message thread counts as a fifth of a second: 4.8 dB at most.
        tick (5000.0);
        EXPECT_FLOAT_EQ (side.meter->level, -4.8f);

        tick (100.0);
        EXPECT_NEAR (side.meter->level, -7.2f, 0.1f);

        *side.peak = 0.5f; // -6 dB: above the falling level, so it shows at once
        tick (100.0);
        EXPECT_NEAR (side.meter->level, -6.02f, 0.01f);

        // The fall stops at the newer, lower peak.
        *side.peak = std::pow (10.0f, -7.0f / 20.0f);
        tick (5000.0);
        EXPECT_NEAR (side.meter->level, -7.0f, 0.001f);

        *side.peak = 0.0f;
        for (int i = 0; i < 30; ++i)
            tick (200.0);
        EXPECT_FLOAT_EQ (side.meter->level, -90.0f) << "silence rests at the floor";
    }
}

TEST_F (MainTimer, InvalidAudioResetsThePluginUnderTheChainLockAndLogsOneLine)
{
    auto& chain = screen->engine.chain;
    auto& first = install (0, std::make_unique<ProgramFake> (&chain.lock), "First");
    auto& third = install (2, std::make_unique<ProgramFake> (&chain.lock), "Third");

    chain.slots[0].nanReset = true;
    chain.slots[2].nanReset = true;
    tick();

    for (auto* fake : {&first, &third})
    {
        EXPECT_EQ (fake->resets, 1);
        EXPECT_FALSE (fake->lockFreeDuringReset) << "the audio thread could have run the plug-in mid-reset";
    }
    for (int slot : {0, 2})
    {
        EXPECT_FALSE (chain.slots[(size_t)slot].nanReset.load());
        EXPECT_EQ (chain.slots[(size_t)slot].nanResets, 1);
    }
    EXPECT_EQ (logger.lines.size(), 1);
    EXPECT_EQ (logger.lines[0], invalidAudioLine);

    tick();
    EXPECT_EQ (first.resets, 1) << "no reset without a new fault";
    EXPECT_EQ (logger.lines.size(), 1);
}

TEST_F (MainTimer, AResetThatThrowsFailsTheSlotAndIsReportedOnce)
{
    auto& chain = screen->engine.chain;
    auto& fake = install (1, std::make_unique<ProgramFake>(), "Brittle");
    fake.throwInReset = true;

    chain.slots[1].nanReset = true;
    tick();

    EXPECT_TRUE (chain.slots[1].failed.load());
    EXPECT_TRUE (chain.slots[1].failReported);
    EXPECT_EQ (chain.stages[1].processor, nullptr) << "a failed plug-in leaves the audio path";
    EXPECT_EQ (logged ("Plugin error in slot 2: Brittle threw an exception while resetting after invalid "
                       "audio (cannot reset)"
                       " - bypassed"),
               1);
}

TEST_F (MainTimer, AFailedSlotIsReportedOnceAndTwoInOneTickGiveTwoLines)
{
    auto& chain = screen->engine.chain;
    install (0, std::make_unique<ProgramFake>(), "Crusher");
    install (3, std::make_unique<ProgramFake>(), "Shimmer");

    chain.slots[0].failed = true; // failed on the audio thread: no reason given
    chain.slots[3].failed = true;
    chain.slots[3].failReason = "getting ready to play (no memory)";
    tick();
    tick();

    EXPECT_EQ (
        logged ("Plugin error in slot 1: Crusher threw an exception while processing audio - bypassed"), 1);
    EXPECT_EQ (
        logged ("Plugin error in slot 4: Shimmer threw an exception while getting ready to play (no memory)"
                " - bypassed"),
        1);
    EXPECT_EQ (chain.slots[0].failReason, "processing audio");

    chain.slots[1].failed = true; // an empty slot has nothing to report
    tick();
    EXPECT_FALSE (chain.slots[1].failReported);
}

TEST_F (MainTimer, ProgramPollRunsOnEveryEighthTickAndGoesThroughTheGuard)
{
    auto& chain = screen->engine.chain;
    auto& steady = install (0, std::make_unique<ProgramFake>(), "Steady");
    steady.programs = {"Clean", "Lead", "Solo"};
    steady.current = 1;
    screen->slotProgramText[0] = "1:Lead";
    auto& brittle = install (2, std::make_unique<ProgramFake>(), "Brittle");
    brittle.throwInPrograms = true;

    for (int i = 0; i < 7; ++i)
        tick();
    EXPECT_FALSE (chain.slots[2].failed.load()) << "no poll before the eighth tick";

    tick();
    EXPECT_TRUE (chain.slots[2].failed.load());
    EXPECT_EQ (chain.slots[2].failReason, "reporting its programs (no programs today)");
    EXPECT_EQ (logged ("Plugin error in slot 3: Brittle threw an exception while reporting its programs"), 1);
    EXPECT_FALSE (screen->sessionDirty) << "the steady slot's program did not change";

    // A program chosen in the plug-in's own window marks the session changed.
    steady.current = 2;
    for (int i = 0; i < 8; ++i)
        tick();
    EXPECT_TRUE (screen->sessionDirty);
    EXPECT_EQ (logged ("Plugin error in slot 3"), 1)
        << "the failed plug-in is neither asked again nor reported twice";
}

TEST_F (MainTimer, PlayheadFollowsWhenFollowingAndResumesInsideTheView)
{
    struct Case
    {
        const char* name;
        bool following;
        bool startsPlaying;
        int dragging;
        double viewLength;
        double position;
        double expectedViewStart;
        bool expectedFollowing;
    };
    const Case cases[] = {
        {"following moves the view to put the playhead 5 % in", true, false, 0, 10.0, 30.0, 29.5, true},
        {"not following leaves the view", false, false, 0, 10.0, 30.0, 0.0, false},
        {"the playhead back in view resumes following", false, false, 0, 10.0, 5.0, 0.0, true},
        {"a drag keeps the view", true, false, kv::Waveform::Drag::loopEnd, 10.0, 30.0, 0.0, true},
        {"the whole song in view never scrolls", true, false, 0, 60.0, 30.0, 0.0, true},
        {"starting to play turns following on", false, true, 0, 10.0, 30.0, 29.5, true},
    };

    loadSong (60.0, nullptr);
    auto& player = screen->engine.player;
    auto& waveform = screen->waveform;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        player.isPlaying = false;
        tick();
        waveform.setView (0.0, c.viewLength);
        waveform.followPlayhead = c.following;
        waveform.dragging = c.dragging;
        player.isPlaying = c.startsPlaying;
        player.shownPosition = (juce::int64) (c.position * rate);
        tick();

        EXPECT_DOUBLE_EQ (waveform.playhead, c.position);
        EXPECT_NEAR (waveform.viewStart, c.expectedViewStart, 1e-9);
        EXPECT_NEAR (waveform.viewEnd - waveform.viewStart, c.viewLength, 1e-9);
        EXPECT_EQ (waveform.followPlayhead, c.expectedFollowing);
        waveform.dragging = kv::Waveform::Drag::idle;
        player.shownPosition = 0;
    }
}

TEST_F (MainTimer, LoadSamplesReachTheLampAndNoSessionIsSavedOutsideANormalRun)
{
    auto& engine = screen->engine;
    for (int i = 0; i < 3; ++i)
    {
        screen->loadWatch.lastLoadSampleMs = 0.0; // due now
        engine.load = 0.95f;
        tick();
        EXPECT_EQ (engine.load.load(), 0.0f) << "the load is taken";
    }
    EXPECT_EQ (screen->loadLamp.state, kv::LoadWatch::tight);

    screen->sessionDirty = true;
    screen->lastSessionSaveMs = 0.0;
    tick();
    EXPECT_TRUE (screen->sessionDirty);
}

// A 3/4 grid at 120 BPM from 0 s: bars of 1.5 s, so the bar holding 5 s starts at 4.5 s.
std::shared_ptr<const kv::BeatGrid> waltzGrid()
{
    return std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.0, 60.0, 3));
}

TEST_F (MainTimer, CountInShowsTheBarItLeadsInto)
{
    struct Case
    {
        double songStart;
        double startAt;
        const char* thenBar;
    };
    // Bars count from the first downbeat at or after the song start; a start
    // before it leads into bar 0 or a negative bar.
    const Case cases[] = {
        {0.0, 5.0, "THEN BAR 4"},
        {0.9, 1.0, "THEN BAR 0"},
        {6.2, 1.0, "THEN BAR -3"},
    };

    loadSong (60.0, waltzGrid());
    auto& player = screen->engine.player;
    auto& waveform = screen->waveform;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.thenBar);
        player.songStart = c.songStart;
        player.countInOn = true;
        player.countInBars = 1;
        player.midSong = kv::MidSong::barStart;
        player.stop();
        player.seek (c.startAt);
        player.play();
        render (0.6); // into the second beat of the count-in

        ASSERT_TRUE (player.countingIn.load());
        tick();
        EXPECT_TRUE (waveform.countingIn);
        EXPECT_EQ (waveform.beatsPerBar, 3);
        EXPECT_EQ (waveform.countInBeat, player.countInBeatShown.load());
        EXPECT_GE (waveform.countInBeat, 1);
        EXPECT_EQ (waveform.thenBarText, juce::String (c.thenBar));
        EXPECT_DOUBLE_EQ (waveform.startTime, c.songStart);

        player.stop();
        render (0.1);
    }

    tick();
    EXPECT_FALSE (waveform.countingIn);
    EXPECT_EQ (waveform.thenBarText, "");
}

TEST_F (MainTimer, StartMarkerShowsWhereACountedStartWouldBegin)
{
    struct Case
    {
        const char* name;
        double position;
        bool countInOn;
        int midSong;
        bool playing;
        bool loopAtPosition;
        double markTime;
        int markBar; // 0: no marker text
    };
    const auto bar = [] (int n) { return juce::String::fromUTF8 ("\xe2\x96\xb6 BAR ") + juce::String (n); };
    const Case cases[] = {
        {"a stop inside bar 4 starts at its bar line", 5.0, true, kv::MidSong::barStart, false, false, 4.5,
         4},
        {"next-downbeat starts skip the rest of the bar", 5.0, true, kv::MidSong::nextDownbeat, false, false,
         6.0, 5},
        {"no count-in, no marker", 5.0, false, kv::MidSong::barStart, false, false, -1.0, 0},
        {"a mid-song start without count-in, no marker", 5.0, true, kv::MidSong::noCountIn, false, false,
         -1.0, 0},
        {"at the song start, no marker", 0.04, true, kv::MidSong::barStart, false, false, -1.0, 0},
        {"at the loop start, no marker", 5.0, true, kv::MidSong::barStart, false, true, -1.0, 0},
        {"while playing, no marker", 5.0, true, kv::MidSong::barStart, true, false, -1.0, 0},
    };

    loadSong (60.0, waltzGrid());
    auto& player = screen->engine.player;
    auto& waveform = screen->waveform;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        player.countInOn = c.countInOn;
        player.countInBars = 1;
        player.midSong = c.midSong;
        player.isPlaying = c.playing;
        player.loop = c.loopAtPosition;
        player.loopStart = c.position + 0.01;
        player.loopEnd = c.position + 3.0;
        player.shownPosition = (juce::int64) (c.position * rate);
        tick();

        EXPECT_NEAR (waveform.startMarkTime, c.markTime, 1e-9);
        EXPECT_EQ (waveform.startMarkText, c.markBar != 0 ? bar (c.markBar) : juce::String());
    }

    player.isPlaying = false;
    player.loop = false;
    player.countInOn = true;
    player.midSong = kv::MidSong::barStart;
    loadSong (60.0, nullptr);
    player.shownPosition = (juce::int64) (5.0 * rate);
    tick();
    EXPECT_LT (waveform.startMarkTime, 0.0) << "no grid, no marker";
    EXPECT_EQ (waveform.startMarkText, "");
}
} // namespace
