// The VST3 scan through real child processes of the program's own executable:
// Debian's zam-plugins bundles, and bundles built for these tests whose module
// entry crashes, hangs or ends the child without a result. Every child the
// fixture bundles run in notes its process id, so each test can tell that no
// child outlives it.
#include "plugins/PluginCatalog.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv
{
namespace
{
const juce::File fixtures{KV_SCAN_FIXTURES};
const juce::File systemVst3{"/usr/lib/vst3"};

class PluginScanTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifndef KV_APP_BINARY
        GTEST_SKIP() << "the program is not built here (core-only build)";
#else
        PluginCatalog::scannerExecutable = juce::File (KV_APP_BINARY);
#endif
        setenv ("KV_SCAN_FIXTURE_LOG", folder["opened.txt"].getFullPathName().toRawUTF8(), 1);
        setenv ("KV_SCAN_FIXTURE_PIDS", folder["children.txt"].getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        unsetenv ("KV_SCAN_FIXTURE_LOG");
        unsetenv ("KV_SCAN_FIXTURE_PIDS");
        PluginCatalog::scannerExecutable = juce::File();
        // No test leaves a child behind, whatever it asserted.
        for (const auto& child : children())
            if (alive (child.pid))
            {
                ADD_FAILURE() << "scan child " << child.pid << " was left running";
                ::kill (child.pid, SIGKILL);
            }
    }

    struct Child
    {
        pid_t pid = 0;
        juce::StringArray descriptors; ///< what each open descriptor leads to
    };

    /** The children that opened a fixture bundle so far, in order. */
    std::vector<Child> children() const
    {
        juce::StringArray lines;
        lines.addLines (folder["children.txt"].loadFileAsString());
        lines.removeEmptyStrings();
        std::vector<Child> list;
        for (const auto& line : lines)
        {
            Child child;
            child.descriptors.addTokens (line, "\t", {});
            child.pid = (pid_t)child.descriptors[0].getIntValue();
            child.descriptors.remove (0);
            list.push_back (child);
        }
        return list;
    }

    /** A process that exists and has not ended (a zombie has ended). */
    static bool alive (pid_t pid)
    {
        if (pid <= 0 || (::kill (pid, 0) != 0 && errno == ESRCH))
            return false;
        const auto stat = juce::File ("/proc/" + juce::String (pid) + "/stat").loadFileAsString();
        const auto state = stat.fromLastOccurrenceOf (")", false, false).trim();
        return state.isNotEmpty() && !state.startsWithChar ('Z') && !state.startsWithChar ('X');
    }

    /** Waits, generously, for the process to be gone; reaps it when it is this process's child. */
    static bool gone (pid_t pid)
    {
        const auto start = juce::Time::getMillisecondCounter();
        while (juce::Time::getMillisecondCounter() - start < 60000)
        {
            int status = 0;
            ::waitpid (pid, &status, WNOHANG);
            if (!alive (pid))
                return true;
            juce::Thread::sleep (20);
        }
        return false;
    }

    std::unique_ptr<PluginCatalog> makeCatalog (std::vector<juce::File> folders, int timeoutMs = 30000)
    {
        auto catalog = std::make_unique<PluginCatalog> (formats, folder["data/plugins.xml"]);
        catalog->vst3Folders = std::move (folders);
        catalog->childTimeoutMs = timeoutMs;
        catalog->scanResultParent = folder["results"];
        return catalog;
    }

    /** Refreshes and runs the message loop until the scan's result has been taken over. */
    static void scanAndWait (PluginCatalog& catalog, bool rescanAll)
    {
        int changes = 0;
        catalog.onChange = [&changes] { ++changes; };
        catalog.refresh (rescanAll);
        const auto start = juce::Time::getMillisecondCounter();
        while (changes < 2 && juce::Time::getMillisecondCounter() - start < 300000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        catalog.onChange = nullptr;
        ASSERT_EQ (changes, 2) << "one merge by the refresh, one by the hand-over";
    }

    /** The fixture bundles opened so far, in the order they were opened. */
    juce::StringArray opened() const
    {
        juce::StringArray lines;
        lines.addLines (folder["opened.txt"].loadFileAsString());
        lines.removeEmptyStrings();
        return lines;
    }

    /** The same, sorted: the folder walk's order is the file system's. */
    juce::StringArray openedSorted() const
    {
        auto lines = opened();
        lines.sort (false);
        return lines;
    }

    /** A folder holding copies of the crashing and silent bundles (their times are changed
        here, and other tests run at the same time) and a link to one zam bundle. */
    juce::File smallFolder()
    {
        const auto small = folder["small"];
        small.createDirectory();
        for (auto* name : {"CrashingScan", "SilentScan"})
            fixtures.getChildFile (juce::String (name) + ".vst3")
                .copyDirectoryTo (small.getChildFile (juce::String (name) + ".vst3"));
        systemVst3.getChildFile ("ZamComp.vst3")
            .createSymbolicLink (small.getChildFile ("ZamComp.vst3"), true);
        return small;
    }

    /** A folder holding copies of the crashing and the silent bundle. */
    juce::File misbehavingFolder()
    {
        const auto misbehaving = folder["misbehaving"];
        if (!misbehaving.isDirectory())
            for (auto* name : {"CrashingScan", "SilentScan"})
                fixtures.getChildFile (juce::String (name) + ".vst3")
                    .copyDirectoryTo (misbehaving.getChildFile (juce::String (name) + ".vst3"));
        return misbehaving;
    }

    const PluginCatalog::CachedBundle* bundleNamed (const PluginCatalog& catalog,
                                                    const juce::String& fileName)
    {
        for (const auto& b : catalog.bundles)
            if (juce::File (b.path).getFileName() == fileName)
                return &b;
        return nullptr;
    }

    test::TempFolder folder{"kv-scan"};
    juce::AudioPluginFormatManager formats;
};

int countZamBundles()
{
    return systemVst3.findChildFiles (juce::File::findDirectories, false, "Za*.vst3").size();
}
} // namespace

TEST_F (PluginScanTest, RealBundlesAreListedAndMisbehavingOnesFail)
{
    const int zam = countZamBundles();
    ASSERT_GE (zam, 17) << "zam-plugins is installed";
    // The real bundles get the real time-out: a loaded machine makes a child slow, not broken.
    auto catalog = makeCatalog ({misbehavingFolder(), systemVst3}, 30000);
    scanAndWait (*catalog, false);

    EXPECT_GE ((int)catalog->bundles.size(), zam + 2);
    for (auto* name : {"CrashingScan.vst3", "SilentScan.vst3"})
    {
        const auto* b = bundleNamed (*catalog, name);
        ASSERT_NE (b, nullptr) << name;
        EXPECT_TRUE (b->failed) << name;
        EXPECT_TRUE (b->plugins.empty()) << name;
        EXPECT_EQ (b->modified, PluginCatalog::modificationTime (b->path)) << name;
    }
    int zamScanned = 0;
    for (const auto& b : catalog->bundles)
        if (juce::File (b.path).getFileName().startsWith ("Za"))
        {
            ++zamScanned;
            EXPECT_FALSE (b.failed) << b.path;
            ASSERT_FALSE (b.plugins.empty()) << b.path;
            EXPECT_EQ (b.plugins[0].pluginFormatName, "VST3");
            EXPECT_EQ (b.plugins[0].fileOrIdentifier, b.path);
        }
    EXPECT_EQ (zamScanned, zam);

    const auto comp = std::find_if (catalog->plugins.begin(), catalog->plugins.end(),
                                    [] (const juce::PluginDescription& d) { return d.name == "ZamComp"; });
    ASSERT_NE (comp, catalog->plugins.end());
    EXPECT_EQ (comp->manufacturerName, "Damien Zammit");
    const auto compDescription = *comp;
    EXPECT_EQ (catalog->plugins[0].name, "Kalmstak");

    EXPECT_EQ (openedSorted(), juce::StringArray ({"CrashingScan", "SilentScan"}));
    EXPECT_TRUE (folder["results"].findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        << "no result file and no private folder stay behind";
    EXPECT_TRUE (catalog->getScanStatus().isEmpty());

    SCOPED_TRACE ("the cache reads back into a new catalogue");
    const auto before = catalog->bundles;
    catalog.reset();
    auto again = makeCatalog ({misbehavingFolder(), systemVst3});
    ASSERT_EQ (again->bundles.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i)
    {
        EXPECT_EQ (again->bundles[i].path, before[i].path);
        EXPECT_EQ (again->bundles[i].modified, before[i].modified);
        EXPECT_EQ (again->bundles[i].failed, before[i].failed);
        ASSERT_EQ (again->bundles[i].plugins.size(), before[i].plugins.size());
        for (size_t k = 0; k < before[i].plugins.size(); ++k)
            EXPECT_TRUE (again->bundles[i].plugins[k].isDuplicateOf (before[i].plugins[k]));
    }
    EXPECT_NE (again->find (compDescription), std::nullopt);
}

// Links under a VST3 folder: loops back up the tree are walked once, a bundle
// reached by several paths is listed once, by the first, and a link to a
// bundle or a folder elsewhere is followed. Each folder's entries go by name.
TEST (PluginScanWalk, EachRealFolderOnceAndEachBundleOnce)
{
    test::TempFolder temp{"kv-scanwalk"};
    const auto link = [] (const juce::File& target, const juce::File& at)
    {
        at.getParentDirectory().createDirectory();
        ASSERT_TRUE (target.createSymbolicLink (at, false)) << at.getFullPathName();
    };
    const auto zam = [] (const char* name) { return systemVst3.getChildFile (name); };
    const auto paths = [] (const std::vector<juce::File>& bundles, const juce::File& root)
    {
        juce::StringArray out;
        for (const auto& b : bundles)
            out.add (b.getRelativePathFrom (root));
        return out;
    };

    struct Case
    {
        const char* label;
        std::function<void (const juce::File& root, const juce::File& elsewhere)> make;
        juce::StringArray listed;
    };
    const Case cases[] = {
        {"one loop",
         [&] (const juce::File& root, const juce::File&)
         {
             link (zam ("ZamComp.vst3"), root.getChildFile ("ZamComp.vst3"));
             link (root, root.getChildFile ("loop"));
         },
         {"ZamComp.vst3"}},
        {"two loops",
         [&] (const juce::File& root, const juce::File&)
         {
             link (zam ("ZamComp.vst3"), root.getChildFile ("ZamComp.vst3"));
             link (root, root.getChildFile ("a"));
             link (root, root.getChildFile ("b"));
         },
         {"ZamComp.vst3"}},
        {"a loop through a folder elsewhere",
         [&] (const juce::File& root, const juce::File& elsewhere)
         {
             link (zam ("ZamDelay.vst3"), elsewhere.getChildFile ("ZamDelay.vst3"));
             link (root, elsewhere.getChildFile ("back"));
             link (elsewhere, root.getChildFile ("out"));
         },
         {"out/ZamDelay.vst3"}},
        {"links to bundles elsewhere, one bundle by two paths",
         [&] (const juce::File& root, const juce::File&)
         {
             link (zam ("ZamComp.vst3"), root.getChildFile ("Vendor/ZamComp.vst3"));
             link (zam ("ZamComp.vst3"), root.getChildFile ("again/Comp.vst3"));
             link (zam ("ZamGate.vst3"), root.getChildFile ("Vendor/deeper/ZamGate.vst3"));
         },
         {"Vendor/ZamComp.vst3", "Vendor/deeper/ZamGate.vst3"}},
        {"too deep",
         [&] (const juce::File& root, const juce::File&)
         {
             auto deep = root;
             for (int i = 0; i < 20; ++i)
                 deep = deep.getChildFile ("d");
             link (zam ("ZamComp.vst3"), deep.getChildFile ("ZamComp.vst3"));
             link (zam ("ZamGate.vst3"), root.getChildFile ("d/d/d/ZamGate.vst3"));
         },
         {"d/d/d/ZamGate.vst3"}},
    };

    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        const auto root = temp["case" + juce::String (++n) + "/vst3"];
        const auto elsewhere = temp["case" + juce::String (n) + "/elsewhere"];
        ASSERT_TRUE (root.createDirectory().wasOk());
        ASSERT_TRUE (elsewhere.createDirectory().wasOk());
        c.make (root, elsewhere);
        EXPECT_EQ (paths (PluginCatalog::listBundles ({root}), root), c.listed);
        // A second VST3 folder that leads to the same bundles adds none.
        EXPECT_EQ (paths (PluginCatalog::listBundles ({root, root.getChildFile ("loop"), elsewhere}), root),
                   c.listed);
    }
}

// Two loops under a VST3 folder: the scan still ends, and its one bundle is
// listed once in the catalogue.
TEST_F (PluginScanTest, LoopsUnderAFolderListTheBundleOnce)
{
    const auto root = folder["loops"];
    root.createDirectory();
    ASSERT_TRUE (systemVst3.getChildFile ("ZamComp.vst3")
                     .createSymbolicLink (root.getChildFile ("ZamComp.vst3"), false));
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("a"), false));
    ASSERT_TRUE (root.createSymbolicLink (root.getChildFile ("b"), false));
    auto catalog = makeCatalog ({root});
    scanAndWait (*catalog, false);
    ASSERT_EQ (catalog->bundles.size(), 1u);
    EXPECT_EQ (catalog->bundles[0].path, root.getChildFile ("ZamComp.vst3").getFullPathName());
    EXPECT_EQ (std::count_if (catalog->plugins.begin(), catalog->plugins.end(),
                              [] (const juce::PluginDescription& d) { return d.name == "ZamComp"; }),
               1);
}

TEST_F (PluginScanTest, OnlyNewOrChangedBundlesAreScannedAgain)
{
    const auto small = smallFolder();
    {
        auto catalog = makeCatalog ({small});
        scanAndWait (*catalog, false);
        ASSERT_EQ (catalog->bundles.size(), 3u);
        EXPECT_EQ (opened().size(), 2);
    }

    auto catalog = makeCatalog ({small});
    scanAndWait (*catalog, false);
    EXPECT_EQ (opened().size(), 2) << "an unchanged bundle is not scanned again, even a failed one";
    EXPECT_EQ (catalog->bundles.size(), 3u);

    small.getChildFile ("CrashingScan.vst3")
        .setLastModificationTime (juce::Time::getCurrentTime() + juce::RelativeTime::seconds (5));
    scanAndWait (*catalog, false);
    EXPECT_EQ (openedSorted(), juce::StringArray ({"CrashingScan", "CrashingScan", "SilentScan"}));

    scanAndWait (*catalog, true);
    EXPECT_EQ (opened().size(), 5) << "a full rescan tries every bundle again";
    const auto* comp = bundleNamed (*catalog, "ZamComp.vst3");
    ASSERT_NE (comp, nullptr);
    EXPECT_FALSE (comp->failed);

    SCOPED_TRACE ("a removed bundle leaves the cache with the next scan");
    small.getChildFile ("SilentScan.vst3").deleteRecursively();
    scanAndWait (*catalog, false);
    EXPECT_EQ (bundleNamed (*catalog, "SilentScan.vst3"), nullptr);
    EXPECT_EQ (catalog->bundles.size(), 2u);
}

TEST_F (PluginScanTest, MarkerBlocksItsBundleForGood)
{
    const auto small = smallFolder();
    const auto silent = small.getChildFile ("SilentScan.vst3").getFullPathName();
    folder["data"].createDirectory();
    folder["data/scanning.txt"].replaceWithText (silent);

    auto catalog = makeCatalog ({small});
    EXPECT_EQ (catalog->blocked, juce::StringArray ({silent}));
    EXPECT_FALSE (folder["data/scanning.txt"].exists());
    scanAndWait (*catalog, true);
    EXPECT_FALSE (opened().contains ("SilentScan"))
        << "a blocked bundle is never scanned, not even by a rescan";
    EXPECT_EQ (bundleNamed (*catalog, "SilentScan.vst3"), nullptr);
    const auto cache = juce::parseXML (folder["data/plugins.xml"]);
    ASSERT_NE (cache, nullptr);
    ASSERT_NE (cache->getChildByName ("BLOCKED"), nullptr);
    EXPECT_EQ (cache->getChildByName ("BLOCKED")->getStringAttribute ("path"), silent);
}

TEST_F (PluginScanTest, AHangingChildIsKilledAfterItsTimeOut)
{
    // Two hanging bundles: the first child must be gone while the scan thread,
    // which started it, still waits for the second (the thread's end would
    // take an orphan with it and hide a missing kill).
    const auto only = folder["only"];
    only.createDirectory();
    fixtures.getChildFile ("HangingScan.vst3")
        .createSymbolicLink (only.getChildFile ("HangingScan.vst3"), true);
    const auto second = only.getChildFile ("HangingScanToo.vst3");
    ASSERT_TRUE (fixtures.getChildFile ("HangingScan.vst3").copyDirectoryTo (second));
    ASSERT_TRUE (second.getChildFile ("Contents/x86_64-linux/HangingScan.so")
                     .moveFileTo (second.getChildFile ("Contents/x86_64-linux/HangingScanToo.so")));

    // Long enough for the child to reach the plug-in on a loaded machine; the scan then waits it out.
    auto catalog = makeCatalog ({only}, 30000);
    int changes = 0;
    catalog->onChange = [&changes] { ++changes; };
    catalog->refresh (false);
    const auto start = juce::Time::getMillisecondCounter();
    while (children().size() < 2 && juce::Time::getMillisecondCounter() - start < 240000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    ASSERT_EQ (children().size(), 2u) << "the second child has opened its bundle";
    EXPECT_TRUE (catalog->isScanning());
    EXPECT_FALSE (alive (children()[0].pid)) << "the first child is killed after its time-out";
    EXPECT_TRUE (alive (children()[1].pid));
    while (changes < 2 && juce::Time::getMillisecondCounter() - start < 300000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    catalog->onChange = nullptr;
    ASSERT_EQ (changes, 2);
    EXPECT_FALSE (alive (children()[1].pid)) << "the second child is killed after its time-out";

    EXPECT_EQ (opened(), juce::StringArray ({"HangingScan", "HangingScan"}));
    ASSERT_EQ (catalog->bundles.size(), 2u);
    for (const auto& bundle : catalog->bundles)
    {
        EXPECT_TRUE (bundle.failed);
        EXPECT_TRUE (bundle.plugins.empty());
    }
    EXPECT_TRUE (folder["results"].findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty())
        << "its result file is gone";
    const auto cache = juce::parseXML (folder["data/plugins.xml"]);
    ASSERT_NE (cache, nullptr);
    ASSERT_NE (cache->getChildByName ("BUNDLE"), nullptr);
    EXPECT_EQ (cache->getChildByName ("BUNDLE")->getStringAttribute ("failed"), "1");
    EXPECT_EQ (cache->getChildByName ("BUNDLE")->getNumChildElements(), 0);
}

TEST_F (PluginScanTest, QuittingDuringAHangingChildReturnsAtOnce)
{
    const auto only = folder["only"];
    only.createDirectory();
    fixtures.getChildFile ("HangingScan.vst3")
        .createSymbolicLink (only.getChildFile ("HangingScan.vst3"), true);
    // A time-out the test never meets, however slowly a loaded machine quits.
    auto catalog = makeCatalog ({only}, 300000);
    catalog->refresh (false);

    // Both records the test reads: the child's, and the opening noted after it.
    const auto start = juce::Time::getMillisecondCounter();
    while ((children().empty() || opened().isEmpty()) && juce::Time::getMillisecondCounter() - start < 120000)
        juce::Thread::sleep (10);
    ASSERT_EQ (children().size(), 1u) << "the child has noted itself";
    ASSERT_EQ (opened(), juce::StringArray ({"HangingScan"})) << "the child has opened the bundle";
    EXPECT_TRUE (catalog->isScanning());
    EXPECT_EQ (catalog->getScanStatus(),
               juce::String::fromUTF8 ("Scanning plugins \xc2\xb7 HangingScan \xc2\xb7 1 of 1"));
    EXPECT_TRUE (alive (children()[0].pid));

    const auto quitStart = juce::Time::getMillisecondCounter();
    catalog.reset();
    const auto quitMs = juce::Time::getMillisecondCounter() - quitStart;
    EXPECT_LT (quitMs, 60000u) << "the wait gives way to the exit request instead of the time-out";
    EXPECT_FALSE (alive (children()[0].pid)) << "the quit kills the child";
    EXPECT_TRUE (folder["results"].findChildFiles (juce::File::findFilesAndDirectories, true).isEmpty());
    EXPECT_FALSE (folder["data/plugins.xml"].exists()) << "a scan asked to exit writes nothing";
}

TEST_F (PluginScanTest, AChildHoldsOnlyItsStandardStreamsOfTheProgramsDescriptors)
{
    // Descriptors of this process that a child would inherit if nothing closed
    // them, as the program's audio server sockets, message queue and pipes would be.
    int pipeEnds[2], socketEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);
    ASSERT_EQ (::socketpair (AF_UNIX, SOCK_STREAM, 0, socketEnds), 0);
    const auto target = [] (int fd)
    {
        char text[256] = {};
        const auto n = ::readlink (("/proc/self/fd/" + std::to_string (fd)).c_str(), text, sizeof (text) - 1);
        return juce::String (text, (size_t)std::max<ssize_t> (n, 0));
    };
    const juce::StringArray ours{target (pipeEnds[0]), target (pipeEnds[1]), target (socketEnds[0]),
                                 target (socketEnds[1])};

    const auto only = folder["only"];
    only.createDirectory();
    fixtures.getChildFile ("NoFactoryScan.vst3")
        .createSymbolicLink (only.getChildFile ("NoFactoryScan.vst3"), true);
    auto catalog = makeCatalog ({only});
    scanAndWait (*catalog, false);
    for (const int fd : {pipeEnds[0], pipeEnds[1], socketEnds[0], socketEnds[1]})
        ::close (fd);

    ASSERT_EQ (children().size(), 1u);
    const auto held = children()[0].descriptors;
    ASSERT_GE (held.size(), 3);
    for (int fd = 0; fd < 3; ++fd)
        EXPECT_EQ (held[fd], "/dev/null") << "standard stream " << fd;
    for (const auto& descriptor : ours)
        EXPECT_FALSE (held.contains (descriptor))
            << descriptor << " was inherited: " << held.joinIntoString (" ");

#ifdef KV_APP_BINARY
    // Descriptor 3, the first after the standard streams (a program's first open
    // file lands there), is the framework's in this process: a stand-in for the
    // program, a fork of this one where nothing else uses it, puts a pipe's end
    // there and starts a child.
    int lowEnds[2];
    ASSERT_EQ (::pipe (lowEnds), 0);
    const auto low = target (lowEnds[0]);
    const auto bundle = fixtures.getChildFile ("NoFactoryScan.vst3").getFullPathName();
    const auto result = folder["result.xml"].getFullPathName();
    const pid_t program = ::fork();
    ASSERT_GE (program, 0);
    if (program == 0)
    {
        if (lowEnds[0] != 3 && ::dup2 (lowEnds[0], 3) != 3)
            ::_exit (1);
        const int child = PluginCatalog::startScanChild (
            {KV_APP_BINARY, "--scan-vst3", bundle, result, juce::String ((int)::getpid())});
        ::_exit (child > 0 && ::waitpid (child, nullptr, 0) == child ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (program, &status, 0), program);
    ::close (lowEnds[0]);
    ::close (lowEnds[1]);
    ASSERT_TRUE (WIFEXITED (status) && WEXITSTATUS (status) == 0) << "the stand-in's child ran: " << status;
    ASSERT_EQ (children().size(), 2u);
    EXPECT_FALSE (children()[1].descriptors.contains (low))
        << "descriptor 3 (" << low << ") was inherited: " << children()[1].descriptors.joinIntoString (" ");
#endif
    EXPECT_TRUE (gone (children()[0].pid));
}

TEST_F (PluginScanTest, AChildEndsWithTheProgramThatStartedIt)
{
#ifdef KV_APP_BINARY
    // This process adopts the orphans, so that it can see the child end and reap it.
    ASSERT_EQ (::prctl (PR_SET_CHILD_SUBREAPER, 1), 0);
    const auto bundle = fixtures.getChildFile ("HangingScan.vst3").getFullPathName();
    const auto result = folder["result.xml"].getFullPathName();
    const auto childrenFile = folder["children.txt"];

    // A stand-in for the program: it starts a scan child and dies while the child hangs.
    const pid_t program = ::fork();
    ASSERT_GE (program, 0);
    if (program == 0)
    {
        if (PluginCatalog::startScanChild (
                {KV_APP_BINARY, "--scan-vst3", bundle, result, juce::String ((int)::getpid())}) <= 0)
            ::_exit (1);
        for (int i = 0; i < 24000 && childrenFile.getSize() == 0; ++i)
            ::usleep (10000);
        ::raise (SIGKILL);
    }
    int status = 0;
    ASSERT_EQ (::waitpid (program, &status, 0), program);
    ::prctl (PR_SET_CHILD_SUBREAPER, 0);
    ASSERT_TRUE (WIFSIGNALED (status)) << "the stand-in saw its child open the bundle, then died";
    ASSERT_EQ (children().size(), 1u);
    EXPECT_TRUE (gone (children()[0].pid)) << "the orphaned child still runs";
#endif
}

namespace
{
// Forks of this process, counted by a fork handler: a child started without
// a fork runs none.
std::atomic<int> forks{0};

void countFork()
{
    ++forks;
}
} // namespace

TEST_F (PluginScanTest, AChildIsStartedWithoutForkingTheProgram)
{
    static const bool counting = ::pthread_atfork (nullptr, countFork, nullptr) == 0;
    ASSERT_TRUE (counting);
    // The handler counts: a fork made here is seen.
    const pid_t probe = ::fork();
    ASSERT_GE (probe, 0);
    if (probe == 0)
        ::_exit (0);
    ASSERT_EQ (::waitpid (probe, nullptr, 0), probe);
    ASSERT_EQ (forks.exchange (0), 1);

    const auto only = folder["only"];
    only.createDirectory();
    fixtures.getChildFile ("NoFactoryScan.vst3")
        .createSymbolicLink (only.getChildFile ("NoFactoryScan.vst3"), true);
    auto catalog = makeCatalog ({only});
    scanAndWait (*catalog, false);
    EXPECT_EQ (forks.load(), 0) << "the scan forked the program to start its child";
    ASSERT_EQ (children().size(), 1u) << "the child ran, and knew its program by the pid it was given";
    EXPECT_EQ (opened(), juce::StringArray ({"NoFactoryScan"}));
    EXPECT_TRUE (gone (children()[0].pid));
}

TEST_F (PluginScanTest, AChildWhoseProgramIsGoneEndsAtOnce)
{
#ifdef KV_APP_BINARY
    // A process that has ended and been reaped: its pid names nothing now.
    const pid_t ended = ::fork();
    ASSERT_GE (ended, 0);
    if (ended == 0)
        ::_exit (0);
    ASSERT_EQ (::waitpid (ended, nullptr, 0), ended);

    const auto bundle = fixtures.getChildFile ("NoFactoryScan.vst3").getFullPathName();
    const struct
    {
        const char* what;
        juce::StringArray extra;
        bool scans;
    } rows[] = {
        {"the program that started it, still there", {juce::String ((int)::getpid())}, true},
        {"a program that is gone", {juce::String ((int)ended)}, false},
        {"no pid: an older program's command line", {}, true},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        folder["opened.txt"].deleteFile();
        const auto result = folder["result.xml"];
        result.deleteFile();
        juce::StringArray arguments{KV_APP_BINARY, "--scan-vst3", bundle, result.getFullPathName()};
        arguments.addArray (row.extra);
        const int child = PluginCatalog::startScanChild (arguments);
        ASSERT_GT (child, 0);
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        if (row.scans)
        {
            EXPECT_EQ (WEXITSTATUS (status), 0);
            EXPECT_EQ (opened(), juce::StringArray ({"NoFactoryScan"}));
            EXPECT_TRUE (result.existsAsFile());
        }
        else
        {
            EXPECT_EQ (WEXITSTATUS (status), 127);
            EXPECT_TRUE (opened().isEmpty()) << "it went on to open the bundle";
            EXPECT_FALSE (result.exists());
        }
    }
#endif
}

TEST_F (PluginScanTest, AChildHandlesSignalsTheDefaultWayWithNoneBlocked)
{
#ifdef KV_APP_BINARY
    // The program blocks a signal on the thread that starts the child, and
    // ignores another; an exec keeps both.
    sigset_t blockedHere, previousMask;
    sigemptyset (&blockedHere);
    sigaddset (&blockedHere, SIGUSR2);
    ASSERT_EQ (::pthread_sigmask (SIG_BLOCK, &blockedHere, &previousMask), 0);
    struct sigaction ignore
    {
    }, previousAction{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ (::sigaction (SIGUSR1, &ignore, &previousAction), 0);

    setenv ("KV_SCAN_FIXTURE_SIGNALS", folder["signals.txt"].getFullPathName().toRawUTF8(), 1);
    const int child = PluginCatalog::startScanChild (
        {KV_APP_BINARY, "--scan-vst3", fixtures.getChildFile ("NoFactoryScan.vst3").getFullPathName(),
         folder["result.xml"].getFullPathName(), juce::String ((int)::getpid())});
    unsetenv ("KV_SCAN_FIXTURE_SIGNALS");
    ::sigaction (SIGUSR1, &previousAction, nullptr);
    ::pthread_sigmask (SIG_SETMASK, &previousMask, nullptr);
    ASSERT_GT (child, 0);
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);

    const auto masks =
        juce::StringArray::fromTokens (folder["signals.txt"].loadFileAsString().trim(), " ", "");
    ASSERT_EQ (masks.size(), 2) << "the child opened the bundle";
    const auto bit = [] (int signalNumber) { return juce::uint64 (1) << (signalNumber - 1); };
    EXPECT_EQ ((juce::uint64)masks[0].getHexValue64() & bit (SIGUSR2), 0u) << "blocked: " << masks[0];
    EXPECT_EQ ((juce::uint64)masks[1].getHexValue64() & bit (SIGUSR1), 0u) << "ignored: " << masks[1];
#endif
}

TEST_F (PluginScanTest, InProcessFallbackLeavesNoMarker)
{
    PluginCatalog::scannerExecutable = juce::File();
    const auto only = folder["only"];
    only.createDirectory();
    systemVst3.getChildFile ("ZamDelay.vst3").createSymbolicLink (only.getChildFile ("ZamDelay.vst3"), true);
    formats.addDefaultFormats();
    auto catalog = makeCatalog ({only});
    scanAndWait (*catalog, false);
    ASSERT_EQ (catalog->bundles.size(), 1u);
    EXPECT_FALSE (catalog->bundles[0].failed);
    EXPECT_FALSE (catalog->bundles[0].plugins.empty());
    EXPECT_FALSE (folder["data/scanning.txt"].exists());
}
} // namespace kv
