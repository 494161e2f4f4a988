// Playing a set on a real main screen (no audio device): generated songs go
// through the song road, the engine's callback is driven here as the audio
// thread would, and the set's clock is ours, so pauses, auto-next, stop
// points, reuse of a loaded song, sounds and the set tab's handlers can be
// checked step by step.
#include "app/KeyMonitor.h"
#include "main/MainComponent.h"
#include "plugins/PluginCatalog.h"
#include "project/TakeRestore.h"
#include "support/OtherDiskFolder.h"
#include "support/SignalFixtures.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace kv
{
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

class SetPlayback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        for (const auto* name : {"One", "Two", "Three"})
        {
            const auto file = folder[juce::String ("songs/") + name + ".wav"];
            file.getParentDirectory().createDirectory();
            ASSERT_TRUE (test::writeAudioFile (file, test::makeSine (2, rate, 1.0, 220.0, 0.3f), rate));
            songs.add (file);
        }
        main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        main->setClockMs = [this] { return now; };
    }

    void TearDown() override { main.reset(); }

    SetSong songFor (const juce::File& file) const
    {
        SetSong s;
        s.settings.file = file.getFullPathName();
        s.settings.countInOn = false;
        s.settings.songStart = 0.0;
        s.settings.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 1.0, 4));
        s.length = 1.0;
        return s;
    }

    // A set of the generated songs, saved in the sets folder in use.
    void makeSet (int count)
    {
        main->setList = {};
        main->setList.name = "Gig";
        for (int i = 0; i < count; ++i)
            main->setList.songs.push_back (songFor (songs[i % songs.size()]));
        main->setFile = main->setsFolderInUse().getChildFile ("Gig.korvalintset");
        ASSERT_TRUE (main->saveSet());
    }

    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
    {
        return uitest::runLoopUntil (condition, timeoutMs);
    }

    bool waitLoaded (int index)
    {
        return waitFor ([this, index] { return main->isSetSongLoaded (index); });
    }

    // The audio thread's part: one device block through the engine's callback.
    void renderBlock()
    {
        std::vector<float> inL (block), inR (block), outL (block), outR (block);
        const float* ins[] = {inL.data(), inR.data()};
        float* outs[] = {outL.data(), outR.data()};
        main->engine.audioDeviceIOCallbackWithContext (ins, 2, outs, 2, block, {});
    }

    // Plays the device until the player reports the song's end (false when it never does).
    bool playToTheEnd()
    {
        const int ended = main->engine.player.songEnded.load();
        for (int i = 0; i < (int)(5.0 * rate / block); ++i)
        {
            renderBlock();
            if (main->engine.player.songEnded.load() != ended)
                return true;
        }
        return false;
    }

    MessageDialog* messageShown() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
    }

    juce::String messageTitle() const
    {
        auto* dialog = messageShown();
        return dialog != nullptr ? dialog->title : juce::String();
    }

    juce::File projectFile (const juce::String& name) const
    {
        return childFileNamed (main->projectSaveFolder(), projectFileFor (name).getFileName());
    }

    test::TempFolder folder{"kv-setplay"};
    juce::Array<juce::File> songs;
    std::unique_ptr<MainComponent> main;
    double now = 1.0e6;
};

KeyStroke keyNamed (int code, const char* characters = "")
{
    return strokeFor ({code, 0, characters, false});
}

// Paints as the software renderer does and notes each glyph with the font it was drawn in,
// so a test can read back the texts a component painted.
struct GlyphRecorder : juce::LowLevelGraphicsSoftwareRenderer
{
    explicit GlyphRecorder (const juce::Image& image) : juce::LowLevelGraphicsSoftwareRenderer (image) {}

    void drawGlyph (int glyph, const juce::AffineTransform& t) override
    {
        drawn.push_back ({glyph, getFont()});
        juce::LowLevelGraphicsSoftwareRenderer::drawGlyph (glyph, t);
    }

    // The glyphs drawn in fonts that `wanted` accepts, read back as characters of `alphabet`
    // ('?' for a glyph outside it).
    juce::String text (const std::function<bool (const juce::Font&)>& wanted,
                       const juce::String& alphabet) const
    {
        juce::String out;
        for (const auto& [glyph, font] : drawn)
        {
            if (!wanted (font))
                continue;
            juce::Array<int> glyphs;
            juce::Array<float> offsets;
            font.getGlyphPositions (alphabet, glyphs, offsets);
            const int at = glyphs.indexOf (glyph);
            out += at >= 0 ? alphabet.substring (at, at + 1) : juce::String ("?");
        }
        return out;
    }

    std::vector<std::pair<int, juce::Font>> drawn;
};

juce::PluginDescription builtin (const juce::String& name)
{
    for (const auto& d : PluginCatalog::builtinDescriptions())
        if (d.name.containsIgnoreCase (name))
            return d;
    return {};
}
} // namespace

//==============================================================================
TEST_F (SetPlayback, AutoNextWaitsThePauseAfterASongsEnd)
{
    makeSet (2);
    main->setList.songs[0].pauseAfter = 5;
    main->setTab = true;

    main->playSetSong (0, true, 0.0, false);
    EXPECT_TRUE (main->setRunning);
    EXPECT_EQ (main->setPending, 0);
    ASSERT_TRUE (waitLoaded (0));
    main->serviceSet();
    EXPECT_EQ (main->setPending, -1);
    EXPECT_TRUE (main->engine.player.playRequested.load());
    EXPECT_FALSE (main->engine.player.returnOnStop.load()); // the set holds return-on-stop off

    // The next song is decoded ahead while this one plays.
    ASSERT_TRUE (waitFor ([this] { return !main->preloadBusy && main->preloadSong != nullptr; }));
    EXPECT_EQ (main->preloadPath, songs[1].getFullPathName());

    ASSERT_TRUE (playToTheEnd());
    main->serviceSet();
    EXPECT_EQ (main->setCur, 1);
    EXPECT_EQ (main->setPending, 1);
    EXPECT_DOUBLE_EQ (main->setPendingAtMs, now + 5000.0);
    EXPECT_TRUE (main->preloadPath.isEmpty()); // taken by the load of song 2

    auto shown = main->currentSetDisplay();
    EXPECT_EQ (shown.getReady, juce::String::fromUTF8 ("GET READY \xc2\xb7 TWO"));
    EXPECT_TRUE (shown.playing);
    EXPECT_NEAR (shown.elapsed, main->setList.startOf (1) - 5.0, 1e-9);

    ASSERT_TRUE (waitLoaded (1));
    now += 4900.0;
    main->serviceSet();
    EXPECT_EQ (main->setPending, 1) << "started before its pause was over";
    now += 200.0;
    main->serviceSet();
    EXPECT_EQ (main->setPending, -1);
    EXPECT_TRUE (main->engine.player.playRequested.load());

    // The last song ends the run and stays current.
    ASSERT_TRUE (playToTheEnd());
    main->serviceSet();
    EXPECT_FALSE (main->setRunning);
    EXPECT_EQ (main->setCur, 1);
    EXPECT_EQ (main->setPending, -1);
}

TEST_F (SetPlayback, ASongsEndStopsTheRunWhenAskedTo)
{
    struct Case
    {
        const char* name;
        bool autoNext, stopAfter;
    };
    for (const auto& c : {Case{"stop after the song", true, true}, Case{"auto-next off", false, false}})
    {
        SCOPED_TRACE (c.name);
        makeSet (2);
        main->setAutoNext = c.autoNext;
        main->setList.songs[0].stopAfter = c.stopAfter;
        main->playSetSong (0, true, 0.0, false);
        ASSERT_TRUE (waitLoaded (0));
        main->serviceSet();
        ASSERT_TRUE (main->engine.player.playRequested.load());
        ASSERT_TRUE (playToTheEnd());
        main->serviceSet();
        EXPECT_FALSE (main->setRunning);
        EXPECT_EQ (main->setCur, 0);
        EXPECT_EQ (main->setPending, -1);
        EXPECT_FALSE (main->engine.player.playRequested.load());
    }
}

TEST_F (SetPlayback, PlayPausesAPendingStartAndStartsAgainAtOnce)
{
    makeSet (3);
    main->playSetSong (2, true, 10.0, false);
    ASSERT_TRUE (waitLoaded (2));
    main->serviceSet();
    EXPECT_EQ (main->setPending, 2);

    main->setPlayPause(); // cancels the pending start; the run stays
    EXPECT_EQ (main->setPending, -1);
    EXPECT_TRUE (main->setRunning);
    EXPECT_FALSE (main->currentSetDisplay().playing);
    now += 20000.0;
    main->serviceSet();
    EXPECT_FALSE (main->engine.player.playRequested.load());

    main->setPlayPause(); // the loaded current song starts at once
    EXPECT_TRUE (main->engine.player.playRequested.load());
    EXPECT_TRUE (main->setRunning);

    main->stopSet();
    EXPECT_FALSE (main->setRunning);
    EXPECT_FALSE (main->engine.player.playRequested.load());
}

TEST_F (SetPlayback, ALoadedSongIsReusedAtTheSameSpeedAndReloadedAtAnother)
{
    makeSet (2);
    main->setList.songs[0].settings.loop = true;
    main->setList.songs[0].settings.loopStart = 0.2;
    main->setList.songs[0].settings.loopEnd = 0.6;
    main->playSetSong (0, false, 0.0, false);
    ASSERT_TRUE (waitLoaded (0));
    EXPECT_FALSE (main->engine.player.loop.load()); // a set plays songs without their loop

    const auto loaded = main->engine.player.song;
    const int generation = main->songGeneration;
    main->setView.strip.onPlay (0); // double-click on its card
    EXPECT_EQ (main->songGeneration, generation);
    EXPECT_EQ (main->engine.player.song, loaded);
    EXPECT_FALSE (main->songLoading);
    EXPECT_EQ (main->setPending, 0);
    main->serviceSet(); // no pause: starts on the next tick
    EXPECT_TRUE (main->engine.player.playRequested.load());

    // The next sync stores the loop off.
    main->syncSetFromPlayer();
    EXPECT_FALSE (main->setList.songs[0].settings.loop);

    // Another song, stretched: loaded through the song road at its speed.
    main->setList.songs[1].settings.speed = 0.8;
    main->setView.strip.onPlay (1);
    EXPECT_NE (main->songGeneration, generation);
    ASSERT_TRUE (waitLoaded (1));
    EXPECT_DOUBLE_EQ (main->appliedSpeed, 0.8);
    // The stored length stays the file's at normal speed.
    main->syncSetFromPlayer();
    EXPECT_NEAR (main->setList.songs[1].length, 1.0, 0.011);
    EXPECT_DOUBLE_EQ (main->setList.songs[1].settings.speed, 0.8);

    // Back to the first song: loaded again, as the player holds another.
    const int second = main->songGeneration;
    main->setView.strip.onPlay (0);
    EXPECT_NE (main->songGeneration, second);
    ASSERT_TRUE (waitLoaded (0));
    EXPECT_DOUBLE_EQ (main->appliedSpeed, 1.0);
}

TEST_F (SetPlayback, ASoundIsAppliedSlotBySlot)
{
    const auto amp = builtin ("Kalmstak");
    const auto pedals = builtin ("Quillstomp");
    ASSERT_TRUE (amp.name.isNotEmpty());
    ASSERT_TRUE (pedals.name.isNotEmpty());

    // Every slot busy; slot 2 holds the amplifier.
    for (int i = 0; i < 4; ++i)
        main->addPlugin (i, i == 2 ? amp : pedals, {}, false);
    ASSERT_TRUE (waitFor (
        [this]
        {
            for (const auto& s : main->engine.chain.slots)
                if (s.processor == nullptr)
                    return false;
            return true;
        }));
    auto* keptAmp = main->engine.chain.slots[2].processor.get();

    Project lead;
    lead.slots[2].used = true;
    lead.slots[2].description = amp;
    keptAmp->getStateInformation (lead.slots[2].state);
    lead.slots[2].bypass = true;
    ASSERT_TRUE (lead.save (projectFile ("Lead")));

    makeSet (1);
    main->setList.songs[0].sound = "Lead";
    main->playSetSong (0, false, 0.0, false);
    // The sound comes with its song.
    ASSERT_TRUE (waitLoaded (0));

    const auto& slots = main->engine.chain.slots;
    for (int i : {0, 1, 3})
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (slots[(size_t)i].processor, nullptr);
        EXPECT_FALSE (slots[(size_t)i].missing);
    }
    EXPECT_EQ (slots[2].processor.get(), keptAmp); // the same plug-in stays
    EXPECT_TRUE (slots[2].bypass.load());
    EXPECT_EQ (main->projectName, "Lead");

    // Another plug-in in the slot gives way; one the catalogue doesn't know becomes missing.
    Project other;
    other.slots[2].used = true;
    other.slots[2].description = pedals;
    other.slots[0].used = true;
    other.slots[0].description.name = "Gone";
    other.slots[0].description.pluginFormatName = "VST3";
    other.slots[0].description.fileOrIdentifier = "/nowhere/Gone.vst3";
    ASSERT_TRUE (other.save (projectFile ("Other")));
    main->applySound ("Other");
    ASSERT_TRUE (waitFor ([this] { return main->engine.chain.slots[2].processor != nullptr; }));
    EXPECT_EQ (slots[2].description.createIdentifierString(), pedals.createIdentifierString());
    EXPECT_TRUE (slots[0].missing);
    EXPECT_EQ (slots[0].description.name, "Gone");

    // A sound without its project changes nothing.
    main->applySound ("Nothing here");
    EXPECT_EQ (main->projectName, "Other");
    EXPECT_TRUE (main->currentSetDisplay().missingSounds.isEmpty());
    main->setList.songs[0].sound = "Nothing here";
    EXPECT_EQ (main->currentSetDisplay().missingSounds, juce::StringArray ("Nothing here"));
}

//==============================================================================
TEST_F (SetPlayback, StripMovesSongsAndTheBarSeeks)
{
    makeSet (3);
    main->setList.songs.push_back (songFor (songs[2]));
    main->setList.songs[3].sound = "Fourth";
    main->playSetSong (1, false, 0.0, false);
    ASSERT_TRUE (waitLoaded (1));

    main->setView.strip.onMove (0, 2);
    EXPECT_EQ (main->setCur, 0); // the same song stays current
    EXPECT_EQ (main->setList.songs[0].settings.file, songs[1].getFullPathName());
    EXPECT_EQ (main->setList.songs[2].settings.file, songs[0].getFullPathName());
    EXPECT_EQ (main->settings->getIntValue ("setCur", -9), 0);
    const auto saved = readSetFile (main->setFile);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->songs[2].settings.file, songs[0].getFullPathName());

    main->setView.strip.onMove (3, 0);
    EXPECT_EQ (main->setCur, 1);
    EXPECT_EQ (main->setList.songs[0].sound, "Fourth");

    // Seeking inside the current song, and nothing for another one.
    main->setView.bar.onSeek (1, 0.5);
    renderBlock();
    EXPECT_NEAR ((double)main->engine.player.shownPosition.load() / rate, 0.5, 0.02);
    main->setView.bar.onSeek (2, 0.9);
    renderBlock();
    EXPECT_NEAR ((double)main->engine.player.shownPosition.load() / rate, 0.5, 0.02);
    EXPECT_NEAR (main->currentSetDisplay().progress, 0.5, 0.02);
}

TEST_F (SetPlayback, PreviousAndNextStopAtTheEnds)
{
    makeSet (2);
    main->nextSetSong();
    EXPECT_EQ (main->setCur, 0);
    main->nextSetSong();
    EXPECT_EQ (main->setCur, 1);
    main->nextSetSong();
    EXPECT_EQ (main->setCur, 1);
    EXPECT_EQ (main->setPending, -1); // the set was not playing
    main->previousSetSong();
    main->previousSetSong();
    EXPECT_EQ (main->setCur, 0);

    main->toggleSetAutoNext();
    EXPECT_FALSE (main->setAutoNext);
    EXPECT_FALSE (main->settings->getBoolValue ("setAutoNext", true));
    main->setView.bar.onTimeMode (2);
    EXPECT_EQ (main->settings->getIntValue ("setTimeMode", 0), 2);
}

TEST_F (SetPlayback, TabsShowTheirWidgetsAndTheWayBackToTheSet)
{
    makeSet (2);
    main->showSetTab (true);
    EXPECT_TRUE (main->setView.isVisible());
    EXPECT_TRUE (main->setMenuButton.isVisible());
    EXPECT_FALSE (main->waveform.isVisible());
    EXPECT_EQ (main->tabs.selected, 1);
    EXPECT_EQ (main->setMenuButton.getButtonText(), "Gig");
    uitest::keepPicture (uitest::render (*main), "SetPlayback-set-tab", 1);

    main->playSetSong (1, false, 0.0, false);
    ASSERT_TRUE (waitLoaded (1));
    main->practiseSetSong (1);
    EXPECT_FALSE (main->setTab);
    EXPECT_TRUE (main->waveform.isVisible());
    EXPECT_TRUE (main->backToSetButton.isVisible());
    EXPECT_EQ (main->backToSetButton.getButtonText(),
               juce::String::fromUTF8 ("\xe2\x97\x80  SET \xc2\xb7 2/2  Gig"));
    EXPECT_EQ (main->engine.player.returnOnStop.load(), main->setList.songs[1].settings.returnOnStop);

    main->backToSetButton.triggerClick();
    ASSERT_TRUE (uitest::deliverPosted());
    EXPECT_TRUE (main->setTab);
    EXPECT_FALSE (main->backToSetButton.isVisible());
}

//==============================================================================
TEST_F (SetPlayback, SetsAreOpenedMadeAndRenamed)
{
    makeSet (1);
    const auto project = folder["A project.korvalint"];
    ASSERT_TRUE (Project{}.save (project));
    main->openSet (project);
    EXPECT_EQ (messageTitle(), "CAN'T OPEN THE SET");
    EXPECT_EQ (messageShown()->message, "A project.korvalint isn't a Korvalint set.");
    EXPECT_EQ (main->setList.name, "Gig");
    main->closeOverlay();

    // Dropped on the window: the set tab shows, and so does the message.
    const auto notASet = folder["Broken.korvalintset"];
    notASet.replaceWithText ("<KORVALINT/>");
    main->filesDropped ({notASet.getFullPathName()}, 10, 10);
    EXPECT_TRUE (main->setTab);
    EXPECT_EQ (messageTitle(), "CAN'T OPEN THE SET");
    main->closeOverlay();
    main->filesDropped ({main->setFile.getFullPathName()}, 10, 10);
    EXPECT_EQ (main->setList.name, "Gig");
    EXPECT_EQ (main->overlay, nullptr);

    main->newSet ("");
    EXPECT_EQ (main->setList.name, "New set");
    EXPECT_TRUE (main->setsFolderInUse().getChildFile ("New set.korvalintset").existsAsFile());
    main->newSet ("");
    EXPECT_EQ (main->setList.name, "New set 2");

    main->renameSet ("Gig");
    EXPECT_EQ (messageTitle(), "NAME IN USE");
    EXPECT_EQ (main->setList.name, "New set 2");
    main->closeOverlay();

    // Only the letter case changes: the file stays.
    const auto file = main->setFile;
    main->renameSet ("NEW SET 2");
    EXPECT_EQ (main->setFile, file);
    EXPECT_EQ (readSetFile (file)->name, "NEW SET 2");

    main->renameSet ("Sunday");
    EXPECT_FALSE (file.exists());
    EXPECT_EQ (main->setFile.getFileName(), "Sunday.korvalintset");
    EXPECT_EQ (readSetFile (main->setFile)->name, "Sunday");

    main->openSet (main->setsFolderInUse().getChildFile ("Gig.korvalintset"));
    EXPECT_EQ (main->setList.name, "Gig");
    EXPECT_EQ (main->setCur, -1);
    EXPECT_EQ (main->settings->getValue ("setFile"), main->setFile.getFullPathName());
}

TEST_F (SetPlayback, AddedSongsAreMeasuredAndAnalysed)
{
    makeSet (0);
    const auto text = folder["notes.txt"];
    text.replaceWithText ("no song");
    const auto pipe = folder["songs/pipe.wav"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    main->addSongsToSet ({songs[0], folder["songs"], text, pipe, songs[1]});
    ASSERT_EQ (main->setList.songs.size(), 2u);
    EXPECT_NEAR (main->setList.songs[0].length, 1.0, 1e-6);
    EXPECT_EQ (main->setAnalysing.size(), 2);
    ASSERT_TRUE (waitFor ([this] { return main->setAnalysing.isEmpty(); }));
    EXPECT_EQ (readSetFile (main->setFile)->songs.size(), 2u);

    // The same file twice is analysed once at a time.
    main->analyseSetSong (songs[0]);
    main->analyseSetSong (songs[0]);
    EXPECT_EQ (main->setAnalysing.size(), 1);
    ASSERT_TRUE (waitFor ([this] { return main->setAnalysing.isEmpty(); }));
}

// Files dropped onto the set that are not added are named, each with the reason; a
// pipe named like a song in the words the set uses when asked to play one.
TEST_F (SetPlayback, DroppedFilesThatAreNotAddedAreNamedWithTheReason)
{
    const auto pipe = folder["songs/x.mp3"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto text = folder["notes.txt"];
    text.replaceWithText ("no song");
    const auto broken = folder["songs/Broken.wav"];
    broken.replaceWithText ("RIFF but not really a wave file at all");
    const auto gone = folder["songs/gone.wav"];
    makeSet (0);
    main->showSetTab (true);

    struct Case
    {
        const char* name;
        juce::Array<juce::File> dropped;
        size_t songsAfter;
        juce::String message;
    };
    const Case cases[] = {
        {"two songs and a pipe", {songs[0], pipe, songs[1]}, 2, "Can't read x.mp3"},
        {"a folder, a text, a missing file and a file that is no song",
         {folder["songs"], text, gone, broken},
         2,
         "songs is a folder.\nnotes.txt isn't an audio file.\nKorvalint can't find gone.wav.\n"
         "Can't read Broken.wav"},
        {"six pipes show four and count the rest",
         {pipe, pipe, pipe, pipe, pipe, pipe, songs[2]},
         3,
         "Can't read x.mp3\nCan't read x.mp3\nCan't read x.mp3\nCan't read x.mp3\nAnd 2 more."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::StringArray paths;
        for (const auto& f : c.dropped)
            paths.add (f.getFullPathName());
        main->filesDropped (paths, 10, 10);
        EXPECT_EQ (main->setList.songs.size(), c.songsAfter);
        EXPECT_EQ (messageTitle(), "NOT ADDED TO THE SET");
        ASSERT_NE (messageShown(), nullptr);
        EXPECT_EQ (messageShown()->message, c.message);
        main->closeOverlay();
    }
    EXPECT_EQ (readSetFile (main->setFile)->songs.size(), 3u);
    ASSERT_TRUE (waitFor ([this] { return main->setAnalysing.isEmpty(); }));
}

//==============================================================================
// The faults mended in the set controller.

TEST_F (SetPlayback, SongsWhoseNamesDifferInLetterCaseAreTwoSongs)
{
    const auto upper = folder["songs/Intro.wav"], lower = folder["songs/intro.wav"];
    ASSERT_TRUE (test::writeAudioFile (upper, test::makeSine (2, rate, 1.0, 220.0, 0.3f), rate));
    ASSERT_TRUE (test::writeAudioFile (lower, test::makeSine (2, rate, 2.0, 330.0, 0.3f), rate));
    makeSet (0);
    main->setList.songs.push_back (songFor (upper));
    main->setList.songs.push_back (songFor (lower));
    main->setList.songs[1].length = 2.0;

    main->playSetSong (0, false, 0.0, false);
    ASSERT_TRUE (waitLoaded (0));
    main->engine.player.countInBars = 3;

    struct Case
    {
        const char* name;
        std::function<bool()> holds;
    };
    const Case cases[] = {
        {"the other song counts as not loaded", [this] { return !main->isSetSongLoaded (1); }},
        {"the loaded song counts as loaded", [this] { return main->isSetSongLoaded (0); }},
        {"adding the other song takes nothing of the loaded one",
         [&]
         {
             main->addSongsToSet ({lower});
             const auto& added = main->setList.songs.back();
             return added.settings.file == lower.getFullPathName() && added.settings.countInBars != 3 &&
                    std::abs (added.length - 2.0) < 1e-6;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_TRUE (c.holds());
    }
    ASSERT_TRUE (waitFor ([this] { return main->setAnalysing.isEmpty(); }));
}

TEST_F (SetPlayback, AFullRowOfNamesFailsTheSaveInsteadOfOverwriting)
{
    const auto sets = main->setsFolderInUse();
    sets.createDirectory();
    setFileIn (sets, "New set").replaceWithText ("first");
    for (int k = 2; k <= 999; ++k)
        setFileIn (sets, "New set " + juce::String (k)).replaceWithText ("other");

    EXPECT_FALSE (main->uniqueSetName ("New set").has_value());
    main->setList = {};
    main->setFile = juce::File();
    EXPECT_FALSE (main->saveSet());
    EXPECT_EQ (setFileIn (sets, "New set").loadFileAsString(), "first");
    EXPECT_EQ (setFileIn (sets, "New set 999").loadFileAsString(), "other");
    EXPECT_EQ (messageTitle(), "CAN'T SAVE THE SET");
}

TEST_F (SetPlayback, AFailedSaveIsShownOnce)
{
    makeSet (1);
    folder["blocker"].replaceWithText ("a file where the folder should be");
    main->setFile = folder["blocker/Gig.korvalintset"];
    EXPECT_FALSE (main->saveSet());
    EXPECT_EQ (messageTitle(), "CAN'T SAVE THE SET");
    main->closeOverlay();

    EXPECT_FALSE (main->saveSet()); // still failing: no second dialog over the work
    EXPECT_EQ (main->overlay, nullptr);

    main->setFile = main->setsFolderInUse().getChildFile ("Gig.korvalintset");
    EXPECT_TRUE (main->saveSet());
    main->setFile = folder["blocker/Gig.korvalintset"];
    EXPECT_FALSE (main->saveSet()); // failing again after a good save: shown again
    EXPECT_EQ (messageTitle(), "CAN'T SAVE THE SET");
}

// A rename on a full disk (a real 2 MB tmpfs filled to its last byte) is whole or nothing:
// the set keeps its old name in its old file and nothing is left under the new name. A
// save that fails meanwhile stays due: the autosave's tries write it once the disk has room.
TEST_F (SetPlayback, ARenameOnAFullDiskMovesNothingAndAFailedSaveIsTriedAgain)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    main = std::make_unique<MainComponent> (MainComponent::Options{false, disk["data"]});
    main->setClockMs = [this] { return now; };
    makeSet (1);
    main->saveSettings();
    const auto sets = main->setsFolderInUse();
    const auto old = main->setFile, renamed = setFileIn (sets, "Full");
    const auto autoSaveNow = [this] { main->autoSave (juce::Time::getMillisecondCounterHiRes() + 60000.0); };

    ASSERT_TRUE (disk.fill());
    main->renameSet ("Full");
    EXPECT_EQ (messageTitle(), "CAN'T RENAME THE SET");
    EXPECT_EQ (main->setList.name, "Gig");
    EXPECT_EQ (main->setFile, old);
    ASSERT_TRUE (old.existsAsFile()) << "the old file moved";
    EXPECT_EQ (readSetFile (old)->name, "Gig");
    EXPECT_FALSE (renamed.exists());
    EXPECT_EQ (sets.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    main->closeOverlay();

    // A change on the full disk: its save fails, and the autosave's try fails too.
    main->setList.songs.push_back (songFor (songs[1]));
    EXPECT_FALSE (main->saveSet());
    autoSaveNow();
    EXPECT_TRUE (main->setSaveFailing);
    EXPECT_EQ (readSetFile (old)->songs.size(), 1u);

    // Room again: the next try writes the change, and the rename now goes through.
    ASSERT_TRUE (disk.makeRoom());
    autoSaveNow();
    EXPECT_FALSE (main->setSaveFailing);
    EXPECT_EQ (readSetFile (old)->songs.size(), 2u) << "the failed save was not tried again";
    main->renameSet ("Full");
    EXPECT_EQ (main->setList.name, "Full");
    EXPECT_EQ (main->setFile, renamed);
    EXPECT_FALSE (old.exists());
    ASSERT_TRUE (readSetFile (renamed).has_value());
    EXPECT_EQ (readSetFile (renamed)->name, "Full");
    EXPECT_EQ (readSetFile (renamed)->songs.size(), 2u);
    main.reset(); // before its disk goes
}

// A set whose file is a link to a set kept elsewhere (a band's shared folder,
// here a real tmpfs) stays linked when renamed: the link takes the new name
// and the shared file gets the renamed set and every later change. Where the
// shared folder refuses (mounted read-only), the messages name that folder,
// not the sets folder the link is in, and why.
TEST_F (SetPlayback, ARenamedLinkedSetStaysLinkedAndARefusalNamesTheSharedFolder)
{
    const auto sets = main->setsFolderInUse();
    struct Kind
    {
        const char* what;
        bool relative;
    };
    for (const auto& kind : {Kind{"an absolute link", false}, Kind{"a relative link", true}})
    {
        SCOPED_TRACE (kind.what);
        test::SmallDisk disk ("kv-sharedsets");
        ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
        makeSet (1);
        const auto shared = disk["Band/Gig.korvalintset"];
        ASSERT_TRUE (shared.getParentDirectory().createDirectory().wasOk());
        ASSERT_TRUE (main->setFile.copyFileTo (shared) && main->setFile.deleteFile());
        const juce::String linkText =
            kind.relative ? shared.getRelativePathFrom (sets) : shared.getFullPathName();
        ASSERT_TRUE (::symlink (linkText.toRawUTF8(),
                                sets.getChildFile ("Gig.korvalintset").getFullPathName().toRawUTF8()) == 0);
        main->openSet (sets.getChildFile ("Gig.korvalintset"));
        ASSERT_EQ (main->setList.name, "Gig");

        main->renameSet ("Sunday");
        EXPECT_EQ (main->overlay, nullptr);
        const auto renamed = sets.getChildFile ("Sunday.korvalintset");
        EXPECT_EQ (main->setFile, renamed);
        EXPECT_TRUE (renamed.isSymbolicLink()) << "the link became a file of its own";
        EXPECT_EQ (renamed.getLinkedTarget(), shared);
        EXPECT_FALSE (sets.getChildFile ("Gig.korvalintset").existsAsFile());
        EXPECT_FALSE (sets.getChildFile ("Gig.korvalintset").isSymbolicLink());
        ASSERT_TRUE (readSetFile (shared).has_value());
        EXPECT_EQ (readSetFile (shared)->name, "Sunday");
        main->setList.songs.push_back (songFor (songs[1]));
        EXPECT_TRUE (main->saveSet());
        EXPECT_EQ (readSetFile (shared)->songs.size(), 2u) << "the shared file no longer gets the changes";
        EXPECT_TRUE (renamed.isSymbolicLink());

        // The shared folder refuses: both messages name it and say why.
        ASSERT_EQ (::mount ("tmpfs", disk.get().getFullPathName().toRawUTF8(), nullptr,
                            MS_REMOUNT | MS_RDONLY, nullptr),
                   0);
        char band[PATH_MAX];
        ASSERT_NE (::realpath (shared.getParentDirectory().getFullPathName().toRawUTF8(), band), nullptr);
        const juce::String where =
            "Gig.korvalintset in " + juce::String (band) + " (" + juce::String (std::strerror (EROFS)) + ")";
        main->setList.songs.push_back (songFor (songs[2]));
        EXPECT_FALSE (main->saveSet());
        EXPECT_EQ (messageTitle(), "CAN'T SAVE THE SET");
        ASSERT_NE (messageShown(), nullptr);
        EXPECT_EQ (messageShown()->message,
                   "Korvalint can't write " + where + ". Your changes are kept until the next try.");
        main->closeOverlay();
        main->renameSet ("Monday");
        EXPECT_EQ (messageTitle(), "CAN'T RENAME THE SET");
        ASSERT_NE (messageShown(), nullptr);
        EXPECT_EQ (messageShown()->message,
                   "Korvalint can't write " + where + ". The set keeps the name Sunday.");
        main->closeOverlay();
        EXPECT_EQ (main->setFile, renamed);
        EXPECT_TRUE (renamed.isSymbolicLink());
        EXPECT_FALSE (sets.getChildFile ("Monday.korvalintset").exists() ||
                      sets.getChildFile ("Monday.korvalintset").isSymbolicLink())
            << "a link is left under the name the rename could not take";

        ASSERT_EQ (::mount ("tmpfs", disk.get().getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT, nullptr),
                   0);
        main->setFile = juce::File();
        renamed.deleteFile();
        main->setSaveFailing = false;
    }
}

TEST_F (SetPlayback, SongsThatAreNoRegularFilesAreNeverDecoded)
{
    const auto pipe = folder["songs/pipe.wav"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    makeSet (1);
    auto piped = songFor (pipe);
    piped.settings.grid = nullptr;
    main->setList.songs.push_back (piped);
    ASSERT_TRUE (main->saveSet());

    // Opening does not queue its analysis.
    main->openSet (main->setFile);
    EXPECT_TRUE (main->setAnalysing.isEmpty());

    // Running song 1 does not preload it.
    main->playSetSong (0, true, 0.0, false);
    ASSERT_TRUE (waitLoaded (0));
    main->serviceSet();
    EXPECT_FALSE (main->preloadBusy);

    // Playing it says so and loads nothing.
    const int generation = main->songGeneration;
    main->playSetSong (1, true, 0.0, false);
    EXPECT_EQ (main->songGeneration, generation);
    EXPECT_EQ (messageTitle(), "CAN'T LOAD THE FILE");
    // In the words every other way of opening a song uses for it.
    ASSERT_NE (messageShown(), nullptr);
    EXPECT_EQ (messageShown()->message, "Can't read pipe.wav");
    EXPECT_FALSE (main->setRunning);
    EXPECT_EQ (main->setPending, -1);
    EXPECT_EQ (main->setCur, 1); // current all the same, so that next goes on from it
}

// A set of four whose second song is a pipe named like a song and whose third is gone.
// Auto-next stops at the pipe; the keys and buttons then go on past both, each
// becoming the current song with its message, instead of trying the pipe again.
TEST_F (SetPlayback, NextAndPreviousGoOnPastASongThatCantBeReadOrIsMissing)
{
    const auto pipe = folder["songs/x.mp3"];
    ASSERT_EQ (::mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);
    const auto gone = folder["songs/gone.wav"];
    makeSet (0);
    for (const auto& file : {songs[0], pipe, gone, songs[1]})
        main->setList.songs.push_back (songFor (file));
    ASSERT_TRUE (main->saveSet());
    main->showSetTab (true);

    main->playSetSong (0, true, 0.0, false);
    ASSERT_TRUE (waitLoaded (0));
    main->serviceSet();
    ASSERT_TRUE (main->engine.player.playRequested.load());
    ASSERT_TRUE (playToTheEnd());
    main->serviceSet();
    EXPECT_EQ (main->setCur, 1);
    EXPECT_FALSE (main->setRunning);
    EXPECT_EQ (main->setPending, -1);
    EXPECT_EQ (messageTitle(), "CAN'T LOAD THE FILE");
    ASSERT_NE (messageShown(), nullptr);
    EXPECT_EQ (messageShown()->message, "Can't read x.mp3");
    EXPECT_EQ (main->settings->getIntValue ("setCur", -9), 1);
    EXPECT_EQ (main->currentSetDisplay().current, 1);
    main->closeOverlay();

    const auto missingText = "Korvalint can't find gone.wav. It used to be in " +
                             gone.getParentDirectory().getFullPathName() + ".";
    struct Step
    {
        const char* name;
        std::function<void()> act;
        int current;
        juce::String title, message;
    };
    const Step steps[] = {
        {"Page Down onto the missing song", [this] { main->handleKey (keyNamed (121)); }, 2,
         "WHERE IS THE AUDIO FILE?", missingText},
        {"the next button past it", [this] { main->setView.nextButton.onClick(); }, 3, {}, {}},
        {"Page Up back onto the missing song", [this] { main->handleKey (keyNamed (116)); }, 2,
         "WHERE IS THE AUDIO FILE?", missingText},
        {"the previous button onto the pipe", [this] { main->setView.prevButton.onClick(); }, 1,
         "CAN'T LOAD THE FILE", "Can't read x.mp3"},
        {"Page Up past it", [this] { main->handleKey (keyNamed (116)); }, 0, {}, {}},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        step.act();
        EXPECT_EQ (main->setCur, step.current);
        EXPECT_EQ (main->settings->getIntValue ("setCur", -9), step.current);
        EXPECT_EQ (messageTitle(), step.title);
        if (step.title.isNotEmpty())
        {
            ASSERT_NE (messageShown(), nullptr);
            EXPECT_EQ (messageShown()->message, step.message);
            // The song loaded before stays loaded: nothing was unloaded for a file never read.
            EXPECT_NE (main->engine.player.song, nullptr);
            EXPECT_FALSE (main->songLoading);
        }
        else
        {
            EXPECT_TRUE (waitLoaded (step.current));
        }
        main->closeOverlay();
    }
}

TEST_F (SetPlayback, ASongThatFailsToLoadEndsItsPendingStart)
{
    const auto broken = folder["songs/Broken.wav"];
    broken.replaceWithText ("RIFF but not really a wave file at all");
    makeSet (1);
    main->setList.songs.push_back (songFor (broken));

    main->playSetSong (1, true, 0.0, false);
    ASSERT_TRUE (waitFor ([this] { return !main->songLoading; }));
    EXPECT_EQ (messageTitle(), "CAN'T LOAD THE FILE");

    EXPECT_EQ (main->setPending, -1);
    EXPECT_FALSE (main->setRunning);
    EXPECT_EQ (main->setCur, 1); // the user goes on from here
    const auto shown = main->currentSetDisplay();
    EXPECT_TRUE (shown.getReady.isEmpty());
    EXPECT_FALSE (shown.playing);
    EXPECT_FALSE (shown.pending);
}

// A set song whose header reads but whose audio fails part way: the song playing before
// stays with its take, settings and sound; the set goes on from the song that failed.
TEST_F (SetPlayback, NextOntoASongThatFailsAfterItsHeaderKeepsTheSongBeforeAndItsTake)
{
    const auto truncated = folder["songs/Cut.flac"];
    ASSERT_TRUE (test::writeCutFlac (truncated, test::makeSine (2, rate, 20.0, 330.0, 0.3f), rate));

    Project lead;
    ASSERT_TRUE (lead.save (projectFile ("Lead")));
    makeSet (1);
    main->setList.songs.push_back (songFor (truncated));
    main->setList.songs.back().sound = "Lead";
    main->setList.songs.push_back (songFor (songs[1]));
    ASSERT_TRUE (main->saveSet());
    main->showSetTab (true);

    main->playSetSong (0, false, 0.0, false);
    ASSERT_TRUE (waitLoaded (0));
    main->projectName = "Before";
    const auto song = main->engine.player.song;
    Take::Snapshot take;
    take.songLength = song->audio.getNumSamples();
    take.offset = 0;
    take.audio = test::makeSine (1, rate, 0.5, 440.0, 0.4f);
    take.ranges = {{0, take.audio.getNumSamples()}};
    take.mode = 2;
    ASSERT_TRUE (installTakeSnapshot (main->engine.take, take, take.songLength));

    struct Step
    {
        const char* name;
        std::function<void()> act;
    };
    const Step steps[] = {
        {"the next button", [this] { main->setView.nextButton.onClick(); }},
        {"Page Down", [this] { main->handleKey (keyNamed (121)); }},
    };
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.name);
        main->setCur = 0;
        step.act();
        ASSERT_TRUE (waitFor ([this] { return !main->songLoading; }));
        EXPECT_EQ (messageTitle(), "CAN'T LOAD THE FILE");
        EXPECT_EQ (main->setCur, 1);
        EXPECT_EQ (main->engine.player.song, song) << "the song before was unloaded";
        EXPECT_TRUE (main->engine.take.hasRecording.load()) << "its take was thrown away";
        EXPECT_EQ (main->projectName, "Before") << "the failed song's sound came in";
        EXPECT_EQ (main->fileButton.getButtonText(), "One.wav");
        main->closeOverlay();
    }
    main->setView.nextButton.onClick();
    EXPECT_TRUE (waitLoaded (2));
}

TEST_F (SetPlayback, DeletingMovesTheSetToTheTrashOrSaysWhyNot)
{
    const auto previous = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const bool hadPrevious = std::getenv ("XDG_DATA_HOME") != nullptr;
    const auto xdg = folder["xdg"];
    xdg.createDirectory();
    // The Trash on another file system than the sets: no rename takes a set there.
    test::OtherDiskFolder otherDisk (folder.get());
    ASSERT_TRUE (otherDisk.ok()) << "no second file system: neither /dev/shm nor a tmpfs mount";

    enum class TrashIs
    {
        working,
        notAFolder,
        onAnotherDisk
    };
    struct Case
    {
        const char* name;
        TrashIs trash;
        bool another;
        bool damaged;
        const char* opened;
    };
    const Case cases[] = {
        {"moved, another set opens", TrashIs::working, true, false, "Other"},
        {"moved, the only set: a new one", TrashIs::working, false, false, "New set"},
        {"stuck, another set opens", TrashIs::notAFolder, true, false, "Other"},
        {"stuck, the only set: it stays open, no new one", TrashIs::notAFolder, false, false, "Gig"},
        {"moved, the other set is damaged: a new one", TrashIs::working, false, true, "New set"},
        {"stuck, the other set is damaged: it stays open", TrashIs::notAFolder, false, true, "Gig"},
        {"moved, a damaged set is passed over", TrashIs::working, true, true, "Other"},
        {"Trash on another disk, the only set: it stays open", TrashIs::onAnotherDisk, false, false, "Gig"},
        {"Trash on another disk, another set opens", TrashIs::onAnotherDisk, true, false, "Other"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto data = c.trash == TrashIs::onAnotherDisk ? otherDisk.get() : xdg;
        ::setenv ("XDG_DATA_HOME", data.getFullPathName().toRawUTF8(), 1);
        main->setsFolderInUse().deleteRecursively();
        data.getChildFile ("Trash").deleteRecursively();
        if (c.trash == TrashIs::notAFolder)
            data.getChildFile ("Trash").replaceWithText ("not a folder");

        makeSet (1);
        const auto gig = main->setFile;
        if (c.another)
        {
            SetList other;
            other.name = "Other";
            ASSERT_TRUE (writeSetFile (other, main->setsFolderInUse().getChildFile ("Other.korvalintset")));
        }
        if (c.damaged)
        {
            ASSERT_TRUE (
                main->setsFolderInUse().getChildFile ("Broken.korvalintset").replaceWithText ("<KORVAL"));
        }

        // A loaded song whose settings moved on since the last sync.
        main->playSetSong (0, false, 0.0, false);
        ASSERT_TRUE (waitLoaded (0));
        main->engine.player.countInBars = 2;

        main->deleteOpenSet();
        EXPECT_EQ (main->setList.name, c.opened);
        for (const auto& f : listSetFiles (main->setsFolderInUse()))
        {
            if (f != gig)
            {
                EXPECT_FALSE (f.getFileName().startsWith ("Gig")) << "written back: " << f.getFileName();
            }
        }
        // A new, empty set only when no set is left to open.
        EXPECT_EQ (main->setsFolderInUse().getChildFile ("New set.korvalintset").existsAsFile(),
                   juce::String (c.opened) == "New set");
        if (c.trash == TrashIs::working)
            EXPECT_NE (main->setFile, gig);
        else
            EXPECT_EQ (main->setFile == gig, juce::String (c.opened) == "Gig");
        // The next change is saved into the set shown, never as the deleted one.
        ++main->setChangeCount;
        main->saveSet();
        if (c.trash == TrashIs::working)
        {
            EXPECT_FALSE (gig.exists());
            EXPECT_TRUE (data.getChildFile ("Trash/files/Gig.korvalintset").existsAsFile());
            EXPECT_TRUE (data.getChildFile ("Trash/info/Gig.korvalintset.trashinfo").existsAsFile());
        }
        else
        {
            EXPECT_TRUE (gig.existsAsFile());
            EXPECT_EQ (messageTitle(), "CAN'T DELETE THE SET");
            if (c.trash == TrashIs::onAnotherDisk)
            {
                EXPECT_TRUE (messageShown() != nullptr &&
                             messageShown()->message.contains ("on another disk than the Trash"));
                EXPECT_EQ (data.getChildFile ("Trash/info")
                               .getNumberOfChildFiles (juce::File::findFilesAndDirectories),
                           0);
            }
        }
        main->closeOverlay();
    }

    if (hadPrevious)
        ::setenv ("XDG_DATA_HOME", previous.toRawUTF8(), 1);
    else
        ::unsetenv ("XDG_DATA_HOME");
}
} // namespace kv

namespace kv
{
// The set menu's "Add songs…": the framework's file chooser, a song chosen in it, and the
// song in the set and its file.
TEST_F (SetPlayback, ASongChosenInTheAddSongsChooserJoinsTheSet)
{
    makeSet (0);
    main->chooseSongsForSet();
    ASSERT_TRUE (uitest::chooseInChooser ("Add songs to the set", songs[1]))
        << "the chooser did not come or go";
    ASSERT_EQ (main->setList.songs.size(), 1u);
    EXPECT_EQ (main->setList.songs[0].settings.file, songs[1].getFullPathName());
    ASSERT_TRUE (waitFor ([this] { return main->setAnalysing.isEmpty(); }));
    const auto saved = readSetFile (main->setFile);
    ASSERT_TRUE (saved.has_value());
    ASSERT_EQ (saved->songs.size(), 1u);
    EXPECT_EQ (saved->songs[0].settings.file, songs[1].getFullPathName());
}
} // namespace kv

namespace kv
{
//==============================================================================
// A set song plays through to its end whatever loop was practised on it: every
// way it starts in the set starts it with the loop off, and the loop points stay
// for the next practice.
TEST_F (SetPlayback, APractisedLoopNeverHoldsASetSong)
{
    struct Case
    {
        const char* name;
        std::function<void()> start;
    };
    const Case cases[] = {
        {"the set's play button", [this] { main->setView.playButton.onClick(); }},
        {"Space on the set tab", [this] { main->handleKey (keyNamed (49)); }},
        {"the loop key while the song waits for its start",
         [this]
         {
             main->setView.strip.onPlay (0); // double-click on its card: starts after no pause
             main->toggleLoop();
             ASSERT_TRUE (main->engine.player.loop.load());
             main->serviceSet();
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        makeSet (2);
        main->keys = KeyBindings::defaults();
        main->showSetTab (true);
        main->playSetSong (0, false, 0.0, false);
        ASSERT_TRUE (waitLoaded (0));

        // Practised with a loop, then back to the set.
        main->setView.practiseButton.onClick();
        ASSERT_FALSE (main->setTab);
        main->waveform.onLoopChange (0.2, 0.6);
        ASSERT_TRUE (main->engine.player.loop.load());
        main->backToSetButton.onClick();
        ASSERT_TRUE (main->setTab);

        c.start();
        auto& player = main->engine.player;
        ASSERT_TRUE (player.playRequested.load());
        EXPECT_FALSE (player.loop.load());
        EXPECT_FALSE (main->loopButton.getToggleState());
        EXPECT_DOUBLE_EQ (player.loopStart.load(), 0.2);
        EXPECT_DOUBLE_EQ (player.loopEnd.load(), 0.6);

        // The song ends and the next one follows.
        ASSERT_TRUE (playToTheEnd()) << "the song never ended";
        main->serviceSet();
        EXPECT_EQ (main->setCur, 1);
        EXPECT_TRUE (main->setRunning);
        const auto& stored = main->setList.songs[0].settings;
        EXPECT_FALSE (stored.loop);
        EXPECT_DOUBLE_EQ (stored.loopStart, 0.2);
        EXPECT_DOUBLE_EQ (stored.loopEnd, 0.6);
        main->stopSet();
    }
}

// A count-in into the middle of a song: the set time stays at the song's place.
TEST_F (SetPlayback, TheSetTimeFollowsACountInIntoTheMiddleOfASong)
{
    const auto longFile = folder["songs/Long.wav"];
    ASSERT_TRUE (test::writeAudioFile (longFile, test::makeSine (2, rate, 20.0, 220.0, 0.3f), rate));
    makeSet (1);
    auto counted = songFor (longFile);
    counted.settings.countInOn = true;
    counted.settings.countInBars = 1;
    counted.settings.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, 20.0, 4));
    counted.length = 20.0;
    main->setList.songs.push_back (counted);
    ASSERT_DOUBLE_EQ (main->setList.songs[1].countInSeconds(), 2.0);
    const double base = main->setList.startOf (1);

    main->keys = KeyBindings::defaults();
    main->showSetTab (true);
    main->playSetSong (1, false, 0.0, false);
    ASSERT_TRUE (waitLoaded (1));
    auto& player = main->engine.player;
    const auto place = [&] { return (double)player.shownPosition.load() / rate; };

    main->setView.bar.onSeek (1, 0.45); // to 0:09
    renderBlock();
    ASSERT_NEAR (place(), 9.0, 0.01);
    EXPECT_NEAR (main->currentSetDisplay().elapsed, base + 2.0 + 9.0, 1e-6);

    // Two steps on with the arrow key, then Space: a count-in into the song's middle.
    main->handleKey (keyNamed (124));
    main->handleKey (keyNamed (124));
    renderBlock();
    const double jumped = place();
    ASSERT_GT (jumped, 12.0);
    main->handleKey (keyNamed (49));
    ASSERT_TRUE (player.playRequested.load());
    bool counting = false;
    for (int i = 0; i < (int)(4.0 * rate / block) && !counting; ++i)
    {
        renderBlock();
        counting = player.countingIn.load() && player.countInBeatShown.load() >= 2;
    }
    ASSERT_TRUE (counting) << "no count-in";

    const auto shown = main->currentSetDisplay();
    ASSERT_TRUE (shown.countingIn);
    EXPECT_TRUE (shown.thenBar.isNotEmpty());
    // The count-in leads to the start of the bar that holds the place.
    EXPECT_LE (place(), jumped);
    EXPECT_GT (place(), jumped - 2.0);
    EXPECT_NEAR (shown.elapsed, base + 2.0 + place(), 1e-6);
    main->stopSet();
}

// A sound's name too long for its badge on the card ends in an ellipsis.
TEST_F (SetPlayback, ASoundBadgeCutsItsNameWithAnEllipsis)
{
    struct Case
    {
        const char* sound;
        bool cut;
    };
    for (const auto& c : {Case{"Lead", false}, Case{"Pedal sound for the solo", true}})
    {
        SCOPED_TRACE (c.sound);
        makeSet (1);
        main->setList.songs[0].sound = c.sound;
        main->showSetTab (true);
        main->updateSetView (true);

        auto& strip = main->setView.strip;
        ASSERT_GT (strip.getWidth(), 132);
        juce::Image image (juce::Image::ARGB, strip.getWidth(), strip.getHeight(), true);
        GlyphRecorder recorder (image);
        {
            juce::Graphics g (recorder);
            strip.paintEntireComponent (g, false);
        }
        uitest::keepPicture (image, juce::String ("SetPlayback-sound-badge-") + (c.cut ? "cut" : "whole"));

        // The badge's text is the only one in its small bold face with this spacing.
        const auto badge = [] (const juce::Font& f) {
            return std::abs (f.getHeight() - 8.5f) < 0.01f &&
                   std::abs (f.getExtraKerningFactor() - 0.08f) < 1e-4f;
        };
        // Blanks draw no glyph.
        const auto upper = juce::String (c.sound).toUpperCase().removeCharacters (" ");
        const auto drawn = recorder.text (badge, "ABCDEFGHIJKLMNOPQRSTUVWXYZ .+");
        if (!c.cut)
        {
            EXPECT_EQ (drawn, upper);
            continue;
        }
        ASSERT_TRUE (drawn.endsWith ("...")) << drawn;
        const auto kept = drawn.dropLastCharacters (3);
        EXPECT_TRUE (kept.isNotEmpty()) << drawn;
        EXPECT_TRUE (upper.startsWith (kept)) << drawn;
        EXPECT_LT (kept.length(), upper.length()) << drawn;
    }
}
} // namespace kv

namespace kv
{
// A renamed set: the settings on disk name its new file at once, before the old file goes,
// so a kill right after the rename (a crash, a power cut) still opens the set at the next
// start rather than naming a file that is gone.
TEST_F (SetPlayback, ARenamedSetIsNamedByTheSettingsOnDiskAtOnce)
{
    makeSet (1);
    main->saveSettings();
    const auto old = main->setFile;
    ASSERT_TRUE (old.existsAsFile());
    main->renameSet ("Renamed at once");
    ASSERT_EQ (main->setFile.getFileName(), "Renamed at once.korvalintset");
    EXPECT_FALSE (old.exists());
    const SettingsFile onDisk (main->settings->getFile());
    EXPECT_EQ (onDisk.getValue ("setFile"), main->setFile.getFullPathName());
}
} // namespace kv
