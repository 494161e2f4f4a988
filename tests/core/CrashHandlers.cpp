#include <gtest/gtest.h>

#include "app/AppLog.h"
#include "app/CrashHandlers.h"
#include "platform/LoadedImages.h"
#include "platform/SystemInfo.h"
#include "support/TempFolder.h"
#include "tests/fixtures/crash/CrashFixtureDescription.h"

#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace
{
const juce::File fixtureBundle (KV_CRASH_FIXTURE_BUNDLE);

// Runs the crash helper with its log under stateHome and returns its wait status.
int runCrashChild (const std::string& mode, const juce::File& stateHome)
{
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp (*entry, "XDG_STATE_HOME=", 15) != 0)
            environment.emplace_back (*entry);
    environment.push_back ("XDG_STATE_HOME=" + stateHome.getFullPathName().toStdString());

    std::vector<char*> envp;
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    std::string program = KV_CRASH_CHILD;
    std::string bundle = fixtureBundle.getFullPathName().toStdString();
    std::string modeArgument = mode;
    char* argv[] = {program.data(), modeArgument.data(), bundle.data(), nullptr};

    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::execve (argv[0], argv, envp.data());
        ::_exit (127);
    }
    int status = 0;
    ::waitpid (pid, &status, 0);
    return status;
}

class CrashTest : public ::testing::Test
{
protected:
    // CTest runs these tests in parallel processes: each gets a folder of its own.
    void SetUp() override { ASSERT_TRUE (root.isDirectory()); }

    juce::File logFolder() const { return root.getChildFile ("Korvalint"); }
    juce::String logText() const { return logFolder().getChildFile ("Korvalint.log").loadFileAsString(); }
    juce::File marker() const { return logFolder().getChildFile ("crashed-in"); }

    kv::test::TempFolder temp{"kv-crash"};
    const juce::File root = temp.get();
};

// The text from "=== CRASH ===" to "=== END ===", both lines included; empty when incomplete.
juce::String crashBlock (const juce::String& log)
{
    const int start = log.indexOf ("\n=== CRASH ===\n");
    if (start < 0)
        return {};
    const int end = log.indexOf (start, "=== END ===\n");
    if (end < 0)
        return {};
    return log.substring (start + 1, end + 12);
}

juce::StringArray callStackLines (const juce::String& block)
{
    juce::StringArray lines;
    lines.addLines (block.fromFirstOccurrenceOf ("Call stack:\n", false, false)
                        .upToFirstOccurrenceOf ("=== END ===", false, false));
    lines.removeEmptyStrings();
    return lines;
}

struct CrashCase
{
    const char* mode;
    int signal;
    const char* head;       // the block's first lines, from "=== CRASH ===" on
    const char* plugin;     // name on the "Crashed in plugin:" line, or nullptr when not attributed
    const char* firstFrame; // text the innermost frame line holds
    const char* laterFrame; // text some later frame line holds, or nullptr
    const char* before;     // text the log holds before the block, or nullptr
};

const CrashCase crashCases[] = {
    {"null-read", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000000\nThread: main (user "
     "interface)\nCall stack:\n",
     nullptr, "kv_crash_child  0x", "main + ", nullptr},
    {"thread-null-read", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000004\nThread: other "
     "\"crasher\"\nCall stack:\n",
     nullptr, "kvChildReadNull + ", nullptr, nullptr},
    // Two threads crash at once: one block, the other thread waits.
    {"two-threads-null-read", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000010\nThread: other "
     "\"crasher\"\nCall stack:\n",
     nullptr, "kvChildReadNull + ", nullptr, nullptr},
    // A thread nobody named carries the program's file name, which is left out.
    {"unnamed-thread-null-read", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000008\nThread: other\nCall stack:\n",
     nullptr, "kvChildReadNull + ", nullptr, nullptr},
    {"abort", SIGABRT, "=== CRASH ===\nSignal: SIGABRT (abort)\nThread: main (user interface)\nCall stack:\n",
     nullptr, "libc.so.6", "abort + ", nullptr},
    {"uncaught", SIGABRT,
     "=== CRASH ===\nSignal: SIGABRT (abort)\nThread: main (user interface)\nCall stack:\n", nullptr,
     "libc.so.6", "onTerminate", "\n=== UNCAUGHT C++ EXCEPTION ===\nboom\n\n=== CRASH ==="},
    {"uncaught-int", SIGABRT, "=== CRASH ===\nSignal: SIGABRT (abort)\n", nullptr, "libc.so.6", nullptr,
     "\n=== UNCAUGHT C++ EXCEPTION ===\n(unknown type)\n\n=== CRASH ==="},
    {"stack-overflow", SIGSEGV, "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x", nullptr,
     "kv_crash_child", nullptr, nullptr},
    // A thread but the main one overflows its stack: only a signal stack of
    // its own lets the handler run.
    {"thread-stack-overflow", SIGSEGV, "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x", nullptr,
     "kv_crash_child", nullptr, nullptr},
    {"plugin-thread-stack-overflow", SIGSEGV, "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x",
     "Kv Tests: Crash Fixture", "CrashFixture.so  0x", nullptr, nullptr},
    {"plugin-read", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000000\nThread: main (user "
     "interface)\n"
     "Loading plugin: Other: Slow Plug\nCrashed in plugin: Kv Tests: Crash Fixture\nCall stack:\n",
     "Kv Tests: Crash Fixture", "CrashFixture.so  0x", "main + ", "Plugin code: Crash Fixture at 0x"},
    {"plugin-libc", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000000\nThread: main (user "
     "interface)\n"
     "Crashed in plugin: Kv Tests: Crash Fixture\nCall stack:\n",
     "Kv Tests: Crash Fixture", "libc.so.6", "kvFixtureMeasure + ", nullptr},
    {"plugin-abort", SIGABRT,
     "=== CRASH ===\nSignal: SIGABRT (abort)\nThread: main (user interface)\n"
     "Crashed in plugin: Kv Tests: Crash Fixture\nCall stack:\n",
     "Kv Tests: Crash Fixture", "libc.so.6", "CrashFixture.so  0x", nullptr},
    // Every signal the handler names; one sent by the process itself has no fault address.
    {"divide-by-zero", SIGFPE, "=== CRASH ===\nSignal: SIGFPE (arithmetic error) at 0x", nullptr,
     "kvChildDivide + ", "main + ", nullptr},
    {"illegal-instruction", SIGILL, "=== CRASH ===\nSignal: SIGILL (illegal instruction) at 0x", nullptr,
     "kv_crash_child  0x", nullptr, nullptr},
    {"breakpoint", SIGTRAP, "=== CRASH ===\nSignal: SIGTRAP (trap)", nullptr, "kv_crash_child  0x", nullptr,
     nullptr},
    {"raise-bus", SIGBUS,
     "=== CRASH ===\nSignal: SIGBUS (bad memory access)\nThread: main (user interface)\nCall stack:\n",
     nullptr, "libc.so.6", nullptr, nullptr},
    {"raise-sys", SIGSYS,
     "=== CRASH ===\nSignal: SIGSYS (bad system call)\nThread: main (user interface)\nCall stack:\n", nullptr,
     "libc.so.6", nullptr, nullptr},
    // A thread cancelled inside a library loaded after the run started: the
    // cancellation is named as such, and the library's frame carries its name.
    {"cancelled-thread", SIGABRT,
     "=== CRASH ===\nSignal: SIGABRT (abort)\nThread: other \"cancelled\"\nCall stack:\n", nullptr,
     "libc.so.6", "CrashFixture.so  0x",
     "\n=== THREAD CANCELLED ===\nA thread was cancelled while it ran code that lets no exception "
     "out.\n\n=== "
     "CRASH ==="},
    {"terminate", SIGABRT, "=== CRASH ===\nSignal: SIGABRT (abort)\n", nullptr, "libc.so.6", "onTerminate",
     "\n=== UNCAUGHT C++ EXCEPTION ===\n\n\n=== CRASH ==="},
    // The block goes past the log's cap.
    {"full-log", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x0000000000000000\nThread: main (user "
     "interface)\nCall stack:\n",
     nullptr, "kvChildReadNull + ", "main + ", "(log is full, further lines are dropped)\n\n=== CRASH ==="},
    {"plugin-calls-program", SIGSEGV,
     "=== CRASH ===\nSignal: SIGSEGV (bad memory access) at 0x000000000000001c\nThread: main (user "
     "interface)\nCall stack:\n",
     nullptr, "kvChildReadNull + ", "kvFixtureCallBack + ", nullptr},
};

TEST_F (CrashTest, EachCrashLeavesACompleteBlock)
{
    for (const auto& c : crashCases)
    {
        SCOPED_TRACE (c.mode);
        logFolder().deleteRecursively();

        const int status = runCrashChild (c.mode, root);
        ASSERT_TRUE (WIFSIGNALED (status)) << "exit status " << status;
        EXPECT_EQ (WTERMSIG (status), c.signal);

        const auto log = logText();
        const auto block = crashBlock (log);
        ASSERT_TRUE (block.isNotEmpty()) << log;
        EXPECT_TRUE (block.startsWith (c.head)) << block;
        EXPECT_EQ (log.indexOf ("=== CRASH ==="), log.lastIndexOf ("=== CRASH ===")) << "one block only";

        const auto frames = callStackLines (block);
        ASSERT_FALSE (frames.isEmpty()) << block;
        EXPECT_TRUE (frames[0].startsWith ("  0  ")) << frames[0];
        EXPECT_TRUE (frames[0].contains (c.firstFrame)) << block;
        if (c.laterFrame != nullptr)
        {
            bool found = false;
            for (int i = 1; i < frames.size(); ++i)
                found = found || frames[i].contains (c.laterFrame);
            EXPECT_TRUE (found) << block;
        }
        EXPECT_LE (frames.size(), 64);
        if (c.before != nullptr)
        {
            EXPECT_TRUE (log.substring (0, log.indexOf ("\n=== CRASH ===\n") + 15).contains (c.before))
                << log;
        }

        if (c.plugin != nullptr)
        {
            const auto id = kv::crashtest::crashFixtureDescription (fixtureBundle).createIdentifierString();
            EXPECT_EQ (marker().loadFileAsString(), id + "\t" + c.plugin + "\n");
        }
        else
        {
            EXPECT_FALSE (block.contains ("Crashed in plugin:"));
            EXPECT_FALSE (marker().exists());
        }
    }
}

TEST_F (CrashTest, FramesNameImageOffsetAndSymbol)
{
    runCrashChild ("plugin-read", root);
    const auto frames = callStackLines (crashBlock (logText()));
    ASSERT_FALSE (frames.isEmpty());

    // "  0  CrashFixture.so  0x<16>  +0x<16>  kvFixtureRead + <n>"
    auto tokens = juce::StringArray::fromTokens (frames[0], " ", "");
    tokens.removeEmptyStrings();
    ASSERT_GE (tokens.size(), 7) << frames[0];
    EXPECT_EQ (tokens[0], "0");
    EXPECT_EQ (tokens[1], "CrashFixture.so");
    EXPECT_EQ (tokens[2].length(), 18);
    EXPECT_TRUE (tokens[2].substring (2).containsOnly ("0123456789abcdef"));
    EXPECT_EQ (tokens[3].length(), 19);
    EXPECT_TRUE (tokens[3].startsWith ("+0x"));
    EXPECT_EQ (tokens[4], "kvFixtureRead");
    EXPECT_EQ (tokens[5], "+");
    EXPECT_TRUE (tokens[6].containsOnly ("0123456789"));

    // The offset is the address less the library's load address.
    void* library =
        ::dlopen (kv::crashtest::crashFixtureLibrary (fixtureBundle).getFullPathName().toRawUTF8(), RTLD_NOW);
    ASSERT_NE (library, nullptr);
    const auto address = tokens[2].substring (2).getHexValue64();
    const auto offset = tokens[3].substring (3).getHexValue64();
    const auto symbol = reinterpret_cast<juce::int64> (::dlsym (library, "kvFixtureRead"));
    Dl_info info{};
    ASSERT_NE (::dladdr (reinterpret_cast<void*> (symbol), &info), 0);
    EXPECT_EQ (offset - tokens[6].getLargeIntValue(),
               symbol - reinterpret_cast<juce::int64> (info.dli_fbase));
    EXPECT_GT (address, offset);
}

TEST_F (CrashTest, NoLogStillWritesTheMarker)
{
    const auto oldMask = ::umask (022); // the child's, so the marker's own mode shows
    const int status = runCrashChild ("plugin-read-no-log", root);
    ::umask (oldMask);
    ASSERT_TRUE (WIFSIGNALED (status));
    EXPECT_FALSE (logText().contains ("=== CRASH ==="));
    EXPECT_TRUE (marker().loadFileAsString().endsWith ("\tKv Tests: Crash Fixture\n"));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (marker().getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u) << "it names a plug-in the user ran: the user's alone";
}

// Runs body inside a run of this process whose log lies under stateHome.
template<typename Body> void inRun (const juce::File& stateHome, Body body)
{
    const auto previousState = juce::SystemStats::getEnvironmentVariable ("XDG_STATE_HOME", {});
    ::setenv ("XDG_STATE_HOME", stateHome.getFullPathName().toRawUTF8(), 1);
    kv::applog::startRun();
    body();
    kv::applog::endRun();
    if (previousState.isEmpty())
        ::unsetenv ("XDG_STATE_HOME");
    else
        ::setenv ("XDG_STATE_HOME", previousState.toRawUTF8(), 1);
}

TEST_F (CrashTest, NextStartKnowsThePluginItCrashedIn)
{
    runCrashChild ("plugin-read", root);
    ASSERT_TRUE (marker().existsAsFile());

    kv::applog::Previous previous;
    juce::String header;
    inRun (root,
           [&]
           {
               previous = kv::applog::previousRun();
               header = logText();
           });

    EXPECT_TRUE (previous.endedUnexpectedly);
    EXPECT_TRUE (previous.crashLogged);
    EXPECT_EQ (previous.crashedInId,
               kv::crashtest::crashFixtureDescription (fixtureBundle).createIdentifierString());
    EXPECT_EQ (previous.crashedInName, "Kv Tests: Crash Fixture");
    EXPECT_EQ (previous.loadingNames, juce::StringArray ("Other: Slow Plug"));
    EXPECT_TRUE (header.contains ("\nLast run ended unexpectedly while loading Other: Slow Plug, crash in "
                                  "plugin Kv Tests: Crash Fixture\n\n"))
        << header;
    EXPECT_FALSE (marker().exists()) << "read once, then deleted";
}

TEST_F (CrashTest, RawWritesGoStraightToTheLog)
{
    inRun (
        root,
        []
        {
            kv::applog::detail::raw ("raw:");
            kv::applog::detail::raw (nullptr);
            for (const std::uint64_t value : {std::uint64_t (0), std::uint64_t (0xabc), ~std::uint64_t (0)})
            {
                kv::applog::detail::raw (" ");
                kv::applog::detail::rawHex (value);
            }
            kv::applog::detail::raw ("\n");
        });
    kv::applog::detail::raw ("after the run\n");
    kv::applog::detail::rawHex (1);

    EXPECT_TRUE (logText().endsWith ("\nraw: 0x0000000000000000 0x0000000000000abc 0xffffffffffffffff\n"))
        << logText();
}

TEST_F (CrashTest, PluginsWithoutABundleAreLogged)
{
    inRun (root,
           []
           {
               for (const char* format : {"AudioUnit", "Built-in"})
               {
                   auto description = kv::crashtest::crashFixtureDescription (fixtureBundle);
                   description.pluginFormatName = format;
                   description.fileOrIdentifier = "AudioUnit:Effects/aufx,kvcf,KvTs";
                   kv::applog::registerPluginCode (description);
               }
           });
    EXPECT_TRUE (
        logText().contains ("  Plugin code: Crash Fixture not found among the loaded files (AudioUnit)\n"));
    EXPECT_FALSE (logText().contains ("(Built-in)"));
}

// A real VST3 bundle loaded by the framework: the library it opened is found
// inside the description's bundle folder.
TEST (CrashHandlers, RegistersTheCodeOfALoadedVst3)
{
    const juce::File bundle ("/usr/lib/vst3/ZamComp.vst3");
    if (!bundle.isDirectory())
        GTEST_SKIP() << "zam-plugins is not installed";

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    const int before = kv::applog::numRanges;
    kv::applog::registerPluginCode (*found[0]);
    ASSERT_GT (kv::applog::numRanges, before);
    const auto& range = kv::applog::ranges[before];
    EXPECT_STREQ (range.identifier, found[0]->createIdentifierString().toRawUTF8());
    const auto* image = kv::platform::findLoadedImage (range.start);
    ASSERT_NE (image, nullptr);
    EXPECT_TRUE (juce::String (image->path).startsWith (bundle.getFullPathName() + "/")) << image->path;
}

// In-process: the code table, its filler and the image list. The table only
// grows, so everything that depends on its contents runs in this one test.
TEST (CrashHandlers, PluginCodeTable)
{
    using namespace kv::applog;
    void* library =
        ::dlopen (kv::crashtest::crashFixtureLibrary (fixtureBundle).getFullPathName().toRawUTF8(), RTLD_NOW);
    ASSERT_NE (library, nullptr);
    const auto function = reinterpret_cast<std::uint64_t> (::dlsym (library, "kvFixtureRead"));

    const int before = numRanges;
    const auto description = kv::crashtest::crashFixtureDescription (fixtureBundle);
    // Loaded again (and with a trailing slash): no duplicate ranges, no second line.
    auto slashed = description;
    slashed.fileOrIdentifier += "/";
    const kv::test::TempFolder temp{"kv-crash-table"};
    inRun (temp.get(),
           [&]
           {
               registerPluginCode (description);
               registerPluginCode (slashed);
           });
    ASSERT_EQ (numRanges, before + 1);
    const auto& range = ranges[before];
    EXPECT_LE (range.start, function);
    EXPECT_LT (function, range.end);
    EXPECT_STREQ (range.identifier, description.createIdentifierString().toRawUTF8());
    EXPECT_STREQ (range.name, "Kv Tests: Crash Fixture");

    const auto log = temp["Korvalint/Korvalint.log"].loadFileAsString();
    const auto line = "  Plugin code: Crash Fixture at 0x" +
                      juce::String::toHexString ((juce::int64)range.start) + " (" +
                      juce::String ((juce::int64) (range.end - range.start) / 1024) + " KB)\n";
    EXPECT_TRUE (log.contains (line)) << line << log;
    EXPECT_EQ (log.indexOf ("Plugin code:"), log.lastIndexOf ("Plugin code:")) << log;

    // No bundle to look in.
    for (const char* format : {"Built-in", "AudioUnit", "LV2"})
    {
        auto other = description;
        other.pluginFormatName = format;
        other.fileOrIdentifier = "somewhere";
        registerPluginCode (other);
    }
    EXPECT_EQ (numRanges, before + 1);

    // The handler's view of the same library.
    kv::platform::refreshLoadedImages();
    const auto* image = kv::platform::findLoadedImage (function);
    ASSERT_NE (image, nullptr);
    EXPECT_STREQ (kv::platform::fileNamePart (image->path), "CrashFixture.so");
    EXPECT_FALSE (image->system);
    std::uint64_t symbolAddress = 0;
    EXPECT_STREQ (kv::platform::findSymbol (*image, function + 2, symbolAddress), "kvFixtureRead");
    EXPECT_EQ (symbolAddress, function);

    const auto* libc = kv::platform::findLoadedImage (reinterpret_cast<std::uint64_t> (&::getpid));
    ASSERT_NE (libc, nullptr);
    EXPECT_TRUE (libc->system) << libc->path;

    // Rules of the table.
    EXPECT_FALSE (addCodeRange (range.start, range.end, "again", "again"));
    EXPECT_FALSE (addCodeRange (200, 200, "empty", "empty"));
    EXPECT_FALSE (addCodeRange (300, 200, "reversed", "reversed"));

    const juce::String longId =
        juce::String::repeatedString ("x", 510) + juce::String (juce::CharPointer_UTF8 ("\xc3\xa9\xc3\xa9"));
    const juce::String longName = juce::String::repeatedString ("n", 300);
    ASSERT_TRUE (addCodeRange (16, 32, longId, longName));
    const auto& cut = ranges[numRanges - 1];
    EXPECT_EQ (std::strlen (cut.identifier), 510u) << "cut before a character that does not fit whole";
    EXPECT_EQ (std::strlen (cut.name), 191u);

    for (std::uint64_t i = 0; numRanges < maxRanges; ++i)
        ASSERT_TRUE (addCodeRange (1000 + i * 16, 1008 + i * 16, "filler", "filler"));
    EXPECT_FALSE (addCodeRange (1, 2, "one too many", "one too many"));
    EXPECT_EQ (numRanges, maxRanges);
}

TEST (CrashHandlers, SystemSummaryShape)
{
    const juce::String separator (juce::CharPointer_UTF8 (" \xc2\xb7 "));
    juce::StringArray parts;
    for (auto rest = kv::applog::systemSummary();;)
    {
        const int at = rest.indexOf (separator);
        parts.add (at < 0 ? rest : rest.substring (0, at));
        if (at < 0)
            break;
        rest = rest.substring (at + separator.length());
    }
    // The machine model is unknown in many containers: such a part is left
    // out, never shown as an empty field between two dots.
    ASSERT_GE (parts.size(), 5) << kv::applog::systemSummary();
    ASSERT_LE (parts.size(), 6) << kv::applog::systemSummary();
    for (const auto& part : parts)
        EXPECT_TRUE (part.trim().isNotEmpty()) << kv::applog::systemSummary();
    EXPECT_TRUE (parts[0].contains (", Linux ")) << parts[0];
    const int n = parts.size();
    EXPECT_EQ (parts[n - 3], "x86_64");
    EXPECT_TRUE (parts[n - 2].endsWith (" GB"));
    EXPECT_GT (parts[n - 2].getIntValue(), 0);
}

TEST (CrashHandlers, OsReleaseAndLocaleTexts)
{
    using kv::platform::parseOsRelease;
    EXPECT_EQ (parseOsRelease ("NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 "
                               "(bookworm)\"\nVERSION=\"12 (bookworm)\"\n"),
               "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ (parseOsRelease ("NAME='Some OS'\nVERSION=\"1.0 \\\"Quoted\\\"\""), "Some OS 1.0 \"Quoted\"");
    EXPECT_EQ (parseOsRelease ("NAME=Bare"), "Bare");
    EXPECT_EQ (parseOsRelease ("# nothing here\n"), "");

    const std::pair<const char*, const char*> locales[] = {
        {"en_US.UTF-8", "en-US"},
        {"de_AT@euro", "de-AT"},
        {"C.UTF-8", "C"},
        {"POSIX", "C"},
        {"fr", "fr"},
        {"", "C"},
    };
    for (const auto& [name, code] : locales)
        EXPECT_EQ (kv::platform::localeCodeFromName (name), code) << name;
}
} // namespace
