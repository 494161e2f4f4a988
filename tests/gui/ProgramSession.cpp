#include "ProgramSupport.h"
#include "audio/TakeFile.h"
#include "project/Project.h"
#include "project/TakeRestore.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

// The session in the real program: it comes back after a normal quit, and
// killing the program at random moments while it restores and saves never
// leaves a session or take file that does not load, nor loses the song.
namespace
{
using namespace kv::programtest;

constexpr double songRate = 44100.0;
constexpr double songSeconds = 20.0;

// Clicks SAVE and waits until its dialog shows, longer at each attempt: a busy machine
// may be slow or lose the click, and keys typed without the dialog would reach the main
// screen as its own keys.
bool openSaveDialog (const FoundWindow& window, int attempt)
{
    const juce::Rectangle<int> saveDialogArea{190, 120, 540, 288}; // design units
    const auto before = windowPictureNow (window);
    click (toScreen (window, 410, 529));
    if (!waitForPictureChange (window, before, saveDialogArea, 3000 + 2000 * attempt))
        return false;
    juce::Thread::sleep (300);
    return true;
}

// Design units of the main screen to screen pixels of the found window.
class ProgramSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_DATA_HOME", root["data"].getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
        // The export chooser starts in the home folder's music folder: not the tester's.
        root["home"].createDirectory();
        ::setenv ("HOME", root["home"].getFullPathName().toRawUTF8(), 1);
        dataFolder = root["data/Brammock Guitars/Korvalint"];
        log = root["state/Korvalint/Korvalint.log"];
        song = root["Session Song.wav"];
        ASSERT_TRUE (kv::test::writeAudioFile (
            song, kv::test::makeSine (2, songRate, songSeconds, 110.0, 0.3f), songRate));
        writeSession();
    }

    // A session with the song looped from 4 to 8 s, the built-in amp in slot 1
    // and a take of 2 s from 5 s on.
    void writeSession()
    {
        dataFolder.createDirectory();
        const auto sessionFile = dataFolder.getChildFile ("session.korvalint");
        const auto takeFile = kv::takeFileFor (sessionFile);
        const juce::int64 offset = 5 * (juce::int64)songRate;
        const auto takeAudio = kv::test::makeSine (1, songRate, 2.0, 330.0, 0.4f);
        ASSERT_TRUE (kv::writeTakeFile (takeFile, takeAudio, songRate));

        kv::Project p;
        p.slots[0].used = true;
        p.slots[0].description.name = "Kalmstak";
        p.slots[0].description.pluginFormatName = "Built-in";
        p.slots[0].description.fileOrIdentifier = "builtin:kalmstak";
        p.blend = 0.3f;
        p.hasPlayback = true;
        p.playback.file = song.getFullPathName();
        p.playback.loop = true;
        p.playback.loopStart = 4.0;
        p.playback.loopEnd = 8.0;
        kv::TakeRef ref;
        ref.file = takeFile.getFileName();
        ref.rate = songRate;
        ref.offset = offset;
        ref.songLength = (juce::int64) (songRate * songSeconds);
        ref.ranges = {{offset, offset + takeAudio.getNumSamples()}};
        ref.mode = 2;
        p.playback.take = ref;
        ASSERT_TRUE (p.save (sessionFile));
    }

    // What a start would find: a session that loads, with its song and loop, and
    // a take file that fits the song whenever the session refers to one.
    void expectLoadableSession (const juce::String& when, bool afterQuit = true)
    {
        SCOPED_TRACE (when);
        const auto session = kv::Project::load (dataFolder.getChildFile ("session.korvalint"));
        ASSERT_TRUE (session.has_value());
        ASSERT_TRUE (session->hasPlayback);
        EXPECT_EQ (session->playback.file, song.getFullPathName());
        EXPECT_TRUE (session->playback.loop);
        EXPECT_NEAR (session->playback.loopStart, 4.0, 1e-6);
        EXPECT_TRUE (session->slots[0].used);
        EXPECT_EQ (session->slots[0].description.fileOrIdentifier, "builtin:kalmstak");
        if (session->playback.take.has_value())
        {
            EXPECT_TRUE (
                kv::readTakeForSong (*session->playback.take, 48000.0, (juce::int64) (48000.0 * songSeconds))
                    .has_value());
        }
        // A kill in the middle of a write may leave its ".part" file; the next save replaces it.
        if (afterQuit)
            for (const auto& f : dataFolder.findChildFiles (juce::File::findFiles, false, "*.part"))
                ADD_FAILURE() << "left behind: " << f.getFileName();
    }

    kv::test::TempFolder root{"kv-progsession"};
    juce::File dataFolder, log, song;
};
} // namespace

TEST_F (ProgramSession, TheSessionComesBackAndIsKeptAtANormalQuit)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());

    Program program ({});
    ASSERT_TRUE (program.started());
    ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
    ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains ("Restoring last session"));

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (*status, 0);

    expectLoadableSession ("after a normal quit");
    const auto session = kv::Project::load (dataFolder.getChildFile ("session.korvalint"));
    ASSERT_TRUE (session.has_value());
    ASSERT_TRUE (session->playback.take.has_value()) << "the take was dropped at quit";
    EXPECT_NEAR (session->blend, 0.3f, 1e-6f);
}

TEST_F (ProgramSession, KillsAtRandomMomentsLeaveEverythingLoadable)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());

    constexpr int kills = 20;
    juce::Random random (20261216);
    for (int i = 0; i < kills; ++i)
    {
        Program program ({});
        ASSERT_TRUE (program.started());
        // From before the window to well after the restore and the first saves.
        juce::Thread::sleep (random.nextInt (3500));
        program.signal (SIGKILL);
        program.waitForExit();
        expectLoadableSession ("kill " + juce::String (i + 1), false);
        if (HasFailure())
            break;
    }
    // The last run was killed: the next start says so and still restores.
    Program program ({});
    ASSERT_TRUE (program.started());
    ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
    program.signal (SIGTERM);
    program.waitForExit();
    expectLoadableSession ("after the last start");
}

TEST_F (ProgramSession, AProjectIsSavedWithItsTakeThroughTheSaveDialogAndOpenedAgain)
{
    ASSERT_TRUE (runTool ({"which", "xdotool"}).isNotEmpty()) << "the test machine needs xdotool";
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    const auto projects = root["data/Audio Presets/Brammock Guitars/Korvalint"];
    const auto projectFile = projects.getChildFile ("Program Project.korvalint");

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
    juce::Thread::sleep (700); // a few ticks: the take display settles

    // SAVE, a name typed into the dialog's field, Return.
    for (int attempt = 0; attempt < 5 && !projectFile.existsAsFile(); ++attempt)
    {
        if (!openSaveDialog (*window, attempt))
            continue;
        click (toScreen (*window, 190 + 172 + 170, 120 + 58 + 15));
        runTool ({"xdotool", "key", "ctrl+a"});
        runTool ({"xdotool", "type", "--delay", "5", "Program Project"});
        runTool ({"xdotool", "key", "Return"});
        waitForFile (projectFile, 3000 + 2000 * attempt);
    }
    ASSERT_TRUE (projectFile.existsAsFile()) << log.loadFileAsString();
    ASSERT_TRUE (waitForLogLine (log, "Project saved: Program Project.korvalint with take"))
        << log.loadFileAsString();
    const auto saved = kv::Project::load (projectFile);
    ASSERT_TRUE (saved.has_value());
    ASSERT_TRUE (saved->playback.take.has_value());
    EXPECT_TRUE (kv::readTakeForSong (*saved->playback.take, 48000.0, (juce::int64) (48000.0 * songSeconds))
                     .has_value());

    // The next-project button opens it again (the only project: it wraps onto itself).
    click (toScreen (*window, 131, 529));
    EXPECT_TRUE (waitForLogLine (log, "Applying project \"Program Project\"")) << log.loadFileAsString();
    EXPECT_TRUE (waitForLogLine (log, "Take restored", 5000));

    program.signal (SIGTERM);
    program.waitForExit();
    expectLoadableSession ("after saving a project");
}

TEST_F (ProgramSession, ATakeIsExportedFromTheSaveDialogsTakeTab)
{
    ASSERT_TRUE (runTool ({"which", "xdotool"}).isNotEmpty()) << "the test machine needs xdotool";
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    const auto exported = root["exports/Session Song - Take (DI).wav"];
    exported.getParentDirectory().createDirectory();
    // The last choice: a dry export.
    dataFolder.getChildFile ("Korvalint.settings")
        .replaceWithText ("<PROPERTIES><VALUE name=\"takeExport\" val=\"2\"/></PROPERTIES>");

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
    juce::Thread::sleep (700);

    // SAVE, the TAKE tab, EXPORT…, the chooser with a typed path. A busy machine may be slow
    // to show each step, or lose the click that gives the chooser's name box the keys (the take
    // then goes to the chooser's own folder): try again, giving it longer each time.
    const auto exportsLogged = [this]
    {
        const auto text = log.loadFileAsString();
        int count = 0;
        for (int at = text.indexOf ("Take exported"); at >= 0; at = text.indexOf (at + 1, "Take exported"))
            ++count;
        return count;
    };
    for (int round = 0; round < 3 && !exported.existsAsFile(); ++round)
    {
        std::optional<FoundWindow> chooser;
        for (int attempt = 0; attempt < 5 && !chooser.has_value(); ++attempt)
        {
            if (!openSaveDialog (*window, attempt))
                continue;
            click (toScreen (*window, 190 + 182, 120 + 20));
            juce::Thread::sleep (300 + 300 * attempt);
            click (toScreen (*window, 190 + 540 - 72, 120 + 288 - 33));
            chooser = waitForNamedWindow ("Export take", 3000 + 2000 * attempt);
        }
        ASSERT_TRUE (chooser.has_value()) << "the export chooser did not open";
        const int before = exportsLogged();
        juce::Thread::sleep (300 + 700 * round);
        click ({chooser->bounds.getCentreX(), chooser->bounds.getBottom() - 63});
        runTool ({"xdotool", "key", "ctrl+a"});
        runTool ({"xdotool", "type", "--delay", "5", exported.getFullPathName()});
        runTool ({"xdotool", "key", "Return"});
        if (!waitForLogLine (log, "Exporting take", 3000))
            runTool ({"xdotool", "key", "Return"});
        for (int waited = 0; waited < patienceMs && exportsLogged() == before; waited += 100)
            juce::Thread::sleep (100);
    }

    ASSERT_TRUE (exported.existsAsFile()) << log.loadFileAsString();
    EXPECT_TRUE (waitForLogLine (log, "Take exported (2.0 s)")) << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains ("Exporting take (2): " + exported.getFullPathName()));
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (
        wav.createReaderFor (exported.createInputStream().release(), true));
    ASSERT_NE (reader, nullptr);
    EXPECT_EQ (reader->numChannels, 1u);
    EXPECT_EQ (reader->bitsPerSample, 24u);

    program.signal (SIGTERM);
    program.waitForExit();
}
