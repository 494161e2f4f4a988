// The song road on a real main screen (no audio device): files dropped or
// loaded through the song pool, applied with or without stored practice
// settings, tempo detection, the speed and key re-render, closing, and the
// late results that must be dropped.
#include "UiTestSupport.h"
#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "project/SongRules.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>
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

// A WAV reader for files named *.held that keeps its job waiting until the test lets it
// go: a decode that is surely still running when the main screen goes.
struct HeldWavFormat : juce::WavAudioFormat
{
    struct Gate
    {
        juce::WaitableEvent entered, release;
        std::weak_ptr<bool> screen;             ///< the main screen's liveness token
        std::atomic<bool> screenLivedOn{false}; ///< the screen still lived when the job went on
    };

    explicit HeldWavFormat (std::shared_ptr<Gate> g) : gate (std::move (g)) {}

    bool canHandleFile (const juce::File& file) override { return file.hasFileExtension (".held"); }

    juce::AudioFormatReader* createReaderFor (juce::InputStream* in, bool deleteOnFail) override
    {
        gate->entered.signal();
        gate->release.wait (120000);
        gate->screenLivedOn = !gate->screen.expired();
        return juce::WavAudioFormat::createReaderFor (in, deleteOnFail);
    }

    std::shared_ptr<Gate> gate;
};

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

    static bool deliverPosted() { return uitest::deliverPosted(); }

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
    EXPECT_TRUE (waitFor ([this] { return main->overlay == nullptr; }));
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
    // The jobs it dropped have ended, and whatever they posted has been delivered.
    ASSERT_TRUE (waitFor ([this] { return main->songPool.getNumJobs() == 0; }));
    ASSERT_TRUE (deliverPosted());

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
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    const auto held = folder["held.held"];
    ASSERT_TRUE (
        test::writeAudioFile (folder["held.wav"], test::makeSine (2, 44100.0, 3.0, 440.0, 0.5f), 44100.0));
    ASSERT_TRUE (folder["held.wav"].moveFileTo (held));

    auto gate = std::make_shared<HeldWavFormat::Gate>();
    gate->screen = main->alive;
    main->jobFormats->registerFormat (new HeldWavFormat (gate), false);
    bool abandoned = false;
    main->endProcessAbandoningJobs = [&abandoned] { abandoned = true; };
    main->quitJobWaitMs = 120000;

    PlaybackSettings slower;
    slower.speed = 0.8; // the load path then also stretches
    main->loadAudioFile (held, slower);
    ASSERT_TRUE (gate->entered.wait (60000)) << "the decode never started";

    // The job goes on once the quit has begun and the main screen has either gone (it did
    // not wait) or stayed two seconds (it waits for the job).
    std::thread letGo (
        [gate, quitting = main->quitting]
        {
            for (int i = 0; i < 60000 && !quitting->load(); ++i)
                juce::Thread::sleep (1);
            for (int i = 0; i < 2000 && !gate->screen.expired(); ++i)
                juce::Thread::sleep (1);
            gate->release.signal();
        });
    main.reset();
    letGo.join();

    EXPECT_TRUE (gate->screenLivedOn.load()) << "the main screen went before its job ended";
    EXPECT_FALSE (abandoned);

    // Its result was posted on its way out; delivered now, it brings no song.
    ASSERT_TRUE (deliverPosted());
    applog::endRun();
    const auto log = folder["state"].findChildFiles (juce::File::findFiles, true, "Korvalint.log");
    ASSERT_FALSE (log.isEmpty());
    const auto text = log[0].loadFileAsString();
    EXPECT_TRUE (text.contains ("Loading song: held.held")) << text;
    EXPECT_FALSE (text.contains ("Song loaded")) << text;
    EXPECT_FALSE (text.contains ("Song failed")) << text;
}

// A file longer than a song may be is cut at 30:00, and the note over the
// waveform and the log say so; a song that fits says nothing of the kind.
TEST_F (MainSongRoad, ASongCutAtThirtyMinutesSaysSo)
{
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    const double rate = 8000;
    const auto longFile = folder["31-minutes.wav"];
    {
        auto stream = longFile.createOutputStream();
        ASSERT_NE (stream, nullptr);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            wav.createWriterFor (stream.get(), rate, 1, 8, {}, 0));
        ASSERT_NE (writer, nullptr);
        stream.release();
        const auto minute = test::makeSine (1, rate, 60.0, 441.0, 0.25f);
        for (int i = 0; i < 31; ++i)
            ASSERT_TRUE (writer->writeFromAudioSampleBuffer (minute, 0, minute.getNumSamples()));
    }
    const auto cutNote = juce::String ("ONLY THE FIRST 30:00 OF THE FILE IS LOADED");

    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_NE (main->waveform.banner, cutNote);

    main->loadAudioFile (longFile);
    ASSERT_TRUE (waitForSong());
    auto& player = main->engine.player;
    ASSERT_NE (player.song, nullptr);
    EXPECT_EQ (player.song->file, longFile);
    EXPECT_NEAR (player.song->audio.getNumSamples(), 1800 * player.song->sampleRate, 16);
    EXPECT_EQ (main->waveform.banner, cutNote);

    main.reset();
    applog::endRun();
    const auto log = folder["state"].findChildFiles (juce::File::findFiles, true, "Korvalint.log");
    ASSERT_FALSE (log.isEmpty());
    const auto lines = juce::StringArray::fromLines (log[0].loadFileAsString());
    int loaded = 0;
    for (const auto& line : lines)
        if (line.contains ("Song loaded: "))
        {
            ++loaded;
            EXPECT_EQ (line.contains ("cut at 30:00 (the file is longer)"),
                       line.contains ("Song loaded: 1800.0 s"))
                << line;
        }
    EXPECT_EQ (loaded, 2) << lines.joinIntoString ("\n");
}

TEST_F (MainSongRoad, ADismissalClosesOnlyTheOverlayItWasPostedFor)
{
    main->showMessage ("FIRST", "one");
    auto* first = dynamic_cast<Overlay*> (main->overlay.get());
    ASSERT_NE (first, nullptr);
    first->onDismiss(); // as Escape does: the close is posted
    main->showMessage ("SECOND", "two");
    ASSERT_TRUE (deliverPosted()) << "the posted close has come";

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
    main->closeOverlay(); // no drops while the message waits for its OK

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

namespace kv
{
// Several speed or key changes in a row: every render but the newest ends
// early (queued ones before they start, a running one between its chunks), so
// the wait after the last change is about one render, not one per change.
TEST_F (MainSongRoad, SupersededSpeedAndKeyRendersAreCancelled)
{
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    ASSERT_TRUE (waitFor ([this] { return !main->tempoAnalysing; }));

    const auto change = [this] (double speed, double semitones)
    {
        main->wantedSpeed = speed;
        main->wantedSemitones = semitones;
        main->speedKeyDue = true;
        main->speedKeyDueMs = 0.0;
        main->flushSpeedKey();
    };

    // Queued renders: the pool is held while five changes arrive.
    juce::WaitableEvent release;
    std::atomic<bool> holding{false};
    main->speedKeyPool.addJob (
        [&]
        {
            holding = true;
            release.wait (-1);
        });
    ASSERT_TRUE (waitFor ([&] { return holding.load(); }));
    for (int i = 1; i <= 5; ++i)
        change (1.0 + 0.05 * i, 0.0);
    release.signal();
    ASSERT_TRUE (waitFor ([this] { return !main->speedKeyBusy; }));
    ASSERT_TRUE (
        waitFor ([this] { return main->speedKeyRendersFinished + main->speedKeyRendersCancelled == 5; }));
    EXPECT_EQ (main->speedKeyRendersFinished, 1);
    EXPECT_EQ (main->speedKeyRendersCancelled, 4);
    EXPECT_DOUBLE_EQ (main->appliedSpeed, 1.25);

    // A running render: key changes one after another, each while the one
    // before it runs.
    for (int semitones = -1; semitones >= -4; --semitones)
        change (1.25, semitones);
    ASSERT_TRUE (waitFor ([this] { return !main->speedKeyBusy; }));
    ASSERT_TRUE (
        waitFor ([this] { return main->speedKeyRendersFinished + main->speedKeyRendersCancelled == 9; }));
    EXPECT_EQ (main->speedKeyRendersFinished, 2);
    EXPECT_EQ (main->speedKeyRendersCancelled, 7);
    EXPECT_DOUBLE_EQ (main->appliedSpeed, 1.25);
    EXPECT_DOUBLE_EQ (main->appliedSemitones, -4.0);
    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_NEAR ((double)main->engine.player.song->audio.getNumSamples() /
                     main->engine.player.song->sampleRate,
                 24.0 / 1.25, 0.05);
}
} // namespace kv

namespace kv
{
// A file that can't be read, picked while a song is loaded (dropped, chosen in the
// chooser or in the recent list), is refused with its reason; the song, its loop and
// speed and the session stay as they were.
TEST_F (MainSongRoad, AFileThatCantBeReadLeavesTheLoadedSongAsItWas)
{
    const auto practised = folder["practised.wav"];
    ASSERT_TRUE (test::writeAudioFile (practised, test::makeSine (2, 44100.0, 4.0, 220.0, 0.3f), 44100.0));
    PlaybackSettings stored;
    stored.speed = 0.8;
    stored.loop = true;
    stored.loopStart = 1.0;
    stored.loopEnd = 2.0;
    main->loadAudioFile (practised, stored);
    ASSERT_TRUE (waitForSong());
    ASSERT_TRUE (waitFor ([this] { return !main->tempoAnalysing; }));
    ASSERT_TRUE (deliverPosted());
    auto& player = main->engine.player;
    const auto song = player.song;
    ASSERT_NE (song, nullptr);
    const double loopStart = player.loopStart.load(), loopEnd = player.loopEnd.load();

    const auto pipe = folder["x.mp3"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto broken = folder["broken.wav"];
    broken.replaceWithText ("RIFF but not really a wave file at all");
    const auto gone = folder["gone.wav"];

    // As the recent list holds files that were songs once.
    main->recentFiles.insert (0, broken.getFullPathName());
    main->recentFiles.insert (0, gone.getFullPathName());
    struct Case
    {
        const char* name;
        std::function<void()> pick;
        juce::String message;
    };
    const Case cases[] = {
        {"a dropped pipe", [&] { main->filesDropped ({pipe.getFullPathName()}, 0, 0); }, "Can't read x.mp3"},
        {"a dropped file that is no song", [&] { main->filesDropped ({broken.getFullPathName()}, 0, 0); },
         "Can't read broken.wav"},
        {"a pipe chosen in the chooser",
         [&]
         {
             main->fileMenuChosen (1);
             ASSERT_TRUE (uitest::chooseInChooser ("Load an audio file", pipe))
                 << "the chooser did not come or go";
         },
         "Can't read x.mp3"},
        {"a missing file from the recent list", [this] { main->fileMenuChosen (100); },
         "Can't read gone.wav"},
        {"a file that is no song from the recent list", [this] { main->fileMenuChosen (101); },
         "Can't read broken.wav"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        main->sessionDirty = false;
        const auto recentBefore = main->recentFiles;
        c.pick();
        auto* dialog = messageShown();
        ASSERT_NE (dialog, nullptr);
        EXPECT_EQ (dialog->title, "CAN'T LOAD THE FILE");
        EXPECT_EQ (dialog->message, c.message);
        ASSERT_TRUE (deliverPosted());

        EXPECT_FALSE (main->songLoading);
        EXPECT_EQ (player.song.get(), song.get());
        EXPECT_EQ (main->waveform.song.get(), song.get());
        EXPECT_EQ (main->fileButton.getButtonText(), "practised.wav");
        EXPECT_TRUE (player.loop.load());
        EXPECT_DOUBLE_EQ (player.loopStart.load(), loopStart);
        EXPECT_DOUBLE_EQ (player.loopEnd.load(), loopEnd);
        EXPECT_DOUBLE_EQ (main->appliedSpeed, 0.8);
        EXPECT_EQ (main->recentFiles, recentBefore);
        EXPECT_FALSE (main->sessionDirty);
        main->closeOverlay();
    }

    // The chooser of a project whose song moved, where the pipe is located as its song.
    Project moved;
    moved.hasPlayback = true;
    moved.playback.file = folder["moved/Song.wav"].getFullPathName();
    main->applyProject (moved, "Moved", false);
    auto* missing = messageShown();
    ASSERT_NE (missing, nullptr);
    ASSERT_EQ (missing->title, "WHERE IS THE AUDIO FILE?");
    missing->onButton (1); // LOCATE…
    ASSERT_TRUE (uitest::chooseInChooser ("Load an audio file", pipe)) << "the chooser did not come or go";
    ASSERT_TRUE (waitFor (
        [this]
        {
            auto* dialog = messageShown();
            return dialog != nullptr && dialog->title == "CAN'T LOAD THE FILE";
        }));
    EXPECT_EQ (messageShown()->message, "Can't read x.mp3");
    EXPECT_FALSE (main->songLoading);
    EXPECT_EQ (player.song.get(), song.get());
    EXPECT_EQ (main->fileButton.getButtonText(), "practised.wav");
}

// While a dialog waits for an answer the window takes no drops: a song dropped behind
// "Save project" was loaded, and the save then named it under the description of the
// song before. A pop-over panel, which closes on a click outside, takes them.
TEST_F (MainSongRoad, NoDropsWhileADialogWaitsForAnAnswer)
{
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    const auto song = main->engine.player.song;
    const auto other = folder["short140.wav"];
    ASSERT_TRUE (test::writeAudioFile (other, test::makeSine (2, 44100.0, 2.0, 330.0, 0.3f), 44100.0));
    const juce::StringArray dropped{other.getFullPathName()};

    struct Case
    {
        const char* name;
        std::function<void()> open;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Save project", [this] { main->showSaveDialog (false); }, [this] { main->closeOverlay(); }},
        {"a message", [this] { main->showMessage ("A TITLE", "A text"); }, [this] { main->closeOverlay(); }},
        {"the file chooser",
         [this]
         {
             main->fileMenuChosen (1);
             ASSERT_TRUE (waitFor ([] { return uitest::chooserShown ("Load an audio file") != nullptr; }));
         },
         [this] { main->fileChooser.reset(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        c.open();
        const auto* shown = main->overlay.get();
        EXPECT_FALSE (main->isInterestedInFileDrag (dropped));
        main->filesDropped (dropped, 10, 10);
        EXPECT_FALSE (main->songLoading);
        EXPECT_EQ (main->engine.player.song, song);
        EXPECT_EQ (main->overlay.get(), shown); // the dialog stays, with nothing behind it changed
        c.close();
        ASSERT_TRUE (deliverPosted());
    }

    main->showTempoPanel();
    ASSERT_NE (main->overlay, nullptr);
    EXPECT_TRUE (main->isInterestedInFileDrag (dropped));
    main->filesDropped (dropped, 10, 10);
    ASSERT_TRUE (waitForSong());
    ASSERT_NE (main->engine.player.song, nullptr);
    EXPECT_EQ (main->engine.player.song->file, other);
}
} // namespace kv

namespace kv
{
// A folder dropped is taken so that the drop can say why nothing came of it, on the song
// tab and on the set tab, also when its name looks like a song, a project or a set.
TEST_F (MainSongRoad, AFolderDroppedSaysWhyItWasNotTaken)
{
    main->loadAudioFile (songFile);
    ASSERT_TRUE (waitForSong());
    const auto song = main->engine.player.song;
    main->newSet ("Gig");
    const auto setFile = main->setFile;

    struct Case
    {
        const char* name;
        const char* folderName;
        bool setTab;
        juce::String title, message;
    };
    const Case cases[] = {
        {"on the song tab", "Songs", false, "CAN'T LOAD A FOLDER",
         "Songs is a folder. Drop a song, a project or a set from it."},
        {"named like a song", "Album.flac", false, "CAN'T LOAD A FOLDER",
         "Album.flac is a folder. Drop a song, a project or a set from it."},
        {"named like a project", "Riffs.korvalint", false, "CAN'T LOAD A FOLDER",
         "Riffs.korvalint is a folder. Drop a song, a project or a set from it."},
        {"named like a set", "Gigs.korvalintset", false, "CAN'T LOAD A FOLDER",
         "Gigs.korvalintset is a folder. Drop a song, a project or a set from it."},
        {"on the set tab", "Songs", true, "NOT ADDED TO THE SET", "Songs is a folder."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto dropped = folder[juce::String (c.folderName) + "/inside.txt"].getParentDirectory();
        ASSERT_TRUE (dropped.createDirectory());
        main->showSetTab (c.setTab);
        const juce::StringArray paths{dropped.getFullPathName()};
        EXPECT_TRUE (main->isInterestedInFileDrag (paths));
        main->filesDropped (paths, 10, 10);
        auto* dialog = messageShown();
        ASSERT_NE (dialog, nullptr) << "nothing said";
        EXPECT_EQ (dialog->title, c.title);
        EXPECT_EQ (dialog->message, c.message);
        EXPECT_FALSE (main->songLoading);
        EXPECT_EQ (main->engine.player.song, song);
        EXPECT_EQ (main->setFile, setFile);
        EXPECT_TRUE (main->setList.songs.empty());
        main->closeOverlay();
        ASSERT_TRUE (deliverPosted());
    }
}
} // namespace kv

namespace kv
{
// A file that fails to load leaves the song before it as it was, and what the load held
// back goes on: the tempo detection it ended (dropped while the detection waited for the
// song pool) starts again and the grid arrives, and a speed or key change asked for while
// the file loaded is rendered, so the speed in use becomes the one asked for. The file is
// a FLAC cut where its metadata ends: its header reads, its audio fails.
TEST_F (MainSongRoad, AfterAFailedLoadTheSongThatStaysGetsItsGridAndTheSpeedAskedFor)
{
    // A cut FLAC dropped by itself is refused at its header, before any load begins; a
    // project naming it loads it.
    const auto cut = folder["cut.flac"];
    ASSERT_TRUE (test::writeCutFlac (cut, clickTrack (44100.0, 24.0, 120.0), 44100.0));
    Project project;
    project.hasPlayback = true;
    project.playback.file = cut.getFullPathName();
    const auto projectFile = folder["Cut.korvalint"];
    ASSERT_TRUE (project.save (projectFile));
    const juce::StringArray dropped{projectFile.getFullPathName()};
    auto& player = main->engine.player;

    // A job that holds the song pool (one thread) until this goes: what is queued after it waits.
    struct HeldPool
    {
        explicit HeldPool (juce::ThreadPool& pool)
        {
            pool.addJob ([release = release] { release->wait (-1); });
        }
        ~HeldPool() { release->signal(); }
        std::shared_ptr<juce::WaitableEvent> release = std::make_shared<juce::WaitableEvent>();
    };
    const auto failed = [this]
    {
        auto* dialog = messageShown();
        return !main->songLoading && dialog != nullptr && dialog->title == "CAN'T LOAD THE FILE";
    };
    {
        // Held while the song goes in, so its tempo detection waits behind the job.
        main->loadAudioFile (songFile);
        const HeldPool held (main->songPool);
        ASSERT_TRUE (waitForSong());
        ASSERT_TRUE (main->tempoAnalysing);
        ASSERT_EQ (player.grid, nullptr);
        main->filesDropped (dropped, 10, 10);
        ASSERT_TRUE (main->songLoading);
    }
    ASSERT_TRUE (waitFor (failed));
    EXPECT_EQ (player.song->file, songFile);
    ASSERT_TRUE (waitFor ([this] { return main->songPool.getNumJobs() == 0; }));
    ASSERT_TRUE (deliverPosted());
    EXPECT_FALSE (main->tempoAnalysing) << "the tempo detection was not started again";
    ASSERT_NE (player.grid, nullptr) << "the song that stayed has no grid";
    EXPECT_NEAR (player.grid->bpmAt (6.0), 120.0, 0.5);
    main->closeOverlay();

    struct Case
    {
        const char* what;
        double speed, semitones;
    };
    for (const auto& c : {Case{"a speed", 0.8, 0.0}, Case{"a key", 0.8, 2.0}})
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (deliverPosted());
        main->speedKeyWanted (c.speed, c.semitones);
        {
            // The change falls due while the file loads, and waits for the load.
            const HeldPool held (main->songPool);
            main->filesDropped (dropped, 10, 10);
            ASSERT_TRUE (main->songLoading);
            ASSERT_TRUE (waitFor ([this] { return !main->speedKeyDue; }));
            EXPECT_FALSE (main->speedKeyBusy);
        }
        ASSERT_TRUE (waitFor (failed));
        ASSERT_TRUE (
            waitFor ([this] { return !main->speedKeyDue && !main->speedKeyBusy && !main->songLoading; }));
        EXPECT_DOUBLE_EQ (main->appliedSpeed, c.speed) << "the speed asked for was not rendered";
        EXPECT_DOUBLE_EQ (main->appliedSemitones, c.semitones) << "the key asked for was not rendered";
        ASSERT_NE (player.song, nullptr);
        EXPECT_EQ (player.song->file, songFile);
        EXPECT_NEAR ((double)player.song->audio.getNumSamples() / player.song->sampleRate, 24.0 / c.speed,
                     0.05);
        main->closeOverlay();
    }
}
} // namespace kv
