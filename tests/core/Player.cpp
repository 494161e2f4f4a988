#include <gtest/gtest.h>

#include "audio/BeatGrid.h"
#include "audio/Player.h"
#include "audio/Song.h"

#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

namespace
{
// 8 kHz keeps the sample counts of the detailed tests small and exact;
// PlayerAtRates runs the others again at the common device rates.
double rate = 8000.0;
int beat = 4000;      // samples per beat at 120 BPM
int fadeSamples = 32; // 4 ms (rounded up)

void useRate (double r)
{
    rate = r;
    beat = (int)std::lround (r / 2);
    fadeSamples = (int)std::ceil (0.004 * r);
}

float songValue (int index)
{
    return 0.25f + 0.5f * (float)(index % 97) / 97.0f;
}

std::shared_ptr<kv::Song> makeTestSong (double seconds, int channels = 2)
{
    auto song = std::make_shared<kv::Song>();
    const int length = (int)std::lround (seconds * rate);
    song->audio.setSize (channels, length);
    for (int i = 0; i < length; ++i)
    {
        song->audio.setSample (0, i, songValue (i));
        if (channels > 1)
            song->audio.setSample (1, i, -songValue (i));
    }
    song->sampleRate = rate;
    song->sourceRate = rate;
    return song;
}

std::shared_ptr<const kv::BeatGrid> steadyGrid (double downbeat = 0.0, int beatsPerBar = 4)
{
    return std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (120.0, downbeat, 30.0, beatsPerBar));
}

struct Published
{
    bool playing, countingIn, overSong;
    int countInBeat;
    juce::int64 shown;
};

struct Output
{
    std::vector<float> left, right, click, gain;
    std::vector<juce::int64> position;
    std::vector<Published> afterBlock; // one entry per rendered block
    std::vector<int> blockEnds;        // output index after each block

    // Published values after the block that ends at or after index.
    const Published& publishedAt (int index) const
    {
        for (size_t b = 0; b < blockEnds.size(); ++b)
            if (blockEnds[b] > index)
                return afterBlock[b];
        return afterBlock.back();
    }

    int firstSongSample() const
    {
        for (size_t i = 0; i < position.size(); ++i)
            if (position[i] >= 0)
                return (int)i;
        return -1;
    }
};

template<typename BlockSize> void renderInto (kv::Player& player, Output& out, int total, BlockSize nextBlock)
{
    juce::AudioBuffer<float> buffer (3, total);
    std::vector<juce::int64> positions ((size_t)total);
    std::vector<float> gains ((size_t)total);

    for (int done = 0; done < total;)
    {
        const int n = std::min (total - done, nextBlock());
        player.render (buffer.getWritePointer (0), buffer.getWritePointer (1), buffer.getWritePointer (2),
                       positions.data(), gains.data(), n);
        for (int i = 0; i < n; ++i)
        {
            out.left.push_back (buffer.getSample (0, i));
            out.right.push_back (buffer.getSample (1, i));
            out.click.push_back (buffer.getSample (2, i));
            out.position.push_back (positions[(size_t)i]);
            out.gain.push_back (gains[(size_t)i]);
        }
        done += n;
        out.afterBlock.push_back ({player.isPlaying.load(), player.countingIn.load(),
                                   player.countInOverSong.load(), player.countInBeatShown.load(),
                                   player.shownPosition.load()});
        out.blockEnds.push_back ((int)out.position.size());
    }
}

Output render (kv::Player& player, int total, int block = 500)
{
    Output out;
    renderInto (player, out, total, [block] { return block; });
    return out;
}

struct Click
{
    int index;
    bool accented;
    bool operator== (const Click& other) const { return index == other.index && accented == other.accented; }
};

std::ostream& operator<< (std::ostream& s, const Click& c)
{
    return s << c.index << (c.accented ? "A" : "");
}

// A click starts with a zero sample (sine phase 0) followed by its first value,
// which tells the accented click from the plain one.
std::vector<Click> clicksIn (const Output& out, float volume = 0.6f)
{
    const double decay = std::exp (-1.0 / (0.012 * rate));
    const float accented =
        (float)(std::sin (juce::MathConstants<double>::twoPi * 1760.0 / rate) * 0.9 * volume * decay);
    const float plain =
        (float)(std::sin (juce::MathConstants<double>::twoPi * 1320.0 / rate) * 0.55 * volume * decay);

    std::vector<Click> clicks;
    for (size_t i = 0; i + 1 < out.click.size(); ++i)
    {
        if (out.click[i] != 0.0f)
            continue;
        if (std::abs (out.click[i + 1] - accented) < 1e-5f)
            clicks.push_back ({(int)i, true});
        else if (std::abs (out.click[i + 1] - plain) < 1e-5f)
            clicks.push_back ({(int)i, false});
    }
    return clicks;
}

// Song samples are the song's own at the reported position, scaled by the reported gain.
void expectSongMatchesPositions (const Output& out)
{
    for (size_t i = 0; i < out.position.size(); ++i)
    {
        const auto p = out.position[i];
        if (p < 0)
        {
            ASSERT_EQ (out.left[i], 0.0f) << i;
            ASSERT_EQ (out.gain[i], 0.0f) << i;
            continue;
        }
        ASSERT_FLOAT_EQ (out.left[i], songValue ((int)p) * out.gain[i]) << i;
        ASSERT_FLOAT_EQ (out.right[i], -songValue ((int)p) * out.gain[i]) << i;
    }
}

class PlayerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        player.setSampleRate (rate);
        player.setSong (makeTestSong (20.0));
    }

    // Sets options for a plain start without count-in.
    void noCountIn() { player.countInOn = false; }

    // Settles the queue without playing (commands run at the first sample).
    void settle() { render (player, 1); }

    kv::Player player;
};

class PlayerAtRates : public PlayerTest, public ::testing::WithParamInterface<double>
{
protected:
    void SetUp() override
    {
        useRate (GetParam());
        PlayerTest::SetUp();
    }

    void TearDown() override { useRate (8000.0); }
};

INSTANTIATE_TEST_SUITE_P (DeviceRates, PlayerAtRates, ::testing::Values (8000.0, 44100.0, 48000.0, 96000.0),
                          [] (const ::testing::TestParamInfo<double>& info)
                          { return std::to_string ((int)info.param); });
} // namespace

//==============================================================================
TEST_F (PlayerTest, CountInOfOneToFourBars)
{
    struct Case
    {
        int bars, expectedBars;
        bool clickAccent;
    };

    for (const auto& c : {Case{1, 1, true}, Case{2, 2, false}, Case{3, 3, true}, Case{4, 4, false},
                          Case{0, 1, true}, Case{9, 4, false}})
    {
        SCOPED_TRACE (c.bars);
        player.setSong (makeTestSong (20.0));
        player.setGrid (steadyGrid());
        player.countInBars = c.bars;
        player.clickAccent = c.clickAccent;

        player.seek (6.0);
        player.play();

        const auto plan =
            kv::planStart (player.grid.get(), 6.0, 0.0, false, true, c.bars, kv::MidSong::barStart, 0.0);
        ASSERT_TRUE (plan.countIn);
        ASSERT_DOUBLE_EQ (plan.countInFrom, 6.0 - 2.0 * c.expectedBars);
        const int countInLength = (int)std::lround ((plan.playFrom - plan.countInFrom) * rate);

        const auto out = render (player, countInLength + 2 * beat, 1000);

        // Song audio starts where the plan's count-in ends, at the plan's start.
        EXPECT_EQ (out.firstSongSample(), countInLength);
        EXPECT_EQ (out.position[(size_t)countInLength], (juce::int64)std::lround (plan.playFrom * rate));
        EXPECT_EQ (player.plannedDownbeat.load(), plan.downbeat);
        expectSongMatchesPositions (out);

        // One click per count-in beat, beat 1 of each bar accented whatever clickAccent says.
        std::vector<Click> expected;
        for (int m = 0; m < 4 * c.expectedBars; ++m)
            expected.push_back ({m * beat, m % 4 == 0});
        EXPECT_EQ (clicksIn (out), expected);

        // The screen sees the count-in beat of its bar, then the song.
        for (int m = 0; m < 4 * c.expectedBars; ++m)
        {
            const auto& seen = out.publishedAt (m * beat + 999);
            EXPECT_TRUE (seen.playing);
            EXPECT_TRUE (seen.countingIn);
            EXPECT_FALSE (seen.overSong);
            EXPECT_EQ (seen.countInBeat, m % 4 + 1);
            EXPECT_EQ (seen.shown, 6 * (juce::int64)rate);
        }
        const auto& after = out.publishedAt (countInLength + 999);
        EXPECT_FALSE (after.countingIn);
        EXPECT_EQ (after.countInBeat, 0);
        EXPECT_EQ (after.shown, 6 * (juce::int64)rate + 1000);
    }
}

TEST_F (PlayerTest, PickUpSoundsUnderTheCountIn)
{
    // First bar line at 1.0 s, song start at 0.2 s: the song plays from 0.2 s while the
    // count-in clicks on up to the bar line, where the beat clicks take over.
    player.setGrid (steadyGrid (1.0));
    player.songStart = 0.2;
    player.clickOn = true;
    player.seek (0.2);
    player.play();

    const auto out = render (player, 8 * beat, 1000);

    // Output index 0 is position -1.0 s.
    EXPECT_EQ (out.firstSongSample(), 2 * beat + 1600);
    EXPECT_EQ (out.position[(size_t)out.firstSongSample()], 1600);
    expectSongMatchesPositions (out);

    const std::vector<Click> expected{{0, true},         {beat, false},    {2 * beat, false},
                                      {3 * beat, false}, {4 * beat, true}, {5 * beat, false},
                                      {6 * beat, false}, {7 * beat, false}};
    EXPECT_EQ (clicksIn (out), expected);

    const auto& beforeSong = out.publishedAt (2 * beat - 1);
    EXPECT_TRUE (beforeSong.countingIn);
    EXPECT_FALSE (beforeSong.overSong);
    EXPECT_EQ (beforeSong.shown, 1600);

    const auto& underSong = out.publishedAt (3 * beat + 999);
    EXPECT_TRUE (underSong.countingIn);
    EXPECT_TRUE (underSong.overSong);
    EXPECT_EQ (underSong.countInBeat, 4);
    EXPECT_EQ (underSong.shown, beat + 1000);

    const auto& afterBarLine = out.publishedAt (4 * beat + 999);
    EXPECT_FALSE (afterBarLine.countingIn);
    EXPECT_FALSE (afterBarLine.overSong);
}

TEST_P (PlayerAtRates, BeatClicksFollowTheGrid)
{
    kv::BeatGrid uneven;
    uneven.beats = {0.0, 0.43, 0.97, 1.52, 1.98, 2.55, 3.01, 3.49, 4.02};
    uneven.barOffset = 1;
    uneven.beatsPerBar = 3;
    uneven.update();

    struct Case
    {
        const char* what;
        std::shared_ptr<const kv::BeatGrid> grid;
        bool accent, onlyOne, fromSongStart;
        std::vector<Click> expected; // within the first 3.5 s
        double songStart = 0.0;
        float volume = 0.6f;
    };

    const auto at = [] (double seconds, bool accented) {
        return Click{(int)std::lround (seconds * rate), accented};
    };

    const Case cases[] = {
        {"every beat, bar starts accented",
         steadyGrid(),
         true,
         false,
         false,
         {at (0, true), at (0.5, false), at (1, false), at (1.5, false), at (2, true), at (2.5, false),
          at (3, false)}},
        {"no accent",
         steadyGrid(),
         false,
         false,
         false,
         {at (0, false), at (0.5, false), at (1, false), at (1.5, false), at (2, false), at (2.5, false),
          at (3, false)}},
        {"only beat 1", steadyGrid(), true, true, false, {at (0, true), at (2, true)}},
        {"intro before the first downbeat is silent",
         steadyGrid (1.0),
         true,
         false,
         false,
         {at (1, true), at (1.5, false), at (2, false), at (2.5, false), at (3, true)}},
        {"click through the intro",
         steadyGrid (1.0),
         true,
         false,
         true,
         {at (0, false), at (0.5, false), at (1, true), at (1.5, false), at (2, false), at (2.5, false),
          at (3, true)}},
        {"uneven grid in 3",
         std::make_shared<const kv::BeatGrid> (uneven),
         true,
         false,
         true,
         {at (0, false), at (0.43, true), at (0.97, false), at (1.52, false), at (1.98, true),
          at (2.55, false), at (3.01, false), at (3.49, true)}},
        {"song start after a bar line: clicks from the next one",
         steadyGrid(),
         true,
         false,
         false,
         {at (2, true), at (2.5, false), at (3, false)},
         1.0},
        {"song start 50 ms after a bar line counts that bar",
         steadyGrid(),
         true,
         false,
         false,
         {at (2, true), at (2.5, false), at (3, false)},
         2.05},
        {"quieter click", steadyGrid(), true, true, false, {at (0, true), at (2, true)}, 0.0, 0.25f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        player.setSong (makeTestSong (20.0));
        player.setGrid (c.grid);
        noCountIn();
        player.clickOn = true;
        player.clickAccent = c.accent;
        player.clickOnlyOne = c.onlyOne;
        player.clickFromSongStart = c.fromSongStart;
        player.songStart = c.songStart;
        player.clickVolume = c.volume;
        player.play();

        const auto out = render (player, (int)(3.5 * rate), 333);
        EXPECT_EQ (clicksIn (out, c.volume), c.expected);
        EXPECT_EQ (out.firstSongSample(), 0);
    }
}

TEST_P (PlayerAtRates, ClickOffIsSilent)
{
    player.setGrid (steadyGrid());
    noCountIn();
    player.play();
    const auto out = render (player, 4 * beat);
    for (float sample : out.click)
        ASSERT_EQ (sample, 0.0f);
}

//==============================================================================
TEST_P (PlayerAtRates, LoopStraightOn)
{
    player.setGrid (steadyGrid());
    noCountIn();
    player.loop = true;
    player.loopStart = 2.0;
    player.loopEnd = 4.0;
    player.seek (2.0);
    player.play();

    const auto out = render (player, 3 * 4 * beat + 100, 700);
    for (size_t i = 0; i < out.position.size(); ++i)
        ASSERT_EQ (out.position[i], 4 * beat + (juce::int64) (i % (4 * beat))) << i;

    // The loop jump is not faded.
    for (size_t i = fadeSamples; i < out.gain.size(); ++i)
        ASSERT_EQ (out.gain[i], 1.0f) << i;
}

TEST_P (PlayerAtRates, LoopWithPauseBeforeEachRepeat)
{
    player.setGrid (steadyGrid());
    noCountIn();
    player.clickOn = true;
    player.loop = true;
    player.loopStart = 2.0;
    player.loopEnd = 4.0;
    player.loopRestart = 2;
    player.loopPause = 0.5f;
    player.seek (2.0);
    player.play();

    const int pass = 4 * beat, pause = beat;
    const auto out = render (player, 2 * (pass + pause));

    for (int i = 0; i < (int)out.position.size(); ++i)
    {
        const int inCycle = i < pass ? i + pause : (i - pass) % (pass + pause);
        const juce::int64 expected = inCycle < pause ? -1 : 4 * beat + (inCycle - pause);
        ASSERT_EQ (out.position[(size_t)i], expected) << i;
    }

    const std::vector<Click> expected{{0, true},
                                      {beat, false},
                                      {2 * beat, false},
                                      {3 * beat, false},
                                      {pass + pause, true},
                                      {pass + pause + beat, false},
                                      {pass + pause + 2 * beat, false},
                                      {pass + pause + 3 * beat, false}};
    EXPECT_EQ (clicksIn (out), expected);
}

TEST_P (PlayerAtRates, LoopCountsInAgainAndKeepsTheReturnPoint)
{
    player.setGrid (steadyGrid());
    player.midSong = kv::MidSong::noCountIn;
    player.loop = true;
    player.loopStart = 2.0;
    player.loopEnd = 4.0;
    player.loopRestart = 1;
    player.seek (2.5);
    player.play();

    const int firstPass = 3 * beat;
    const auto out = render (player, firstPass + 4 * beat + 4 * beat, 512);

    // Straight from 2.5 s to the loop end, then one silent bar of count-in, then the loop.
    for (int i = 0; i < (int)out.position.size(); ++i)
    {
        juce::int64 expected = -1;
        if (i < firstPass)
            expected = 5 * beat + i;
        else if (i >= firstPass + 4 * beat)
            expected = 4 * beat + (i - firstPass - 4 * beat);
        ASSERT_EQ (out.position[(size_t)i], expected) << i;
    }

    const std::vector<Click> expected{{firstPass, true},
                                      {firstPass + beat, false},
                                      {firstPass + 2 * beat, false},
                                      {firstPass + 3 * beat, false}};
    EXPECT_EQ (clicksIn (out), expected);
    EXPECT_TRUE (out.publishedAt (firstPass + 100).countingIn);

    // Pause returns to where playing began, not to the loop start.
    player.pause();
    render (player, fadeSamples + 200);
    EXPECT_FALSE (player.isPlaying.load());
    EXPECT_EQ (player.shownPosition.load(), 5 * beat);
}

TEST_P (PlayerAtRates, LoopRestartModeOneWithoutCountInGoesStraightOn)
{
    for (bool withGrid : {true, false})
    {
        SCOPED_TRACE (withGrid);
        player.setSong (makeTestSong (20.0));
        player.setGrid (withGrid ? steadyGrid() : nullptr);
        player.countInOn = !withGrid; // with a grid: count-in off; without: no grid to count in on
        player.loop = true;
        player.loopStart = 2.0;
        player.loopEnd = 4.0;
        player.loopRestart = 1;
        player.seek (3.0);
        player.play();

        const auto out = render (player, 3 * beat);
        for (int i = 0; i < (int)out.position.size(); ++i)
            ASSERT_EQ (out.position[(size_t)i], i < 2 * beat ? 6 * beat + i : 4 * beat + (i - 2 * beat)) << i;
    }
}

TEST_P (PlayerAtRates, ShortLoopsAndLoopsPastTheEnd)
{
    noCountIn();
    player.loop = true;

    // 50 ms is too short to loop: playing goes straight through.
    player.loopStart = 2.0;
    player.loopEnd = 2.05;
    player.seek (2.0);
    player.play();
    auto out = render (player, 2 * beat);
    for (int i = 0; i < (int)out.position.size(); ++i)
        ASSERT_EQ (out.position[(size_t)i], 4 * beat + i) << i;

    // A loop ending after the song's end ends the song instead.
    player.setSong (makeTestSong (5.0));
    player.loopStart = 2.0;
    player.loopEnd = 6.0;
    player.seek (4.0);
    player.play();
    const int before = player.songEnded.load();
    out = render (player, 3 * beat);
    EXPECT_EQ (player.songEnded.load(), before + 1);
    EXPECT_FALSE (player.isPlaying.load());
    EXPECT_EQ (out.position[2 * beat - 1], 10 * beat - 1);
    EXPECT_EQ (out.position[2 * beat], -1);
}

//==============================================================================
TEST_P (PlayerAtRates, SongEndAndWhereItReturns)
{
    struct Case
    {
        const char* what;
        bool returnOnStop, loop;
        double loopStart, loopEnd, songStart, from;
        double expected; // seconds
    };

    const Case cases[] = {
        {"back to where playing began", true, false, 0, 0, 0.5, 1.0, 1.0},
        {"to the song start", false, false, 0, 0, 0.5, 1.0, 0.5},
        {"to the loop start", false, true, 0.5, 1.0, 0.25, 2.0, 0.5},
        {"an empty loop is no loop", false, true, 1.0, 0.5, 0.25, 2.0, 0.25},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        player.setSong (makeTestSong (3.0));
        noCountIn();
        player.returnOnStop = c.returnOnStop;
        player.loop = c.loop;
        player.loopStart = c.loopStart;
        player.loopEnd = c.loopEnd;
        player.songStart = c.songStart;
        player.seek (c.from);
        player.play();

        const int before = player.songEnded.load();
        const int length = (int)std::lround (3.0 * rate);
        const int toEnd = length - (int)(c.from * rate);
        const auto out = render (player, toEnd + 1000);

        EXPECT_EQ (out.position[(size_t)toEnd - 1], length - 1);
        for (size_t i = (size_t)toEnd; i < out.position.size(); ++i)
            ASSERT_EQ (out.position[i], -1);
        EXPECT_EQ (player.songEnded.load(), before + 1);
        EXPECT_FALSE (player.isPlaying.load());
        EXPECT_FALSE (player.playRequested.load());
        EXPECT_EQ (player.shownPosition.load(), std::lround (c.expected * rate));

        // Playing again runs to the end once more (a loop would hold it).
        player.loop = false;
        player.play();
        render (player, (int)(4.0 * rate));
        EXPECT_EQ (player.songEnded.load(), before + 2);
    }
}

// Pause and play pressed just before the song's end: the end stops the
// transport during the pause's fade-out, then the waiting play starts it
// again. The end must not clear the newer play request, or the screen shows
// a stopped transport that plays (and the next toggle plays instead of pausing).
TEST_P (PlayerAtRates, PlayPressedAsTheSongEndsIsNotLost)
{
    player.setSong (makeTestSong (2.0));
    noCountIn();
    player.play();
    render (player, (int)(2.0 * rate) - fadeSamples / 2);
    ASSERT_TRUE (player.isPlaying.load());

    const int ended = player.songEnded.load();
    player.pause();
    player.play();
    render (player, 4 * fadeSamples);
    EXPECT_EQ (player.songEnded.load(), ended + 1);
    EXPECT_TRUE (player.isPlaying.load());
    EXPECT_TRUE (player.playRequested.load());

    // Without a newer request the end clears it.
    render (player, (int)(2.0 * rate));
    EXPECT_EQ (player.songEnded.load(), ended + 2);
    EXPECT_FALSE (player.isPlaying.load());
    EXPECT_FALSE (player.playRequested.load());
}

TEST_F (PlayerTest, ACommandWaitingForTheFadeOutRunsAtTheSongEnd)
{
    // The command arrives 20 samples before the end, so the song ends during its
    // 32-sample fade-out; it must still run, and the transport must take commands after it.
    struct Case
    {
        const char* what;
        std::function<void (kv::Player&)> send;
        juce::int64 expected;
    };

    const Case cases[] = {
        {"stop goes to the song start", [] (kv::Player& p) { p.stop(); }, 4000},
        {"seek goes where asked", [] (kv::Player& p) { p.seek (1.0); }, 8000},
        {"pause finds the song ended and returned", [] (kv::Player& p) { p.pause(); }, 23200},
        {"a jump backwards from the return point", [] (kv::Player& p) { p.jumpBy (-1.0); }, 15200},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        player.setSong (makeTestSong (3.0));
        noCountIn();
        player.songStart = 0.5;
        player.seek (2.9);
        player.play();
        render (player, 24000 - 23200 - 20);

        const int before = player.songEnded.load();
        c.send (player);
        render (player, 100);
        EXPECT_EQ (player.songEnded.load(), before + 1);
        EXPECT_FALSE (player.isPlaying.load());
        EXPECT_EQ (player.shownPosition.load(), c.expected);

        player.play();
        const auto out = render (player, 100);
        EXPECT_TRUE (player.isPlaying.load());
        EXPECT_EQ (out.position[50], c.expected + 50);
    }
}

TEST_P (PlayerAtRates, ClickCutByAStopDoesNotSoundAtTheNextStart)
{
    player.setGrid (steadyGrid());
    noCountIn();
    player.clickOn = true;
    player.returnOnStop = false;
    player.play();
    const int played = fadeSamples + 68; // past the fade-in, within the click
    auto out = render (player, played);
    ASSERT_EQ (clicksIn (out), (std::vector<Click>{{0, true}}));

    // The click goes on through the pause's fade-out (it is not faded) and is cut when the
    // transport stops; starting again off the beat is silent. (Rounding of the fade's
    // steps may make it one sample longer where 4 ms is a whole number of samples.)
    player.pause();
    out = render (player, fadeSamples + 100);
    int cut = 0;
    while (cut < (int)out.click.size() && out.click[(size_t)cut] != 0.0f)
        ++cut;
    EXPECT_GE (cut, fadeSamples - 1);
    EXPECT_LE (cut, fadeSamples);
    for (size_t i = (size_t)cut; i < out.click.size(); ++i)
        ASSERT_EQ (out.click[i], 0.0f) << i;
    EXPECT_EQ (player.shownPosition.load(), played + cut);
    player.play();
    out = render (player, 1000);
    EXPECT_TRUE (player.isPlaying.load());
    for (size_t i = 0; i < out.click.size(); ++i)
        ASSERT_EQ (out.click[i], 0.0f) << i;
}

TEST_F (PlayerTest, PauseStopAndToStart)
{
    noCountIn();
    player.songStart = 0.5;
    player.seek (1.0);
    player.play();
    render (player, 8000);

    // Pause with return on stop goes back to where playing began.
    player.pause();
    render (player, 100);
    EXPECT_FALSE (player.isPlaying.load());
    EXPECT_EQ (player.shownPosition.load(), 8000);

    // Without it, the position stays where the fade-out ended.
    player.returnOnStop = false;
    player.play();
    render (player, 8000);
    player.pause();
    render (player, 100);
    EXPECT_EQ (player.shownPosition.load(), 16000 + fadeSamples - 1);

    // Stop goes to the song start, or to the loop start when looping.
    player.stop();
    render (player, 1);
    EXPECT_EQ (player.shownPosition.load(), 4000);
    player.loop = true;
    player.loopStart = 2.0;
    player.loopEnd = 3.0;
    player.stop();
    render (player, 1);
    EXPECT_EQ (player.shownPosition.load(), 16000);

    // To-start while stopped moves there; while playing it counts in again.
    player.loop = false;
    player.seek (5.0);
    player.toStart();
    render (player, 1);
    EXPECT_EQ (player.shownPosition.load(), 4000);

    player.setGrid (steadyGrid());
    player.countInOn = true;
    player.midSong = kv::MidSong::noCountIn;
    player.seek (5.0);
    player.play();
    render (player, 1000);
    EXPECT_FALSE (player.countingIn.load());
    player.toStart();
    render (player, 1000);
    EXPECT_TRUE (player.isPlaying.load());
    EXPECT_TRUE (player.countingIn.load());
    EXPECT_GT (player.countInBeatShown.load(), 0);
}

TEST_P (PlayerAtRates, TogglePlay)
{
    noCountIn();
    player.togglePlay();
    EXPECT_TRUE (player.playRequested.load());
    render (player, 100);
    EXPECT_TRUE (player.isPlaying.load());
    player.togglePlay();
    EXPECT_FALSE (player.playRequested.load());
    render (player, 100);
    EXPECT_FALSE (player.isPlaying.load());
}

//==============================================================================
TEST_F (PlayerTest, SeekWhilePlayingFadesOutJumpsAndFadesIn)
{
    noCountIn();
    player.play();
    auto out = render (player, 8000);

    // Every start fades in from 0 over 4 ms.
    for (int i = 0; i < fadeSamples; ++i)
        ASSERT_FLOAT_EQ (out.gain[(size_t)i], (float)(i + 1) / fadeSamples) << i;
    ASSERT_EQ (out.gain[fadeSamples], 1.0f);

    player.seek (2.0);
    out = render (player, 200, 64);

    // Fade-out at the old place, the jump at silence, then a fade-in at the new place.
    for (int i = 0; i < fadeSamples - 1; ++i)
    {
        ASSERT_EQ (out.position[(size_t)i], 8000 + i) << i;
        ASSERT_FLOAT_EQ (out.gain[(size_t)i], 1.0f - (float)(i + 1) / fadeSamples) << i;
    }
    ASSERT_EQ (out.position[fadeSamples - 1], 16000);
    ASSERT_EQ (out.gain[fadeSamples - 1], 0.0f);
    for (int i = fadeSamples; i < 2 * fadeSamples; ++i)
    {
        ASSERT_EQ (out.position[(size_t)i], 16000 + i - (fadeSamples - 1)) << i;
        ASSERT_FLOAT_EQ (out.gain[(size_t)i], (float)(i - fadeSamples + 1) / fadeSamples) << i;
    }
    expectSongMatchesPositions (out);

    // A seek changes the return point.
    player.pause();
    render (player, 100);
    EXPECT_EQ (player.shownPosition.load(), 16000);
}

TEST_F (PlayerTest, JumpWhilePlayingKeepsTheReturnPoint)
{
    noCountIn();
    player.seek (1.0);
    player.play();
    render (player, 8000);

    player.jumpBy (1.5);
    auto out = render (player, 100);
    const juce::int64 jumpedFrom = 16000 + fadeSamples - 1;
    EXPECT_EQ (out.position[fadeSamples - 1], jumpedFrom + 12000);
    EXPECT_EQ (out.position[fadeSamples], jumpedFrom + 12001);

    player.jumpBy (-100.0); // clamped to the song's start
    out = render (player, 100);
    EXPECT_EQ (out.position[fadeSamples - 1], 0);

    player.pause();
    render (player, 100);
    EXPECT_EQ (player.shownPosition.load(), 8000);

    // While stopped, a jump becomes the return point.
    player.jumpBy (0.5);
    render (player, 1);
    EXPECT_EQ (player.shownPosition.load(), 12000);
    player.play();
    render (player, 1000);
    player.pause();
    render (player, 100);
    EXPECT_EQ (player.shownPosition.load(), 12000);
}

TEST_P (PlayerAtRates, PauseDuringTheFadeInFadesOutFromTheGainReached)
{
    noCountIn();
    player.play();
    const float step = (float)(1.0 / (0.004 * rate));
    auto out = render (player, 10);
    const float reached = out.gain[9];
    ASSERT_NEAR (reached, 10.0f * step, 1e-6f);

    player.pause();
    out = render (player, 100);
    int i = 0;
    for (; out.gain[(size_t)i] > 0.0f; ++i)
        ASSERT_NEAR (out.gain[(size_t)i], reached - (float)(i + 1) * step, 1e-6f) << i;
    EXPECT_EQ (i, 9);
    for (; i < (int)out.gain.size(); ++i)
    {
        ASSERT_EQ (out.position[(size_t)i], -1) << i;
        ASSERT_EQ (out.left[(size_t)i], 0.0f) << i;
    }
    EXPECT_FALSE (player.isPlaying.load());
    EXPECT_EQ (player.shownPosition.load(), 0);
}

//==============================================================================
TEST_F (PlayerTest, MidSongStartRules)
{
    struct Case
    {
        kv::MidSong rule;
        double from;
        int silentSamples; // count-in before the song sounds
        juce::int64 firstPosition;
    };

    // A 2 s bar of 120 BPM 4/4; the start is 1 s after the bar line at 4 s.
    for (const auto& c : {Case{kv::MidSong::barStart, 5.0, 4 * beat, 4 * 8000},
                          Case{kv::MidSong::nextDownbeat, 5.0, 4 * beat, 6 * 8000},
                          Case{kv::MidSong::noCountIn, 5.0, 0, 5 * 8000},
                          Case{kv::MidSong::barStart, 7.95, 4 * beat, 8 * 8000}})
    {
        SCOPED_TRACE ((int)c.rule);
        player.setSong (makeTestSong (20.0));
        player.setGrid (steadyGrid());
        player.midSong = c.rule;
        player.seek (c.from);
        player.play();

        const auto out = render (player, 5 * beat);
        EXPECT_EQ (out.firstSongSample(), c.silentSamples);
        EXPECT_EQ (out.position[(size_t)c.silentSamples], c.firstPosition);
        EXPECT_EQ (clicksIn (out).size(), c.silentSamples > 0 ? 4u : 0u);
    }
}

TEST_F (PlayerTest, PreRollWithoutAGrid)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<const kv::BeatGrid> grid;
        bool countInOn;
        float preRoll;
        int silentSamples;
    };

    auto oneBeat = std::make_shared<kv::BeatGrid>();
    oneBeat->beats = {1.0};
    oneBeat->update();

    const Case cases[] = {
        {"2 s of pre-roll", nullptr, true, 2.0f, 16000},
        {"a grid of one beat is no grid", oneBeat, true, 2.0f, 16000},
        {"negative pre-roll counts as none", nullptr, true, -1.0f, 0},
        {"count-in off: no pre-roll", nullptr, false, 2.0f, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        player.setSong (makeTestSong (20.0));
        player.setGrid (c.grid);
        EXPECT_EQ (player.grid, nullptr);
        player.countInOn = c.countInOn;
        player.preRoll = c.preRoll;
        player.seek (1.0);
        player.play();

        const auto out = render (player, 20000);
        EXPECT_EQ (out.firstSongSample(), c.silentSamples);
        EXPECT_EQ (out.position[(size_t)c.silentSamples], 8000);
        EXPECT_TRUE (clicksIn (out).empty());
        if (c.silentSamples > 0)
        {
            const auto& seen = out.publishedAt (1000);
            EXPECT_TRUE (seen.countingIn);
            EXPECT_EQ (seen.shown, 8000);
            EXPECT_EQ (seen.countInBeat, 0);
        }
    }
}

//==============================================================================
TEST_P (PlayerAtRates, FullQueueDropsTheNewestCommand)
{
    noCountIn();
    // 63 commands fit: a seek, 61 small jumps and one large jump.
    player.seek (1.0);
    for (int i = 0; i < 61; ++i)
        player.jumpBy (0.001);
    player.jumpBy (0.5);
    player.seek (0.0); // the 64th finds the ring full

    render (player, 1);
    // Each small jump moves by whole samples (0.001 s rounded down).
    const auto small = (juce::int64)std::floor (0.001 * rate);
    EXPECT_EQ (player.shownPosition.load(), (juce::int64)rate + 61 * small + beat);

    // Once drained, the ring takes commands again.
    player.seek (0.0);
    render (player, 1);
    EXPECT_EQ (player.shownPosition.load(), 0);
}

TEST_P (PlayerAtRates, CommandsWithoutASongWaitAndAreDiscardedBySetSong)
{
    kv::Player empty;
    empty.setSampleRate (rate);
    empty.countInOn = false;
    empty.play();
    const auto out = render (empty, 1000);
    EXPECT_EQ (out.firstSongSample(), -1);
    EXPECT_FALSE (empty.isPlaying.load());
    EXPECT_TRUE (empty.playRequested.load());

    empty.setSong (makeTestSong (2.0));
    EXPECT_FALSE (empty.playRequested.load());
    render (empty, 1000);
    EXPECT_FALSE (empty.isPlaying.load());
    EXPECT_EQ (empty.shownPosition.load(), 0);
}

TEST_P (PlayerAtRates, SetSongResetsEverything)
{
    player.setGrid (steadyGrid());
    player.seek (3.0);
    player.play();
    render (player, 2000);
    ASSERT_TRUE (player.countingIn.load());

    player.pause(); // still queued when the song changes
    player.setSong (makeTestSong (4.0, 1));
    EXPECT_FALSE (player.isPlaying.load());
    EXPECT_FALSE (player.countingIn.load());
    EXPECT_EQ (player.shownPosition.load(), 0);
    EXPECT_EQ (player.countInBeatShown.load(), 0);

    const auto out = render (player, 100);
    EXPECT_EQ (out.firstSongSample(), -1);
    for (float sample : out.click)
        ASSERT_EQ (sample, 0.0f);
}

TEST_P (PlayerAtRates, MonoSongFeedsBothSides)
{
    player.setSong (makeTestSong (2.0, 1));
    noCountIn();
    player.play();
    const auto out = render (player, 1000);
    for (size_t i = fadeSamples; i < out.left.size(); ++i)
    {
        ASSERT_EQ (out.left[i], songValue ((int)i));
        ASSERT_EQ (out.right[i], songValue ((int)i));
    }
}

TEST_P (PlayerAtRates, SetGridStopsARunningCountInAndDropsOneBeatGrids)
{
    player.setGrid (steadyGrid());
    player.countInBars = 2;
    player.seek (6.0);
    player.play();
    auto out = render (player, beat + 100);
    EXPECT_EQ (clicksIn (out).size(), 2u);

    auto detected = std::make_shared<kv::BeatGrid> (kv::BeatGrid::uniform (100.0, 0.0, 30.0, 4));
    detected->detected = true;
    player.setGrid (detected);
    EXPECT_EQ (player.grid, detected);
    EXPECT_EQ (player.detectedGrid, detected);
    EXPECT_EQ (player.detectedFor, player.song);

    out = render (player, 8 * beat);
    EXPECT_TRUE (clicksIn (out).empty());

    auto oneBeat = std::make_shared<kv::BeatGrid>();
    oneBeat->beats = {2.0};
    player.setGrid (oneBeat);
    EXPECT_EQ (player.grid, nullptr);
    EXPECT_EQ (player.detectedGrid, detected);

    // A detected grid belongs to its song only.
    player.setSong (makeTestSong (3.0));
    EXPECT_EQ (player.detectedGrid, nullptr);
    EXPECT_EQ (player.detectedFor, nullptr);
}

TEST_P (PlayerAtRates, BusyLockSkipsTheSubBlock)
{
    noCountIn();
    player.play();
    render (player, 1000);
    const auto shown = player.shownPosition.load();

    juce::WaitableEvent held, release;
    std::thread holder (
        [&]
        {
            const juce::ScopedLock sl (player.lock);
            held.signal();
            release.wait();
        });
    held.wait();

    player.seek (0.5);
    const auto out = render (player, 1000);
    EXPECT_EQ (out.firstSongSample(), -1);
    EXPECT_EQ (player.shownPosition.load(), shown);

    release.signal();
    holder.join();

    // The waiting command runs in the next sub-block.
    const auto after = render (player, 1000);
    EXPECT_EQ (after.position[0], shown);
    // After the fade-out (one sample longer where rounding leaves it a hair above 0).
    const bool onTime = after.position[(size_t)fadeSamples - 1] == beat;
    EXPECT_TRUE (onTime || after.position[(size_t)fadeSamples] == beat);
}

TEST_P (PlayerAtRates, BlockSizeDoesNotChangeTheOutput)
{
    kv::BeatGrid uneven = kv::BeatGrid::uniform (113.0, 0.3, 30.0, 4);
    for (size_t k = 0; k < uneven.beats.size(); ++k)
        uneven.beats[k] += 0.01 * std::sin ((double)k);
    uneven.update();
    const auto grid = std::make_shared<const kv::BeatGrid> (uneven);

    for (int mode : {0, 1, 2})
    {
        SCOPED_TRACE (mode);
        const auto run = [&] (auto blockSize)
        {
            kv::Player p;
            p.setSampleRate (rate);
            p.setSong (makeTestSong (12.0));
            p.setGrid (grid);
            p.clickOn = true;
            p.countInBars = 2;
            p.loop = true;
            p.loopStart = 2.3;
            p.loopEnd = 4.9;
            p.loopRestart = mode;
            p.loopPause = 0.7f;
            p.seek (1.1);
            p.play();
            Output out;
            renderInto (p, out, (int)(14.0 * rate), blockSize);
            return out;
        };

        const auto whole = run ([] { return (int)(14.0 * rate); });
        std::mt19937 random (1234u + (unsigned)mode);
        std::uniform_int_distribution<int> sizes (1, 700);
        const auto pieces = run ([&] { return sizes (random); });

        ASSERT_EQ (whole.position, pieces.position);
        ASSERT_EQ (whole.gain, pieces.gain);
        ASSERT_EQ (whole.left, pieces.left);
        ASSERT_EQ (whole.right, pieces.right);
        ASSERT_EQ (whole.click, pieces.click);
        EXPECT_GT (clicksIn (whole).size(), 10u);
    }
}

// A seek or a loop start lands on the nearest sample: one rounded down from a
// time on a beat would sit before the beat and read as the beat before it.
TEST_P (PlayerAtRates, SeeksAndLoopStartsLandOnTheNearestSample)
{
    noCountIn();
    for (double t : {9.500270599513257, 2.0 - 1e-9, 1.0 / 3.0, 7.0 + 0.6 / GetParam()})
    {
        SCOPED_TRACE (t);
        const auto expected = (juce::int64)std::llround (t * GetParam());
        player.loop = false;
        player.seek (t);
        settle();
        EXPECT_EQ (player.shownPosition.load(), expected);

        player.loop = true;
        player.loopStart = t;
        player.loopEnd = t + 2.0;
        player.stop();
        settle();
        EXPECT_EQ (player.shownPosition.load(), expected);
    }
}
