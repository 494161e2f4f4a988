// Device opens that may hang for good are tried in a child first. A JACK
// program killed while it held a lock of JACK's metadata database leaves every
// later JACK client (an ALSA device routed to JACK included) waiting for ever
// inside its open; the trial tells that apart from a device that opens or
// fails, and the program then starts without the device instead of never.
// Each test process has a /dev/shm of its own (TestMain), so the lock taken
// here holds up nobody else.
#include "JackServer.h"
#include "ProgramSupport.h"
#include "audio/DeviceProbe.h"
#include "audio/LeavableDevice.h"
#include "platform/ChildProcess.h"
#include "support/PrivateSharedMemory.h"

#include <csignal>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace
{
using namespace kv::programtest;
namespace deviceprobe = kv::deviceprobe;

// What a test leaves that its next case must not meet: the trial children left
// waiting behind the lock, and the database whose lock is taken.
void clearTheTakenLock()
{
    runTool ({"pkill", "-KILL", "-P", juce::String ((int)::getpid()), "-x", "korvalint-probe"});
    kv::test::forgetJackDatabaseOfAKilledClient();
}

bool takeTheJackLock()
{
    // Not a Program: its wait drops the database of a client that was killed.
    const auto pid = kv::platform::startChild ({KV_JACK_LOCK_BREAKER});
    int status = 0;
    return pid > 0 && ::waitpid (pid, &status, 0) == pid && WIFSIGNALED (status) &&
           WTERMSIG (status) == SIGKILL &&
           juce::File ("/dev/shm/jack_db-" + juce::String ((int)::getuid())).isDirectory();
}

juce::StringArray waitingTrials()
{
    auto found = juce::StringArray::fromLines (
        runTool ({"pgrep", "-P", juce::String ((int)::getpid()), "-x", "korvalint-probe"}));
    found.removeEmptyStrings();
    return found;
}

class DeviceTrial : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!kv::test::hasPrivateSharedMemory())
            GTEST_SKIP() << "a taken JACK lock needs a /dev/shm of this test's own (root)";
        root = juce::File::createTempFile ("kv-trial");
        root.createDirectory();
        deviceprobe::probeExecutable = juce::File (KV_APP_BINARY).getSiblingFile ("korvalint-probe");
        ASSERT_TRUE (deviceprobe::probeExecutable.existsAsFile()) << "no trial program beside the program";
        // As after the program's start: an answer is taken again only while it is recent.
        deviceprobe::settle();
    }
    void TearDown() override
    {
        deviceprobe::probeExecutable = juce::File();
        deviceprobe::hangLimitMs = deviceprobe::hangMs;
        clearTheTakenLock();
        root.deleteRecursively();
    }
    juce::File root;
};

class DeviceTrialProgram : public ProgramFixture
{
protected:
    DeviceTrialProgram() : ProgramFixture ("kv-trialprog") {}
    void SetUp() override
    {
        if (!kv::test::hasPrivateSharedMemory())
            GTEST_SKIP() << "a taken JACK lock needs a /dev/shm of this test's own (root)";
        ProgramFixture::SetUp();
    }
    void TearDown() override
    {
        clearTheTakenLock();
        ProgramFixture::TearDown();
    }
};
} // namespace

TEST_F (DeviceTrial, AnOpenThatHangsBehindATakenJackLockIsToldFromOneThatOpensOrFails)
{
    JackServer jack ("kvp" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ASSERT_TRUE (useAlsaOverJack (root));

    // Opens and failures are waited for as long as a loaded machine needs; a
    // hang never ends, so a short limit tells it as surely.
    constexpr int noLimit = 120000, hangLimit = 3000;
    struct Case
    {
        const char* name;
        bool serverRuns, lockTaken;
        juce::StringArray what;
        deviceprobe::Outcome expected;
    };
    using O = deviceprobe::Outcome;
    const Case cases[] = {
        {"a JACK client, the server running", true, false, {"jack"}, O::opened},
        {"JACK's lock alone, the server running", true, false, {"jack-lock"}, O::opened},
        {"the ALSA device routed to JACK, the server running", true, false, {"alsa", "kvjack"}, O::opened},
        {"a JACK client, no server", false, false, {"jack"}, O::failed},
        {"JACK's lock alone, no server", false, false, {"jack-lock"}, O::opened},
        {"the ALSA device routed to JACK, no server", false, false, {"alsa", "kvjack"}, O::failed},
        {"an ALSA device that is not there", false, false, {"alsa", "kv-no-such-device"}, O::failed},
        {"a JACK client behind the taken lock", false, true, {"jack"}, O::hung},
        {"JACK's lock alone behind the taken lock", false, true, {"jack-lock"}, O::hung},
        {"the ALSA device routed to JACK behind the taken lock", false, true, {"alsa", "kvjack"}, O::hung},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        if (!c.serverRuns && jack.ready())
            jack.stop();
        if (c.lockTaken)
        {
            ASSERT_TRUE (takeTheJackLock()) << "the lock breaker did not die holding the lock";
        }
        EXPECT_EQ (deviceprobe::tryOpen (c.what, c.expected == O::hung ? hangLimit : noLimit), c.expected);
        if (c.expected == O::hung)
        {
            // Killed, a trial that merely was slow could take the lock with it.
            EXPECT_EQ (waitingTrials().size(), 1) << "the hanging trial was not left to go on";
            EXPECT_TRUE (deviceprobe::stillHangs (c.what));
            // The user clears the lock as the program's message says: the device is tried again.
            kv::test::forgetJackDatabaseOfAKilledClient();
            EXPECT_FALSE (deviceprobe::stillHangs (c.what)) << "still left out once the lock was cleared";
            EXPECT_TRUE (waitingTrials().isEmpty()) << "the trial waiting on the removed lock was left";
            // No server: a client fails; the lock alone is passed.
            EXPECT_EQ (deviceprobe::tryOpen (c.what, noLimit),
                       c.what == juce::StringArray ("jack-lock") ? O::opened : O::failed);
            clearTheTakenLock();
        }
    }
}

TEST_F (DeviceTrial, ADeviceLeftOutBehindATakenJackLockIsListedAgainOnceTheLockIsCleared)
{
    ASSERT_TRUE (useAlsaOverJack (root));
    struct Case
    {
        const char* name;
        const char* type;
        const char* device;
        // The server running while the lock is taken: JACK lists its device only then.
        bool serverRuns;
    };
    const Case cases[] = {
        {"JACK", "JACK", "system", true},
        {"an ALSA PCM routed to JACK", "ALSA", alsaOverJackName, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        std::optional<JackServer> jack;
        if (c.serverRuns)
        {
            jack.emplace ("kvl" + juce::String (::getpid()));
            ASSERT_TRUE (jack->ready()) << "the JACK server did not start";
        }
        ASSERT_TRUE (takeTheJackLock()) << "the lock breaker did not die holding the lock";
        // The trials hang for ever: a short limit tells it as surely.
        deviceprobe::hangLimitMs = 3000;

        kv::DeviceManager manager;
        juce::StringArray leftOut;
        manager.onOpenHangs = [&leftOut] (const juce::String& type, const juce::String& device)
        { leftOut.add (type + " / " + device); };
        juce::AudioIODeviceType* type = nullptr;
        for (auto* t : manager.getAvailableDeviceTypes())
            if (t->getTypeName() == c.type)
                type = t;
        ASSERT_NE (type, nullptr);

        type->scanForDevices();
        EXPECT_FALSE (type->getDeviceNames (false).contains (c.device))
            << "listed behind the taken lock: choosing it would hang the program";
        const std::unique_ptr<juce::AudioIODevice> refused (type->createDevice (c.device, c.device));
        EXPECT_EQ (refused, nullptr) << "opened behind the taken lock";
        EXPECT_FALSE (leftOut.isEmpty()) << "left out without a word";

        // The user clears the lock as the program's message says: a server that
        // waited on it is killed and started again, the folder removed.
        deviceprobe::hangLimitMs = deviceprobe::hangMs;
        kv::test::forgetJackDatabaseOfAKilledClient();
        if (jack.has_value())
        {
            jack->kill();
            ASSERT_TRUE (jack->start (48000, 256)) << "the JACK server did not start again";
        }
        type->scanForDevices();
        EXPECT_TRUE (type->getDeviceNames (false).contains (c.device))
            << "still left out once the lock was cleared\n"
            << type->getDeviceNames (false).joinIntoString (", ");
        EXPECT_TRUE (waitingTrials().isEmpty()) << "the trial waiting on the removed lock was left";
        clearTheTakenLock();
    }
}

TEST_F (DeviceTrial, ATrialWhoseProgramEndsGoesOnToItsEndAndNoFurther)
{
    // Killed with its program, a trial inside JACK's database lock would leave
    // the lock taken for every JACK program after. The trial here is started by
    // a shell standing for the program, and waits behind a lock held by another
    // client; the shell ends. With the lock let go, the trial must end as a trial
    // does; with the lock left taken, it must end by itself all the same.
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto probe = deviceprobe::probeExecutable.getFullPathName();
    for (const bool released : {true, false})
    {
        SCOPED_TRACE (released ? "the lock let go" : "the lock left taken");
        const auto hold = root.getChildFile ("hold"), holding = root.getChildFile ("holding"),
                   go = root.getChildFile ("go");
        holding.deleteFile();
        pid_t holder = -1;
        if (released)
        {
            ASSERT_TRUE (hold.create());
            holder = kv::platform::startChild ({KV_JACK_LOCK_BREAKER, "hold", root.getFullPathName()});
            ASSERT_GT (holder, 0);
            for (int i = 0; i < 60000 && !holding.exists(); i += 10)
                juce::Thread::sleep (10);
            ASSERT_TRUE (holding.exists()) << "the holder never took the lock";
        }
        else
        {
            ASSERT_TRUE (takeTheJackLock()) << "the lock breaker did not die holding the lock";
        }

        ASSERT_TRUE (go.create());
        const auto starter = kv::platform::startChild (
            {"/bin/sh", "-c", "\"$0\" $$ jack-lock & while [ -e \"$1\" ]; do sleep 0.05; done", probe,
             go.getFullPathName()});
        ASSERT_GT (starter, 0);
        // The trial is inside its open once it has the JACK library loaded.
        pid_t trial = -1;
        for (int i = 0; i < 60000 && trial <= 0; i += 10)
        {
            const auto found =
                runTool ({"pgrep", "-P", juce::String ((int)starter), "-x", "korvalint-probe"});
            if (const int pid = found.getIntValue();
                pid > 0 &&
                juce::File ("/proc/" + juce::String (pid) + "/maps").loadFileAsString().contains ("libjack"))
                trial = pid;
            else
                juce::Thread::sleep (10);
        }
        ASSERT_GT (trial, 0) << "the trial never reached its open";

        go.deleteFile();
        int status = 0;
        ASSERT_EQ (::waitpid (starter, &status, 0), starter);
        if (released)
            hold.deleteFile();
        // Now this process's child: its end is seen here. Its grace is 10 s; a
        // loaded machine gets far more before it counts as never ending.
        pid_t ended = 0;
        for (int i = 0; i < 120000 && ended == 0; i += 10)
            if ((ended = ::waitpid (trial, &status, WNOHANG)) == 0)
                juce::Thread::sleep (10);
        if (ended == 0)
            kv::platform::killAndReap (trial);
        ASSERT_EQ (ended, trial) << "the trial did not end within two minutes";
        if (released)
        {
            EXPECT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0)
                << "the trial did not go on to its end"
                << (WIFSIGNALED (status) ? ": killed by signal " + std::to_string (WTERMSIG (status)) : "");
            ASSERT_EQ (::waitpid (holder, &status, 0), holder);
        }
        else
        {
            EXPECT_TRUE (WIFSIGNALED (status) && WTERMSIG (status) == SIGALRM)
                << "a trial left behind a taken lock did not end by itself"
                << (WIFSIGNALED (status) ? ": ended by signal " + std::to_string (WTERMSIG (status))
                                         : ": exit " + std::to_string (WEXITSTATUS (status)));
        }
        clearTheTakenLock();
    }
}

TEST_F (DeviceTrialProgram, AStartMakesOneTrialForEveryOpenThatMayHang)
{
    // Fresh settings: the start looks for a device through every type, JACK's
    // and the ALSA PCMs routed to JACK among them, and the run log lists the
    // trials it made. Those opens all wait behind the same lock of JACK's: one
    // trial of a JACK client answers for them, once in the start; the other
    // opens need none.
    ASSERT_TRUE (useAlsaOverJack (root));
    const auto serverName = "kvo" + juce::String (::getpid());
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    const juce::String prefix = "Audio device trials in the start: ";
    for (const bool serverRuns : {true, false})
    {
        SCOPED_TRACE (serverRuns ? "a JACK server running" : "no sound card, no server");
        std::optional<JackServer> jack;
        if (serverRuns)
        {
            jack.emplace (serverName);
            ASSERT_TRUE (jack->ready()) << "the JACK server did not start";
        }
        const auto log = logFolder.getChildFile ("Korvalint.log");
        log.deleteFile();
        dataFolder.getChildFile ("Korvalint.settings").deleteFile();

        Program program ({});
        ASSERT_TRUE (program.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value()) << log.loadFileAsString();
        ASSERT_TRUE (waitForLogLine (log, prefix)) << log.loadFileAsString();
        const auto text = log.loadFileAsString();
        const auto line =
            text.fromFirstOccurrenceOf (prefix, false, false).upToFirstOccurrenceOf ("\n", false, false);
        EXPECT_EQ (line, "jack-lock opened") << text;
        // The opens it answered for were made: the server's device, or none at all.
        EXPECT_EQ (text.contains ("Audio device: ALSA / ") || text.contains ("Audio device: JACK / "),
                   serverRuns)
            << text;

        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program\n" << log.loadFileAsString();
        EXPECT_EQ (*status, 0) << log.loadFileAsString();
    }
}

TEST_F (DeviceTrialProgram, AStartBehindATakenJackLockLeavesTheDeviceOutAndSaysWhy)
{
    // Then the user clears the lock as the message says, starts the server,
    // and the saved device is taken up by itself, as a missing one is.
    struct Case
    {
        const char* name;
        const char* type;
        const char* device;
        const char* leftOut;
        const char* opened;
    };
    const Case cases[] = {
        {"saved JACK", "JACK", "system", "Audio device left out: JACK;", "Audio device: JACK / system"},
        {"saved ALSA routed to JACK", "ALSA", alsaOverJackName,
         "Audio device left out: ALSA / Korvalint test JACK;", "Audio device: ALSA / Korvalint test JACK"},
    };
    ASSERT_TRUE (useAlsaOverJack (root));
    const auto serverName = "kvt" + juce::String (::getpid());
    // The program finds the server the test starts later by this name.
    ::setenv ("JACK_DEFAULT_SERVER", serverName.toRawUTF8(), 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto log = logFolder.getChildFile ("Korvalint.log");
        log.deleteFile();
        ASSERT_TRUE (writeDeviceSettings (dataFolder.getChildFile ("Korvalint.settings"), c.type, c.device));
        ASSERT_TRUE (takeTheJackLock()) << "the lock breaker did not die holding the lock";

        Program program ({});
        ASSERT_TRUE (program.started());
        const auto window = waitForWindow ("Korvalint", program.processId());
        ASSERT_TRUE (window.has_value()) << "the program did not start behind the taken lock\n"
                                         << log.loadFileAsString();
        ASSERT_TRUE (waitForLogLine (log, c.leftOut)) << "the start hangs in the device's open\n"
                                                      << log.loadFileAsString();
        const auto text = log.loadFileAsString();
        EXPECT_FALSE (text.contains ("Audio device missing")) << "told to wait for a device that won't come\n"
                                                              << text;
        waitForStillPicture (*window);
        writeWindowPicture (*window, juce::String ("device-left-out-") + c.type + ".png");

        kv::test::forgetJackDatabaseOfAKilledClient();
        JackServer jack (serverName);
        ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
        EXPECT_TRUE (waitForLogLine (log, c.opened)) << "not taken up once the lock was cleared\n"
                                                     << log.loadFileAsString();

        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program\n" << log.loadFileAsString();
        EXPECT_EQ (*status, 0) << log.loadFileAsString();
        clearTheTakenLock();
    }
}

TEST_F (DeviceTrialProgram, AQuitAfterTheJackLockWasTakenUnderTheRunningDeviceEnds)
{
    // The last JACK client of a process to close closes the library's database
    // too, and would wait there for ever: the device is left instead.
    struct Case
    {
        const char* name;
        const char* type;
        const char* device;
        const char* opened;
    };
    const Case cases[] = {
        {"JACK", "JACK", "system", "Audio device: JACK / system"},
        {"ALSA routed to JACK", "ALSA", alsaOverJackName, "Audio device: ALSA / Korvalint test JACK"},
    };
    ASSERT_TRUE (useAlsaOverJack (root));
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        JackServer jack ("kvq" + juce::String (::getpid()));
        ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
        const auto log = logFolder.getChildFile ("Korvalint.log");
        log.deleteFile();
        ASSERT_TRUE (writeDeviceSettings (dataFolder.getChildFile ("Korvalint.settings"), c.type, c.device));

        Program program ({});
        ASSERT_TRUE (program.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
        ASSERT_TRUE (waitForLogLine (log, c.opened)) << log.loadFileAsString();
        ASSERT_TRUE (takeTheJackLock()) << "the lock breaker did not die holding the lock";

        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "the quit waits for ever in the device's close\n"
                                         << log.loadFileAsString();
        EXPECT_EQ (*status, 0) << log.loadFileAsString();
        const auto text = log.loadFileAsString();
        EXPECT_TRUE (text.contains ("Audio device left out")) << text;
        EXPECT_TRUE (text.fromLastOccurrenceOf ("Audio device left out", false, false).contains ("Quit"))
            << text;
        // This server waits on the same lock and no longer ends when asked.
        jack.kill();
        clearTheTakenLock();
    }
}
