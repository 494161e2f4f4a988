// Fitting a saved take file to a song and installing it into the live take:
// rates that differ, songs that are not the one the take was made on, and
// files that are damaged or longer than their song.
#include "audio/TakeFile.h"
#include "project/TakeRestore.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
constexpr double takeRate = 44100.0;
constexpr juce::int64 songLength = 441000; // 10 s

TakeRef makeRef (const juce::File& file, juce::int64 offset, juce::int64 length)
{
    TakeRef ref;
    ref.file = file.getFileName();
    ref.path = file.getFullPathName();
    ref.rate = takeRate;
    ref.offset = offset;
    ref.songLength = songLength;
    ref.ranges = {{offset, offset + length}};
    ref.mode = 2;
    return ref;
}

class TakeRestoreTest : public ::testing::Test
{
protected:
    juce::File writeTake (int channels, double seconds)
    {
        const auto file = folder["take.take.flac"];
        EXPECT_TRUE (
            writeTakeFile (file, test::makeSine (channels, takeRate, seconds, 441.0, 0.5f), takeRate));
        return file;
    }

    test::TempFolder folder{"kv-takerestore"};
};
} // namespace

TEST_F (TakeRestoreTest, FitsTheTakeToTheSongAtItsOwnOrAnotherRate)
{
    const auto file = writeTake (2, 2.0);
    const auto ref = makeRef (file, 44100, 88200);

    struct Case
    {
        double songRate;
        juce::int64 songSamples;
    };
    for (const auto& c : {Case{44100.0, songLength}, Case{48000.0, 480000}, Case{96000.0, 960000}})
    {
        SCOPED_TRACE (c.songRate);
        const auto s = readTakeForSong (ref, c.songRate, c.songSamples);
        ASSERT_TRUE (s.has_value());
        const double ratio = c.songRate / takeRate;
        EXPECT_EQ (s->songLength, c.songSamples);
        EXPECT_EQ (s->offset, std::llround (44100 * ratio));
        ASSERT_EQ (s->ranges.size(), 1u);
        EXPECT_EQ (s->ranges[0].second, std::llround (132300 * ratio));
        EXPECT_EQ (s->audio.getNumChannels(), 2);
        EXPECT_NEAR (s->audio.getNumSamples(), 88200 * ratio, 1.0);
        EXPECT_EQ (s->mode, 2);
        // The sine keeps its level through the resampling.
        EXPECT_NEAR (s->audio.getMagnitude (0, 1000, 10000), 0.5f, 0.01f);

        Take take;
        const auto before = take.version.load();
        ASSERT_TRUE (installTakeSnapshot (take, *s, c.songSamples));
        EXPECT_TRUE (take.hasRecording.load());
        EXPECT_EQ (take.state.load(), 2);
        EXPECT_EQ (take.version.load(), before + 1);
        const auto ranges = take.sampleRanges();
        ASSERT_EQ (ranges.size(), 1u);
        // Whole written blocks around the recorded range.
        EXPECT_LE (ranges[0].first, s->ranges[0].first);
        EXPECT_GE (ranges[0].second, s->ranges[0].second);
        EXPECT_NEAR (take.data->audio.getSample (0, (int)s->offset + 5000), s->audio.getSample (0, 5000),
                     1e-6f);
    }
}

TEST_F (TakeRestoreTest, RefusesWhatDoesNotFit)
{
    const auto file = writeTake (1, 2.0);
    const auto garbage = folder["garbage.take.flac"];
    garbage.replaceWithText ("fLaC but not really");

    struct Case
    {
        const char* what;
        std::function<void (TakeRef&)> change;
        juce::int64 songSamples;
    };
    const Case cases[] = {
        {"a song of another length", [] (TakeRef&) {}, songLength + 1000},
        {"no ranges", [] (TakeRef& r) { r.ranges.clear(); }, songLength},
        {"ranges outside the song",
         [] (TakeRef& r) {
             r.ranges = {{songLength + 10, songLength + 20}};
         },
         songLength},
        {"no rate", [] (TakeRef& r) { r.rate = 0.0; }, songLength},
        {"no path", [] (TakeRef& r) { r.path = {}; }, songLength},
        {"a missing file", [&] (TakeRef& r) { r.path = folder["gone.flac"].getFullPathName(); }, songLength},
        {"a file that is no FLAC", [&] (TakeRef& r) { r.path = garbage.getFullPathName(); }, songLength},
        // A file longer than the song it claims to belong to is damaged: never read whole.
        {"a file longer than its song",
         [] (TakeRef& r)
         {
             r.songLength = 44100;
             r.offset = 0;
             r.ranges = {{0, 100}};
         },
         44100},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto ref = makeRef (file, 0, 88200);
        c.change (ref);
        EXPECT_FALSE (readTakeForSong (ref, takeRate, c.songSamples).has_value());
    }
}

TEST_F (TakeRestoreTest, InstallLeavesTheTakeAloneForASnapshotThatDoesNotFit)
{
    Take take;
    Take::Snapshot s;
    s.audio = test::makeSine (1, takeRate, 1.0, 440.0, 0.5f);
    s.songLength = 44100;
    s.offset = 100; // runs past the song's end
    s.ranges = {{100, 44100}};
    const auto version = take.version.load();
    EXPECT_FALSE (installTakeSnapshot (take, s, 44100));
    EXPECT_EQ (take.data, nullptr);
    EXPECT_EQ (take.version.load(), version);
    EXPECT_FALSE (take.hasRecording.load());
}
} // namespace kv
