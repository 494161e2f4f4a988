// The set views wired into a real main screen (no audio device): a card
// dragged on the strip reorders the set through the strip's own handlers, and
// a press on the set bar or on the current card's bar seeks the loaded song;
// the views follow the set tab.
#include "main/MainComponent.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
using uitest::leftButton;
using uitest::mouse;

class SetViewMain : public ::testing::Test
{
protected:
    void SetUp() override
    {
        juce::Array<juce::File> files;
        for (const auto* name : {"Alpha.wav", "Bravo.wav", "Charlie.wav", "Delta.wav"})
        {
            files.add (folder[name]);
            ASSERT_TRUE (test::writeAudioFile (files.getLast(), test::makeSine (2, 44100.0, 4.0, 220.0, 0.3f),
                                               44100.0));
        }
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        main->newSet ("Strip");
        main->addSongsToSet (files);
        main->showSetTab (true);
    }
    void TearDown() override { main.reset(); }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return uitest::runLoopUntil (condition, timeoutMs);
    }

    juce::StringArray names (const SetList& set) const
    {
        juce::StringArray out;
        for (const auto& s : set.songs)
            out.add (juce::File (s.settings.file).getFileNameWithoutExtension());
        return out;
    }

    juce::int64 positionAfterSeek()
    {
        juce::AudioBuffer<float> out (3, 64);
        std::vector<juce::int64> positions (64);
        std::vector<float> gains (64);
        main->engine.player.render (out, positions.data(), gains.data(), 64);
        return main->engine.player.shownPosition.load();
    }

    // Where the player should stand for a fraction of the current song.
    juce::int64 expectedPosition (double fraction) const
    {
        const auto& song = main->setList.songs[(size_t)main->setCur];
        const double start = juce::jmax (song.settings.songStart, 0.0);
        const double seconds =
            (juce::jmax (song.length - start, 0.0) * fraction + start) / main->appliedSpeed;
        return (juce::int64) (seconds * main->engine.player.sharedRate.load());
    }

    test::TempFolder folder{"kv-setviewmain"};
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (SetViewMain, TheSetTabShowsTheViewsWithTheSet)
{
    ASSERT_EQ (main->setList.songs.size(), 4u);
    EXPECT_TRUE (main->setView.isVisible());
    EXPECT_TRUE (main->setMenuButton.isVisible());
    EXPECT_FALSE (main->waveform.isVisible());
    EXPECT_EQ (main->setView.getBounds(), juce::Rectangle<int> (20, 96, 880, 118));
    EXPECT_EQ (main->setView.strip.display.list, &main->setList);
    EXPECT_EQ (main->setView.bar.display.list, &main->setList);
    EXPECT_TRUE (main->setView.playButton.isEnabled());
    EXPECT_EQ (main->setMenuButton.getButtonText(), "Strip");

    uitest::keepPicture (uitest::render (*main), "SetViewMain-set-tab", 1);

    main->showSetTab (false);
    EXPECT_FALSE (main->setView.isVisible());
    EXPECT_TRUE (main->waveform.isVisible());
}

TEST_F (SetViewMain, DraggingACardReordersTheSet)
{
    main->setCur = 1;
    main->updateSetView (true);
    auto& strip = main->setView.strip;
    const juce::Point<float> down (40.0f, 30.0f); // card 0, 40 units in
    strip.mouseDown (mouse (strip, down, leftButton));
    strip.mouseDrag (mouse (strip, {200.0f, 30.0f}, leftButton, down));
    strip.mouseDrag (mouse (strip, {330.0f, 30.0f}, leftButton, down));
    EXPECT_EQ (strip.dragTo, 2);
    uitest::keepPicture (uitest::render (main->setView), "SetViewMain-dragging", 1);
    strip.mouseUp (mouse (strip, {330.0f, 30.0f}, {}, down));

    EXPECT_EQ (names (main->setList), juce::StringArray ({"Bravo", "Charlie", "Alpha", "Delta"}));
    EXPECT_EQ (main->setCur, 0) << "the current song stays current at its new place";
    const auto stored = readSetFile (main->setFile);
    ASSERT_TRUE (stored.has_value());
    EXPECT_EQ (names (*stored), names (main->setList));
    EXPECT_EQ (strip.display.current, 0);

    // Back to its place, from the last slot.
    const juce::Point<float> from (2.0f * 140.0f + 40.0f, 30.0f);
    strip.mouseDown (mouse (strip, from, leftButton));
    strip.mouseDrag (mouse (strip, {45.0f, 30.0f}, leftButton, from));
    strip.mouseUp (mouse (strip, {45.0f, 30.0f}, {}, from));
    EXPECT_EQ (names (main->setList), juce::StringArray ({"Alpha", "Bravo", "Charlie", "Delta"}));
    EXPECT_EQ (main->setCur, 1);
}

TEST_F (SetViewMain, TheBarAndTheCurrentCardSeekTheLoadedSong)
{
    main->playSetSong (1, false, 0.0, false);
    ASSERT_TRUE (waitFor ([this] { return main->isSetSongLoaded (1); }));
    main->updateSetView (true);

    auto& bar = main->setView.bar;
    const auto segs = setbar::segmentsOf (main->setList);
    const int x = juce::roundToInt (segs[1].x + segs[1].width * 0.5f);
    double fraction = 0.0;
    ASSERT_EQ (bar.segmentAt (x, &fraction), 1);
    bar.mouseDown (mouse (bar, {(float)x, 14.0f}, leftButton));
    EXPECT_NEAR ((double)positionAfterSeek(), (double)expectedPosition (fraction), 2.0);
    bar.mouseDrag (mouse (bar, {240.0f, 14.0f}, leftButton, {(float)x, 14.0f}));
    // The end of the song: the player stands at most a few samples before it.
    const auto atEnd = positionAfterSeek();
    EXPECT_LE (atEnd, expectedPosition (1.0));
    EXPECT_GE (atEnd, expectedPosition (1.0) - 64);
    bar.mouseUp (mouse (bar, {240.0f, 14.0f}, {}, {(float)x, 14.0f}));
    EXPECT_EQ (bar.timeMode, 0) << "a seek's release does not cycle the time";

    auto& strip = main->setView.strip;
    const float barLeft = 140.0f + 8.0f;
    strip.mouseDown (mouse (strip, {barLeft + 29.0f, 66.0f}, leftButton));
    strip.mouseUp (mouse (strip, {barLeft + 29.0f, 66.0f}, {}));
    EXPECT_NEAR ((double)positionAfterSeek(), (double)expectedPosition (0.25), 2.0);

    // A click on another song's segment makes that song current.
    main->setView.bar.mouseDown (mouse (bar, {segs[3].x + 2.0f, 14.0f}, leftButton));
    main->setView.bar.mouseUp (mouse (bar, {segs[3].x + 2.0f, 14.0f}, {}));
    EXPECT_EQ (main->setCur, 3) << "a click on a segment goes to its song";
}
} // namespace kv
