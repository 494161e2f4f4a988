// The song road on a real main screen (no audio device): files dropped or
// loaded through the song pool, applied with or without stored practice
// settings, tempo detection, the speed and key re-render, closing, and the
// late results that must be dropped.
#include "UiTestSupport.h"
#include "main/MainComponent.h"
#include "project/SongRules.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv
{
namespace
{
// A steady 1 kHz click on every beat: a beat the analysis finds.
juce::AudioBuffer<float> clickTrack (double rate, double seconds, double bpm)
{
    const int n = (int)(rate * seconds);
    juce::AudioBuffer<float> audio (2, n);
    audio.clear();
    for (double t = 0.0; t < seconds; t += 60.0 / bpm)
    {
        const int at = (int)std::lround (t * rate);
        for (int i = 0; i < (int)(0.02 * rate) && at + i < n; ++i)
        {
            const double x = i / rate;
            const float v = (float)(0.6 * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * x) *
                                    std::exp (-x / 0.005));
            audio.setSample (0, at + i, v);
            audio.setSample (1, at + i, v);
        }
    }
    return audio;
}

class MainSongRoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        songFile = folder["clicks.wav"];
        ASSERT_TRUE (test::writeAudioFile (songFile, clickTrack (44100.0, 24.0, 120.0), 44100.0));
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
    }

    void TearDown() override { main.reset(); }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 120000)
    {
        return uitest::runLoopUntil (condition, timeoutMs);
    }

    bool waitForSong()
    {
        return waitFor ([this] { return !main->songLoading; });
    }

    MessageDialog* messageShown() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
    }

    test::TempFolder folder{"kv-songroad"};
    juce::File songFile;
    std::unique_ptr<MainComponent> main;
};
} // namespace

TEST_F (MainSongRoad, DroppedSongPlaysItsWayIntoPlayerWaveformAndRecentFiles)
{
    const auto text = folder["notes.txt"];
    text.replaceWithText ("not a song");
    ASSERT_TRUE (main->isInterestedInFileDrag ({text.getFullPathName(), songFile.getFullPathName()}));

    main->filesDropped ({text.getFullPathName(), songFile.getFullPathName()}, 10, 10);
    EXPECT_TRUE (main->songLoading);
    EXPECT_EQ (main->fileButton.getButtonText(), "clicks.wav");
    ASSERT_TRUE (waitForSong());

    auto& player = main->engine.player;
    ASSERT_NE (player.song, nullptr);
    EXPECT_EQ (main->waveform.song, player.song);
    EXPECT_EQ (main->originalSong, player.song);
    EXPECT_DOUBLE_EQ (player.song->sampleRate, 48000.0); // the engine's rate without a device
    EXPECT_EQ (main->recentFiles[0], songFile.getFullPathName());
    EXPECT_FALSE (player.loop.load());
    EXPECT_TRUE (main->playButton.isEnabled());
    EXPECT_TRUE (main->waveform.emptyText.isEmpty());
    EXPECT_TRUE (main->timeText().startsWith ("0:00|0:2")) << main->timeText();

    // No stored grid: the tempo detection runs and its grid reaches player and waveform.
    EXPECT_TRUE (main->tempoAnalysing);
    ASSERT_TRUE (waitFor ([this] { return !main->tempoAnalysing; }));
    ASSERT_NE (player.grid, nullptr);
    EXPECT_EQ (main->waveform.grid, player.grid);
    EXPECT_NEAR (player.grid->bpmAt (6.0), 120.0, 0.5);
    EXPECT_EQ (main->tempoButton.getButtonText(), juce::String::fromUTF8 ("120 BPM \xc2\xb7 4/4"));
    EXPECT_EQ (juce::StringArray::fromTokens (main->timeText(), "|", "").size(), 3) << main->timeText();
    EXPECT_TRUE (main->sessionDirty);
}

TEST_F (MainSongRoad, OnlyTheLastOfTwoQuickLoadsIsApplied)
{
    const auto second = folder["second.wav"];
    ASSERT_TRUE (test::writeAudioFile (second, test::makeSine (1, 44100.0, 3.0, 440.0, 0.5f), 44100.0));

    main->loadAudioFile (songFile);
    main->loadAudioFile (second);
    ASSERT_TRUE (waitForSong());
    ASSERT_TRUE (waitFor ([this] { return !main->tempoAnalysing; }));
    // Give a stale result every chance to arrive.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);

    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_EQ (main->engine.player.song->file, second);
    EXPECT_EQ (main->fileButton.getButtonText(), "second.wav");
}

TEST_F (MainSongRoad, AFileThatIsNoSongLeavesNoSongAndSaysWhy)
{
    const auto broken = folder["broken.wav"];
    broken.replaceWithText ("RIFF but not really a wave file at all");

    main->filesDropped ({broken.getFullPathName()}, 0, 0);
    ASSERT_TRUE (waitForSong());

    EXPECT_EQ (main->engine.player.song, nullptr);
    EXPECT_EQ (main->fileButton.getButtonText(), "No file");
    EXPECT_TRUE (main->recentFiles.isEmpty());
    auto* dialog = messageShown();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "CAN'T LOAD THE FILE");
    EXPECT_TRUE (dialog->message.isNotEmpty());

    // Its OK button closes it after the click has been handled.
    dialog->buttons[0]->triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_EQ (main->overlay, nullptr);
}

// A pipe named like a song once held the song pool in open() for good: the
// load said "Loading fifo.mp3…" until quit, and every song chosen after it
// waited behind it. It is refused at once, and the next song loads.
TEST_F (MainSongRoad, APipeNamedAsASongIsRefusedAtOnceAndTheNextSongLoads)
{
    const auto fifo = folder["fifo.mp3"];
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    // Should a load wait on the pipe after all, writers opened and closed let
    // each of its opens go, so that the test ends.
    const juce::ScopeGuard letGo{[&fifo]
                                 {
                                     for (int i = 0; i < 100; ++i)
                                     {
                                         const int fd = ::open (fifo.getFullPathName().toRawUTF8(),
                                                                O_WRONLY | O_NONBLOCK);
                                         if (fd >= 0)
                                             ::close (fd);
                                         juce::Thread::sleep (20);
                                     }
                                 }};

    main->filesDropped ({fifo.getFullPathName()}, 0, 0);
    EXPECT_FALSE (main->songLoading) << "the pipe is being loaded";
    auto* dialog = messageShown();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "CAN'T LOAD THE FILE");
    EXPECT_EQ (dialog->message, "Can't read fifo.mp3");
    EXPECT_EQ (main->fileButton.getButtonText(), "No file");

    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([this] { return !main->songLoading; }, 30000)) << "the song waits behind the pipe";
    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_EQ (main->fileButton.getButtonText(), "clicks.wav");
}

TEST_F (MainSongRoad, StoredSettingsAreAppliedInThePlayingSongsTime)
{
    struct Case
    {
        double speed, bpm;
        double expectSpeed;
        bool expectGrid;
    };
    // A stored speed is clamped; an older file's tempo above 1 BPM gives a 4/4 grid.
    for (const auto& c :
         {Case{2.0, 1.5, 1.5, true}, Case{1.0, 1.0, 1.0, false}, Case{1.00005, 0.0, 1.00005, false}})
    {
        SCOPED_TRACE (c.speed);
        PlaybackSettings stored;
        stored.speed = c.speed;
        stored.bpm = c.bpm;
        stored.loop = true;
        stored.loopStart = 3.0;
        stored.loopEnd = 30.0; // beyond the 24 s song
        stored.songStart = 1.5;

        main->loadAudioFile (songFile, stored);
        ASSERT_TRUE (waitForSong());
        auto& player = main->engine.player;
        ASSERT_NE (player.song, nullptr);
        const double s = juce::jlimit (0.5, 1.5, c.speed);
        const double length = (double)player.song->audio.getNumSamples() / player.song->sampleRate;

        EXPECT_DOUBLE_EQ (main->appliedSpeed, c.expectSpeed);
        EXPECT_NEAR (length, 24.0 / s, 0.05);
        EXPECT_TRUE (player.loop.load());
        EXPECT_DOUBLE_EQ (player.loopStart.load(), 3.0 / s);
        EXPECT_DOUBLE_EQ (player.loopEnd.load(), length);
        EXPECT_DOUBLE_EQ (player.songStart.load(), 1.5 / s);
        EXPECT_EQ (player.grid != nullptr, c.expectGrid);
        EXPECT_EQ (main->tempoAnalysing, !c.expectGrid);
        ASSERT_TRUE (waitFor ([this] { return !main->tempoAnalysing; }));
    }
}

TEST_F (MainSongRoad, SpeedAndKeyRerenderKeepsThePracticeStateAndDropsStaleResults)
{
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    ASSERT_TRUE (waitFor ([this] { return !main->tempoAnalysing; }));
    auto& player = main->engine.player;
    player.loopStart = 2.0;
    player.loopEnd = 6.0;
    player.loop = true;

    main->wantedSpeed = 0.75;
    main->speedKeyDue = true;
    main->speedKeyDueMs = 0.0;
    main->flushSpeedKey();
    EXPECT_TRUE (main->speedKeyBusy);
    EXPECT_TRUE (main->waveform.banner.startsWith ("PREPARING"));
    ASSERT_TRUE (waitFor ([this] { return !main->speedKeyBusy; }));

    EXPECT_DOUBLE_EQ (main->appliedSpeed, 0.75);
    EXPECT_TRUE (main->waveform.banner.isEmpty());
    ASSERT_NE (player.song, nullptr);
    EXPECT_NEAR ((double)player.song->audio.getNumSamples() / player.song->sampleRate, 32.0, 0.05);
    EXPECT_NEAR (player.loopStart.load(), 2.0 / 0.75, 1e-6);
    EXPECT_NEAR (player.loopEnd.load(), 6.0 / 0.75, 1e-6);
    EXPECT_TRUE (player.loop.load());
    ASSERT_NE (player.grid, nullptr);
    EXPECT_NEAR (player.grid->bpmAt (6.0), 90.0, 0.5);
    EXPECT_NEAR (main->originalSong->audio.getNumSamples(), 24.0 * 48000.0,
                 16.0); // the unstretched song stays the source

    // A change back to the applied value before it is due starts no job.
    main->wantedSpeed = 0.75;
    main->speedKeyDue = true;
    main->flushSpeedKey();
    EXPECT_FALSE (main->speedKeyBusy);

    // A re-render that finishes after another song was loaded is dropped.
    main->wantedSpeed = 1.25;
    main->speedKeyDue = true;
    main->flushSpeedKey();
    const auto other = folder["other.wav"];
    ASSERT_TRUE (test::writeAudioFile (other, test::makeSine (2, 48000.0, 2.0, 220.0, 0.4f), 48000.0));
    main->loadAudioFile (other);
    ASSERT_TRUE (waitForSong());
    ASSERT_TRUE (waitFor ([this] { return !main->speedKeyBusy; }));
    EXPECT_EQ (player.song->file, other);
    EXPECT_DOUBLE_EQ (main->appliedSpeed, 1.0);
    EXPECT_NEAR ((double)player.song->audio.getNumSamples() / player.song->sampleRate, 2.0, 0.01);
}

TEST_F (MainSongRoad, LoopButtonAndDragsFollowTheirRules)
{
    auto& player = main->engine.player;
    main->loopButton.triggerClick(); // no song: nothing changes
    EXPECT_FALSE (player.loop.load());
    EXPECT_FALSE (main->sessionDirty);

    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    main->toggleLoop(); // an empty loop becomes the whole song
    EXPECT_TRUE (player.loop.load());
    EXPECT_DOUBLE_EQ (player.loopStart.load(), 0.0);
    EXPECT_NEAR (player.loopEnd.load(), 24.0, 0.01);

    main->loopChanged (4.0, 4.09); // too short: ignored
    EXPECT_DOUBLE_EQ (player.loopStart.load(), 0.0);
    main->loopChanged (-1.0, 3.0);
    EXPECT_DOUBLE_EQ (player.loopStart.load(), 0.0);
    EXPECT_DOUBLE_EQ (player.loopEnd.load(), 3.0);
    EXPECT_TRUE (main->waveform.loopOn);
    EXPECT_DOUBLE_EQ (main->waveform.loopEnd, 3.0);
}

TEST_F (MainSongRoad, ClosingTheSongDropsEverythingStillOnItsWay)
{
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    // Close while the tempo detection runs: its grid must not arrive afterwards.
    ASSERT_TRUE (main->tempoAnalysing);
    main->closeSong();
    juce::Thread::sleep (50);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (3000);

    EXPECT_EQ (main->engine.player.song, nullptr);
    EXPECT_EQ (main->engine.player.grid, nullptr);
    EXPECT_EQ (main->waveform.song, nullptr);
    EXPECT_EQ (main->fileButton.getButtonText(), "No file");
    EXPECT_TRUE (main->waveform.openButton.isVisible());
    EXPECT_EQ (main->recentFiles[0], songFile.getFullPathName());
    EXPECT_EQ (main->originalSong, nullptr);
}

TEST_F (MainSongRoad, QuittingWhileASongDecodesWaitsForTheJobAndDropsItsResult)
{
    const auto longSong = folder["long.wav"];
    ASSERT_TRUE (test::writeAudioFile (longSong, test::makeNoise (2, 44100.0, 240.0, 0.3f, 3), 44100.0));
    PlaybackSettings slower;
    slower.speed = 0.8; // the load path then also stretches
    main->loadAudioFile (longSong, slower);
    juce::Thread::sleep (100);
    main.reset(); // must neither crash nor hang
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    SUCCEED();
}

TEST_F (MainSongRoad, ADismissalClosesOnlyTheOverlayItWasPostedFor)
{
    main->showMessage ("FIRST", "one");
    auto* first = dynamic_cast<Overlay*> (main->overlay.get());
    ASSERT_NE (first, nullptr);
    first->onDismiss(); // as Escape does: the close is posted
    main->showMessage ("SECOND", "two");
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);

    auto* dialog = messageShown();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "SECOND");
}

TEST (SongRules, RecentFilesNeutralityAndFileKinds)
{
    juce::StringArray recent;
    for (int i = 0; i < 8; ++i)
        songrules::addRecentFile (recent, "/s/" + juce::String (i));
    songrules::addRecentFile (recent, "/s/3"); // again: to the front, nothing dropped
    EXPECT_EQ (recent.size(), 8);
    EXPECT_EQ (recent[0], "/s/3");
    EXPECT_EQ (recent[7], "/s/0");
    songrules::addRecentFile (recent, "/s/new"); // a ninth: the oldest goes
    EXPECT_EQ (recent.size(), 8);
    EXPECT_EQ (recent[0], "/s/new");
    EXPECT_FALSE (recent.contains ("/s/0"));

    EXPECT_TRUE (songrules::isNeutral (1.0 + 0.00005, 0.0));
    EXPECT_FALSE (songrules::isNeutral (1.0 + 0.0002, 0.0));
    EXPECT_FALSE (songrules::isNeutral (1.0, 0.0002));

    EXPECT_TRUE (songrules::isProjectFile (juce::File ("/a/Live.KORVALINT")));
    EXPECT_TRUE (songrules::isSetFile (juce::File ("/a/Gig.korvalintSET")));
    EXPECT_FALSE (songrules::isProjectFile (juce::File ("/a/Gig.korvalintset")));
}

TEST_F (MainSongRoad, DropsChooseByKindAndLetterCaseDoesNotMatter)
{
    const auto upper = folder["LOUD.WAV"];
    ASSERT_TRUE (songFile.copyFileTo (upper));
    const auto notProject = folder["fake.korvalint"];
    notProject.replaceWithText ("<NOTKORVALINT/>");

    EXPECT_FALSE (main->isInterestedInFileDrag ({}));
    EXPECT_FALSE (main->isInterestedInFileDrag ({folder["a.txt"].getFullPathName()}));
    EXPECT_TRUE (main->isInterestedInFileDrag ({upper.getFullPathName()}));
    EXPECT_TRUE (main->isInterestedInFileDrag ({folder["x.opus"].getFullPathName()}));

    // A project first in the list wins over the song after it.
    main->filesDropped ({notProject.getFullPathName(), upper.getFullPathName()}, 0, 0);
    auto* dialog = messageShown();
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "CAN'T OPEN THE PROJECT");
    EXPECT_EQ (dialog->message, "fake.korvalint isn't a Korvalint project.");
    EXPECT_FALSE (main->songLoading);

    main->filesDropped ({upper.getFullPathName()}, 0, 0);
    ASSERT_TRUE (waitForSong());
    EXPECT_NE (main->engine.player.song, nullptr);
}
} // namespace kv

namespace kv
{
// "Load audio file…" of the song button's menu: the framework's file chooser, a file
// chosen in it, and the song on the main screen (its picture is kept in the build tree).
TEST_F (MainSongRoad, ASongChosenInTheChooserShowsOnTheMainScreen)
{
    auto [regular, bold] = Look::readUiFonts ({});
    Look::setUiFonts (regular, bold);
    main->setSize (920, 552);
    const auto song = folder["Practice Song.wav"];
    ASSERT_TRUE (test::writeAudioFile (song, test::makeSine (2, 44100.0, 20.0, 110.0, 0.2f), 44100.0));
    // What the menu's first item does.
    main->chooseAudioFile ([this] (const juce::File& f) { main->loadAudioFile (f, std::nullopt); });
    ASSERT_TRUE (uitest::chooseInChooser ("Load an audio file", song)) << "the chooser did not come or go";
    ASSERT_TRUE (waitFor ([this] { return main->engine.player.song != nullptr && !main->songLoading; }));
    EXPECT_EQ (main->engine.player.song->file, song);

    const auto image = uitest::render (*main);
    uitest::keepPicture (image, "MainSongRoad-chosen-song", 1);
    // The waveform's area is no longer the empty drop zone: light samples fill its row.
    int light = 0;
    for (int x = 40; x < 880; x += 4)
        light += image.getPixelAt (x, 150).getBrightness() > 0.6f ? 1 : 0;
    EXPECT_GT (light, 150) << "the waveform does not fill its area";
}
} // namespace kv
