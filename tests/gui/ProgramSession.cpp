#include "JackServer.h"
#include "ProgramSupport.h"
#include "audio/TakeFile.h"
#include "project/Project.h"
#include "project/TakeRestore.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

#include <sys/stat.h>

// The session in the real program: it comes back after a normal quit, and
// killing the program at random moments while it restores and saves never
// leaves a session or take file that does not load, nor loses the song.
namespace
{
using namespace kv::programtest;

constexpr double songRate = 44100.0;
constexpr double songSeconds = 20.0;

class ProgramSession : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ::setenv ("XDG_DATA_HOME", root["data"].getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
        // Nothing of the tester's own home is read or written.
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
    // and a take of 2 s from 5 s on; with `plain`, the song only, unlooped.
    void writeSession (bool plain = false)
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
        if (plain)
        {
            p.playback.loop = false;
            p.playback.take.reset();
            ASSERT_TRUE (takeFile.deleteFile());
        }
        ASSERT_TRUE (p.save (sessionFile));
    }

    std::optional<kv::Project> session() const
    {
        return kv::Project::load (dataFolder.getChildFile ("session.korvalint"));
    }

    static void quit (Program& program)
    {
        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "the program did not quit";
        EXPECT_EQ (*status, 0);
    }

    static void press (const FoundWindow& window, const juce::String& key)
    {
        runTool ({"xdotool", "windowfocus", "--sync", window.id});
        runTool ({"xdotool", "key", key});
    }

    // Starts the program again until its take is restored, then quits it. The
    // last run's log goes first, so its lines are not taken for the new run's.
    void restoreAndQuit()
    {
        log.deleteFile();
        Program program ({});
        ASSERT_TRUE (program.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
        ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
        quit (program);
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
        // A kill in the middle of a write may leave its part file; the next start removes it.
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

// The session saves itself a while after a change: a change made in the running program
// (the loop switched off by its key) is in the session file without a quit, and a start
// after a kill brings it back.
TEST_F (ProgramSession, AChangeIsSavedByItselfAndComesBackAfterAKill)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());

    {
        Program program ({});
        ASSERT_TRUE (program.started());
        const auto window = waitForWindow ("Korvalint", program.processId());
        ASSERT_TRUE (window.has_value());
        ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
        press (*window, "l");

        bool saved = false;
        for (int waited = 0; waited < 2 * patienceMs && !saved; waited += 200)
        {
            const auto now = session();
            saved = now.has_value() && now->hasPlayback && !now->playback.loop;
            if (!saved)
                juce::Thread::sleep (200);
        }
        ASSERT_TRUE (saved) << "the loop switched off never reached the session\n" << log.loadFileAsString();
        program.signal (SIGKILL);
        ASSERT_TRUE (program.waitForExit().has_value());
    }

    // The killed run's session is what the next start restores; its own quit saves it again.
    ASSERT_NO_FATAL_FAILURE (restoreAndQuit());
    const auto back = session();
    ASSERT_TRUE (back.has_value());
    ASSERT_TRUE (back->hasPlayback);
    EXPECT_EQ (back->playback.file, song.getFullPathName());
    EXPECT_FALSE (back->playback.loop);
    EXPECT_NEAR (back->playback.loopStart, 4.0, 1e-6);
    EXPECT_NEAR (back->playback.loopEnd, 8.0, 1e-6);
    EXPECT_TRUE (back->playback.take.has_value());
}

// Quitting while a take records: recording stops first, and the take recorded up to the
// quit is in the session and comes back at the next start. A real sound card is needed
// (the device records on until it is closed): a JACK server with its dummy back end.
TEST_F (ProgramSession, QuittingWhileATakeRecordsKeepsTheTake)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    JackServer jack ("kvps" + juce::String (::getpid()), true);
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ASSERT_TRUE (writeJackDeviceSettings (dataFolder.getChildFile ("Korvalint.settings")));
    writeSession (true);

    {
        Program program ({});
        ASSERT_TRUE (program.started());
        const auto window = waitForWindow ("Korvalint", program.processId());
        ASSERT_TRUE (window.has_value());
        ASSERT_TRUE (waitForLogLine (log, "Song loaded: ")) << log.loadFileAsString();
        ASSERT_TRUE (waitForLogLine (log, "Audio device: JACK")) << log.loadFileAsString();
        press (*window, "r");
        ASSERT_TRUE (waitForLogLine (log, "Take: REC")) << log.loadFileAsString();
        press (*window, "space");
        // Some seconds of recording; how many does not matter, only that some blocks are in.
        juce::Thread::sleep (3000);
        quit (program);
    }

    const auto quitSession = session();
    ASSERT_TRUE (quitSession.has_value());
    ASSERT_TRUE (quitSession->hasPlayback);
    ASSERT_TRUE (quitSession->playback.take.has_value())
        << "the take recording at quit is not in the session\n"
        << log.loadFileAsString();
    const auto& take = *quitSession->playback.take;
    EXPECT_FALSE (take.ranges.empty());
    EXPECT_EQ (take.mode, 2);
    EXPECT_TRUE (kv::readTakeForSong (take, 48000.0, (juce::int64) (48000.0 * songSeconds)).has_value());

    ASSERT_NO_FATAL_FAILURE (restoreAndQuit());
    const auto again = session();
    ASSERT_TRUE (again.has_value());
    ASSERT_TRUE (again->playback.take.has_value());
    EXPECT_EQ (again->playback.take->ranges, take.ranges);
}

// The JACK server ends (killed) under the running program and comes back at another
// rate: the song is loaded again at that rate and its take, recorded on it and nowhere
// exported, stays on the screen and in the session, and comes back at the next start.
TEST_F (ProgramSession, ATakeSurvivesTheServersReturnAtAnotherRate)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    JackServer jack ("kvpr" + juce::String (::getpid()), true);
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ASSERT_TRUE (writeJackDeviceSettings (dataFolder.getChildFile ("Korvalint.settings")));

    {
        Program program ({});
        ASSERT_TRUE (program.started());
        const auto window = waitForWindow ("Korvalint", program.processId());
        ASSERT_TRUE (window.has_value());
        ASSERT_TRUE (waitForLogLine (log, "Take restored")) << log.loadFileAsString();
        ASSERT_TRUE (waitForLogLine (log, "Audio device: JACK / system, 48000 Hz")) << log.loadFileAsString();
        writeWindowPicture (*window, "session-take-48000.png");

        jack.kill();
        ASSERT_TRUE (waitForLogLine (log, "Audio device stopped")) << log.loadFileAsString();
        ASSERT_TRUE (jack.start (44100, 256)) << "the JACK server did not start again";
        ASSERT_TRUE (waitForLogLine (log, "Audio device running again")) << log.loadFileAsString();
        EXPECT_TRUE (waitForLogLine (log, "Take carried over to the new device rate"));
        waitForStillPicture (*window);
        writeWindowPicture (*window, "session-take-44100.png");
        quit (program);
    }

    const auto quitSession = session();
    ASSERT_TRUE (quitSession.has_value());
    ASSERT_TRUE (quitSession->playback.take.has_value())
        << "the take is not in the session after the rate change\n"
        << log.loadFileAsString();
    const auto& take = *quitSession->playback.take;
    EXPECT_EQ (take.rate, 44100.0);
    const auto fitted = kv::readTakeForSong (take, 48000.0, (juce::int64) (48000.0 * songSeconds));
    ASSERT_TRUE (fitted.has_value()) << "the session's take file does not fit its song";
    // Where the take was recorded: 2 s from 5 s on. The take keeps its ranges by blocks,
    // so each fit (the restore at 48000 Hz, the change to 44100 Hz) may widen them by one.
    const double slack = 2.0 * kv::Take::blockLength / 44100.0;
    ASSERT_EQ (fitted->ranges.size(), 1u);
    EXPECT_NEAR ((double)fitted->ranges[0].first / 48000.0, 5.0, slack);
    EXPECT_NEAR ((double)fitted->ranges[0].second / 48000.0, 7.0, slack);

    ASSERT_NO_FATAL_FAILURE (restoreAndQuit());
}

// The session's song is missing at start (its folder renamed, a drive not mounted): the
// start asks nothing but says so in the log, and the song with its settings and take is
// still in the session when the file is back.
TEST_F (ProgramSession, ASongMissingAtStartIsStillTheSessionsSongWhenItIsBack)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    const auto away = song.getSiblingFile ("Away.wav");
    ASSERT_TRUE (song.moveFileTo (away));
    {
        Program program ({});
        ASSERT_TRUE (program.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
        ASSERT_TRUE (waitForLogLine (log, "Song not found: " + song.getFullPathName()))
            << log.loadFileAsString();
        quit (program);
    }
    ASSERT_TRUE (away.moveFileTo (song));
    expectLoadableSession ("after a start without the song");
    const auto kept = session();
    ASSERT_TRUE (kept.has_value());
    ASSERT_TRUE (kept->playback.take.has_value()) << "the take reference was dropped";
    EXPECT_TRUE (dataFolder.getChildFile ("session.take.flac").existsAsFile());
}

// The session names a take as soon as its file is kept: the program killed (a crash, a
// power cut) a moment after a pass still has the take at the next start, whether the pass
// made the song's first take or added to one the session already had. The kill comes at
// the latest a few seconds after the take's file was written, long before the autosave.
TEST_F (ProgramSession, AKillJustAfterATakeIsKeptLosesNoPass)
{
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    JackServer jack ("kvpk" + juce::String (::getpid()), true);
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    const auto takeFile = dataFolder.getChildFile ("session.take.flac");
    const auto inodeOf = [] (const juce::File& f)
    {
        struct stat info;
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (juce::int64)info.st_ino : -1;
    };

    for (const bool earlierTake : {false, true})
    {
        SCOPED_TRACE (earlierTake ? "a pass over an earlier take" : "the song's first take");
        ASSERT_TRUE (writeJackDeviceSettings (dataFolder.getChildFile ("Korvalint.settings")));
        writeSession (!earlierTake);
        const auto before = session();
        ASSERT_TRUE (before.has_value());
        const auto inodeBefore = inodeOf (takeFile);
        log.deleteFile();
        {
            Program program ({});
            ASSERT_TRUE (program.started());
            const auto window = waitForWindow ("Korvalint", program.processId());
            ASSERT_TRUE (window.has_value());
            ASSERT_TRUE (waitForLogLine (log, earlierTake ? "Take restored" : "Song loaded: "))
                << log.loadFileAsString();
            ASSERT_TRUE (waitForLogLine (log, "Audio device: JACK")) << log.loadFileAsString();
            // The take button goes round TAKE, off, REC: a restored take is in TAKE.
            const auto count = [this] (const juce::String& line)
            {
                const auto text = log.loadFileAsString();
                int n = 0;
                for (int at = text.indexOf (line); at >= 0; at = text.indexOf (at + 1, line))
                    ++n;
                return n;
            };
            if (earlierTake)
            {
                const auto offs = count ("Take: off");
                press (*window, "r");
                for (int waited = 0; waited < patienceMs && count ("Take: off") == offs; waited += 100)
                    juce::Thread::sleep (100);
            }
            press (*window, "r");
            ASSERT_TRUE (waitForLogLine (log, "Take: REC")) << log.loadFileAsString();
            press (*window, "space");
            // Some seconds of recording; how many does not matter, only that some blocks are in.
            juce::Thread::sleep (3000);
            press (*window, "r");
            ASSERT_TRUE (waitForLogLine (log, "Take: TAKE")) << log.loadFileAsString();

            // The pass's take file written: a new file, or the earlier one replaced.
            bool written = false;
            for (int waited = 0; waited < patienceMs && !written; waited += 50)
            {
                written = takeFile.existsAsFile() && inodeOf (takeFile) != inodeBefore;
                if (!written)
                    juce::Thread::sleep (50);
            }
            ASSERT_TRUE (written) << "the take was never kept\n" << log.loadFileAsString();
            // The kill comes once the session names the pass, or 4 s after the file at the latest.
            for (int waited = 0; waited < 4000; waited += 50)
            {
                const auto now = session();
                if (now.has_value() && now->playback.take.has_value() &&
                    (!before->playback.take.has_value() ||
                     now->playback.take->ranges != before->playback.take->ranges))
                    break;
                juce::Thread::sleep (50);
            }
            program.signal (SIGKILL);
            ASSERT_TRUE (program.waitForExit().has_value());
        }

        const auto killed = session();
        ASSERT_TRUE (killed.has_value());
        ASSERT_TRUE (killed->hasPlayback);
        ASSERT_TRUE (killed->playback.take.has_value()) << "the kept take is not in the session\n"
                                                        << log.loadFileAsString();
        const auto& take = *killed->playback.take;
        EXPECT_FALSE (take.ranges.empty());
        if (before->playback.take.has_value())
        {
            EXPECT_NE (take.ranges, before->playback.take->ranges)
                << "the session names the take without its last pass";
        }
        const auto fitted = kv::readTakeForSong (take, 48000.0, (juce::int64) (48000.0 * songSeconds));
        ASSERT_TRUE (fitted.has_value()) << "the session's take does not fit its song";
        ASSERT_NO_FATAL_FAILURE (restoreAndQuit());
        const auto again = session();
        ASSERT_TRUE (again.has_value());
        ASSERT_TRUE (again->playback.take.has_value());
        EXPECT_EQ (again->playback.take->ranges, take.ranges);
    }
}
