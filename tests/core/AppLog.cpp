#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "app/AppLog.h"

#include <cstdlib>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
juce::PluginDescription plugin (const juce::String& maker, const juce::String& name, int uid)
{
    juce::PluginDescription d;
    d.pluginFormatName = "VST3";
    d.manufacturerName = maker;
    d.name = name;
    d.fileOrIdentifier = "/plugins/" + name + ".vst3";
    d.uniqueId = uid;
    d.deprecatedUid = uid;
    return d;
}

int modeOf (const juce::File& f)
{
    struct stat info
    {
    };
    return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int)(info.st_mode & 07777) : -1;
}

juce::StringArray linesOf (const juce::File& f)
{
    juce::StringArray lines;
    lines.addLines (f.loadFileAsString());
    return lines;
}

class AppLogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::createTempFile ("applog");
        root.createDirectory();
        ::setenv ("XDG_STATE_HOME", root.getFullPathName().toRawUTF8(), 1);
        logDir = root.getChildFile ("Korvalint");
    }

    void TearDown() override
    {
        kv::applog::endRun();
        root.deleteRecursively();
    }

    juce::File file (const char* name) const { return logDir.getChildFile (name); }

    juce::File root, logDir;
};

TEST_F (AppLogTest, FirstRunWritesHeaderAndRunningMarker)
{
    const auto dayBefore = juce::Time::getCurrentTime().formatted ("%Y-%m-%d");
    kv::applog::startRun();
    kv::applog::write ("hello");
    kv::applog::write ("two\nlines");

    EXPECT_TRUE (file ("running").existsAsFile());
    EXPECT_EQ (kv::applog::folder(), logDir);
    const auto& prev = kv::applog::previousRun();
    EXPECT_FALSE (prev.endedUnexpectedly);
    EXPECT_FALSE (prev.crashLogged);
    EXPECT_TRUE (prev.loadingIds.isEmpty());
    EXPECT_TRUE (prev.crashedInId.isEmpty());
    EXPECT_EQ (prev.startedMs, 0);
    EXPECT_EQ (prev.previousLog, file ("Korvalint-previous.log"));
    EXPECT_EQ (juce::String (kv::applog::crashedInPath), file ("crashed-in").getFullPathName());

    const auto lines = linesOf (file ("Korvalint.log"));
    ASSERT_GE (lines.size(), 8);
    // The date the logging code was compiled on, which need not be this
    // test's: a build that crosses midnight, or takes it from the compiler
    // cache, gives the two different days.
    EXPECT_TRUE (std::regex_match (lines[0].toStdString(),
                                   std::regex (std::string ("Korvalint ") + KV_VERSION +
                                               " \\(built [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4}\\)")))
        << lines[0];
    EXPECT_TRUE (lines[1].startsWith ("Started " + dayBefore) ||
                 lines[1].startsWith ("Started " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d")))
        << lines[1];
    EXPECT_EQ (lines[1].length(), juce::String ("Started 2026-01-01 00:00:00").length());
    EXPECT_TRUE (lines[2].isNotEmpty());

    // "Binary x86_64 <build id> loaded at 0x<address>": this test program is
    // linked with a SHA-1 build-id, so the id has 40 upper-case hex digits.
    const auto binary = juce::StringArray::fromTokens (lines[3], " ", "");
    ASSERT_EQ (binary.size(), 6);
    EXPECT_EQ (binary[0], "Binary");
    EXPECT_EQ (binary[1], "x86_64");
    EXPECT_EQ (binary[2].length(), 40);
    EXPECT_TRUE (binary[2].containsOnly ("0123456789ABCDEF"));
    EXPECT_EQ (binary[3], "loaded");
    EXPECT_EQ (binary[4], "at");
    const auto address = lines[3].fromLastOccurrenceOf (" at 0x", false, false);
    EXPECT_TRUE (address.containsOnly ("0123456789abcdef"));
    EXPECT_NE (address[0], '0');
    const auto load = (std::uint64_t)address.getHexValue64();
    EXPECT_LT (load, (std::uint64_t) reinterpret_cast<std::uintptr_t> (&linesOf));

    EXPECT_EQ (lines[4], "");
    EXPECT_TRUE (lines[5].matchesWildcard ("??:??:??  hello", false));
    EXPECT_TRUE (lines[6].matchesWildcard ("??:??:??  two", false));
    EXPECT_EQ (lines[7], "lines");
}

TEST_F (AppLogTest, NormalQuitLeavesOnlyTheLogsAndTheNextStartReportsNothing)
{
    kv::applog::startRun();
    kv::applog::write ("Quit");
    kv::applog::endRun();
    kv::applog::write ("after the end");

    juce::StringArray names;
    for (const auto& f : logDir.findChildFiles (juce::File::findFilesAndDirectories, false))
        names.add (f.getFileName());
    EXPECT_EQ (names, juce::StringArray ("Korvalint.log"));
    EXPECT_FALSE (file ("Korvalint.log").loadFileAsString().contains ("after the end"));

    kv::applog::startRun();
    EXPECT_FALSE (kv::applog::previousRun().endedUnexpectedly);
    EXPECT_TRUE (file ("Korvalint-previous.log").loadFileAsString().contains ("  Quit\n"));
    EXPECT_FALSE (file ("Korvalint.log").loadFileAsString().contains ("Quit"));
    EXPECT_FALSE (file ("Korvalint.log").loadFileAsString().contains ("Last run"));
}

TEST_F (AppLogTest, ReadsWhatACrashedRunLeftBehind)
{
    logDir.createDirectory();
    file ("running").create();
    const auto started = juce::Time (2026, 3, 4, 10, 20, 30);
    file ("running").setLastModificationTime (started);
    file ("Korvalint.log")
        .replaceWithText ("header\n10:00:00  work\n=== CRASH ===\nSIGSEGV\n=== END ===\n", false, false,
                          nullptr);
    file ("loading").replaceWithText ("VST3-Comp-1\tZam: Comp\r\nno tab here\r\nVST3-Verb-2\tZam: Verb",
                                      false, false, nullptr);
    file ("crashed-in").replaceWithText ("VST3-Verb-2\tZam: Verb\n");

    kv::applog::startRun();

    const auto& prev = kv::applog::previousRun();
    EXPECT_TRUE (prev.endedUnexpectedly);
    EXPECT_TRUE (prev.crashLogged);
    EXPECT_EQ (prev.loadingIds, juce::StringArray ("VST3-Comp-1", "VST3-Verb-2"));
    EXPECT_EQ (prev.loadingNames, juce::StringArray ("Zam: Comp", "Zam: Verb"));
    EXPECT_EQ (prev.crashedInId, "VST3-Verb-2");
    EXPECT_EQ (prev.crashedInName, "Zam: Verb");
    EXPECT_EQ (prev.startedMs / 1000, started.toMilliseconds() / 1000);

    EXPECT_FALSE (file ("loading").exists());
    EXPECT_FALSE (file ("crashed-in").exists());
    EXPECT_TRUE (file ("running").existsAsFile());
    EXPECT_GT (file ("running").getLastModificationTime().toMilliseconds(), started.toMilliseconds());
    EXPECT_TRUE (file ("Korvalint-previous.log").loadFileAsString().contains ("SIGSEGV"));

    const auto lines = linesOf (file ("Korvalint.log"));
    ASSERT_GE (lines.size(), 6);
    EXPECT_EQ (lines[4],
               "Last run ended unexpectedly while loading Zam: Comp, Zam: Verb, crash in plugin Zam: Verb");
    EXPECT_EQ (lines[5], "");
}

TEST_F (AppLogTest, RunningMarkerAloneGivesAPlainUnexpectedEnd)
{
    logDir.createDirectory();
    file ("running").create();
    file ("Korvalint.log")
        .replaceWithText ("=== CRASH === only at the very start, not after a line feed", false, false,
                          nullptr);

    kv::applog::startRun();

    const auto& prev = kv::applog::previousRun();
    EXPECT_TRUE (prev.endedUnexpectedly);
    EXPECT_FALSE (prev.crashLogged);
    EXPECT_TRUE (prev.loadingIds.isEmpty());
    EXPECT_TRUE (prev.crashedInId.isEmpty());
    EXPECT_EQ (linesOf (file ("Korvalint.log"))[4], "Last run ended unexpectedly");
}

TEST_F (AppLogTest, CrashedInMarkerWithoutRunningMarkerIsDiscarded)
{
    logDir.createDirectory();
    file ("crashed-in").replaceWithText ("X\tY: Z\n");
    file ("loading").replaceWithText ("X\tY: Z");
    file ("Korvalint.log").replaceWithText ("header\n=== CRASH ===\n=== END ===\n");
    file ("running").createDirectory(); // a folder is not the marker

    kv::applog::startRun();
    const auto& prev = kv::applog::previousRun();
    EXPECT_FALSE (prev.endedUnexpectedly);
    EXPECT_TRUE (prev.crashedInId.isEmpty());
    EXPECT_FALSE (prev.crashLogged);
    EXPECT_TRUE (prev.loadingIds.isEmpty());
    EXPECT_EQ (prev.startedMs, 0);
    EXPECT_FALSE (file ("crashed-in").exists());
    EXPECT_FALSE (file ("loading").exists());
    EXPECT_FALSE (file ("Korvalint.log").loadFileAsString().contains ("Last run"));
}

TEST_F (AppLogTest, LoadingMarkerFollowsBeginAndEnd)
{
    kv::applog::startRun();
    const auto comp = plugin ("Zam", "Comp", 11);
    const auto verb = plugin ("Zam", "Verb", 22);

    kv::applog::beginLoading (comp);
    kv::applog::beginLoading (verb);
    kv::applog::beginLoading (comp);
    EXPECT_EQ (file ("loading").loadFileAsString(), comp.createIdentifierString() + "\tZam: Comp\r\n" +
                                                        verb.createIdentifierString() + "\tZam: Verb\r\n" +
                                                        comp.createIdentifierString() + "\tZam: Comp");
    EXPECT_STREQ (kv::applog::detail::loadingText, "Zam: Comp, Zam: Verb, Zam: Comp");

    // Only the first of two entries for the same plug-in goes.
    kv::applog::endLoading (comp);
    EXPECT_EQ (file ("loading").loadFileAsString(), verb.createIdentifierString() + "\tZam: Verb\r\n" +
                                                        comp.createIdentifierString() + "\tZam: Comp");
    kv::applog::endLoading (plugin ("Zam", "Other", 33));
    EXPECT_STREQ (kv::applog::detail::loadingText, "Zam: Verb, Zam: Comp");

    // A second start without an end, as after a crash, reads the marker back.
    kv::applog::startRun();
    EXPECT_TRUE (kv::applog::previousRun().endedUnexpectedly);
    EXPECT_EQ (kv::applog::previousRun().loadingIds,
               juce::StringArray (verb.createIdentifierString(), comp.createIdentifierString()));
    EXPECT_STREQ (kv::applog::detail::loadingText, "");
    EXPECT_FALSE (file ("loading").exists());

    kv::applog::beginLoading (verb);
    kv::applog::endLoading (verb);
    EXPECT_FALSE (file ("loading").exists());
    EXPECT_STREQ (kv::applog::detail::loadingText, "");
}

// The logs name songs, folders and plug-ins: the folder and every file in it
// are the user's alone, on a first run and after an older version made them
// readable to all, whatever the umask says.
TEST_F (AppLogTest, TheFolderAndItsFilesAreTheUsersAlone)
{
    struct RestoreMask
    {
        mode_t mask;
        ~RestoreMask() { ::umask (mask); }
    } restoreMask{::umask (022)};
    const auto outside = root.getChildFile ("outside.txt");
    struct Case
    {
        const char* what;
        bool olderVersion;
    };
    const Case cases[] = {{"first run", false}, {"left by an older version", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kv::applog::endRun();
        logDir.deleteRecursively();
        juce::StringArray expected{"Korvalint.log", "running"};
        if (c.olderVersion)
        {
            ASSERT_TRUE (logDir.createDirectory().wasOk());
            ASSERT_EQ (::chmod (logDir.getFullPathName().toRawUTF8(), 0755), 0);
            ASSERT_TRUE (outside.replaceWithText ("not the log's"));
            ASSERT_EQ (::chmod (outside.getFullPathName().toRawUTF8(), 0644), 0);
            ASSERT_EQ (::symlink (outside.getFullPathName().toRawUTF8(),
                                  file ("link").getFullPathName().toRawUTF8()),
                       0);
            for (const auto* name : {"Korvalint.log", "Korvalint-Report-2026-01-01-100000.txt", "running"})
            {
                ASSERT_TRUE (file (name).replaceWithText ("old"));
                ASSERT_EQ (::chmod (file (name).getFullPathName().toRawUTF8(), 0644), 0);
            }
            expected.add ("Korvalint-previous.log");
            expected.add ("Korvalint-Report-2026-01-01-100000.txt");
        }

        kv::applog::startRun();
        kv::applog::beginLoading (plugin ("Zam", "Comp", 11));
        expected.add ("loading");

        EXPECT_EQ (modeOf (logDir), 0700);
        for (const auto& name : expected)
            EXPECT_EQ (modeOf (file (name.toRawUTF8())), 0600) << name;
        for (const auto& f : logDir.findChildFiles (juce::File::findFiles, false))
        {
            if (!f.isSymbolicLink())
            {
                EXPECT_EQ (modeOf (f), 0600) << f.getFileName();
            }
        }
        if (c.olderVersion)
        {
            EXPECT_EQ (modeOf (outside), 0644) << "a link in the folder leaves what it names alone";
        }
        kv::applog::endLoading (plugin ("Zam", "Comp", 11));
    }
}

TEST_F (AppLogTest, AFolderThatCannotBeMadeLeavesTheRunWithoutALog)
{
    logDir.replaceWithText ("a file where the log folder should be");

    kv::applog::startRun();
    EXPECT_EQ (kv::applog::logFd, -1);
    kv::applog::write ("nowhere to go");
    kv::applog::beginLoading (plugin ("Zam", "Comp", 11));
    EXPECT_STREQ (kv::applog::detail::loadingText, "");
    EXPECT_FALSE (kv::applog::previousRun().endedUnexpectedly);
    kv::applog::endRun();

    EXPECT_EQ (logDir.loadFileAsString(), "a file where the log folder should be");
}

TEST_F (AppLogTest, LoadingTextIsCutAtACharacterBoundary)
{
    kv::applog::startRun();
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 600);
    kv::applog::beginLoading (plugin ("M", longName, 5));
    const auto length = std::strlen (kv::applog::detail::loadingText);
    EXPECT_LE (length, 1023u);
    EXPECT_GE (length, 1022u);
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (kv::applog::detail::loadingText, (int)length));
}

TEST_F (AppLogTest, LogStopsAtTheCapWithOneNotice)
{
    kv::applog::startRun();
    const auto headerBytes = file ("Korvalint.log").getSize();
    const auto line = juce::String::repeatedString ("x", 65535);
    for (int i = 0; i < 70; ++i)
        kv::applog::write (line);
    kv::applog::write ("one line too many");

    const auto log = file ("Korvalint.log");
    const auto text = log.loadFileAsString();
    EXPECT_TRUE (text.endsWith (kv::applog::logFullNotice));
    EXPECT_EQ (text.indexOf (kv::applog::logFullNotice), text.lastIndexOf (kv::applog::logFullNotice));
    EXPECT_FALSE (text.contains ("one line too many"));
    EXPECT_LE (log.getSize(), kv::applog::maxLogBytes + 41);

    // Every line is 8 + 2 + 65535 + 1 = 65546 bytes; count the whole ones that fit.
    const auto lineBytes = (std::int64_t)65546;
    const auto whole = (kv::applog::maxLogBytes - headerBytes) / lineBytes;
    EXPECT_EQ (log.getSize(), headerBytes + whole * lineBytes + 41);
}

TEST (ReadTail, Table)
{
    auto dir = juce::File::createTempFile ("tail");
    dir.createDirectory();

    // Lines of 100 bytes each: "line NNNN" padded with dots, then a line feed.
    juce::String big;
    for (int i = 0; i < 5000; ++i)
        big << juce::String ("line " + juce::String (i).paddedLeft ('0', 4)).paddedRight ('.', 99) << "\n";
    auto bigFile = dir.getChildFile ("big.log");
    bigFile.replaceWithText (big, false, false, nullptr);
    ASSERT_EQ (bigFile.getSize(), 500000);

    const auto tail = kv::applog::readTail (bigFile, 409600);
    EXPECT_TRUE (tail.startsWith ("(90400 bytes before this are left out)\nline 0905."));
    EXPECT_TRUE (tail.endsWith ("line 4999" + juce::String::repeatedString (".", 90) + "\n"));

    auto small = dir.getChildFile ("small.log");
    small.replaceWithText ("one\ntwo\n", false, false, nullptr);
    EXPECT_EQ (kv::applog::readTail (small, 8), "one\ntwo\n");
    EXPECT_EQ (kv::applog::readTail (small, 4), "(4 bytes before this are left out)\n");
    EXPECT_EQ (kv::applog::readTail (small, 5), "(3 bytes before this are left out)\ntwo\n");

    auto noBreak = dir.getChildFile ("nobreak.log");
    noBreak.replaceWithText ("abcdefghij");
    EXPECT_EQ (kv::applog::readTail (noBreak, 3), "(7 bytes before this are left out)\n");

    EXPECT_EQ (kv::applog::readTail (dir.getChildFile ("missing.log"), 100), "");
    EXPECT_EQ (kv::applog::readTail (dir, 100), "");
    dir.deleteRecursively();
}
} // namespace
