// The problem report's file, its name and pruning, the mail's texts, the
// link escaping and the dialog's text, from facts, a folder and a time the
// tests choose. Times are read in UTC so that every expected text is literal.
#include <gtest/gtest.h>

#include "app/ProblemReport.h"
#include "support/TempFolder.h"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace kv::applog
{
namespace
{
// 2026-03-04 10:00:00 UTC, the start of the run that ended unexpectedly.
constexpr std::int64_t startedMs = 1772618400000;
// 2026-03-04 10:30:05 UTC, when the report is made.
constexpr std::int64_t nowMs = 1772620205000;
constexpr std::int64_t secondMs = 1000;
constexpr std::int64_t minuteMs = 60 * secondMs;
constexpr std::int64_t dayMs = 24 * 60 * minuteMs;

juce::String u (const char* text)
{
    return juce::String::fromUTF8 (text);
}

// Written as given: JUCE's own text writer would turn the line feeds into CR LF.
bool put (const juce::File& file, const juce::String& text)
{
    return file.replaceWithText (text, false, false, nullptr);
}

const juce::String summary = u ("Debian 12 \xc2\xb7 x86_64");

class ProblemReport : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = std::getenv ("TZ");
        oldTz = tz != nullptr ? juce::String (tz) : juce::String();
        hadTz = tz != nullptr;
        ::setenv ("TZ", "UTC", 1);
        ::tzset();
        logs.createDirectory();
    }

    void TearDown() override
    {
        if (hadTz)
            ::setenv ("TZ", oldTz.toRawUTF8(), 1);
        else
            ::unsetenv ("TZ");
        ::tzset();
    }

    // The previous run of a crash with everything known about it.
    Previous crashedRun() const
    {
        Previous p;
        p.endedUnexpectedly = true;
        p.crashLogged = true;
        p.loadingNames = {"Maker: Delay", "Other: Verb"};
        p.crashedInName = "Maker: Delay";
        p.previousLog = logs.getChildFile ("Korvalint-previous.log");
        p.startedMs = startedMs;
        return p;
    }

    ReportSources sources (const Previous& previous) const
    {
        ReportSources s;
        s.folder = logs;
        s.currentLog = logs.getChildFile ("Korvalint.log");
        s.previous = previous;
        s.summary = summary;
        s.nowMs = nowMs;
        return s;
    }

    static void setTime (const juce::File& file, std::int64_t ms)
    {
        ASSERT_TRUE (file.setLastModificationTime (juce::Time (ms)));
    }

    test::TempFolder temp{"kv-report"};
    juce::File logs = temp["logs"];
    juce::String oldTz;
    bool hadTz = false;
};
} // namespace

TEST_F (ProblemReport, NamesSubjectsAndWindowStarts)
{
    EXPECT_EQ (reportFileName (nowMs), "Korvalint-Report-2026-03-04-103005.txt");
    EXPECT_EQ (mailSubject (true), juce::String ("Korvalint ") + KV_VERSION + " crash report");
    EXPECT_EQ (mailSubject (false), juce::String ("Korvalint ") + KV_VERSION + " problem report");
    EXPECT_EQ (juce::String (KV_VERSION), "1.1.1");

    struct Case
    {
        bool crash;
        std::int64_t started;
        std::int64_t expected;
    };
    for (const auto& c : {Case{true, startedMs, startedMs - minuteMs}, Case{true, 0, nowMs - 7 * dayMs},
                          Case{false, startedMs, nowMs - 7 * dayMs}, Case{false, 0, nowMs - 7 * dayMs}})
        EXPECT_EQ (crashReportWindowStart (c.crash, c.started, nowMs), c.expected)
            << c.crash << " " << c.started;
}

TEST_F (ProblemReport, MailBodyFollowsKindFactsAndAttachment)
{
    const auto report = logs.getChildFile ("Korvalint-Report-2026-03-04-103005.txt");
    const juce::String head = "Hi Ferol,\n\n";
    const juce::String tail = "\n\n\n\n---\nKorvalint 1.1.1\n" + summary + "\n";
    const juce::String attached = "The report is attached (Korvalint-Report-2026-03-04-103005.txt).\n";
    const juce::String byHand = "Please attach the report: Korvalint-Report-2026-03-04-103005.txt\n"
                                "(file manager shows it: " +
                                logs.getFullPathName() + ")\n";
    const juce::String crashQuestion = "Korvalint quit unexpectedly. What were you doing just before?";
    const juce::String problemQuestion = "What happened, and what were you doing just before?";

    auto quiet = crashedRun();
    quiet.loadingNames.clear();
    quiet.crashedInName.clear();
    auto stuck = quiet;
    stuck.crashedInName = "Maker: Delay";
    stuck.stuckDoing = "showing its window";

    struct Case
    {
        bool crash;
        bool attached;
        Previous previous;
        juce::String expected;
    };
    const Case cases[] = {
        {true, true, crashedRun(),
         head + crashQuestion + tail +
             "While loading Maker: Delay, Other: Verb\nCrash in plugin Maker: Delay\n" + attached},
        {true, false, crashedRun(),
         head + crashQuestion + tail +
             "While loading Maker: Delay, Other: Verb\nCrash in plugin Maker: Delay\n" + byHand},
        {true, true, quiet, head + crashQuestion + tail + attached},
        {true, true, stuck,
         head + crashQuestion + tail + "Hang in plugin Maker: Delay (showing its window)\n" + attached},
        // A problem report says nothing of the run before, whatever is known of it.
        {false, true, crashedRun(), head + problemQuestion + tail + attached},
        {false, false, crashedRun(), head + problemQuestion + tail + byHand},
    };
    for (const auto& c : cases)
        EXPECT_EQ (mailBody (c.crash, report, c.attached, c.previous, summary), c.expected)
            << c.crash << c.attached;
}

TEST_F (ProblemReport, EscapingLeavesOnlyUnreservedCharacters)
{
    struct Case
    {
        juce::String text;
        juce::String expected;
    };
    const Case cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"Hi Ferol,\n\n", "Hi%20Ferol%2C%0A%0A"},
        // What a shell or a mail program could read as syntax.
        {"$HOME `id` \"q\" 'q' \\", "%24HOME%20%60id%60%20%22q%22%20%27q%27%20%5C"},
        {"!*();:@&=+/?#[]%", "%21%2A%28%29%3B%3A%40%26%3D%2B%2F%3F%23%5B%5D%25"},
        {"\r\t", "%0D%09"},
        {u ("\xc3\xa9\xe2\x80\xa6"), "%C3%A9%E2%80%A6"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (escapeForMail (c.text), c.expected) << c.text;

    EXPECT_EQ (mailtoLink ("help@example.invalid", "Korvalint 1.1.1 crash report", "Hi Ferol,\n\nA&B=C"),
               "mailto:help@example.invalid?subject=Korvalint%201.1.1%20crash%20report"
               "&body=Hi%20Ferol%2C%0A%0AA%26B%3DC");
}

TEST_F (ProblemReport, DialogTextNamesWhatHappened)
{
    const juce::String offer = "Send a report to help@example.invalid? It contains the log: versions, audio "
                               "device, plugin and song names. No audio.";
    auto plain = crashedRun();
    plain.loadingNames.clear();
    plain.crashedInName.clear();
    auto loading = plain;
    loading.loadingNames = {"Maker: Delay"};
    auto crashedIn = plain;
    crashedIn.crashedInName = "Maker: Delay";
    auto stuckIn = crashedIn;
    stuckIn.crashLogged = false;
    stuckIn.stuckDoing = "restoring its settings";

    struct Case
    {
        bool crash;
        Previous previous;
        juce::StringArray heldBack;
        juce::String expected;
    };
    const Case cases[] = {
        {true, plain, {}, "Korvalint quit unexpectedly last time.\n\n" + offer},
        {true, loading, {}, "Korvalint quit unexpectedly last time while loading Maker: Delay.\n\n" + offer},
        {true,
         crashedIn,
         {},
         "Korvalint quit unexpectedly last time. The crash happened in the plugin Delay (Maker), not in "
         "Korvalint.\n\n" +
             offer},
        // A run ended while a plug-in did not respond is told as the hang it was.
        {true,
         stuckIn,
         {"Delay"},
         "Korvalint had to be ended last time. The plugin Delay (Maker) stopped responding while restoring "
         "its settings: the hang was in the plugin, not in Korvalint. Delay was not loaded again (click its "
         "name to retry).\n\n" +
             offer},
        {true,
         plain,
         {"Delay", "Verb"},
         "Korvalint quit unexpectedly last time. Delay, Verb was not loaded again (click its name to "
         "retry).\n\n" +
             offer},
        {true,
         crashedRun(),
         {"Delay"},
         "Korvalint quit unexpectedly last time while loading Maker: Delay, Other: Verb. The crash happened "
         "in "
         "the plugin Delay (Maker), not in Korvalint. Delay was not loaded again (click its name to "
         "retry).\n\n" +
             offer},
        // The gear menu's report tells nothing of the last run.
        {false, crashedRun(), {"Delay"}, offer},
    };
    for (const auto& c : cases)
        EXPECT_EQ (reportDialogText (c.crash, c.previous, c.heldBack, "help@example.invalid"), c.expected);
}

TEST_F (ProblemReport, SystemCrashReportIsTheNewestInItsWindow)
{
    const auto windowStart = startedMs - minuteMs; // 09:59:00
    struct Case
    {
        const char* name;
        std::int64_t modifiedMs;
        bool found;
    };
    const Case cases[] = {
        {"Korvalint-2026-03-04-095930.ips", startedMs - 30 * secondMs, true},
        {"Korvalint-2026-03-04-095800.ips", startedMs - 2 * minuteMs, false},
        {"Korvalint-edge.crash", windowStart, true},
        {"Korvalint-edge.crash", windowStart - 1, false},
        {"Korvalint_2026.CRASH", startedMs, true},
        {"Korvalint.txt", startedMs, false},
        {"Other-2026.ips", startedMs, false},
        {"MyKorvalint.ips", startedMs, false},
    };
    for (const auto& c : cases)
    {
        const auto folder = temp["single"];
        folder.deleteRecursively();
        folder.createDirectory();
        const auto file = folder.getChildFile (c.name);
        ASSERT_TRUE (put (file, "report"));
        setTime (file, c.modifiedMs);
        EXPECT_EQ (findSystemCrashReport (folder, windowStart), c.found ? file : juce::File()) << c.name;
    }

    const auto folder = temp["many"];
    folder.createDirectory();
    const auto older = folder.getChildFile ("Korvalint-a.ips");
    const auto newest = folder.getChildFile ("Korvalint-b.crash");
    const auto nested = folder.getChildFile ("sub").getChildFile ("Korvalint-c.ips");
    ASSERT_TRUE (nested.getParentDirectory().createDirectory());
    for (const auto& f : {older, newest, nested})
        ASSERT_TRUE (put (f, "report"));
    setTime (older, startedMs);
    setTime (newest, startedMs + minuteMs);
    setTime (nested, startedMs + 2 * minuteMs); // subfolders are not searched
    EXPECT_EQ (findSystemCrashReport (folder, windowStart), newest);
    EXPECT_EQ (findSystemCrashReport (juce::File(), windowStart), juce::File());
    EXPECT_EQ (findSystemCrashReport (temp["missing"], windowStart), juce::File());
}

TEST_F (ProblemReport, CrashReportHoldsTheRunThatEndedAndTheSystemReport)
{
    auto previous = crashedRun();
    ASSERT_TRUE (put (previous.previousLog, "10:00:00  one\n10:00:01  two\n"));
    const auto header =
        "KORVALINT CRASH REPORT\nCreated 2026-03-04 10:30:05 with Korvalint 1.1.1\n" + summary + "\n";
    const juce::String lastRun = "\n==================== Log of the run that ended unexpectedly "
                                 "====================\n10:00:00  one\n10:00:01  two\n";

    auto s = sources (previous);
    EXPECT_EQ (
        reportText (true, s),
        header +
            "The last run ended unexpectedly (started 2026-03-04 10:00:00) while loading Maker: Delay, "
            "Other: Verb.\nThe crash happened in the plugin Maker: Delay.\n" +
            lastRun + "\n==================== System crash report ====================\n(none found)\n");

    // Ended while a plug-in did not respond: a hang, with nothing to look for in a crash block.
    auto stuck = previous;
    stuck.crashLogged = false;
    stuck.stuckDoing = "restoring its settings";
    EXPECT_EQ (reportText (true, sources (stuck)),
               header +
                   "The last run ended unexpectedly (started 2026-03-04 10:00:00) while loading Maker: "
                   "Delay, Other: Verb.\nIt was ended while the plugin Maker: Delay was not responding "
                   "(restoring its settings): a hang, not a crash.\n" +
                   lastRun +
                   "\n==================== System crash report ====================\n(none found)\n");

    // Nothing known, no crash block, no log left: every line that can go goes,
    // and the empty section still has its line end.
    Previous bare;
    bare.endedUnexpectedly = true;
    bare.previousLog = logs.getChildFile ("gone.log");
    s.previous = bare;
    s.systemCrashReports = temp["reports"];
    ASSERT_TRUE (s.systemCrashReports.createDirectory());
    EXPECT_EQ (reportText (true, s),
               header +
                   "The last run ended unexpectedly.\n"
                   "No crash details in the log (maybe it hung and was force quit).\n"
                   "\n==================== Log of the run that ended unexpectedly ====================\n\n"
                   "\n==================== System crash report ====================\n(none found in " +
                   s.systemCrashReports.getFullPathName() + ")\n");

    // A system report in the window is included with its name, its text ended by a line feed.
    s.previous = previous;
    const auto systemReport = s.systemCrashReports.getChildFile ("Korvalint-2026-03-04-095930.ips");
    ASSERT_TRUE (put (systemReport, "{\"exception\":\"EXC_BAD_ACCESS\"}"));
    setTime (systemReport, startedMs - 30 * secondMs);
    EXPECT_TRUE (reportText (true, s).endsWith (
        lastRun + "\n==================== System crash report Korvalint-2026-03-04-095930.ips "
                  "====================\n{\"exception\":\"EXC_BAD_ACCESS\"}\n"));
}

TEST_F (ProblemReport, ProblemReportHoldsThisRunAndTheOneBefore)
{
    const auto header = juce::String ("KORVALINT PROBLEM REPORT\nCreated 2026-03-04 10:30:05 with Korvalint "
                                      "1.1.1\nDebian 12 x86_64\n");
    auto s = sources (crashedRun());
    s.summary = "Debian 12 x86_64";
    ASSERT_TRUE (put (s.currentLog, "10:30:00  now\n"));

    // No previous log: only this run; no system report found: no section for it.
    EXPECT_EQ (reportText (false, s),
               header + "\n==================== Log of this run ====================\n10:30:00  now\n");

    ASSERT_TRUE (put (s.previous.previousLog, "09:00:00  before"));
    EXPECT_EQ (reportText (false, s),
               header + "\n==================== Log of this run ====================\n10:30:00  now\n" +
                   "\n==================== Log of the run before ====================\n09:00:00  before\n");

    // A problem report looks back a week, whatever the last run's start.
    s.systemCrashReports = temp["reports"];
    ASSERT_TRUE (s.systemCrashReports.createDirectory());
    const auto old = s.systemCrashReports.getChildFile ("Korvalint-old.ips");
    ASSERT_TRUE (put (old, "old"));
    setTime (old, nowMs - 6 * dayMs);
    EXPECT_TRUE (reportText (false, s).endsWith (
        "\n==================== System crash report Korvalint-old.ips ====================\nold\n"));
    setTime (old, nowMs - 8 * dayMs);
    EXPECT_FALSE (reportText (false, s).contains ("System crash report"));
}

TEST_F (ProblemReport, LongLogsAreCutToTheirTails)
{
    struct Case
    {
        bool crash;
        const char* logName;
        int tailBytes;
        const char* title;
    };
    const Case cases[] = {
        {true, "Korvalint-previous.log", runTailBytes, "Log of the run that ended unexpectedly"},
        {false, "Korvalint.log", runTailBytes, "Log of this run"},
        {false, "Korvalint-previous.log", runBeforeTailBytes, "Log of the run before"},
    };
    EXPECT_EQ (runTailBytes, 409600);
    EXPECT_EQ (runBeforeTailBytes, 204800);

    // 100-byte lines: the cut falls on a line boundary when the tail is a multiple of it.
    juce::String line = "12:00:00  " + juce::String::repeatedString ("x", 89) + "\n";
    juce::String big;
    for (int i = 0; i < 5000; ++i)
        big << line;
    for (const auto& c : cases)
    {
        logs.deleteRecursively();
        logs.createDirectory();
        ASSERT_TRUE (put (logs.getChildFile (c.logName), big));
        const auto text = reportText (c.crash, sources (crashedRun()));
        const auto title = "==================== " + juce::String (c.title) + " ====================\n";
        ASSERT_TRUE (text.contains (title)) << c.title;
        const auto body = text.fromFirstOccurrenceOf (title, false, false);
        const int left = 500000 - c.tailBytes;
        EXPECT_TRUE (body.startsWith ("(" + juce::String (left) + " bytes before this are left out)\n" +
                                      line.substring (0, 10)))
            << c.title;
    }
}

TEST_F (ProblemReport, WrittenWithCrLfThroughATemporaryFile)
{
    const auto oldMask = ::umask (022);
    struct RestoreMask
    {
        mode_t mask;
        ~RestoreMask() { ::umask (mask); }
    } restoreMask{oldMask};
    auto s = sources (crashedRun());
    ASSERT_TRUE (put (s.previous.previousLog, "a\nb\r\nc"));
    const auto file = writeReport (true, s);
    ASSERT_EQ (file, logs.getChildFile ("Korvalint-Report-2026-03-04-103005.txt"));

    juce::MemoryBlock bytes;
    ASSERT_TRUE (file.loadFileAsData (bytes));
    const auto raw = bytes.toString();
    EXPECT_EQ (raw, reportText (true, s).replace ("\r\n", "\n").replace ("\n", "\r\n"));
    EXPECT_TRUE (raw.contains ("\r\na\r\nb\r\nc\r\n"));
    EXPECT_FALSE (raw.replace ("\r\n", "").containsAnyOf ("\r\n")) << "every line ends with CR LF";
    EXPECT_FALSE (logs.getChildFile (file.getFileName() + ".part").exists());
    // It holds the logs' song and folder names: the user's alone, whatever the umask.
    auto modeOf = [] (const juce::File& f)
    {
        struct stat info
        {
        };
        return ::stat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int)(info.st_mode & 07777) : -1;
    };
    EXPECT_EQ (modeOf (file), 0600);

    // Twice in one second: the later report replaces the earlier one.
    s.summary = "second";
    ASSERT_EQ (::chmod (file.getFullPathName().toRawUTF8(), 0644), 0);
    EXPECT_EQ (writeReport (false, s), file);
    EXPECT_EQ (modeOf (file), 0600);
    EXPECT_TRUE (file.loadFileAsString().startsWith ("KORVALINT PROBLEM REPORT\r\n"));
    EXPECT_TRUE (file.loadFileAsString().contains ("\r\nsecond\r\n"));

    // No folder to write into: no file, and nothing claims there is one.
    s.folder = temp["missing"];
    EXPECT_EQ (writeReport (true, s), juce::File());
    EXPECT_FALSE (s.folder.exists());
}

TEST_F (ProblemReport, OnlyTheFiveNewestReportsStay)
{
    EXPECT_EQ (reportsKept, 5);
    juce::Array<juce::File> reports;
    for (int i = 0; i < 5; ++i)
    {
        const auto file = logs.getChildFile (reportFileName (nowMs - (6 - i) * minuteMs));
        ASSERT_TRUE (put (file, "old"));
        setTime (file, nowMs - (6 - i) * minuteMs);
        reports.add (file);
    }
    const auto log = logs.getChildFile ("Korvalint.log");
    const auto previousLog = logs.getChildFile ("Korvalint-previous.log");
    ASSERT_TRUE (put (log, "log"));
    ASSERT_TRUE (put (previousLog, "log"));
    setTime (log, nowMs - dayMs);
    setTime (previousLog, nowMs - dayMs);

    // The sixth report: the oldest of the six goes, the logs stay.
    const auto sixth = writeReport (false, sources (crashedRun()));
    ASSERT_NE (sixth, juce::File());
    EXPECT_TRUE (sixth.existsAsFile());
    EXPECT_FALSE (reports[0].exists());
    for (int i = 1; i < 5; ++i)
        EXPECT_TRUE (reports[i].existsAsFile()) << i;
    EXPECT_TRUE (log.existsAsFile());
    EXPECT_TRUE (previousLog.existsAsFile());

    // Equal times: the name's time stamp decides. The modification time
    // outranks the name, so an old file with a late name goes first.
    for (const auto& f : reports)
        if (f.existsAsFile())
            setTime (f, nowMs);
    setTime (sixth, nowMs);
    const auto lateName = logs.getChildFile ("Korvalint-Report-2099-01-01-000000.txt");
    ASSERT_TRUE (put (lateName, "old"));
    setTime (lateName, nowMs - 7 * dayMs);
    const auto extra = logs.getChildFile ("Korvalint-Report-2026-03-04-103006.txt");
    ASSERT_TRUE (put (extra, "new"));
    setTime (extra, nowMs);
    pruneReports (logs);
    EXPECT_FALSE (lateName.exists());
    EXPECT_FALSE (reports[1].exists()) << "the earliest name among equal times";
    EXPECT_TRUE (extra.existsAsFile());
    EXPECT_TRUE (sixth.existsAsFile());
    for (int i = 2; i < 5; ++i)
        EXPECT_TRUE (reports[i].existsAsFile()) << i;

    pruneReports (temp["missing"]); // nothing to do, nothing breaks
}
} // namespace kv::applog
