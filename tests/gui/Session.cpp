// The session, projects and take export on a real main screen without an
// audio device, in a temporary data folder, with generated WAV songs, a real
// VST3 plug-in from zam-plugins, the built-in amplifier and a fake processor.
#include "amp/Builtin.h"
#include "app/AppLog.h"
#include "audio/Resampler.h"
#include "main/MainComponent.h"
#include "panels/SaveDialog.h"
#include "project/TakeRestore.h"
#include "sets/SetList.h"
#include "support/FakeProcessors.h"
#include "support/AwkwardNames.h"
#include "support/FileSizeLimit.h"
#include "support/SignalFixtures.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"
#include "UiTestSupport.h"
#include "ui/Overlay.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kv
{
namespace
{
const juce::File zamComp ("/usr/lib/vst3/ZamComp.vst3");
constexpr double songSourceRate = 44100.0;
constexpr double songSeconds = 12.0;

std::optional<juce::PluginDescription> zamCompDescription()
{
    if (!zamComp.isDirectory())
        return std::nullopt;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, zamComp.getFullPathName());
    if (found.isEmpty())
        return std::nullopt;
    return *found[0];
}

juce::PluginDescription fakeDescription()
{
    juce::PluginDescription d;
    d.name = "Fake";
    d.pluginFormatName = "Fake";
    d.fileOrIdentifier = "fake-identifier";
    d.manufacturerName = "Tests";
    return d;
}

juce::PluginDescription ampDescription()
{
    juce::PluginDescription d;
    d.name = "Kalmstak";
    d.pluginFormatName = "Built-in";
    d.fileOrIdentifier = "builtin:kalmstak";
    return d;
}

class SessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        songFile = folder["Song One.wav"];
        ASSERT_TRUE (test::writeAudioFile (
            songFile, test::makeSine (2, songSourceRate, songSeconds, 220.0, 0.3f), songSourceRate));
    }

    std::unique_ptr<MainComponent> makeMain (double rate, const juce::File& data = {})
    {
        auto m = std::make_unique<MainComponent> (
            MainComponent::Options{false, data == juce::File() ? folder["data"] : data});
        m->keepTakeAlways = true;
        m->engine.allocate (rate, 512);
        m->engine.chain.sampleRate = rate;
        m->engine.chain.rebuild();
        return m;
    }

    static bool waitFor (const std::function<bool()>& condition, int timeoutMs = 120000)
    {
        return uitest::runLoopUntil (condition, timeoutMs);
    }

    // Loads the test's song and waits until the player has it and nothing is pending.
    bool songLoaded (MainComponent& m)
    {
        m.loadAudioFile (songFile);
        return waitFor ([&m] { return settled (m) && m.engine.player.song != nullptr; });
    }

    static bool settled (MainComponent& m)
    {
        bool pending = false;
        for (const auto& s : m.engine.chain.slots)
            pending = pending || s.pending;
        return !m.songLoading && !m.speedKeyBusy && m.takeRestoresPending == 0 && !m.takeKeepPending &&
               !pending;
    }

    template<typename T> static T* overlayContent (MainComponent& m)
    {
        auto* host = dynamic_cast<Overlay*> (m.overlay.get());
        return host != nullptr ? dynamic_cast<T*> (host->content.get()) : nullptr;
    }

    // A recorded take of the loaded song: a tone (330 Hz unless told) from 1 s to 3 s.
    static void recordTake (MainComponent& m, double hz = 330.0)
    {
        auto song = m.engine.player.song;
        ASSERT_NE (song, nullptr);
        const double rate = song->sampleRate;
        Take::Snapshot s;
        s.songLength = song->audio.getNumSamples();
        s.offset = (juce::int64)rate;
        s.audio = test::makeSine (1, rate, 2.0, hz, 0.4f);
        s.ranges = {{s.offset, s.offset + s.audio.getNumSamples()}};
        s.mode = 2;
        ASSERT_TRUE (installTakeSnapshot (m.engine.take, s, s.songLength));
    }

    test::TempFolder folder{"kv-session"};
    juce::File songFile;
};
} // namespace

TEST_F (SessionTest, ASessionComesBackWithSongPracticeSettingsSlotsAndTake)
{
    const auto zam = zamCompDescription();
    ASSERT_TRUE (zam.has_value()) << "needs zam-plugins";

    struct Case
    {
        double savedAt, restoredAt;
    };
    for (const auto& c : {Case{44100.0, 48000.0}, Case{48000.0, 48000.0}})
    {
        SCOPED_TRACE (juce::String (c.savedAt) + " -> " + juce::String (c.restoredAt));
        folder["data"].deleteRecursively();

        auto a = makeMain (c.savedAt);
        PlaybackSettings stored;
        stored.file = songFile.getFullPathName();
        stored.speed = 0.9;
        stored.pitch = 1.0;
        stored.loop = true;
        stored.loopStart = 2.0;
        stored.loopEnd = 6.0;
        stored.countInOn = true;
        stored.countInBars = 2;
        stored.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (120.0, 0.0, songSeconds, 4));
        a->loadAudioFile (songFile, stored);
        ASSERT_TRUE (waitFor ([&] { return settled (*a) && a->engine.player.song != nullptr; }));

        // Slots: the real VST3, a fake the catalogue will never know, the built-in amp.
        juce::String error;
        auto zamInstance = a->pluginFormats.createPluginInstance (*zam, c.savedAt, 512, error);
        ASSERT_NE (zamInstance, nullptr) << error;
        a->engine.chain.setPlugin (0, std::move (zamInstance), *zam, {});
        const auto zamState = a->engine.chain.getState (0);
        auto fake = std::make_unique<test::FakeProcessor> (test::FakeProcessor::stereoBuses());
        fake->state.append ("fake-state", 10);
        a->engine.chain.setPlugin (1, std::move (fake), fakeDescription(), {});
        a->engine.chain.slots[1].bypass = true;
        a->engine.chain.setPlugin (2, builtin::create (ampDescription()), ampDescription(), {});
        a->engine.blend = 0.25f;
        a->engine.out = 0.5f;

        recordTake (*a);
        ASSERT_TRUE (waitFor ([&] { return a->sessionTake.has_value() && !a->takeKeepPending; }));
        EXPECT_TRUE (a->sessionTakeFile().existsAsFile());
        a->saveSession();
        EXPECT_FALSE (a->sessionDirty);
        a.reset();

        auto b = makeMain (c.restoredAt);
        // A fresh catalogue knows only the built-ins: let it scan the installed
        // VST3 bundles first, as a normal run's start does.
        PluginCatalog::scannerExecutable = juce::File (KV_APP_BINARY);
        b->catalog->vst3Folders = {juce::File (zam->fileOrIdentifier).getParentDirectory()};
        b->catalog->refresh (false);
        ASSERT_TRUE (
            waitFor ([&] { return !b->catalog->isScanning() && b->catalog->find (*zam).has_value(); }));
        auto session = Project::load (folder["data/session.korvalint"]);
        ASSERT_TRUE (session.has_value());
        b->applyProject (*session, "Practice", true);
        EXPECT_EQ (b->projectName, "Practice");
        ASSERT_TRUE (waitFor ([&] { return settled (*b) && b->engine.take.hasRecording.load(); }));

        auto& player = b->engine.player;
        ASSERT_NE (player.song, nullptr);
        EXPECT_EQ (player.song->file, songFile);
        EXPECT_DOUBLE_EQ (player.song->sampleRate, c.restoredAt);
        EXPECT_NEAR (b->appliedSpeed, 0.9, 1e-9);
        EXPECT_NEAR (b->appliedSemitones, 1.0, 1e-9);
        const auto now = b->currentPlaybackSettings();
        EXPECT_TRUE (now.loop);
        EXPECT_NEAR (now.loopStart, 2.0, 1e-6);
        EXPECT_NEAR (now.loopEnd, 6.0, 1e-6);
        EXPECT_TRUE (now.countInOn);
        EXPECT_EQ (now.countInBars, 2);
        ASSERT_NE (now.grid, nullptr);
        EXPECT_NEAR (now.grid->bpmAt (5.0), 120.0, 0.01);

        const auto& slots = b->engine.chain.slots;
        ASSERT_NE (slots[0].processor, nullptr);
        EXPECT_EQ (slots[0].description.name, zam->name);
        EXPECT_EQ (b->engine.chain.getState (0).getSize(), zamState.getSize());
        EXPECT_EQ (slots[1].processor, nullptr);
        EXPECT_TRUE (slots[1].missing);
        EXPECT_TRUE (slots[1].bypass.load());
        EXPECT_EQ (slots[1].savedState.toString(), "fake-state");
        ASSERT_NE (slots[2].processor, nullptr);
        EXPECT_EQ (slots[2].description.fileOrIdentifier, "builtin:kalmstak");
        EXPECT_EQ (slots[3].processor, nullptr);
        EXPECT_FLOAT_EQ (b->engine.blend.load(), 0.25f);
        EXPECT_FLOAT_EQ (b->engine.out.load(), 0.5f);
        EXPECT_FLOAT_EQ (b->blendKnob.value, 0.25f);

        // The take sits where it was recorded, at the new rate, and plays.
        const auto ranges = b->engine.take.ranges (c.restoredAt);
        ASSERT_FALSE (ranges.empty());
        // Recorded blocks are whole blocks at either rate: up to a block each way, twice.
        EXPECT_NEAR (ranges.front().first, 1.0, 2 * 2048.0 / juce::jmin (c.savedAt, c.restoredAt));
        EXPECT_NEAR (ranges.back().second, 3.0, 2 * 2048.0 / juce::jmin (c.savedAt, c.restoredAt));
        EXPECT_EQ (b->engine.take.state.load(), 2);
        EXPECT_TRUE (b->sessionTake.has_value());
        EXPECT_EQ (b->keptTakeVersion, b->takeStamp()); // the file just read is not written again

        // The fake's identity and state go through the next save untouched.
        b->saveSession();
        auto again = Project::load (folder["data/session.korvalint"]);
        ASSERT_TRUE (again.has_value());
        EXPECT_TRUE (again->slots[1].used);
        EXPECT_EQ (again->slots[1].description.name, "Fake");
        EXPECT_EQ (again->slots[1].state.toString(), "fake-state");
        ASSERT_TRUE (again->playback.take.has_value());
        EXPECT_EQ (again->playback.take->file, "session.take.flac");
    }
}

TEST_F (SessionTest, ClearingTheTakeDeletesTheSessionTakeFile)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value(); }));
    ASSERT_TRUE (m->sessionTakeFile().existsAsFile());

    m->engine.take.reset();
    ASSERT_TRUE (waitFor ([&] { return !m->sessionTake.has_value(); }));
    EXPECT_FALSE (m->sessionTakeFile().exists());
    // The session stopped naming the file before it went, not at the next autosave.
    const auto session = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (session.has_value());
    EXPECT_TRUE (session->hasPlayback);
    EXPECT_FALSE (session->playback.take.has_value());
}

TEST_F (SessionTest, ApplyingProjectsWithWhatIsMissing)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));

    Project p;
    p.blend = 7.0f; // only an edited file holds this
    p.out = -3.0f;
    p.slots[0].used = true;
    p.slots[0].description = ampDescription();
    p.slots[1].used = true;
    p.slots[1].description.name = "Gone";
    p.slots[1].description.pluginFormatName = "VST3";
    p.slots[1].description.fileOrIdentifier = folder["Gone.vst3"].getFullPathName();
    p.slots[1].bypass = true;
    p.slots[1].state.append ("kept", 4);
    // Twice a built-in that a run ended in: the program's own pedals are never held back.
    p.slots[2] = p.slots[0];
    p.slots[2].description.name = "Quillstomp";
    p.slots[2].description.fileOrIdentifier = "builtin:quillstomp";
    p.slots[3] = p.slots[2];
    m->heldBack.entries.push_back ({p.slots[2].description.createIdentifierString()});
    // A run ended while loading the uninstalled one too: it is missing all the same.
    m->heldBack.entries.push_back ({p.slots[1].description.createIdentifierString()});

    // No practice settings: the song stays.
    m->applyProject (p, {}, false);
    EXPECT_EQ (m->projectName, "");
    EXPECT_EQ (m->engine.player.song->file, songFile);
    EXPECT_FLOAT_EQ (m->engine.blend.load(), 1.0f);
    EXPECT_FLOAT_EQ (m->engine.out.load(), 0.0f);
    const auto& slots = m->engine.chain.slots;
    EXPECT_NE (slots[0].processor, nullptr);
    EXPECT_TRUE (slots[1].missing);
    EXPECT_TRUE (slots[1].notice.isEmpty());
    EXPECT_TRUE (slots[1].bypass.load());
    EXPECT_EQ (slots[1].savedState.toString(), "kept");
    for (int i : {2, 3})
    {
        EXPECT_NE (slots[(size_t)i].processor, nullptr);
        EXPECT_FALSE (slots[(size_t)i].missing);
        EXPECT_TRUE (slots[(size_t)i].notice.isEmpty());
    }
    EXPECT_TRUE (m->heldBackNames.isEmpty());
    EXPECT_TRUE (m->sessionDirty);
    EXPECT_EQ (m->applyingProject, 0);

    // A song that moved: quiet says nothing, an opened project asks.
    Project moved;
    moved.hasPlayback = true;
    moved.playback.file = folder["moved/Song One.wav"].getFullPathName();
    moved.playback.loop = true;
    m->applyProject (moved, "Moved", true);
    EXPECT_EQ (m->overlay, nullptr);

    m->applyProject (moved, "Moved", false);
    auto* dialog = overlayContent<MessageDialog> (*m);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "WHERE IS THE AUDIO FILE?");
    EXPECT_EQ (dialog->message, "Korvalint can't find Song One.wav. It used to be in " +
                                    folder["moved"].getFullPathName() + ".");
    ASSERT_EQ (dialog->buttons.size(), 2);
    EXPECT_EQ (dialog->buttons[0]->getButtonText(), "SKIP");
    EXPECT_EQ (dialog->buttons[1]->getButtonText(), "LOCATE" + ellipsis);

    dialog->onButton (0); // SKIP
    ASSERT_TRUE (waitFor ([&] { return m->overlay == nullptr; }));
    EXPECT_EQ (m->engine.player.song->file, songFile);
    EXPECT_EQ (m->fileChooser, nullptr);

    m->applyProject (moved, "Moved", false);
    dialog = overlayContent<MessageDialog> (*m);
    ASSERT_NE (dialog, nullptr);
    dialog->onButton (1); // LOCATE…
    ASSERT_TRUE (waitFor ([&] { return m->overlay == nullptr && m->fileChooser != nullptr; }));
    EXPECT_EQ (m->engine.player.song->file, songFile);
}

TEST_F (SessionTest, AHeldBackPluginStaysHeldBackUntilTheUserChoosesItAgainOrRemovesIt)
{
    const auto zam = zamCompDescription();
    ASSERT_TRUE (zam.has_value()) << "needs zam-plugins";
    auto m = makeMain (48000.0);
    juce::String error;
    auto instance = m->pluginFormats.createPluginInstance (*zam, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    juce::MemoryBlock zamState;
    instance->getStateInformation (zamState);
    instance.reset();

    // As a start reads it: a run before the last one found ZamComp not responding.
    const auto zamId = zam->createIdentifierString();
    m->heldBack = HeldBackPlugins::fromString (zamId + "\tstuck\trestoring its settings");
    m->storeHeldBack();
    const auto notice = juce::String ("Not loaded since it stopped responding. Click the name to retry.");
    const auto heldIn = [&m, &zamState, &notice] (int slot)
    {
        const auto& s = m->engine.chain.slots[(size_t)slot];
        return s.processor == nullptr && !s.missing && !s.pending && s.notice == notice &&
               s.savedState == zamState;
    };
    Project twice;
    for (int i : {0, 2})
    {
        twice.slots[(size_t)i].used = true;
        twice.slots[(size_t)i].description = *zam;
        twice.slots[(size_t)i].state = zamState;
    }
    twice.slots[1].used = true;
    twice.slots[1].description = ampDescription();
    twice.slots[2].bypass = true;
    // Applied before the catalogue has found it (a start's scan still running):
    // missing at first, then held back, not loaded, once the scan finds it.
    m->applyProject (twice, {}, true);
    EXPECT_TRUE (m->engine.chain.slots[0].missing);
    PluginCatalog::scannerExecutable = juce::File (KV_APP_BINARY);
    m->catalog->vst3Folders = {juce::File (zam->fileOrIdentifier).getParentDirectory()};
    m->catalog->refresh (false);
    ASSERT_TRUE (waitFor ([&] { return !m->catalog->isScanning() && m->catalog->find (*zam).has_value(); }));
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && !m->engine.chain.slots[0].missing; }));
    EXPECT_TRUE (heldIn (0));
    EXPECT_TRUE (heldIn (2));
    EXPECT_TRUE (m->engine.chain.slots[2].bypass.load());
    EXPECT_NE (m->engine.chain.slots[1].processor, nullptr);
    EXPECT_EQ (m->heldBackNames, juce::StringArray ({zam->name}));

    // Saved while held back: the session keeps both slots with their settings.
    ASSERT_TRUE (m->saveSession());
    const auto saved = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (saved.has_value());
    for (int i : {0, 2})
    {
        EXPECT_TRUE (saved->slots[(size_t)i].used) << i;
        EXPECT_EQ (saved->slots[(size_t)i].description.createIdentifierString(), zamId) << i;
        EXPECT_EQ (saved->slots[(size_t)i].state, zamState) << i;
    }
    EXPECT_TRUE (saved->slots[2].bypass);

    // One of two slots removed: the other still holds it back.
    m->removePlugin (2);
    EXPECT_NE (m->heldBack.find (zamId), nullptr);
    EXPECT_TRUE (m->settings->getValue (HeldBackPlugins::settingsKey).contains (zamId));

    // Another project holding it: held back there too.
    Project other;
    other.slots[3] = twice.slots[0];
    m->applyProject (other, "Other", true);
    ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
    EXPECT_TRUE (heldIn (3));

    // The last slot that held it back removed: it is let go.
    m->removePlugin (3);
    EXPECT_EQ (m->heldBack.find (zamId), nullptr);
    EXPECT_FALSE (m->settings->containsKey (HeldBackPlugins::settingsKey));

    // Held back again, then chosen again in its slot: it loads with its settings,
    // and the other slot keeps its notice for this run.
    m->heldBack = HeldBackPlugins::fromString (zamId + "\tloading\t");
    m->applyProject (twice, {}, true);
    ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
    ASSERT_TRUE (m->engine.chain.slots[0].notice ==
                 "Not loaded since Korvalint quit while loading it. Click the name to retry.");
    m->pluginChosen (0, true, *zam);
    ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
    EXPECT_NE (m->engine.chain.slots[0].processor, nullptr);
    EXPECT_TRUE (m->engine.chain.slots[0].notice.isEmpty());
    EXPECT_EQ (m->engine.chain.getState (0).getSize(), zamState.getSize());
    EXPECT_EQ (m->engine.chain.slots[2].processor, nullptr);
    EXPECT_EQ (m->heldBack.find (zamId), nullptr);
    EXPECT_FALSE (m->settings->containsKey (HeldBackPlugins::settingsKey));

    // Held back under the identifier of a bundle since moved: the catalogue
    // finds it where it is now, and choosing it again lets it go all the same.
    auto moved = *zam;
    moved.fileOrIdentifier = folder["old place/ZamComp.vst3"].getFullPathName();
    ASSERT_NE (moved.createIdentifierString(), zamId);
    m->heldBack = HeldBackPlugins::fromString (moved.createIdentifierString() + "\tcrashed\t");
    Project movedOne;
    movedOne.slots[0] = twice.slots[0];
    movedOne.slots[0].description = moved;
    m->applyProject (movedOne, {}, true);
    ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
    ASSERT_EQ (m->engine.chain.slots[0].processor, nullptr);
    EXPECT_EQ (m->engine.chain.slots[0].notice,
               "Not loaded since Korvalint crashed in this plugin. Click the name to retry.");
    m->pluginChosen (0, true, *zam);
    ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
    EXPECT_NE (m->engine.chain.slots[0].processor, nullptr);
    EXPECT_TRUE (m->heldBack.entries.empty());
}

// Every road that puts a plug-in into a slot meets the record of held-back
// plug-ins on its way, whoever forgets to look: the plug-in never loads (the
// log never says "Loading plugin" for it) and its slot says why.
TEST_F (SessionTest, EveryRoadIntoASlotPassesTheHoldBack)
{
    const auto zam = zamCompDescription();
    ASSERT_TRUE (zam.has_value()) << "needs zam-plugins";
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    const juce::ScopeGuard endRun{[] { applog::endRun(); }};
    const auto log = applog::folder().getChildFile ("Korvalint.log");
    const auto zamId = zam->createIdentifierString();
    constexpr int slot = 2;

    Project sound;
    sound.slots[0].used = true;
    sound.slots[0].description = ampDescription();
    sound.slots[(size_t)slot].used = true;
    sound.slots[(size_t)slot].description = *zam;
    sound.slots[(size_t)slot].bypass = true;

    // The catalogue knows ZamComp unless the road is the catalogue's own finding of it.
    const auto knowZam = [&zam] (MainComponent& m) { m.catalog->plugins.push_back (*zam); };
    const auto scanZam = [&zam] (MainComponent& m)
    {
        // A refresh while the start's own scan still runs is folded into that scan
        // (of the folders it began with): wait for it, or ZamComp is never looked for.
        ASSERT_TRUE (waitFor ([&m] { return !m.catalog->isScanning(); }));
        PluginCatalog::scannerExecutable = juce::File (KV_APP_BINARY);
        m.catalog->vst3Folders = {juce::File (zam->fileOrIdentifier).getParentDirectory()};
        m.catalog->refresh (false);
    };
    const auto soundFile = [] (MainComponent& m)
    { return childFileNamed (m.projectSaveFolder(), projectFileFor ("Held").getFileName()); };

    struct Road
    {
        const char* name;
        std::function<void (MainComponent&)> take;
        bool loadedBefore; // the plug-in was loaded before it was held back (a take export)
    };
    const Road roads[] = {
        {"the session at start",
         [&] (MainComponent& m)
         {
             knowZam (m);
             m.applyProject (sound, {}, true);
         },
         false},
        {"a project opened",
         [&] (MainComponent& m)
         {
             knowZam (m);
             ASSERT_TRUE (sound.save (soundFile (m)));
             m.loadProjectFile (soundFile (m));
         },
         false},
        {"a set song's sound",
         [&] (MainComponent& m)
         {
             knowZam (m);
             ASSERT_TRUE (sound.save (soundFile (m)));
             m.applySound ("Held");
         },
         false},
        {"the catalogue finding it after the session",
         [&] (MainComponent& m)
         {
             m.applyProject (sound, {}, true);
             EXPECT_TRUE (m.engine.chain.slots[(size_t)slot].missing);
             scanZam (m);
             // The scan's thread ends before its result is merged on the message thread;
             // the merge tells the main component last.
             ASSERT_TRUE (waitFor ([&m, &zam] { return m.catalog->find (*zam).has_value(); }));
         },
         false},
        {"a take export",
         [&] (MainComponent& m)
         {
             const auto file = folder["out/held.wav"];
             file.getParentDirectory().createDirectory();
             m.exportTake (TakeExport::take, file, false);
             ASSERT_TRUE (waitFor ([&m] { return !m.exportBusy; }));
             EXPECT_EQ (m.exportError, "Couldn't load ZamComp for the export.");
             EXPECT_FALSE (file.exists());
         },
         true},
    };
    for (const auto& road : roads)
    {
        SCOPED_TRACE (road.name);
        auto m = makeMain (48000.0);
        if (road.loadedBefore)
        {
            ASSERT_TRUE (songLoaded (*m));
            recordTake (*m);
            m->addPlugin (slot, *zam, {}, false);
            ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
            ASSERT_NE (m->engine.chain.slots[(size_t)slot].processor, nullptr);
        }
        m->heldBack = HeldBackPlugins::fromString (zamId + "\tstuck\trestoring its settings");
        const auto logBefore = log.loadFileAsString().length();
        road.take (*m);
        ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
        const auto written = log.loadFileAsString().substring (logBefore);
        EXPECT_FALSE (written.contains ("Loading plugin: " + zam->manufacturerName + ": ZamComp")) << written;
        EXPECT_NE (m->heldBack.find (zamId), nullptr) << "only the user's choice lets it go";
        if (road.loadedBefore)
        {
            EXPECT_TRUE (written.contains ("Export: couldn't load ZamComp (held back: an earlier run: it "
                                           "stopped responding while restoring its settings)"))
                << written;
            continue;
        }
        EXPECT_TRUE (written.contains ("Slot 3: not loading ZamComp (an earlier run: it stopped responding "
                                       "while restoring its settings)"))
            << written;
        const auto& held = m->engine.chain.slots[(size_t)slot];
        EXPECT_EQ (held.processor, nullptr);
        EXPECT_FALSE (held.pending);
        EXPECT_FALSE (held.missing);
        EXPECT_EQ (held.notice, "Not loaded since it stopped responding. Click the name to retry.");
        EXPECT_TRUE (held.bypass.load()) << "the stored bypass is kept";
        EXPECT_NE (m->engine.chain.slots[0].processor, nullptr) << "the other slots load";
    }
}

TEST_F (SessionTest, SaveDialogTabsIncludeRuleAndReplace)
{
    const auto existing = folder["Projects/Live Set.korvalint"];
    existing.create();
    folder["Projects/Folder Only.korvalint"].createDirectory();

    struct Case
    {
        double takeSeconds;
        bool takeTab;
        const char* title;
        int tab;
    };
    for (const auto& c :
         {Case{-1.0, true, "SAVE PROJECT", 0}, Case{65.4, false, "SAVE", 0}, Case{65.4, true, "SAVE", 1}})
    {
        SaveTakeInfo info;
        info.takeSeconds = c.takeSeconds;
        info.songSeconds = 3725.0;
        info.exportKind = (TakeExport)5;
        SaveDialog d ("New project", true, "Song.wav, count-in off", info, c.takeTab);
        Look look;
        d.setLookAndFeel (&look);
        const juce::ScopeGuard noLook{[&d] { d.setLookAndFeel (nullptr); }};
        d.fileForName = [this] (const juce::String& n)
        { return folder["Projects"].getChildFile (n + ".korvalint"); };
        d.updateSaveButton();
        d.setSize (540, c.takeSeconds >= 0 ? 288 : 262);
        EXPECT_EQ (d.title, c.title);
        EXPECT_EQ (d.tab, c.tab);
        EXPECT_EQ (d.includeTakeToggle.getParentComponent() != nullptr, c.takeSeconds >= 0);
        EXPECT_EQ (d.explainLabel.getY(), c.takeSeconds >= 0 ? 180 : 154);
        uitest::keepPicture (uitest::render (d), juce::String ("save-dialog-") +
                                                     (c.takeSeconds >= 0 ? "take-" : "") +
                                                     (d.tab == 1 ? "take-tab" : "project-tab"));
        if (c.takeSeconds < 0)
            continue;
        EXPECT_EQ (
            d.takeInfoLabel.getText(),
            juce::String::fromUTF8 ("1:05 recorded \xc2\xb7 saved next to the project (FLAC, lossless)"));
        EXPECT_EQ (d.kindChoice.selected, 2); // a stored kind of 5 is DI
        EXPECT_FALSE (d.rangeChoice.isEnabled());
        EXPECT_EQ (d.rangeChoice.buttons[1]->getButtonText(),
                   juce::String::fromUTF8 ("WHOLE SONG \xc2\xb7 62:05"));
        d.kindChoice.buttons[1]->triggerClick();
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_TRUE (d.rangeChoice.isEnabled());
        EXPECT_TRUE (d.kindInfoLabel.getText().endsWith (" WAV 24 bit."));

        // Playback off disables and dims the take; saving then leaves the take out.
        bool savedTake = true;
        juce::String savedName;
        d.onSave = [&] (const juce::String& n, bool, bool withTake)
        {
            savedName = n;
            savedTake = withTake;
        };
        d.includePlaybackToggle.triggerClick();
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_FALSE (d.includeTakeToggle.isEnabled());
        EXPECT_NEAR (d.takeInfoLabel.getAlpha(), 0.45f, 0.01f);
        d.nameEditor.setText ("  Live Set  ", true);
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_EQ (d.saveButton.getButtonText(), "REPLACE");
        d.saveButton.triggerClick();
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_EQ (savedName, "Live Set");
        EXPECT_FALSE (savedTake);
        d.nameEditor.setText ("Folder Only", true);
        EXPECT_TRUE (uitest::deliverPosted());
        EXPECT_EQ (d.saveButton.getButtonText(), "SAVE");
    }

    struct Length
    {
        double seconds;
        const char* text;
    };
    for (const auto& l : {Length{65.4, "1:05"}, Length{3725.0, "62:05"}, Length{-3.0, "0:00"},
                          Length{0.5, "0:00"}, Length{1.5, "0:02"}})
        EXPECT_EQ (SaveDialog::formatLength (l.seconds), l.text);
}

// A song resampled on loading ends a few samples short of its file's time: a
// 65 s file at 44.1 kHz played at 48 kHz once read 1:04 on the transport and
// 1:05 in the export dialog. Both show one length, the file's.
TEST_F (SessionTest, ASongLengthReadsTheSameOnTheTransportAndInTheExportDialog)
{
    struct Case
    {
        double seconds;   // the song's length
        const char* text; // as both show it
    };
    const auto resampled = [] (double fileSeconds, double from, double to)
    { return resampledLength ((int)std::llround (fileSeconds * from), from, to) / to; };
    for (const auto& c :
         {Case{resampled (65.0, 44100, 48000), "1:05"}, Case{resampled (180.0, 44100, 48000), "3:00"},
          Case{resampled (180.0, 48000, 44100), "3:00"}, Case{65.0, "1:05"}, Case{65.6, "1:05"},
          Case{64.99, "1:04"}, Case{0.0, "0:00"}})
    {
        SCOPED_TRACE (juce::String (c.seconds, 6).toStdString());
        EXPECT_EQ (transportTimeText (nullptr, 0.0, 0.0, c.seconds), juce::String ("0:00|") + c.text);

        SaveTakeInfo info;
        info.takeSeconds = 10.0;
        info.songSeconds = c.seconds;
        SaveDialog d ("Song", true, "Song.wav, count-in off", info, true);
        EXPECT_EQ (d.rangeChoice.buttons[1]->getButtonText(),
                   juce::String::fromUTF8 ("WHOLE SONG \xc2\xb7 ") + c.text);
    }
}

TEST_F (SessionTest, ProjectsSaveWithTheirTakeReplaceAndStep)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));

    m->showSaveDialog (false);
    auto* dialog = overlayContent<SaveDialog> (*m);
    ASSERT_NE (dialog, nullptr);
    EXPECT_EQ (dialog->title, "SAVE");
    EXPECT_TRUE (dialog->summaryLabel.getText().startsWith ("Song One.wav"))
        << dialog->summaryLabel.getText();
    EXPECT_EQ (dialog->getHeight(), 288);

    // Characters a file name may not hold are left out.
    m->saveProject ("Riff: A/B", true, true);
    const auto file = folder["data/Projects/Riff AB.korvalint"];
    ASSERT_TRUE (file.existsAsFile());
    EXPECT_EQ (m->projectName, "Riff AB");
    const auto takeFile = folder["data/Projects/Riff AB.take.flac"];
    ASSERT_TRUE (takeFile.existsAsFile());
    // The session take file was current: copied byte for byte.
    juce::MemoryBlock a, b;
    takeFile.loadFileAsData (a);
    m->sessionTakeFile().loadFileAsData (b);
    EXPECT_EQ (a, b);
    auto saved = Project::load (file);
    ASSERT_TRUE (saved.has_value());
    ASSERT_TRUE (saved->playback.take.has_value());
    EXPECT_EQ (saved->playback.take->file, "Riff AB.take.flac");
    EXPECT_EQ (saved->playback.take->mode, 2);
    ASSERT_TRUE (waitFor ([&] { return m->overlay == nullptr; }));

    // Replaced without its take: the old take goes once the new project is on disk.
    m->saveProject ("Riff AB", true, false);
    EXPECT_FALSE (takeFile.exists());
    saved = Project::load (file);
    ASSERT_TRUE (saved.has_value());
    EXPECT_FALSE (saved->playback.take.has_value());

    // A save that fails leaves nothing half-done and says so.
    // A folder in the project file's place (not empty, so nothing may remove it).
    folder["data/Projects/Broken.korvalint/keep"].create();
    m->saveProject ("Broken", true, true);
    auto* message = overlayContent<MessageDialog> (*m);
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "CAN'T SAVE THE PROJECT");
    EXPECT_FALSE (folder["data/Projects/Broken.take.flac"].exists());
    EXPECT_FALSE (folder["data/Projects/Broken.take.flac.new"].exists());
    EXPECT_EQ (m->projectName, "Riff AB");
    m->closeOverlay();

    // A take that can't be moved into place (a folder holds its name): the
    // project is kept without it, and the user is told.
    folder["data/Projects/Stuck.take.flac/keep"].create();
    m->saveProject ("Stuck", true, true);
    message = overlayContent<MessageDialog> (*m);
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "CAN'T SAVE THE TAKE");
    saved = Project::load (folder["data/Projects/Stuck.korvalint"]);
    ASSERT_TRUE (saved.has_value());
    EXPECT_TRUE (saved->hasPlayback);
    EXPECT_FALSE (saved->playback.take.has_value());
    EXPECT_FALSE (folder["data/Projects/Stuck.take.flac.new"].exists());
    m->closeOverlay();

    // Stepping walks the projects folder under the home folder, wrapping at both ends.
    const auto home = folder["home"];
    const auto previousHome = juce::SystemStats::getEnvironmentVariable ("HOME", {});
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    const auto projects = projectFileFor ("A").getParentDirectory();
    for (const auto* n : {"A", "B", "C"})
    {
        Project p;
        p.blend = 0.1f;
        ASSERT_TRUE (p.save (projects.getChildFile (juce::String (n) + ".korvalint")));
    }
    struct Step
    {
        const char* from;
        int direction;
        const char* to;
    };
    for (const auto& s :
         {Step{"", 1, "A"}, Step{"", -1, "C"}, Step{"C", 1, "A"}, Step{"A", -1, "C"}, Step{"B", 1, "C"}})
    {
        m->projectName = s.from;
        m->stepProject (s.direction);
        EXPECT_EQ (m->projectName, s.to) << s.from << " " << s.direction;
    }
    ::setenv ("HOME", previousHome.toRawUTF8(), 1);
}

// A disk that runs full while the session take is copied into a project
// that already has a take: the save says it couldn't write the take, and the
// project and its old take stay exactly as they were.
TEST_F (SessionTest, ATakeCopyTheDiskCutsShortLeavesTheOldProjectAndTake)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
    m->saveProject ("Riff", true, true);
    const auto file = folder["data/Projects/Riff.korvalint"],
               takeFile = folder["data/Projects/Riff.take.flac"];
    juce::MemoryBlock oldProject, oldTake;
    ASSERT_TRUE (file.loadFileAsData (oldProject));
    ASSERT_TRUE (takeFile.loadFileAsData (oldTake));
    ASSERT_TRUE (waitFor ([&] { return m->overlay == nullptr; }));

    // Another take, kept as the session take, so the save copies it.
    recordTake (*m, 440.0);
    ASSERT_TRUE (waitFor ([&] { return !m->takeKeepPending && m->keptTakeVersion == m->takeStamp(); }));
    const auto newTakeSize = (rlim_t)m->sessionTakeFile().getSize();
    ASSERT_GT (newTakeSize / 2, (rlim_t)oldProject.getSize() * 2); // the project itself would fit
    {
        const test::ScopedFileSizeLimit limit (newTakeSize / 2);
        ASSERT_TRUE (limit.ok);
        m->saveProject ("Riff", true, true);
    }
    auto* message = overlayContent<MessageDialog> (*m);
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "CAN'T SAVE THE PROJECT");
    juce::MemoryBlock project, take;
    ASSERT_TRUE (file.loadFileAsData (project));
    ASSERT_TRUE (takeFile.loadFileAsData (take));
    EXPECT_TRUE (project == oldProject);
    EXPECT_TRUE (take == oldTake);
    EXPECT_EQ (folder["data/Projects"].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 2);
}

// Each name of the table saves a project with its take inside the projects
// folder, and it loads back with that take; nothing is written anywhere else.
TEST_F (SessionTest, AwkwardProjectNamesSaveWithTheirTakeInTheirFolder)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));

    test::WorkingFolderWatch watch (folder["working"]);
    ASSERT_TRUE (watch.ok());
    const auto projects = folder["data/Projects"];
    for (const auto& n : test::awkwardNames())
    {
        SCOPED_TRACE (n.label);
        m->saveProject (n.name, true, true);
        EXPECT_EQ (overlayContent<MessageDialog> (*m), nullptr);
        const auto file = childFileNamed (projects, projectFileFor (n.name).getFileName());
        ASSERT_TRUE (file.existsAsFile()) << file.getFileName();
        EXPECT_EQ (m->projectName, file.getFileNameWithoutExtension());
        const auto saved = Project::load (file);
        ASSERT_TRUE (saved.has_value());
        ASSERT_TRUE (saved->playback.take.has_value());
        EXPECT_EQ (saved->playback.take->path, takeFileFor (file).getFullPathName());
        EXPECT_TRUE (takeFileFor (file).existsAsFile());
    }
    EXPECT_EQ (listFilesByName (projects, "*.korvalint").size(), (int)test::awkwardNames().size());
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}

TEST_F (SessionTest, TakeExportsThroughTheSlotsAndDry)
{
    const auto zam = zamCompDescription();
    ASSERT_TRUE (zam.has_value()) << "needs zam-plugins";
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    juce::String error;
    auto instance = m->pluginFormats.createPluginInstance (*zam, 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;
    m->engine.chain.setPlugin (0, std::move (instance), *zam, {});

    struct Case
    {
        TakeExport kind;
        bool whole;
        int channels;
        double seconds;
    };
    for (const auto& c : {Case{TakeExport::take, false, 2, 3.0}, Case{TakeExport::takeDI, false, 1, 2.0},
                          Case{TakeExport::takePlusPlayback, true, 2, songSeconds + 1.0}})
    {
        SCOPED_TRACE ((int)c.kind);
        const auto file = folder["out/" + takeExportFileName (songFile, c.kind)];
        file.getParentDirectory().createDirectory();
        m->exportTake (c.kind, file, c.whole);
        EXPECT_TRUE (m->exportBusy);
        EXPECT_EQ (m->waveform.banner, "EXPORTING TAKE" + ellipsis);
        ASSERT_TRUE (waitFor ([&] { return !m->exportBusy; }));
        EXPECT_TRUE (m->exportError.isEmpty()) << m->exportError;
        EXPECT_TRUE (m->waveform.banner.isEmpty());
        auto* message = overlayContent<MessageDialog> (*m);
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->title, "TAKE EXPORTED");

        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (
            wav.createReaderFor (file.createInputStream().release(), true));
        ASSERT_NE (reader, nullptr);
        EXPECT_EQ ((int)reader->numChannels, c.channels);
        EXPECT_EQ (reader->bitsPerSample, 24u);
        EXPECT_NEAR ((double)reader->lengthInSamples / reader->sampleRate, c.seconds, 0.05);
        EXPECT_FALSE (file.getSiblingFile (file.getFileName() + ".part").exists());
    }
}
} // namespace kv

namespace kv
{
TEST_F (SessionTest, AtQuitTheTakeIsWrittenOnlyWhenNoFinishedKeepJobHasIt)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    m->keepTakeAlways = false; // no keep job of the timer's own
    recordTake (*m);

    // A keep job finished while the pool drained; its result is still queued.
    auto outcome = std::make_shared<MainComponent::KeepOutcome>();
    outcome->stamp = m->takeStamp();
    outcome->ok = true;
    outcome->ref.file = "session.take.flac";
    outcome->done = true;
    m->lastKeep = outcome;
    m->takeKeepPending = true;
    m->keepTakeAtQuit();
    EXPECT_FALSE (m->sessionTakeFile().exists()); // not written a second time
    ASSERT_TRUE (m->sessionTake.has_value());
    EXPECT_EQ (m->keptTakeVersion, m->takeStamp());
    EXPECT_FALSE (m->takeKeepPending);

    // The take changed after that job: written now, at once.
    ++m->engine.take.passes;
    m->keepTakeAtQuit();
    EXPECT_TRUE (m->sessionTakeFile().existsAsFile());
    ASSERT_TRUE (m->sessionTake.has_value());
    EXPECT_EQ (m->sessionTake->ranges, m->engine.take.sampleRanges());
}
} // namespace kv

#include "project/gui/ProjectMenu.h"

namespace kv
{
TEST_F (SessionTest, ProjectMenuItemsAndTheNewEmptyProject)
{
    struct Case
    {
        juce::Array<juce::File> projects;
        juce::String current;
        juce::StringArray expected; // text, "+" ticked, "-" disabled
    };
    const auto a = folder["p/Alpha.korvalint"], b = folder["p/Beta.korvalint"];
    const Case cases[] = {
        {{},
         {},
         {"-No saved projects yet", "Save as" + ellipsis, "New project (empty)", "Show projects folder"}},
        {{a, b},
         "Beta",
         {"Alpha", "+Beta", "Save as" + ellipsis, "New project (empty)", "Show projects folder"}},
    };
    for (const auto& c : cases)
    {
        auto menu = buildProjectMenu (c.projects, c.current);
        juce::StringArray seen;
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (item.isSeparator)
                continue;
            seen.add ((item.isTicked ? "+" : "") + juce::String (item.isEnabled ? "" : "-") + item.text);
        }
        EXPECT_EQ (seen, c.expected);
    }

    // A new empty project: slots emptied, song and mix kept, untitled.
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    m->engine.chain.setPlugin (0, builtin::create (ampDescription()), ampDescription(), {});
    m->engine.blend = -0.5f;
    m->projectName = "Old";
    m->projectMenuChosen (projectMenuNew, {});
    EXPECT_EQ (m->engine.chain.slots[0].processor, nullptr);
    EXPECT_EQ (m->engine.player.song->file, songFile);
    EXPECT_FLOAT_EQ (m->engine.blend.load(), -0.5f);
    EXPECT_TRUE (m->projectName.isEmpty());
}
} // namespace kv

namespace kv
{
TEST_F (SessionTest, AFailedSessionSaveStaysDueAndASongStillLoadingIsTheSessionsSong)
{
    auto m = makeMain (48000.0);
    // A folder where the session file belongs: the save cannot succeed.
    folder["data/session.korvalint/keep"].create();
    m->sessionDirty = true;
    EXPECT_FALSE (m->saveSession());
    EXPECT_TRUE (m->sessionDirty);
    folder["data/session.korvalint"].deleteRecursively();
    EXPECT_TRUE (m->saveSession());
    EXPECT_FALSE (m->sessionDirty);
    ASSERT_TRUE (Project::load (folder["data/session.korvalint"]).has_value());

    // While a song loads, the session holds that song with the settings it is
    // loaded with, and what changed meanwhile.
    m->engine.chain.setPlugin (0, builtin::create (ampDescription()), ampDescription(), {});
    PlaybackSettings stored;
    stored.file = songFile.getFullPathName();
    stored.speed = 0.8;
    stored.loop = true;
    stored.loopStart = 1.0;
    stored.loopEnd = 3.0;
    m->loadAudioFile (songFile, stored);
    ASSERT_TRUE (m->songLoading);
    m->engine.chain.slots[0].bypass = true;
    m->sessionDirty = true;
    EXPECT_TRUE (m->saveSession());
    EXPECT_FALSE (m->sessionDirty);
    {
        auto session = Project::load (folder["data/session.korvalint"]);
        ASSERT_TRUE (session.has_value());
        EXPECT_TRUE (session->slots[0].bypass);
        ASSERT_TRUE (session->hasPlayback);
        EXPECT_EQ (session->playback.file, songFile.getFullPathName());
        EXPECT_NEAR (session->playback.speed, 0.8, 1e-9);
        EXPECT_TRUE (session->playback.loop);
        EXPECT_NEAR (session->playback.loopEnd, 3.0, 1e-9);
    }
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    m->saveSession();
    auto session = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (session.has_value());
    EXPECT_TRUE (session->hasPlayback);
    EXPECT_NEAR (session->playback.speed, 0.8, 1e-9);
}
} // namespace kv

namespace kv
{
TEST_F (SessionTest, ARunWithoutADeviceKeepsTheStoredInputAndPlace)
{
    auto m = makeMain (48000.0);
    // The device was asked for but none opened (the interface is unplugged).
    m->engine.deviceOpen = true;
    ASSERT_EQ (m->engine.deviceManager.getCurrentAudioDevice(), nullptr);

    Project stored;
    stored.hasInput = true;
    stored.input = {1, false};
    stored.hasPlayback = true;
    stored.playback.file = songFile.getFullPathName();
    stored.playback.position = 5.0;
    m->applyProject (stored, {}, true);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));

    m->saveSession();
    const auto session = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (session.has_value());
    EXPECT_TRUE (session->hasInput);
    EXPECT_EQ (session->input.first, 1);
    EXPECT_FALSE (session->input.stereo);
    ASSERT_TRUE (session->hasPlayback);
    EXPECT_NEAR (session->playback.position, 5.0, 1e-3);
}
} // namespace kv

namespace kv
{
TEST_F (SessionTest, ClosingTheFileWhileASongLoadsEndsTheLoad)
{
    auto m = makeMain (48000.0);
    m->tips = true;
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    m->updateTips();
    const auto levelTip = m->fileButton.getTooltip();
    const auto noSongTip = juce::String ("Load a song (or drop a file onto the window)");
    ASSERT_NE (levelTip, noSongTip);

    // The song being replaced keeps its level tip while the next one loads: it stays
    // loaded until then.
    const auto second = folder["Song Two.wav"];
    ASSERT_TRUE (
        test::writeAudioFile (second, test::makeSine (1, songSourceRate, 3.0, 330.0, 0.3f), songSourceRate));
    m->loadAudioFile (second);
    ASSERT_TRUE (m->songLoading);
    EXPECT_EQ (m->fileButton.getTooltip(), levelTip);

    m->closeSong();
    EXPECT_FALSE (m->songLoading);
    EXPECT_EQ (m->fileButton.getTooltip(), noSongTip);
    EXPECT_TRUE (m->saveSession());
    auto session = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (session.has_value());
    EXPECT_FALSE (session->hasPlayback);

    // The dropped load's result never arrives as a song.
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    EXPECT_EQ (m->engine.player.song->file, songFile);
    ASSERT_NE (m->fileButton.getTooltip(), noSongTip);
    m->closeSong();
    EXPECT_EQ (m->fileButton.getTooltip(), noSongTip);
}
} // namespace kv

namespace kv
{
// The save dialog's own buttons, and the framework's file chooser that EXPORT… opens,
// driven as a user drives them: a typed name and SAVE; the TAKE tab's EXPORT… with a
// file chosen in the chooser.
TEST_F (SessionTest, TheSaveDialogsButtonsSaveAProjectAndExportTheTakeThroughTheChooser)
{
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));

    m->showSaveDialog (false);
    auto* dialog = overlayContent<SaveDialog> (*m);
    ASSERT_NE (dialog, nullptr);
    dialog->nameEditor.setText ("Dialog Project", true);
    dialog->saveButton.triggerClick();
    const auto projectFile = folder["data/Projects/Dialog Project.korvalint"];
    ASSERT_TRUE (waitFor ([&] { return projectFile.existsAsFile() && m->overlay == nullptr; }, 90000));
    const auto saved = Project::load (projectFile);
    ASSERT_TRUE (saved.has_value());
    ASSERT_TRUE (saved->playback.take.has_value());
    EXPECT_TRUE (folder["data/Projects/Dialog Project.take.flac"].existsAsFile());

    // The last export kind chosen: dry.
    m->settings->setValue ("takeExport", (int)TakeExport::takeDI);
    m->showSaveDialog (true);
    dialog = overlayContent<SaveDialog> (*m);
    ASSERT_NE (dialog, nullptr);
    ASSERT_TRUE (dialog->exportButton.isEnabled());
    dialog->exportButton.triggerClick();
    const auto exported = folder["exports/Song One - Take (DI).wav"];
    exported.getParentDirectory().createDirectory();
    ASSERT_TRUE (uitest::chooseInChooser ("Export take", exported))
        << "the export chooser did not come or go";
    ASSERT_TRUE (waitFor ([&] { return !m->exportBusy && exported.existsAsFile(); }, 90000));
    EXPECT_TRUE (m->exportError.isEmpty()) << m->exportError;
    EXPECT_EQ (m->settings->getValue ("takeExportDir"), exported.getParentDirectory().getFullPathName());

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (exported.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 24u);
    EXPECT_NEAR ((double)reader->lengthInSamples / reader->sampleRate, 2.0, 0.05);
}
} // namespace kv

#include "amp/KalmstakProcessor.h"
#include "pedals/QuillstompProcessor.h"

namespace kv
{
// A user preset loaded into a built-in plug-in is what its card names, not the
// factory program the host interface would report, and so it stays after the
// session is opened again.
TEST_F (SessionTest, SlotCardsNameTheUserPresetsOfTheBuiltIns)
{
    juce::PluginDescription board;
    board.name = "Quillstomp";
    board.pluginFormatName = "Built-in";
    board.fileOrIdentifier = "builtin:quillstomp";

    const auto ampPreset = folder["My Heavy.kspreset"];
    const auto boardPreset = folder["Chorus Lead.qspreset"];
    {
        KalmstakProcessor amp;
        amp.setCurrentProgram (2);
        ASSERT_TRUE (amp.createPresetXml ("My Heavy")->writeTo (ampPreset));
        QuillstompProcessor pedals;
        pedals.setCurrentProgram (3);
        ASSERT_TRUE (pedals.createPresetXml ("Chorus Lead")->writeTo (boardPreset));
    }

    const auto buttonText = [] (MainComponent& m, int slot)
    { return m.slotCards[(size_t)slot]->presetButton.getButtonText(); };
    const auto shown = [] (const char* name)
    { return juce::String (name) + juce::String::fromUTF8 (" \xe2\x96\xbe"); };

    auto a = makeMain (48000.0);
    a->engine.chain.setPlugin (0, builtin::create (ampDescription()), ampDescription(), {});
    a->engine.chain.setPlugin (1, builtin::create (board), board, {});
    a->refreshCards();
    EXPECT_EQ (buttonText (*a, 0), shown ("British Crunch"));
    EXPECT_EQ (buttonText (*a, 1), shown ("Clean Ambient"));

    auto* amp = dynamic_cast<KalmstakProcessor*> (a->engine.chain.slots[0].processor.get());
    auto* pedals = dynamic_cast<QuillstompProcessor*> (a->engine.chain.slots[1].processor.get());
    ASSERT_NE (amp, nullptr);
    ASSERT_NE (pedals, nullptr);
    ASSERT_TRUE (amp->loadUserPreset (ampPreset));
    ASSERT_TRUE (pedals->loadUserPreset (boardPreset));
    a->refreshCards();
    EXPECT_EQ (buttonText (*a, 0), shown ("My Heavy"));
    EXPECT_EQ (buttonText (*a, 1), shown ("Chorus Lead"));
    // The timer's fingerprint sees the change too, so a preset loaded in the
    // editor's own window reaches the card.
    EXPECT_TRUE (a->slotProgramText[0].contains ("My Heavy"));
    EXPECT_TRUE (a->slotProgramText[1].contains ("Chorus Lead"));

    a->saveSession();
    a.reset();
    auto b = makeMain (48000.0);
    auto session = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (session.has_value());
    b->applyProject (*session, "Practice", true);
    ASSERT_TRUE (waitFor ([&] { return settled (*b); }));
    b->refreshCards();
    EXPECT_EQ (buttonText (*b, 0), shown ("My Heavy"));
    EXPECT_EQ (buttonText (*b, 1), shown ("Chorus Lead"));
}
} // namespace kv

namespace kv
{
namespace
{
// Runs the message loop until everything posted before has run.
bool drainMessages()
{
    auto done = std::make_shared<bool> (false);
    juce::MessageManager::callAsync ([done] { *done = true; });
    return uitest::runLoopUntil ([done] { return *done; }, 60000);
}

MessageDialog* shownMessage (MainComponent& m)
{
    auto* host = dynamic_cast<Overlay*> (m.overlay.get());
    return host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
}
} // namespace

// The settings and the session save by themselves, often: a failure is shown the first
// time, not on every try, and again after a save that worked. A folder where the file
// belongs makes every save fail, also for root.
TEST_F (SessionTest, AFailedSettingsOrSessionSaveIsShownOnceUntilASaveWorks)
{
    auto m = makeMain (48000.0);
    const auto settingsFile = folder["data/Korvalint.settings"];
    const auto sessionFile = folder["data/session.korvalint"];
    const auto block = [] (const juce::File& f)
    { return f.deleteRecursively() && f.getChildFile ("x").create(); };
    const auto expectMessage = [&] (const juce::String& title, const juce::File& file)
    {
        ASSERT_TRUE (drainMessages());
        auto* message = shownMessage (*m);
        ASSERT_NE (message, nullptr) << title;
        EXPECT_EQ (message->title, title);
        // The folder where the file belongs is why.
        EXPECT_EQ (message->message, "Korvalint can't write " + file.getFileName() + " in " +
                                         folder["data"].getFullPathName() + " (" +
                                         juce::String (std::strerror (EISDIR)) +
                                         "). Your changes are kept until the next try.");
        m->closeOverlay();
    };
    const auto expectNoMessage = [&] (const char* when)
    {
        ASSERT_TRUE (drainMessages());
        EXPECT_EQ (m->overlay, nullptr) << when;
    };

    // A setting changed where it is set (the tuner's pitch): the file's own save a few
    // seconds later fails without a word, and the main screen's tick notices.
    ASSERT_TRUE (block (settingsFile));
    m->settings->setValue ("tunerA4", 441.0);
    ASSERT_TRUE (waitFor ([&] { return shownMessage (*m) != nullptr; }, 90000))
        << "a settings file that can't be written was never reported";
    expectMessage ("CAN'T SAVE THE SETTINGS", settingsFile);
    ASSERT_TRUE (settingsFile.deleteRecursively());
    m->saveSettings();
    ASSERT_FALSE (m->settings->needsToBeSaved());
    EXPECT_TRUE (settingsFile.loadFileAsString().contains ("tunerA4"));

    struct Case
    {
        const char* what;
        juce::File file;
        juce::String title;
        std::function<bool (int)> save; ///< saves after a change made with the number; true when saved
    };
    const Case cases[] = {
        {"settings", settingsFile, "CAN'T SAVE THE SETTINGS",
         [&] (int n)
         {
             m->recentFiles.insert (0, folder["Song " + juce::String (n) + ".wav"].getFullPathName());
             m->saveSettings();
             return !m->settings->needsToBeSaved();
         }},
        {"session", sessionFile, "CAN'T SAVE THE SESSION",
         [&] (int n)
         {
             m->engine.blend = 0.1f * (float)n;
             return m->saveSession();
         }},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (block (c.file));
        EXPECT_FALSE (c.save (++n));
        expectMessage (c.title, c.file);
        EXPECT_FALSE (c.save (++n));
        EXPECT_FALSE (c.save (++n));
        expectNoMessage ("failing again");

        ASSERT_TRUE (c.file.deleteRecursively());
        EXPECT_TRUE (c.save (++n));
        EXPECT_TRUE (c.file.existsAsFile());
        expectNoMessage ("saved");

        ASSERT_TRUE (block (c.file));
        EXPECT_FALSE (c.save (++n));
        expectMessage (c.title, c.file);
        ASSERT_TRUE (c.file.deleteRecursively());
    }
}

// At start the session's song may be missing (a music folder renamed, a drive not mounted):
// the quiet restore asks nothing, but the song's settings and take reference stay in the
// session until the user loads, opens or closes something else.
TEST_F (SessionTest, AMissingSessionSongKeepsItsSettingsUntilSomethingElseComes)
{
    const auto gone = folder["Unmounted/Gone Song.wav"];
    Project stored;
    stored.hasPlayback = true;
    stored.playback.file = gone.getFullPathName();
    stored.playback.loop = true;
    stored.playback.loopStart = 2.0;
    stored.playback.loopEnd = 6.0;
    stored.playback.speed = 0.8;
    stored.playback.pitch = -2.0;
    stored.playback.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (100.0, 0.5, songSeconds, 3));
    TakeRef take;
    take.file = "session.take.flac";
    take.rate = 48000.0;
    take.songLength = (juce::int64) (48000.0 * songSeconds);
    take.offset = 48000;
    take.ranges = {{48000, 96000}};
    take.mode = 2;
    stored.playback.take = take;

    const auto expectKept = [&] (const Project& session)
    {
        ASSERT_TRUE (session.hasPlayback) << "the missing song was dropped from the session";
        const auto& p = session.playback;
        EXPECT_EQ (p.file, gone.getFullPathName());
        EXPECT_TRUE (p.loop);
        EXPECT_NEAR (p.loopStart, 2.0, 1e-9);
        EXPECT_NEAR (p.loopEnd, 6.0, 1e-9);
        EXPECT_NEAR (p.speed, 0.8, 1e-9);
        EXPECT_NEAR (p.pitch, -2.0, 1e-9);
        ASSERT_NE (p.grid, nullptr);
        EXPECT_EQ (p.grid->beatsPerBar, 3);
        EXPECT_NEAR (p.grid->bpmAt (4.0), 100.0, 0.01);
        ASSERT_TRUE (p.take.has_value());
        EXPECT_EQ (p.take->file, "session.take.flac");
        EXPECT_EQ (p.take->ranges, take.ranges);
    };

    PlaybackSettings other;
    other.file = songFile.getFullPathName();
    other.speed = 1.0;
    struct Case
    {
        const char* what;
        std::function<void (MainComponent&)> act;
        enum After
        {
            none,
            loaded, ///< the session then holds the loaded song
            kept    ///< the session still holds the missing song
        } after;
    };
    const Case cases[] = {
        {"closing the file", [] (MainComponent& m) { m.closeSong(); }, Case::none},
        {"loading a song", [&] (MainComponent& m) { m.loadAudioFile (songFile); }, Case::loaded},
        {"loading a file that turns out to be no song",
         [&] (MainComponent& m)
         {
             const auto broken = folder["Broken.wav"];
             broken.replaceWithText ("not audio");
             m.loadAudioFile (broken);
         },
         Case::kept},
        {"opening a project whose song is missing too",
         [&] (MainComponent& m)
         {
             Project p;
             p.hasPlayback = true;
             p.playback.file = folder["Unmounted/Other Song.wav"].getFullPathName();
             m.applyProject (p, "Other", false);
         },
         Case::none},
        {"opening a project with a song",
         [&] (MainComponent& m)
         {
             Project p;
             p.hasPlayback = true;
             p.playback = other;
             m.applyProject (p, "Other", false);
         },
         Case::loaded},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder["data"].deleteRecursively();
        auto m = makeMain (48000.0);
        m->applyProject (stored, {}, true);
        EXPECT_EQ (m->overlay, nullptr) << "the quiet restore asked";
        EXPECT_EQ (m->engine.player.song, nullptr);

        // Saved again and again while the song is away, also after other changes and
        // a new empty project (which keeps the song).
        ASSERT_TRUE (drainMessages());
        m->engine.blend = 0.5f;
        ASSERT_TRUE (m->saveSession());
        auto session = Project::load (folder["data/session.korvalint"]);
        ASSERT_TRUE (session.has_value());
        expectKept (*session);
        EXPECT_FLOAT_EQ (session->blend, 0.5f);
        m->projectMenuChosen (projectMenuNew, {});
        ASSERT_TRUE (m->saveSession());
        session = Project::load (folder["data/session.korvalint"]);
        ASSERT_TRUE (session.has_value());
        expectKept (*session);

        c.act (*m);
        ASSERT_TRUE (waitFor ([&] { return settled (*m); }));
        ASSERT_TRUE (m->saveSession());
        session = Project::load (folder["data/session.korvalint"]);
        ASSERT_TRUE (session.has_value());
        if (c.after == Case::kept)
        {
            expectKept (*session);
            continue;
        }
        EXPECT_EQ (session->hasPlayback, c.after == Case::loaded);
        if (c.after == Case::loaded)
        {
            EXPECT_EQ (session->playback.file, songFile.getFullPathName());
            EXPECT_FALSE (session->playback.loop);
            EXPECT_FALSE (session->playback.take.has_value());
        }
    }
}

// "Save current sound as…" offers the current project's name and REPLACE: replacing a
// project that has a song, its settings and a take changes only its sound.
TEST_F (SessionTest, SavingASoundOverAProjectKeepsItsSongSettingsAndTake)
{
    auto m = makeMain (48000.0);
    const auto projects = m->projectSaveFolder();
    const auto live = projects.getChildFile ("Live rig.korvalint");
    const auto liveTake = takeFileFor (live);

    Project old;
    old.slots[1].used = true;
    old.slots[1].description = fakeDescription();
    old.blend = 0.7f;
    old.hasPlayback = true;
    old.playback.file = songFile.getFullPathName();
    old.playback.loop = true;
    old.playback.loopStart = 1.0;
    old.playback.loopEnd = 5.0;
    old.playback.speed = 0.9;
    TakeRef take;
    take.file = liveTake.getFileName();
    take.rate = 44100.0;
    take.songLength = (juce::int64) (44100.0 * songSeconds);
    take.ranges = {{0, 44100}};
    take.mode = 2;
    old.playback.take = take;
    ASSERT_TRUE (old.save (live));
    ASSERT_TRUE (liveTake.replaceWithText ("the take's audio"));

    m->newSet ("Sounds");
    SetSong song;
    song.settings.file = songFile.getFullPathName();
    m->setList.songs.push_back (song);
    m->projectName = "Live rig";
    m->engine.chain.setPlugin (0, builtin::create (ampDescription()), ampDescription(), {});
    m->engine.blend = -0.25f;

    struct Case
    {
        juce::String name;
        bool keepsSong; ///< the file held a project with a song
    };
    for (const auto& c : {Case{"Live rig", true}, Case{"Clean", false}})
    {
        SCOPED_TRACE (c.name);
        m->soundMenuChosen (0, 2, {});
        auto* dialog = overlayContent<NameDialog> (*m);
        ASSERT_NE (dialog, nullptr);
        dialog->editor.setText (c.name, true);
        ASSERT_TRUE (drainMessages()); // the editor tells of its change asynchronously
        EXPECT_EQ (dialog->okButton.getButtonText(), c.keepsSong ? "REPLACE" : "SAVE");
        dialog->okButton.triggerClick();
        ASSERT_TRUE (drainMessages());
        ASSERT_TRUE (drainMessages());
        EXPECT_EQ (m->overlay, nullptr);
        EXPECT_EQ (m->setList.songs[0].sound, c.name);

        const auto saved = Project::load (projects.getChildFile (c.name + ".korvalint"));
        ASSERT_TRUE (saved.has_value());
        // The sound is the one now on the main screen.
        ASSERT_TRUE (saved->slots[0].used);
        EXPECT_EQ (saved->slots[0].description.fileOrIdentifier, "builtin:kalmstak");
        EXPECT_FALSE (saved->slots[1].used);
        EXPECT_FLOAT_EQ (saved->blend, -0.25f);
        EXPECT_EQ (saved->hasPlayback, c.keepsSong);
        if (!c.keepsSong)
            continue;
        EXPECT_EQ (saved->playback.file, songFile.getFullPathName());
        EXPECT_TRUE (saved->playback.loop);
        EXPECT_NEAR (saved->playback.loopEnd, 5.0, 1e-9);
        EXPECT_NEAR (saved->playback.speed, 0.9, 1e-9);
        ASSERT_TRUE (saved->playback.take.has_value());
        EXPECT_EQ (saved->playback.take->file, liveTake.getFileName());
        EXPECT_EQ (saved->playback.take->ranges, take.ranges);
        EXPECT_EQ (liveTake.loadFileAsString(), "the take's audio");
    }
}
} // namespace kv

namespace kv
{
namespace
{
// The message titles on the main screen: the one shown first, then those waiting behind it.
juce::StringArray messageTitles (MainComponent& m)
{
    juce::StringArray titles;
    if (auto* shown = shownMessage (m))
        titles.add (shown->title);
    for (const auto& waiting : m.waitingMessages)
        titles.add (waiting.first);
    return titles;
}

// The text of the message with that title, shown or waiting; empty when there is none.
juce::String messageText (MainComponent& m, const juce::String& title)
{
    if (auto* shown = shownMessage (m); shown != nullptr && shown->title == title)
        return shown->message;
    for (const auto& waiting : m.waitingMessages)
        if (waiting.first == title)
            return waiting.second;
    return {};
}

// The autosave as the timer runs it in a normal run, at a moment when it is due.
void autoSaveNow (MainComponent& m)
{
    m.lastSessionSaveMs = 0.0;
    m.autoSave (juce::Time::getMillisecondCounterHiRes());
}
} // namespace

// A take recorded while the disk is full (a real 2 MB tmpfs filled to its last byte): its
// keep fails and says so once, the take stays due, and once the disk has room the autosave
// writes it and the session names it. A take still failing to keep when the program quits
// is written by the quit once the disk has room.
TEST_F (SessionTest, ATakeKeptOnAFullDiskStaysDueUntilTheDiskHasRoom)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    const auto data = disk["data"];
    auto m = makeMain (48000.0, data);
    ASSERT_TRUE (songLoaded (*m));
    m->saveSettings();
    ASSERT_TRUE (m->saveSession());
    const auto sessionFile = data.getChildFile ("session.korvalint");
    const auto takeFile = m->sessionTakeFile();
    const auto keepFailed = [&] { return !m->takeKeepPending && m->takeKeepFailing; };

    ASSERT_TRUE (disk.fill());
    recordTake (*m);
    ASSERT_TRUE (waitFor (keepFailed)) << "the keep never failed on a full disk";
    ASSERT_TRUE (drainMessages());
    // Shown, or waiting behind another file's failure on the same disk.
    const auto titles = messageTitles (*m);
    ASSERT_EQ (std::count (titles.begin(), titles.end(), juce::String ("CAN'T SAVE THE TAKE")), 1)
        << titles.joinIntoString (", ");
    EXPECT_EQ (messageText (*m, "CAN'T SAVE THE TAKE"),
               "Korvalint can't write session.take.flac in " + data.getFullPathName() + " (" +
                   juce::String (std::strerror (ENOSPC)) + "). Your changes are kept until the next try.");
    EXPECT_NE (m->keptTakeVersion, m->takeStamp()) << "a take that was not kept counts as kept";
    EXPECT_FALSE (takeFile.exists());
    m->closeOverlay();
    m->waitingMessages.clear();

    // Still full: the autosave tries the take again, and it fails without a second message.
    autoSaveNow (*m);
    EXPECT_TRUE (m->takeKeepPending) << "the autosave did not try the take again";
    ASSERT_TRUE (waitFor (keepFailed));
    ASSERT_TRUE (drainMessages());
    EXPECT_FALSE (messageTitles (*m).contains ("CAN'T SAVE THE TAKE"))
        << messageTitles (*m).joinIntoString (", ");
    m->closeOverlay();
    m->waitingMessages.clear();

    // Room again: the autosave's next try keeps the take, and the session names it.
    ASSERT_TRUE (disk.makeRoom());
    autoSaveNow (*m);
    ASSERT_TRUE (waitFor ([&] { return !m->takeKeepPending && !m->takeKeepFailing; }));
    EXPECT_TRUE (takeFile.existsAsFile());
    EXPECT_EQ (m->keptTakeVersion, m->takeStamp());
    {
        const auto session = Project::load (sessionFile);
        ASSERT_TRUE (session.has_value());
        ASSERT_TRUE (session->playback.take.has_value()) << "the session does not name the take";
        EXPECT_EQ (session->playback.take->file, "session.take.flac");
        EXPECT_EQ (session->playback.take->ranges, m->engine.take.sampleRanges());
    }
    juce::MemoryBlock firstTake;
    ASSERT_TRUE (takeFile.loadFileAsData (firstTake));

    // Another take on a full disk, still failing to keep when the program quits.
    ASSERT_TRUE (disk.fill());
    recordTake (*m, 440.0);
    ASSERT_TRUE (waitFor (keepFailed));
    m->keepTakeAtQuit();
    EXPECT_TRUE (m->takeKeepFailing);
    EXPECT_NE (m->keptTakeVersion, m->takeStamp());
    // A quit that finds room keeps it, also after the keep job's failure and a quit's own.
    ASSERT_TRUE (disk.makeRoom());
    m->keepTakeAtQuit();
    ASSERT_TRUE (m->sessionTake.has_value()) << "the quit took the failed keep as done";
    EXPECT_EQ (m->keptTakeVersion, m->takeStamp());
    juce::MemoryBlock quitTake;
    ASSERT_TRUE (takeFile.loadFileAsData (quitTake));
    EXPECT_FALSE (quitTake == firstTake);
    ASSERT_TRUE (m->saveSession());
    const auto session = Project::load (sessionFile);
    ASSERT_TRUE (session.has_value());
    ASSERT_TRUE (session->playback.take.has_value());
    EXPECT_EQ (session->playback.take->ranges, m->engine.take.sampleRanges());
}
} // namespace kv

namespace kv
{
// Every save that fails says so in the log, with what it could not write. A folder where
// the file belongs makes each of them fail, also for root.
TEST_F (SessionTest, EveryFailedSaveIsLogged)
{
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    auto m = makeMain (48000.0);
    m->loadAudioFile (songFile);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
    const auto projects = m->projectSaveFolder();

    struct Case
    {
        const char* what;
        juce::File blocked;
        std::function<void()> save;
        juce::String line;
    };
    const Case cases[] = {
        {"a project", projects.getChildFile ("Riff.korvalint"),
         [&] { m->saveProject ("Riff", false, false); },
         "Project: couldn't save " + projects.getChildFile ("Riff.korvalint").getFullPathName()},
        {"a project's take", projects.getChildFile ("Lead.take.flac.new"),
         [&] { m->saveProject ("Lead", true, true); },
         "Project: couldn't write its take " + projects.getChildFile ("Lead.take.flac").getFullPathName()},
        {"a set song's sound", projects.getChildFile ("Tone.korvalint"),
         [&] { m->saveSetSongSound (m->overlaySerial, projects, 0, "Tone"); },
         "Sound: couldn't save " + projects.getChildFile ("Tone.korvalint").getFullPathName()},
        {"the session take at quit", m->sessionTakeFile(),
         [&]
         {
             ++m->engine.take.passes;
             m->keepTakeAtQuit();
         },
         "Take: couldn't save it with the session at quit"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_TRUE (c.blocked.deleteRecursively());
        ASSERT_TRUE (c.blocked.getChildFile ("x").create());
        c.save();
        m->closeOverlay();
        EXPECT_TRUE (applog::folder().getChildFile ("Korvalint.log").loadFileAsString().contains (c.line))
            << "not in the log: " << c.line;
    }
    m.reset();
    applog::endRun();
}
} // namespace kv

namespace kv
{
// A project saved while its folder is full (a real small disk run to its last byte): with
// its take or without, the message says that the project itself was not saved, and why.
TEST_F (SessionTest, AProjectSaveOnAFullDiskSaysTheProjectWasNotSaved)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    const auto data = disk["data"];
    auto m = makeMain (48000.0, data);
    ASSERT_TRUE (songLoaded (*m));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
    const auto projects = m->projectSaveFolder();
    ASSERT_TRUE (projects.isAChildOf (disk.get()));
    ASSERT_TRUE (disk.fill());

    for (const bool withTake : {true, false})
    {
        SCOPED_TRACE (withTake ? "with its take" : "without a take");
        m->saveProject ("New project", true, withTake);
        const auto* message = overlayContent<MessageDialog> (*m);
        ASSERT_NE (message, nullptr);
        EXPECT_EQ (message->title, "CAN'T SAVE THE PROJECT");
        EXPECT_TRUE (message->message.endsWith (". The project New project was not saved."))
            << message->message;
        // Why, as every save message says.
        const auto written = withTake ? "its take, New project.take.flac" : "New project.korvalint";
        EXPECT_TRUE (message->message.startsWith (juce::String ("Korvalint couldn't write ") + written +
                                                  " in " + projects.getFullPathName() + " (" +
                                                  juce::String (std::strerror (ENOSPC)) + ")."))
            << message->message;
        EXPECT_FALSE (projects.getChildFile ("New project.korvalint").exists());
        m->closeOverlay();
    }
}

// A quit from the window while saves fail: what can't be saved is named, each with its file
// and folder, and the user may go back; once there is room the quit saves and goes at once.
// Quitting anyway leaves a line in the log for each. The disk is a real small tmpfs run
// full to its last byte; a folder in a set file's place stands for a set that can't be written,
// and one in the settings file's place for settings that can't be.
TEST_F (SessionTest, AQuitFromTheWindowNamesWhatCantBeSaved)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    const auto data = disk["data"];
    auto m = makeMain (48000.0, data);
    ASSERT_TRUE (songLoaded (*m));
    m->newSet ("Gig");
    const auto setFile = m->setFile;
    ASSERT_TRUE (setFile.isAChildOf (disk.get()));
    const auto sessionFile = data.getChildFile ("session.korvalint");

    int quits = 0;
    const auto quit = [&quits] { ++quits; };
    const auto keepFailed = [&] { return !m->takeKeepPending && m->takeKeepFailing; };
    const auto quitText = [&]
    {
        const auto* shown = overlayContent<MessageDialog> (*m);
        return shown != nullptr && shown->title == "QUIT WITHOUT SAVING?" ? shown->message : juce::String();
    };
    const auto press = [&] (const juce::String& label)
    {
        auto* shown = overlayContent<MessageDialog> (*m);
        if (shown == nullptr)
            return false;
        for (auto* button : shown->buttons)
            if (button->getButtonText() == label)
                button->triggerClick();
        return drainMessages() && drainMessages();
    };
    const auto addSong = [&]
    {
        SetSong song;
        song.settings.file = songFile.getFullPathName();
        m->setList.songs.push_back (song);
        EXPECT_FALSE (m->saveSet());
    };
    const auto setSongsOnDisk = [&]
    {
        const auto read = readSetFile (setFile);
        return read.has_value() ? (int)read->songs.size() : -1;
    };
    const auto takeNamed = "the take, session.take.flac in " + data.getFullPathName() + " (" +
                           juce::String (std::strerror (ENOSPC)) + ")";
    const auto setNamed = "the set Gig, " + setFile.getFileName() + " in " +
                          setFile.getParentDirectory().getFullPathName() + " (";
    const auto settingsFile = data.getChildFile ("Korvalint.settings");
    const auto settingsNamed = "the settings, Korvalint.settings in " + data.getFullPathName() + " (";

    struct Case
    {
        const char* what;
        std::function<void()> fail, mend;
        juce::String named;
        std::function<bool()> saved;
    };
    const Case cases[] = {
        {"a take on a full disk",
         [&]
         {
             ASSERT_TRUE (disk.fill());
             recordTake (*m);
             ASSERT_TRUE (waitFor (keepFailed));
         },
         [&] { ASSERT_TRUE (disk.makeRoom()); }, takeNamed,
         [&]
         {
             const auto session = Project::load (sessionFile);
             return session.has_value() && session->playback.take.has_value();
         }},
        {"a set change on a full disk",
         [&]
         {
             ASSERT_TRUE (disk.fill());
             addSong();
         },
         [&] { ASSERT_TRUE (disk.makeRoom()); }, setNamed, [&] { return setSongsOnDisk() == 1; }},
        {"a set that can't be written",
         [&]
         {
             ASSERT_TRUE (setFile.deleteFile());
             ASSERT_TRUE (setFile.getChildFile ("x").create());
             addSong();
         },
         [&] { ASSERT_TRUE (setFile.deleteRecursively()); }, setNamed, [&] { return setSongsOnDisk() == 2; }},
        {"a setting changed where the settings can't be written",
         [&]
         {
             ASSERT_TRUE (settingsFile.deleteRecursively());
             ASSERT_TRUE (settingsFile.getChildFile ("x").create());
             m->includeTake = false;
             m->saveSettings();
             ASSERT_TRUE (m->settingsSaveFailing);
         },
         [&] { ASSERT_TRUE (settingsFile.deleteRecursively()); }, settingsNamed,
         [&]
         {
             const auto stored = Settings::open (data);
             return settingsFile.existsAsFile() && !Settings::read (*stored).includeTake;
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        c.fail();
        ASSERT_TRUE (drainMessages());
        m->closeOverlay();
        m->waitingMessages.clear();

        m->askToQuit (quit);
        EXPECT_EQ (quits, 0) << "quit with nothing said";
        EXPECT_TRUE (quitText().contains (c.named)) << quitText();
        ASSERT_TRUE (press ("GO BACK"));
        EXPECT_EQ (quits, 0) << "going back quit";
        EXPECT_TRUE (quitText().isEmpty()) << "the question stayed";
        m->closeOverlay();
        m->waitingMessages.clear();

        // Room again: the quit saves and goes without a word.
        c.mend();
        m->askToQuit (quit);
        EXPECT_EQ (quits, 1);
        EXPECT_TRUE (quitText().isEmpty()) << quitText();
        EXPECT_TRUE (c.saved()) << "not saved by the quit";
        EXPECT_TRUE (m->unsavedWork().isEmpty()) << m->unsavedWork().joinIntoString ("; ");
        quits = 0;
    }

    // Quitting anyway: the quit goes, and the log names what was lost.
    ASSERT_TRUE (disk.fill());
    recordTake (*m, 440.0);
    ASSERT_TRUE (waitFor (keepFailed));
    addSong();
    m->includeTake = true;
    ASSERT_TRUE (drainMessages());
    m->closeOverlay();
    m->waitingMessages.clear();
    m->askToQuit (quit);
    ASSERT_TRUE (quitText().contains (takeNamed) && quitText().contains (setNamed) &&
                 quitText().contains (settingsNamed))
        << quitText();
    ASSERT_TRUE (press ("QUIT ANYWAY"));
    EXPECT_EQ (quits, 1);
    m.reset();
    const auto log = applog::folder().getChildFile ("Korvalint.log").loadFileAsString();
    applog::endRun();
    for (const auto& named : {takeNamed, setNamed, settingsNamed})
        EXPECT_TRUE (log.contains ("Not saved at quit: " + named)) << "not in the log: " << named;
}
} // namespace kv

#include "app/KeyMonitor.h"

namespace kv
{
namespace
{
// A FLAC of a tone whose header reads but whose audio is gone.
bool writeTruncatedFlac (const juce::File& flac, double seconds)
{
    return test::writeCutFlac (flac, test::makeSine (2, songSourceRate, seconds, 440.0, 0.3f),
                               songSourceRate);
}

// The main screen's waveform as a picture in the build tree, for a person to look at.
void keepWaveform (MainComponent& m, const juce::String& name)
{
    auto [regular, bold] = Look::readUiFonts ({});
    Look::setUiFonts (regular, bold);
    m.setSize (920, 552);
    uitest::keepPicture (uitest::render (m.waveform), name, 1);
}

// What belongs to the song that was loaded, as the user sees it and as the session keeps it.
void expectTheSongAndItsTakeStayed (MainComponent& m, const juce::File& song, const juce::File& takeFile,
                                    juce::int64 takeSize)
{
    auto& player = m.engine.player;
    ASSERT_NE (player.song, nullptr) << "the song was unloaded";
    EXPECT_EQ (player.song->file, song);
    EXPECT_EQ (m.waveform.song, player.song);
    EXPECT_EQ (m.fileButton.getButtonText(), song.getFileName());
    EXPECT_TRUE (player.loop.load());
    EXPECT_NEAR (player.loopStart.load(), 2.0, 1e-6);
    EXPECT_NEAR (player.loopEnd.load(), 6.0, 1e-6);
    ASSERT_NE (player.grid, nullptr);
    EXPECT_EQ (player.grid->beatsPerBar, 3);
    EXPECT_TRUE (m.engine.take.hasRecording.load()) << "the take was thrown away";
    EXPECT_EQ (m.projectName, "Before");
    EXPECT_TRUE (m.waveform.banner.isEmpty()) << m.waveform.banner;

    ASSERT_TRUE (m.saveSession());
    EXPECT_EQ (takeFile.getSize(), takeSize) << "the session take file went";
    const auto session = Project::load (m.options.dataFolder.getChildFile ("session.korvalint"));
    ASSERT_TRUE (session.has_value());
    ASSERT_TRUE (session->hasPlayback) << "the session lost its song";
    EXPECT_EQ (session->playback.file, song.getFullPathName());
    EXPECT_TRUE (session->playback.loop);
    ASSERT_TRUE (session->playback.take.has_value()) << "the session lost its take";
    EXPECT_EQ (session->playback.take->file, takeFile.getFileName());
}
} // namespace

// A file whose header reads but whose audio fails part way: whichever way it comes,
// the song loaded before stays with its settings, grid, take, take file, session
// entry and project name; only a message says what happened.
TEST_F (SessionTest, ASongThatFailsAfterItsHeaderChangesNothingButTheMessage)
{
    const auto truncated = folder["Truncated.flac"];
    ASSERT_TRUE (writeTruncatedFlac (truncated, 20.0));

    struct Case
    {
        const char* what;
        std::function<void (MainComponent&)> act;
        juce::String note; ///< what the message adds to the reader's words
    };
    const Case cases[] = {
        {"dropped", [&] (MainComponent& m) { m.filesDropped ({truncated.getFullPathName()}, 10, 10); }, {}},
        {"chosen from the recent files",
         [&] (MainComponent& m)
         {
             m.recentFiles.insert (0, truncated.getFullPathName());
             m.fileMenuChosen (100);
         },
         {}},
        {"the song of a project opened from its file",
         [&] (MainComponent& m)
         {
             Project other;
             other.slots[0].used = true;
             other.slots[0].description = ampDescription();
             other.hasPlayback = true;
             other.playback.file = truncated.getFullPathName();
             const auto file = m.projectSaveFolder().getChildFile ("Other.korvalint");
             ASSERT_TRUE (other.save (file));
             m.loadProjectFile (file);
         },
         "The project Other was not opened."},
        {"located for a project's missing song",
         [&] (MainComponent& m)
         {
             PlaybackSettings gone;
             gone.file = folder["Unmounted/Gone.wav"].getFullPathName();
             m.showMissingSong (gone);
             auto* dialog = overlayContent<MessageDialog> (m);
             ASSERT_NE (dialog, nullptr);
             dialog->buttons[1]->triggerClick();
             ASSERT_TRUE (uitest::chooseInChooser ("Load an audio file", truncated));
         },
         {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder["data"].deleteRecursively();
        auto m = makeMain (48000.0);
        PlaybackSettings stored;
        stored.file = songFile.getFullPathName();
        stored.loop = true;
        stored.loopStart = 2.0;
        stored.loopEnd = 6.0;
        stored.grid = std::make_shared<const BeatGrid> (BeatGrid::uniform (100.0, 0.5, songSeconds, 3));
        m->loadAudioFile (songFile, stored);
        ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
        m->projectName = "Before";
        recordTake (*m);
        ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
        ASSERT_TRUE (m->saveSession());
        const auto takeFile = m->sessionTakeFile();
        const auto takeSize = takeFile.getSize();
        ASSERT_GT (takeSize, 0);

        c.act (*m);
        if (&c == &cases[0] && m->songLoading)
        {
            // The song stays on the screen while the new one loads.
            EXPECT_TRUE (m->songLoading);
            EXPECT_EQ (m->waveform.song, m->engine.player.song);
            EXPECT_EQ (m->waveform.banner, "LOADING TRUNCATED.FLAC" + ellipsis);
            keepWaveform (*m, "Session-loading-over-the-song");
        }
        ASSERT_TRUE (waitFor ([&] { return settled (*m) && overlayContent<MessageDialog> (*m) != nullptr; }));
        auto* dialog = overlayContent<MessageDialog> (*m);
        EXPECT_EQ (dialog->title, "CAN'T LOAD THE FILE");
        EXPECT_TRUE (dialog->message.contains ("Truncated.flac")) << dialog->message;
        if (c.note.isNotEmpty())
        {
            EXPECT_TRUE (dialog->message.endsWith (c.note)) << dialog->message;
        }
        EXPECT_EQ (m->engine.chain.slots[0].processor, nullptr) << "the project's sound came in";
        expectTheSongAndItsTakeStayed (*m, songFile, takeFile, takeSize);
    }
}

// The session's own song failing at start: its entry and take stay for the day the
// file is whole again.
TEST_F (SessionTest, ASessionSongThatFailsAfterItsHeaderKeepsItsEntryAndTake)
{
    const auto truncated = folder["Truncated.flac"];
    ASSERT_TRUE (writeTruncatedFlac (truncated, 20.0));
    const auto takeFile = folder["data/session.take.flac"];
    ASSERT_TRUE (takeFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (test::writeAudioFile (takeFile, test::makeSine (1, 48000.0, 2.0, 330.0, 0.4f), 48000.0));

    Project stored;
    stored.hasPlayback = true;
    stored.playback.file = truncated.getFullPathName();
    stored.playback.loop = true;
    stored.playback.loopEnd = 4.0;
    TakeRef take;
    take.file = takeFile.getFileName();
    take.path = takeFile.getFullPathName();
    take.rate = 48000.0;
    take.songLength = (juce::int64) (48000.0 * 20.0);
    take.offset = 48000;
    take.ranges = {{48000, 144000}};
    take.mode = 2;
    stored.playback.take = take;

    auto m = makeMain (48000.0);
    m->applyProject (stored, {}, true);
    ASSERT_TRUE (waitFor ([&] { return settled (*m) && overlayContent<MessageDialog> (*m) != nullptr; }));
    EXPECT_EQ (m->engine.player.song, nullptr);
    ASSERT_TRUE (drainMessages());
    m->updateTake();
    ASSERT_TRUE (m->saveSession());
    EXPECT_TRUE (takeFile.existsAsFile());
    const auto session = Project::load (folder["data/session.korvalint"]);
    ASSERT_TRUE (session.has_value());
    ASSERT_TRUE (session->hasPlayback) << "the session dropped its song";
    EXPECT_EQ (session->playback.file, truncated.getFullPathName());
    EXPECT_TRUE (session->playback.loop);
    ASSERT_TRUE (session->playback.take.has_value());
    EXPECT_EQ (session->playback.take->ranges, take.ranges);
}

// While the take is in REC nothing is loaded, whichever way it comes: the take being
// recorded, its song and the set stay, and a note over the waveform says why.
TEST_F (SessionTest, WhileRecordingNothingIsLoadedAndTheTakeStays)
{
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    const juce::ScopeGuard endRun{[] { applog::endRun(); }};
    const auto other = folder["Song Two.wav"];
    ASSERT_TRUE (
        test::writeAudioFile (other, test::makeSine (2, songSourceRate, 3.0, 330.0, 0.3f), songSourceRate));
    Project project;
    project.slots[0].used = true;
    project.slots[0].description = ampDescription();
    project.hasPlayback = true;
    project.playback.file = other.getFullPathName();

    struct Case
    {
        const char* what;
        std::function<void (MainComponent&)> act;
    };
    const Case cases[] = {
        {"a song dropped", [&] (MainComponent& m) { m.filesDropped ({other.getFullPathName()}, 10, 10); }},
        {"a project dropped",
         [&] (MainComponent& m) { m.filesDropped ({folder["Other.korvalint"].getFullPathName()}, 10, 10); }},
        {"a set dropped",
         [&] (MainComponent& m) { m.filesDropped ({folder["Gig.korvalintset"].getFullPathName()}, 10, 10); }},
        {"a recent file",
         [&] (MainComponent& m)
         {
             m.recentFiles.insert (0, other.getFullPathName());
             m.fileMenuChosen (100);
         }},
        {"a project from the project menu", [&] (MainComponent& m)
         { m.projectMenuChosen (projectMenuFirstProject, {folder["Other.korvalint"]}); }},
        {"the next set song by its key",
         [&] (MainComponent& m) {
             m.handleKey (strokeFor ({121, 0, "", false}));
         }},
        {"the next set song by its button", [&] (MainComponent& m) { m.setView.nextButton.onClick(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        folder["data"].deleteRecursively();
        auto m = makeMain (48000.0);
        ASSERT_TRUE (project.save (folder["Other.korvalint"]));
        m->newSet ("Gig");
        SetSong setSong;
        setSong.settings.file = other.getFullPathName();
        m->setList.songs.push_back (setSong);
        ASSERT_TRUE (m->saveSet());
        ASSERT_TRUE (m->setFile.copyFileTo (folder["Gig.korvalintset"]));
        const auto setFile = m->setFile;

        m->loadAudioFile (songFile);
        ASSERT_TRUE (waitFor ([&] { return settled (*m) && m->engine.player.song != nullptr; }));
        m->projectName = "Before";
        recordTake (*m);
        while (m->engine.take.state.load() != 1)
            m->cycleTake();
        m->engine.player.play();
        const auto song = m->engine.player.song;
        const auto version = m->engine.take.version.load();

        c.act (*m);
        EXPECT_FALSE (m->songLoading) << "a load began";
        ASSERT_TRUE (drainMessages());
        EXPECT_EQ (m->engine.player.song, song);
        EXPECT_EQ (m->engine.take.state.load(), 1) << "the recording ended";
        EXPECT_TRUE (m->engine.take.hasRecording.load());
        EXPECT_EQ (m->engine.take.version.load(), version);
        EXPECT_TRUE (m->engine.player.playRequested.load());
        EXPECT_EQ (m->projectName, "Before");
        EXPECT_EQ (m->engine.chain.slots[0].processor, nullptr);
        EXPECT_FALSE (m->setTab);
        EXPECT_EQ (m->setFile, setFile);
        EXPECT_EQ (m->setCur, -1);
        EXPECT_EQ (m->overlay, nullptr) << "a dialog would take the keys";
        EXPECT_TRUE (m->waveform.banner.startsWith ("RECORDING")) << m->waveform.banner;
        if (&c == &cases[0])
            keepWaveform (*m, "Session-drop-while-recording");
        EXPECT_TRUE (
            applog::folder().getChildFile ("Korvalint.log").loadFileAsString().contains ("recording"));
        m->engine.player.stop();
    }
}
} // namespace kv

#include <sys/mount.h>

namespace kv
{
namespace
{
// The quit question's text, empty when another overlay or none is up.
juce::String quitQuestion (MainComponent& m)
{
    const auto* shown = shownMessage (m);
    return shown != nullptr && shown->title == "QUIT WITHOUT SAVING?" ? shown->message : juce::String();
}

bool answerQuit (MainComponent& m, const juce::String& label)
{
    auto* shown = shownMessage (m);
    if (shown == nullptr)
        return false;
    for (auto* button : shown->buttons)
        if (button->getButtonText() == label)
            button->triggerClick();
    return drainMessages() && drainMessages();
}
} // namespace

// A quit from the window while a take records on a full data folder (a real small tmpfs run
// to its last byte): no keep of that take has failed yet, but the quit could not write it,
// so the question names it, with its folder and why; QUIT ANYWAY leaves it in the log.
// Once there is room the quit writes it and goes without a word.
TEST_F (SessionTest, AQuitWhileATakeRecordsOnAFullDiskNamesTheTake)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    const auto data = disk["data"];
    auto m = makeMain (48000.0, data);
    ASSERT_TRUE (songLoaded (*m));
    ASSERT_TRUE (m->saveSession());
    const auto takeNamed = "the take, session.take.flac in " + data.getFullPathName() + " (" +
                           juce::String (std::strerror (ENOSPC)) + ")";
    int quits = 0;
    const auto quit = [&quits] { ++quits; };

    // REC with blocks in: no keep was tried, as none is while the take records.
    ASSERT_TRUE (disk.fill());
    recordTake (*m);
    m->engine.take.state = 1;
    ASSERT_FALSE (m->takeKeepFailing);
    m->askToQuit (quit);
    EXPECT_EQ (quits, 0) << "quit with nothing said";
    EXPECT_TRUE (quitQuestion (*m).contains (takeNamed)) << quitQuestion (*m);
    ASSERT_TRUE (answerQuit (*m, "GO BACK"));
    EXPECT_EQ (quits, 0);
    EXPECT_EQ (m->engine.take.state.load(), 1) << "going back ended the recording";
    m->closeOverlay();
    m->waitingMessages.clear();

    // Room again: the quit writes the take and goes.
    ASSERT_TRUE (disk.makeRoom());
    m->askToQuit (quit);
    EXPECT_EQ (quits, 1) << quitQuestion (*m);
    EXPECT_TRUE (m->sessionTakeFile().existsAsFile());
    EXPECT_TRUE (m->unsavedWork().isEmpty()) << m->unsavedWork().joinIntoString ("; ");
    m->closeOverlay();

    // QUIT ANYWAY on a full disk: the log names the take.
    ASSERT_TRUE (disk.fill());
    recordTake (*m, 550.0);
    m->engine.take.state = 1;
    quits = 0;
    m->askToQuit (quit);
    ASSERT_TRUE (quitQuestion (*m).contains (takeNamed)) << quitQuestion (*m);
    ASSERT_TRUE (answerQuit (*m, "QUIT ANYWAY"));
    EXPECT_EQ (quits, 1);
    m.reset();
    const auto log = applog::folder().getChildFile ("Korvalint.log").loadFileAsString();
    applog::endRun();
    EXPECT_TRUE (log.contains ("Not saved at quit: " + takeNamed)) << log;
}

// A set whose file is a link into a folder that refuses it (here on a file system mounted
// read-only, which refuses root as well) while the Sets folder holding the link is
// writable: the quit question and the quit's log name the folder that refused, and why,
// not the link's folder.
TEST_F (SessionTest, TheQuitNamesTheFolderThatRefusedALinkedSet)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    ::setenv ("XDG_STATE_HOME", folder["state"].getFullPathName().toRawUTF8(), 1);
    applog::startRun();
    auto m = makeMain (48000.0);
    ASSERT_TRUE (songLoaded (*m));
    m->newSet ("Gig");
    const auto link = m->setFile;
    ASSERT_TRUE (link.existsAsFile());
    const auto shared = disk["Band/Gig.korvalintset"];
    ASSERT_TRUE (shared.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (link.copyFileTo (shared) && link.deleteFile());
    ASSERT_EQ (::symlink (shared.getFullPathName().toRawUTF8(), link.getFullPathName().toRawUTF8()), 0);
    ASSERT_EQ (
        ::mount ("tmpfs", disk.get().getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr),
        0);

    SetSong song;
    song.settings.file = songFile.getFullPathName();
    m->setList.songs.push_back (song);
    EXPECT_FALSE (m->saveSet());
    ASSERT_TRUE (drainMessages());
    m->closeOverlay();
    m->waitingMessages.clear();

    const auto refused = "the set Gig, Gig.korvalintset in " + shared.getParentDirectory().getFullPathName() +
                         " (" + juce::String (std::strerror (EROFS)) + ")";
    int quits = 0;
    m->askToQuit ([&quits] { ++quits; });
    EXPECT_EQ (quits, 0);
    EXPECT_TRUE (quitQuestion (*m).contains (refused)) << quitQuestion (*m);
    EXPECT_FALSE (quitQuestion (*m).contains (link.getParentDirectory().getFullPathName() + " "))
        << quitQuestion (*m);
    ASSERT_TRUE (answerQuit (*m, "QUIT ANYWAY"));
    EXPECT_EQ (quits, 1);
    m.reset();
    const auto log = applog::folder().getChildFile ("Korvalint.log").loadFileAsString();
    applog::endRun();
    EXPECT_TRUE (log.contains ("Not saved at quit: " + refused)) << log;
    ::mount ("tmpfs", disk.get().getFullPathName().toRawUTF8(), nullptr, MS_REMOUNT, nullptr);
}
} // namespace kv

namespace kv
{
// While a new pass is recorded over a kept take, the session goes on naming the take's
// file as it was last kept (a crash meanwhile loses only the new pass); a take cleared or
// replaced (a new song, a speed change) is not named any more.
TEST_F (SessionTest, TheSessionNamesItsKeptTakeWhileAPassIsRecordedOverIt)
{
    auto m = makeMain (48000.0);
    ASSERT_TRUE (songLoaded (*m));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
    const auto kept = *m->sessionTake;
    const auto sessionFile = folder["data/session.korvalint"];
    const auto namedTake = [&] { return Project::load (sessionFile).value_or (Project{}).playback.take; };

    // A pass recording: the take changes but stays the same take.
    m->engine.take.state = 1;
    ++m->engine.take.version;
    ASSERT_TRUE (m->saveSession());
    const auto whileRecording = namedTake();
    ASSERT_TRUE (whileRecording.has_value()) << "the session dropped its take while a pass records";
    EXPECT_EQ (whileRecording->ranges, kept.ranges);
    EXPECT_EQ (whileRecording->file, "session.take.flac");

    // The take replaced while it records (cleared): no more.
    m->clearTake();
    ASSERT_TRUE (m->saveSession());
    EXPECT_FALSE (namedTake().has_value());
}
} // namespace kv

namespace kv
{
// A take belongs to the speed and key it was recorded at, and a change of them clears it:
// the user is asked first. Keeping the take leaves song, speed, take and the session's
// take file as they were; changing anyway renders the song and clears the take, as
// agreed. Without a take nothing is asked.
TEST_F (SessionTest, ASpeedOrKeyChangeAsksBeforeItClearsTheTake)
{
    auto m = makeMain (48000.0);
    ASSERT_TRUE (songLoaded (*m));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
    const auto song = m->engine.player.song;
    const auto takeFile = m->sessionTakeFile();
    ASSERT_TRUE (takeFile.existsAsFile());
    const auto question = [&]() -> MessageDialog*
    {
        auto* shown = shownMessage (*m);
        return shown != nullptr && shown->title == "CLEAR THE TAKE?" ? shown : nullptr;
    };
    const auto answer = [&] (const juce::String& label)
    {
        for (auto* button : question()->buttons)
            if (button->getButtonText() == label)
                button->triggerClick();
        return drainMessages() && drainMessages();
    };

    m->speedKeyWanted (0.8, 2.0);
    ASSERT_TRUE (waitFor ([&] { return question() != nullptr; })) << "nothing was asked";
    EXPECT_TRUE (question()->message.contains ("Changing to 80 %, +2.00 semitones clears it."))
        << question()->message;
    EXPECT_DOUBLE_EQ (m->wantedSpeed, 1.0) << "the change stands before the user agreed";
    EXPECT_FALSE (m->speedKeyBusy) << "a render began before the user agreed";
    {
        auto [regular, bold] = Look::readUiFonts ({});
        Look::setUiFonts (regular, bold);
        m->setSize (920, 552);
        uitest::keepPicture (uitest::render (*m), "Session-speed-change-clears-take", 1);
    }
    ASSERT_TRUE (answer ("KEEP THE TAKE"));
    EXPECT_EQ (question(), nullptr);
    // Well past the time a take change takes to reach its file.
    uitest::runLoopUntil ([] { return false; }, 1500);
    EXPECT_EQ (m->engine.player.song, song);
    EXPECT_DOUBLE_EQ (m->appliedSpeed, 1.0);
    EXPECT_DOUBLE_EQ (m->appliedSemitones, 0.0);
    EXPECT_TRUE (m->engine.take.hasRecording.load());
    EXPECT_TRUE (m->sessionTake.has_value());
    EXPECT_TRUE (takeFile.existsAsFile()) << "the take's file went";

    // Changing anyway: the song is rendered and the take goes with the old speed.
    m->speedKeyWanted (0.8, 0.0);
    ASSERT_TRUE (waitFor ([&] { return question() != nullptr; }));
    EXPECT_TRUE (question()->message.contains ("Changing to 80 % clears it.")) << question()->message;
    ASSERT_TRUE (answer ("CHANGE ANYWAY"));
    ASSERT_TRUE (waitFor ([&] { return std::abs (m->appliedSpeed - 0.8) < 1e-9 && !m->speedKeyBusy; }));
    EXPECT_FALSE (m->engine.take.hasRecording.load());
    ASSERT_TRUE (waitFor ([&] { return !m->sessionTake.has_value(); }));
    EXPECT_FALSE (takeFile.exists());

    // No take: the change is made without a word.
    m->speedKeyWanted (1.0, 0.0);
    ASSERT_TRUE (waitFor ([&] { return std::abs (m->appliedSpeed - 1.0) < 1e-9 && !m->speedKeyBusy; }));
    EXPECT_EQ (question(), nullptr);
}
} // namespace kv

namespace kv
{
// A pass over a kept take that can't be written (a real small disk with room for the
// session but not for the take): the session goes on naming the take as last kept, whose
// file the failed write left whole, so neither a crash nor QUIT ANYWAY loses more than the
// new pass. A take recorded anew (another take) is not named for the old file.
TEST_F (SessionTest, AFailedKeepLeavesTheSessionNamingTheTakeAsLastKept)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    const auto data = disk["data"];
    auto m = makeMain (48000.0, data);
    ASSERT_TRUE (songLoaded (*m));
    recordTake (*m);
    ASSERT_TRUE (waitFor ([&] { return m->sessionTake.has_value() && !m->takeKeepPending; }));
    const auto kept = *m->sessionTake;
    const auto sessionFile = data.getChildFile ("session.korvalint");
    const auto namedTake = [&] { return Project::load (sessionFile).value_or (Project{}).playback.take; };

    // Room for a session, not for a take.
    const auto filler = disk["more filler"];
    {
        juce::FileOutputStream out (filler);
        ASSERT_TRUE (out.openedOk());
        const std::vector<char> zeros (4096, 0);
        const auto size = disk.bytesFree() - 48 * 1024;
        while (out.getPosition() < size)
            ASSERT_TRUE (out.write (zeros.data(), zeros.size()));
        out.flush();
    }
    ASSERT_LT (disk.bytesFree(), 128 * 1024);

    // A second pass over the same take: 6 s to 8 s of another tone.
    auto& take = m->engine.take;
    {
        auto* d = take.data.get();
        ASSERT_NE (d, nullptr);
        const auto tone = test::makeSine (1, 48000.0, 2.0, 660.0, 0.4f);
        const juce::int64 from = 6 * 48000;
        for (int i = 0; i < tone.getNumSamples(); ++i)
            for (int c = 0; c < d->audio.getNumChannels(); ++c)
                d->write (c, from + i, tone.getSample (0, i));
        for (auto b = from / Take::blockLength; b <= (from + tone.getNumSamples() - 1) / Take::blockLength;
             ++b)
            d->written[(size_t)b] = 1;
        ++take.version;
        ++take.passes;
    }
    ASSERT_TRUE (waitFor ([&] { return !m->takeKeepPending && m->takeKeepFailing; }))
        << "the keep did not fail";
    ASSERT_TRUE (m->saveSession()) << "no room for the session either";
    auto named = namedTake();
    ASSERT_TRUE (named.has_value()) << "the session dropped the take it had";
    EXPECT_EQ (named->ranges, kept.ranges);
    EXPECT_TRUE (readTakeForSong (*named, 48000.0, take.data.get()->length).has_value());

    // The quit's own try fails the same way and leaves the same.
    m->keepTakeAtQuit();
    ASSERT_TRUE (m->saveSession());
    named = namedTake();
    ASSERT_TRUE (named.has_value());
    EXPECT_EQ (named->ranges, kept.ranges);

    // Another take (the old one cleared and recorded anew): the old file is not its file.
    recordTake (*m, 880.0);
    take.state = 1;
    ASSERT_TRUE (m->saveSession());
    EXPECT_FALSE (namedTake().has_value());
    ASSERT_TRUE (filler.deleteFile());
}
} // namespace kv

namespace kv
{
// A take export to a full disk (a real small tmpfs run to its last byte) says which file in
// which folder it could not write, and why, in the message and in the log.
TEST_F (SessionTest, ATakeExportOnAFullDiskSaysWhy)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    auto m = makeMain (48000.0);
    ASSERT_TRUE (songLoaded (*m));
    recordTake (*m);
    const auto file = disk["Exports/" + takeExportFileName (songFile, TakeExport::take)];
    ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
    ASSERT_TRUE (disk.fill());
    m->exportTake (TakeExport::take, file, false);
    ASSERT_TRUE (waitFor ([&] { return !m->exportBusy; }));
    const auto said = "Korvalint couldn't write " + file.getFileName() + " in " +
                      file.getParentDirectory().getFullPathName() + " (" +
                      juce::String (std::strerror (ENOSPC)) + ").";
    EXPECT_EQ (m->exportError, said);
    auto* message = overlayContent<MessageDialog> (*m);
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "CAN'T EXPORT THE TAKE");
    EXPECT_EQ (message->message, said);
    EXPECT_FALSE (file.exists());
}
} // namespace kv
