// The servers a test starts (its X server, a JACK server) end with the test
// process however that ends: an abort, a crash, a kill at the run's time-out
// or an exit that runs no destructor. A server left behind would hold its
// display or JACK's registry, and pile up over many runs.
#include "JackServer.h"
#include "ProgramSupport.h"
#include "support/TempFolder.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace
{
using namespace kv::programtest;

constexpr const char* recordVariable = "KV_SERVER_LIFETIME_RECORD";
constexpr const char* endingVariable = "KV_SERVER_LIFETIME_ENDING";

/** A process that exists and has not ended (a zombie has ended). */
bool alive (pid_t pid)
{
    if (pid <= 0 || (::kill (pid, 0) != 0 && errno == ESRCH))
        return false;
    const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
    const auto state = stat.fromLastOccurrenceOf (")", false, false).trim();
    return state.isNotEmpty() && !state.startsWithChar ('Z') && !state.startsWithChar ('X');
}

juce::String commandOf (pid_t pid)
{
    return juce::File ("/proc/" + juce::String (pid) + "/comm").loadFileAsString().trim();
}
} // namespace

// The test process the test below starts, on its own: it starts the servers,
// notes their processes, and dies as it is told. Skipped in a normal run.
TEST (ServerLifetime, StartsServersThenDies)
{
    const auto record = juce::SystemStats::getEnvironmentVariable (recordVariable, {});
    const auto ending = juce::SystemStats::getEnvironmentVariable (endingVariable, {});
    if (record.isEmpty())
        GTEST_SKIP() << "run only by ServerLifetime.ServersEndWithTheTestProcessHoweverItEnds";

    kv::test::XServer x;
    ASSERT_TRUE (x.ready()) << "no X server (Xvfb)";
    JackServer jack ("kvlt" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    // Every process this one started that still runs (the X server of its main too;
    // the tools that asked for the JACK server's ports have ended), each as pid:name.
    juce::StringArray started;
    for (const auto& p :
         juce::StringArray::fromTokens (runTool ({"pgrep", "-P", juce::String (::getpid())}), " \n", ""))
        if (const auto pid = (pid_t)p.getIntValue(); pid > 0 && alive (pid))
            started.add (p + ":" + commandOf (pid));
    ASSERT_TRUE (started.contains (juce::String ((int)x.processId()) + ":Xvfb"))
        << started.joinIntoString (" ");
    ASSERT_TRUE (started.joinIntoString (" ").contains (":jackd")) << started.joinIntoString (" ");

    // Whole or not at all: the other test reads it once this process has ended.
    const juce::File file (record);
    const auto part = file.getSiblingFile (file.getFileName() + ".part");
    ASSERT_TRUE (part.replaceWithText (started.joinIntoString (" ")));
    ASSERT_TRUE (part.moveFileTo (file));

    if (ending == "abort")
        std::abort();
    if (ending == "crash")
        ::raise (SIGSEGV);
    if (ending == "kill")
        ::raise (SIGKILL);
    if (ending == "exit")
        ::_exit (3);
    FAIL() << "no such ending: " << ending;
}

TEST (ServerLifetime, ServersEndWithTheTestProcessHoweverItEnds)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    const kv::test::TempFolder folder{"kv-lifetime"};
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);

    const struct
    {
        const char* ending;
        int status; ///< the test process's exit status, 128 + the signal for one ended by a signal
    } rows[] = {
        {"abort", 128 + SIGABRT},
        {"crash", 128 + SIGSEGV},
        {"kill", 128 + SIGKILL},
        {"exit", 3},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.ending);
        const auto record = folder[juce::String (row.ending) + ".pids"];
        const auto output = folder[juce::String (row.ending) + ".log"];
        ::setenv (recordVariable, record.getFullPathName().toRawUTF8(), 1);
        ::setenv (endingVariable, row.ending, 1);
        Program test ({"--gtest_filter=ServerLifetime.StartsServersThenDies"},
                      self.getFullPathName().toRawUTF8(), output);
        ::unsetenv (recordVariable);
        ::unsetenv (endingVariable);
        ASSERT_TRUE (test.started());
        // Starting two servers on a loaded machine: a generous wait for the end.
        std::optional<int> status;
        for (int i = 0; i < 4 && !status; ++i)
            status = test.waitForExit();
        ASSERT_TRUE (status.has_value()) << "the test process did not end";
        EXPECT_EQ (*status, row.status) << output.loadFileAsString();

        const auto started = juce::StringArray::fromTokens (record.loadFileAsString(), " ", "");
        ASSERT_GE (started.size(), 2) << "the test process noted its servers\n" << output.loadFileAsString();
        for (const auto& p : started)
        {
            const auto pid = (pid_t)p.getIntValue();
            for (int waited = 0; alive (pid) && waited < 2 * patienceMs; waited += 50)
                juce::Thread::sleep (50);
            EXPECT_FALSE (alive (pid)) << p << " outlived its test";
            // One left over is ended as its test would have ended it (a killed
            // JACK server would leave its registry entry).
            if (alive (pid))
                ::kill (pid, SIGTERM);
            for (int waited = 0; alive (pid) && waited < 20000; waited += 50)
                juce::Thread::sleep (50);
            if (alive (pid))
                ::kill (pid, SIGKILL);
        }
    }
}
