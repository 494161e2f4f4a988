#include "JackServer.h"
#include "ProgramSupport.h"
#include "project/Project.h"
#include "support/SignalFixtures.h"
#include "support/SmallDisk.h"

#include <cerrno>
#include <cstring>

// Quitting the real program while its data folder's disk is full (a real small tmpfs run to
// its last byte after the start): the window's close asks first and names what can't be
// saved; a signal quits at once, also with that question on the screen, and logs each thing
// it could not save.
namespace
{
using namespace kv::programtest;

class QuitProgram : public ProgramFixture
{
protected:
    QuitProgram() : ProgramFixture ("quit") {}

    void SetUp() override
    {
        ProgramFixture::SetUp();
        ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
        ::setenv ("XDG_DATA_HOME", disk["share"].getFullPathName().toRawUTF8(), 1);
        dataFolder = disk["share/Brammock Guitars/Korvalint"];
        log = logFolder.getChildFile ("Korvalint.log");
    }

    // Starts the program, waits for its window and runs the disk full.
    std::optional<FoundWindow> startOnAFullDisk (Program& program)
    {
        log.deleteFile();
        if (!program.started())
            return std::nullopt;
        auto window = waitForWindow ("Korvalint", program.processId());
        if (window.has_value() && !disk.fill())
            return std::nullopt;
        return window;
    }

    juce::String sessionNamed() const
    {
        return "the session, session.korvalint in " + dataFolder.getFullPathName() + " (" +
               juce::String (std::strerror (ENOSPC)) + ")";
    }

    kv::test::SmallDisk disk;
    juce::File log;
};

// The quit question's place in design units, and its GO BACK button (the right one).
const juce::Rectangle<int> questionArea{170, 110, 580, 290};
const juce::Point<int> goBackButton{688, 367};
} // namespace

TEST_F (QuitProgram, TheWindowsCloseNamesWhatCantBeSavedAndGoesOnceThereIsRoom)
{
    CloseRequester closer;
    ASSERT_TRUE (closer.ready());
    Program program ({});
    const auto window = startOnAFullDisk (program);
    ASSERT_TRUE (window.has_value());
    const auto before = waitForStillPicture (*window);

    ASSERT_TRUE (closer.requestClose (window->id));
    ASSERT_TRUE (waitForLogLine (log, "Quit asked while these can't be saved: " + sessionNamed()))
        << log.loadFileAsString();
    ASSERT_TRUE (waitForPictureChange (*window, before, questionArea, patienceMs)) << "no question came";
    const auto asked = waitForStillPicture (*window);
    writeWindowPicture (*window, "QuitProgram-question.png");

    // Back to the program: the question goes, the program stays.
    click (toScreen (*window, goBackButton.x, goBackButton.y));
    ASSERT_TRUE (waitForPictureChange (*window, asked, questionArea, patienceMs)) << "the question stayed";
    writeWindowPicture (*window, "QuitProgram-back.png");

    // Room on the disk: the next close saves everything and quits without a question.
    ASSERT_TRUE (disk.makeRoom());
    ASSERT_TRUE (closer.requestClose (window->id));
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value()) << "the program did not quit";
    EXPECT_EQ (*status, 0);
    const auto text = log.loadFileAsString();
    EXPECT_FALSE (text.contains ("Quitting without saving")) << text;
    EXPECT_FALSE (text.contains ("Not saved at quit")) << text;
    EXPECT_TRUE (text.endsWith ("  Quit\n")) << text;
    EXPECT_TRUE (dataFolder.getChildFile ("session.korvalint").existsAsFile());
}

TEST_F (QuitProgram, ASignalQuitsAtOnceWithTheQuestionShownAndLogsWhatWasNotSaved)
{
    CloseRequester closer;
    ASSERT_TRUE (closer.ready());
    for (const int signal : {SIGTERM, SIGINT})
    {
        SCOPED_TRACE (signal == SIGTERM ? "SIGTERM" : "SIGINT");
        disk.makeRoom();
        Program program ({});
        const auto window = startOnAFullDisk (program);
        ASSERT_TRUE (window.has_value());
        ASSERT_TRUE (closer.requestClose (window->id));
        ASSERT_TRUE (waitForLogLine (log, "Quit asked while these can't be saved")) << log.loadFileAsString();

        program.signal (signal);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "the question held the quit up";
        EXPECT_EQ (*status, 0);
        const auto text = log.loadFileAsString();
        EXPECT_TRUE (text.contains ("Not saved at quit: " + sessionNamed())) << text;
        EXPECT_TRUE (text.endsWith ("  Quit\n")) << text;
    }
}

// The window closed while a take records on a full disk (a JACK server with its dummy back
// end records on until the quit): the question names the take, with its folder and why,
// and a signal quitting then logs it as not saved.
TEST_F (QuitProgram, TheWindowsCloseWhileATakeRecordsNamesTheTake)
{
    CloseRequester closer;
    ASSERT_TRUE (closer.ready());
    JackServer jack ("kvqt" + juce::String (::getpid()), true);
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    const auto song = root.getChildFile ("Take Song.wav");
    ASSERT_TRUE (
        kv::test::writeAudioFile (song, kv::test::makeSine (2, 44100.0, 20.0, 110.0, 0.3f), 44100.0));
    ASSERT_TRUE (dataFolder.createDirectory().wasOk());
    ASSERT_TRUE (writeJackDeviceSettings (dataFolder.getChildFile ("Korvalint.settings")));
    kv::Project session;
    session.hasPlayback = true;
    session.playback.file = song.getFullPathName();
    ASSERT_TRUE (session.save (dataFolder.getChildFile ("session.korvalint")));

    log.deleteFile();
    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (waitForLogLine (log, "Song loaded: ")) << log.loadFileAsString();
    ASSERT_TRUE (waitForLogLine (log, "Audio device: JACK")) << log.loadFileAsString();
    ASSERT_TRUE (disk.fill());
    runTool ({"xdotool", "windowfocus", "--sync", window->id});
    runTool ({"xdotool", "key", "r"});
    ASSERT_TRUE (waitForLogLine (log, "Take: REC")) << log.loadFileAsString();
    runTool ({"xdotool", "windowfocus", "--sync", window->id});
    runTool ({"xdotool", "key", "space"});
    // Some seconds of recording; how many does not matter, only that some blocks are in.
    juce::Thread::sleep (3000);

    const auto takeFile = dataFolder.getChildFile ("session.take.flac");
    const auto takeNamed = "the take, session.take.flac in " + dataFolder.getFullPathName() + " (" +
                           juce::String (std::strerror (ENOSPC)) + ")";
    const juce::String asked = "Quit asked while these can't be saved: ";
    const auto questions = [this, &asked]
    {
        const auto text = log.loadFileAsString();
        int n = 0;
        for (int at = text.indexOf (asked); at >= 0; at = text.indexOf (at + 1, asked))
            ++n;
        return n;
    };
    // A save the program was making as the disk ran full gives its room back once it fails,
    // and a take of the dummy server's silence fits in very little: a question that found
    // room for the take (and wrote it) is answered GO BACK and the disk filled again.
    bool named = false;
    for (int attempt = 0; attempt < 3 && !named; ++attempt)
    {
        ASSERT_TRUE (disk.fill());
        const auto before = questions();
        ASSERT_TRUE (closer.requestClose (window->id));
        for (int waited = 0; waited < patienceMs && questions() == before; waited += 100)
            juce::Thread::sleep (100);
        ASSERT_NE (questions(), before) << "no question came\n" << log.loadFileAsString();
        const auto question = log.loadFileAsString()
                                  .fromLastOccurrenceOf (asked, false, false)
                                  .upToFirstOccurrenceOf ("\n", false, false);
        named = question.contains (takeNamed);
        if (!named)
        {
            ASSERT_TRUE (takeFile.existsAsFile()) << "the take was neither written nor named: " << question;
            runTool ({"xdotool", "windowfocus", "--sync", window->id});
            click (toScreen (*window, goBackButton.x, goBackButton.y));
            ASSERT_TRUE (takeFile.deleteFile());
        }
    }
    EXPECT_TRUE (named) << log.loadFileAsString();
    writeWindowPicture (*window, "QuitProgram-recording-question.png");

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value()) << "the question held the quit up";
    EXPECT_EQ (*status, 0);
    const auto text = log.loadFileAsString();
    EXPECT_TRUE (text.contains ("Not saved at quit: " + takeNamed)) << text;
}
