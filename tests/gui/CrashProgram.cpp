#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "JackServer.h"
#include "support/TempFolder.h"

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

// The real program, crashed from outside: it runs on the tests' display with
// its folders in a temporary folder, gets SIGSEGV once its handlers are in
// place, and must leave a complete crash block that its next start knows of.
namespace
{
// A limit against hangs only; a healthy start takes a second or two.
constexpr int patienceMs = 30000;
constexpr int pollMs = 50;

class RunningProgram
{
public:
    explicit RunningProgram (const juce::File& root)
    {
        std::vector<std::string> environment;
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (std::strncmp (*entry, "XDG_", 4) != 0)
                environment.emplace_back (*entry);
        for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            environment.push_back (std::string (name) + "=" +
                                   root.getChildFile (name).getFullPathName().toStdString());
        // No plug-in scan in child processes beside the crash.
        environment.emplace_back ("KORVALINT_VST3_FOLDERS=");
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        std::string program = KV_APP_BINARY;
        char* argv[] = {program.data(), nullptr};
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0)
        {
            // It ends with the test process however that ends.
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit (127);
            const rlimit noCore{0, 0};
            ::setrlimit (RLIMIT_CORE, &noCore);
            ::execve (argv[0], argv, envp.data());
            ::_exit (127);
        }
    }

    ~RunningProgram()
    {
        if (pid > 0 && !ended)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** True once the process catches the signal (its handler is installed). */
    bool catches (int signalNumber) const
    {
        const auto status = juce::File ("/proc/" + juce::String (pid) + "/status").loadFileAsString();
        const auto mask = status.fromFirstOccurrenceOf ("SigCgt:", false, false)
                              .trim()
                              .upToFirstOccurrenceOf ("\n", false, false);
        return (mask.getHexValue64() >> (signalNumber - 1) & 1) != 0;
    }

    /** The wait status once the process has ended, or -1 after the patience limit. */
    int waitForEnd()
    {
        for (int waited = 0; waited < patienceMs; waited += pollMs)
        {
            int status = 0;
            if (::waitpid (pid, &status, WNOHANG) == pid)
            {
                ended = true;
                return status;
            }
            juce::Thread::sleep (pollMs);
        }
        return -1;
    }

    pid_t pid = -1;
    bool ended = false;
};

template<typename Condition> bool waitUntil (Condition condition)
{
    for (int waited = 0; waited < patienceMs; waited += pollMs)
    {
        if (condition())
            return true;
        juce::Thread::sleep (pollMs);
    }
    return condition();
}

TEST (CrashProgram, SegfaultLeavesABlockAndTheNextRunKnows)
{
    const kv::test::TempFolder temp{"kv-crash-program"};
    const auto root = temp.get();
    ASSERT_TRUE (root.isDirectory());
    const auto logFolder = root.getChildFile ("XDG_STATE_HOME").getChildFile ("Korvalint");
    const auto log = logFolder.getChildFile ("Korvalint.log");

    {
        RunningProgram program (root);
        ASSERT_GT (program.pid, 0);
        ASSERT_TRUE (waitUntil ([&] { return log.existsAsFile() && program.catches (SIGSEGV); }))
            << "the program did not start its log and crash handlers";
        ASSERT_EQ (::kill (program.pid, SIGSEGV), 0);
        const int status = program.waitForEnd();
        ASSERT_TRUE (WIFSIGNALED (status)) << status;
        EXPECT_EQ (WTERMSIG (status), SIGSEGV);
    }

    const auto text = log.loadFileAsString();
    const int start = text.indexOf ("\n=== CRASH ===\n");
    ASSERT_GE (start, 0) << text;
    const auto block = text.substring (start + 1);
    // A signal sent by a process has no fault address; any thread may take it.
    EXPECT_TRUE (block.startsWith ("=== CRASH ===\nSignal: SIGSEGV (bad memory access)\nThread: ")) << block;
    EXPECT_TRUE (block.contains ("\nCall stack:\n  0  ")) << block;
    EXPECT_TRUE (block.endsWith ("\n=== END ===\n")) << block;
    EXPECT_FALSE (block.contains ("Crashed in plugin:"));
    EXPECT_TRUE (logFolder.getChildFile ("running").existsAsFile());

    {
        RunningProgram again (root);
        ASSERT_GT (again.pid, 0);
        const auto previousLog = logFolder.getChildFile ("Korvalint-previous.log");
        ASSERT_TRUE (waitUntil (
            [&] { return previousLog.existsAsFile() && log.loadFileAsString().contains ("\n\n"); }));
        const auto header = log.loadFileAsString();
        EXPECT_TRUE (header.contains ("\nLast run ended unexpectedly\n")) << header;
        EXPECT_TRUE (previousLog.loadFileAsString().endsWith ("\n=== END ===\n"));
    }
}
} // namespace

// A plug-in that overflows its stack on the audio server's callback thread, a
// thread the server's client library starts: the block is still written and
// names the plug-in, and the marker holds it back at the next start.
TEST (CrashProgram, StackOverflowOnTheJackCallbackThreadNamesThePlugin)
{
    const kv::test::TempFolder root{"kv-crash-jack"};
    // Alone: a client that dies on the server's thread may leave JACK's shared state of this
    // user (its registry, its metadata database) held, which other servers' clients meet.
    kv::programtest::JackServer server ("kv-crash-" + juce::String (::getpid()));
    ASSERT_TRUE (server.ready());

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "XDG_STATE_HOME=", 15) != 0)
            environment.emplace_back (*entry);
    environment.push_back ("XDG_STATE_HOME=" + root.get().getFullPathName().toStdString());
    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);
    std::string program = KV_CRASH_CHILD, mode = "jack-plugin-stack-overflow",
                bundle = KV_CRASH_FIXTURE_BUNDLE;
    char* argv[] = {program.data(), mode.data(), bundle.data(), nullptr};
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit (127);
        ::execve (argv[0], argv, envp.data());
        ::_exit (127);
    }
    int status = 0;
    ::waitpid (pid, &status, 0);
    ASSERT_TRUE (WIFSIGNALED (status)) << "exit status " << status;
    EXPECT_EQ (WTERMSIG (status), SIGSEGV);

    const auto logFolder = root.get().getChildFile ("Korvalint");
    const auto log = logFolder.getChildFile ("Korvalint.log").loadFileAsString();
    const int start = log.indexOf ("\n=== CRASH ===\n");
    ASSERT_GE (start, 0) << log;
    const auto block = log.substring (start + 1);
    EXPECT_TRUE (block.contains ("\n=== END ===\n")) << log;
    EXPECT_TRUE (block.startsWith ("=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x")) << block;
    EXPECT_TRUE (block.contains ("\nThread: other")) << block;
    EXPECT_TRUE (block.contains ("\nCrashed in plugin: Kv Tests: Crash Fixture\n")) << block;
    EXPECT_TRUE (
        logFolder.getChildFile ("crashed-in").loadFileAsString().contains ("\tKv Tests: Crash Fixture\n"));
}
