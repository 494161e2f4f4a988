#include "support/LoopbackServer.h"
#include "support/TempFolder.h"
#include "update/UpdateDownload.h"

#include <gtest/gtest.h>
#include <juce_cryptography/juce_cryptography.h>

#include <chrono>
#include <thread>

using namespace kv;
using kv::test::LoopbackServer;

namespace
{
struct ScopedEnv
{
    ScopedEnv (const char* n, const juce::String& value) : name (n)
    {
        const char* old = ::getenv (name);
        if (old != nullptr)
            previous = old, hadValue = true;
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnv()
    {
        if (hadValue)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }
    const char* name;
    std::string previous;
    bool hadValue = false;
};

std::string payload (size_t size)
{
    std::string bytes (size, '\0');
    juce::Random random (42);
    for (auto& b : bytes)
        b = (char)random.nextInt (256);
    return bytes;
}

update::Info offerFor (const std::string& bytes, const juce::String& url)
{
    update::Info info;
    info.version = "1.2.0";
    info.url = url;
    info.size = (juce::int64)bytes.size();
    info.sha256 = juce::SHA256 (bytes.data(), bytes.size()).toHexString();
    return info;
}

bool waitFor (update::Download& d, int ms = 120000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (ms);
    while (!d.hasFinished() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    return d.hasFinished();
}

juce::StringArray filesIn (const juce::File& folder)
{
    juce::StringArray names;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false))
        names.add (f.getFileName());
    names.sort (false);
    return names;
}
} // namespace

TEST (UpdateDownloadTarget, FolderAndNameFollowTheEnvironmentAndTheOffer)
{
    kv::test::TempFolder home ("kv-update-home");
    ScopedEnv homeEnv ("HOME", home.get().getFullPathName());
    ScopedEnv configEnv ("XDG_CONFIG_HOME", {});
    home["Desktop"].createDirectory();
    const auto desktop = juce::File::getSpecialLocation (juce::File::userDesktopDirectory);

    update::Info info;
    info.version = "1.2/beta:3\\x";
    EXPECT_EQ (update::downloadFileName (info), "Korvalint-v1.2-beta-3-x-linux-amd64.deb");

    struct Case
    {
        const char* what;
        juce::String downloadDir; // KORVALINT_DOWNLOAD_DIR
        juce::String userDirs;    // content of ~/.config/user-dirs.dirs, "" none
        bool makeDownloads;       // create ~/Downloads
        juce::File expected;
    };
    const Case cases[] = {
        {"variable names a folder", home["Desktop"].getFullPathName(), "", true, home["Desktop"]},
        {"variable names a missing folder", home["nope"].getFullPathName(), "", true, desktop},
        {"relative variable", "Downloads", "", true, desktop},
        {"variable names a file", home[".profile"].getFullPathName(), "", true, desktop},
        {"plain ~/Downloads", "", "", true, home["Downloads"]},
        {"no Downloads folder", "", "", false, desktop},
        {"XDG download folder", "", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n", false, home["Fetched"]},
        {"XDG folder missing", "", "XDG_DOWNLOAD_DIR=\"$HOME/Gone\"\n", true, desktop},
    };
    home[".profile"].replaceWithText ("x");
    home["Fetched"].createDirectory();
    for (const auto& c : cases)
    {
        home["Downloads"].deleteRecursively();
        if (c.makeDownloads)
            home["Downloads"].createDirectory();
        home[".config/user-dirs.dirs"].deleteFile();
        if (c.userDirs.isNotEmpty())
        {
            home[".config"].createDirectory();
            home[".config/user-dirs.dirs"].replaceWithText (c.userDirs);
        }
        ScopedEnv dir ("KORVALINT_DOWNLOAD_DIR", c.downloadDir);
        EXPECT_EQ (update::downloadFolder(), c.expected) << c.what;
        EXPECT_EQ (update::downloadTarget (info), c.expected.getChildFile (update::downloadFileName (info)))
            << c.what;
    }
}

TEST (UpdateNotes, LinesAreSplitTrimmedAndLoseTheirBullets)
{
    const auto bullet = juce::String::charToString ((juce::juce_wchar)0x2022);
    struct Case
    {
        juce::String notes;
        juce::StringArray lines;
    };
    const Case cases[] = {
        {"", {}},
        {"one", {"one"}},
        {"one\ntwo\r\nthree\rfour", {"one", "two", "three", "four"}},
        {"  a  \n\n   \n b ", {"a", "b"}},
        {bullet + " first\n" + bullet + bullet + " double", {"first", bullet + " double"}},
        {"x " + bullet + " y", {"x " + bullet + " y"}},
        {bullet + "\n" + bullet + "  \nz", {"z"}},
    };
    for (const auto& c : cases)
    {
        update::Info info;
        info.notes = c.notes;
        EXPECT_EQ (noteLines (info), c.lines) << c.notes;
    }
}

TEST (UpdateVerify, SizeAndHashMustBothMatch)
{
    kv::test::TempFolder folder;
    const auto bytes = payload (5000);
    auto info = offerFor (bytes, {});
    const auto file = folder["f.deb"];
    file.replaceWithData (bytes.data(), bytes.size());
    EXPECT_TRUE (update::verify (file, info));

    auto wrongSize = info;
    wrongSize.size += 1;
    EXPECT_FALSE (update::verify (file, wrongSize));

    auto wrongHash = info;
    wrongHash.sha256 = juce::String::repeatedString ("0", 64);
    EXPECT_FALSE (update::verify (file, wrongHash));

    auto upperHash = info;
    upperHash.sha256 = info.sha256.toUpperCase();
    EXPECT_FALSE (update::verify (file, upperHash)); // offers are lower-cased when read

    // An offer without a whole hash checks nothing, so nothing passes it:
    // verify refuses it itself, whatever the offer's reader let through.
    for (const auto& hash : {juce::String(), info.sha256.substring (0, 63), info.sha256.substring (0, 8),
                             info.sha256 + "0", info.sha256.substring (0, 63) + "g"})
    {
        auto malformed = info;
        malformed.sha256 = hash;
        EXPECT_FALSE (update::verify (file, malformed)) << "hash \"" << hash << "\"";
    }

    EXPECT_FALSE (update::verify (folder["missing.deb"], info));
    EXPECT_FALSE (update::verify (folder.get(), info));
    EXPECT_FALSE (update::verify ({}, info));

    auto changed = bytes;
    changed[2500] ^= 1;
    file.replaceWithData (changed.data(), changed.size());
    EXPECT_FALSE (update::verify (file, info));
}

//==============================================================================
// The user's own files of the package's name (an earlier download, a
// browser's part file) are never written, replaced or removed: a failed
// download leaves the folder as it was, a verified one takes the first free
// name, numbered as browsers do.
TEST (UpdateDownloadServer, TheUsersFilesOfThatNameStayWhateverHappens)
{
    const auto bytes = payload (300000);
    auto other = bytes;
    other[100] ^= 0x55;
    const juce::String name = "Korvalint-v1.2.0-linux-amd64.deb";

    struct Case
    {
        const char* what;
        juce::StringArray usersFiles; // in the folder before the download, each holding its name
        LoopbackServer::Answer answer;
        int status;
        juce::String placedAs; // empty: the download fails
    };
    const Case cases[] = {
        {"no file of the name, success", {}, {200, bytes}, 200, name},
        {"the user's file, success", {name}, {200, bytes}, 200, "Korvalint-v1.2.0-linux-amd64 (1).deb"},
        {"two of the user's files, success",
         {name, "Korvalint-v1.2.0-linux-amd64 (1).deb"},
         {200, bytes},
         200,
         "Korvalint-v1.2.0-linux-amd64 (2).deb"},
        {"the user's file and a browser's part file, success",
         {name, name + ".part"},
         {200, bytes},
         200,
         "Korvalint-v1.2.0-linux-amd64 (1).deb"},
        {"the user's file, 404", {name, name + ".part"}, {404, bytes}, 404, {}},
        {"the user's file, 500", {name, name + ".part"}, {500, "oops"}, 500, {}},
        {"the user's file, wrong hash", {name, name + ".part"}, {200, other}, 200, {}},
        {"the user's file, cut off", {name}, {200, bytes, {}, true, 0, 1000, 0}, 200, {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kv::test::TempFolder folder;
        LoopbackServer server (
            [&] (const LoopbackServer::Request& r)
            {
                if (r.path == "/old")
                    return LoopbackServer::Answer{302, "", "Location: /file.deb\r\n"};
                return c.answer;
            });
        for (const auto& f : c.usersFiles)
            ASSERT_TRUE (folder[f].replaceWithText ("the user's " + f));
        const auto info = offerFor (bytes, server.url ("/old"));
        const auto target = folder[name];

        update::Download download (info, target);
        ASSERT_TRUE (download.started());
        ASSERT_TRUE (waitFor (download));
        EXPECT_EQ (download.statusCode(), c.status);
        for (const auto& f : c.usersFiles)
            EXPECT_EQ (folder[f].loadFileAsString(), "the user's " + f) << f;

        auto expected = c.usersFiles;
        if (c.placedAs.isNotEmpty())
        {
            EXPECT_TRUE (download.succeeded()) << download.failure();
            EXPECT_EQ (download.placed(), folder[c.placedAs]);
            EXPECT_TRUE (update::verify (folder[c.placedAs], info));
            EXPECT_EQ (download.bytesDone(), info.size);
            EXPECT_EQ (download.bytesAnnounced(), info.size);
            EXPECT_NE (server.lastRequest().headers.find ("User-Agent: Korvalint/"), std::string::npos);
            expected.add (c.placedAs);
        }
        else
        {
            EXPECT_FALSE (download.succeeded());
            EXPECT_EQ (download.placed(), juce::File());
        }
        expected.sort (false);
        EXPECT_EQ (filesIn (folder.get()), expected) << filesIn (folder.get()).joinIntoString (" | ");
    }
}

// The folder takes no new file (as a read-only one does; /sys refuses even
// root): no part file, nothing is asked of the server, nothing is left.
TEST (UpdateDownloadServer, NoPartFileNoRequest)
{
    const auto bytes = payload (1000);
    LoopbackServer server (
        [&] (const LoopbackServer::Request&) {
            return LoopbackServer::Answer{200, bytes};
        });
    update::Download download (offerFor (bytes, server.url ("/f")), juce::File ("/sys/Korvalint-v1.2.0.deb"));
    EXPECT_FALSE (download.started());
    EXPECT_TRUE (download.hasFinished());
    EXPECT_FALSE (download.succeeded());
    EXPECT_EQ (server.requestCount(), 0);
}

TEST (UpdateDownloadServer, FailuresLeaveNoFileThatLooksComplete)
{
    const auto bytes = payload (200000);
    auto other = bytes;
    other[100] ^= 0x55;

    struct Case
    {
        const char* what;
        LoopbackServer::Answer answer;
        int status;
    };
    const Case cases[] = {
        {"too short", {200, bytes.substr (0, 150000)}, 200},
        {"too long", {200, bytes + "xyz"}, 200},
        {"wrong checksum", {200, other}, 200},
        {"not found", {404, bytes}, 404},
        {"cut off", {200, bytes, {}, true, 0, 1000, 0}, 200},
        {"redirect off loopback", {302, "", "Location: http://example.invalid/x\r\n"}, 0},
    };
    for (const auto& c : cases)
    {
        kv::test::TempFolder folder;
        LoopbackServer server ([&] (const LoopbackServer::Request&) { return c.answer; });
        const auto info = offerFor (bytes, server.url ("/f"));
        const auto target = folder["K.deb"];
        update::Download download (info, target);
        ASSERT_TRUE (waitFor (download)) << c.what;
        EXPECT_FALSE (download.succeeded()) << c.what;
        EXPECT_EQ (download.statusCode(), c.status) << c.what;
        EXPECT_TRUE (filesIn (folder.get()).isEmpty())
            << c.what << ": " << filesIn (folder.get()).joinIntoString (" ");
    }
}

TEST (UpdateDownloadServer, UnannouncedLengthStillVerifies)
{
    kv::test::TempFolder folder;
    const auto bytes = payload (100000);
    LoopbackServer server (
        [&] (const LoopbackServer::Request&)
        {
            LoopbackServer::Answer a{200, bytes};
            a.announceLength = false;
            return a;
        });
    const auto info = offerFor (bytes, server.url ("/f"));
    update::Download download (info, folder["K.deb"]);
    ASSERT_TRUE (waitFor (download));
    EXPECT_TRUE (download.succeeded()) << download.failure();
    EXPECT_EQ (download.bytesAnnounced(), -1);
}

TEST (UpdateDownloadServer, CancelledDownloadLeavesNothing)
{
    kv::test::TempFolder folder;
    const auto bytes = payload (4 << 20);
    LoopbackServer server (
        [&] (const LoopbackServer::Request&)
        {
            LoopbackServer::Answer a{200, bytes};
            a.trickleMs = 50;
            return a;
        });
    const auto info = offerFor (bytes, server.url ("/f"));
    const auto target = folder["K.deb"];
    {
        update::Download download (info, target);
        while (download.bytesDone() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
        EXPECT_TRUE (download.part.existsAsFile());
        download.cancel();
        ASSERT_TRUE (waitFor (download));
        EXPECT_FALSE (download.succeeded());
    }
    EXPECT_TRUE (filesIn (folder.get()).isEmpty());

    // Destroying a running download cancels it the same way.
    {
        update::Download download (info, target);
        while (download.bytesDone() == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    EXPECT_TRUE (filesIn (folder.get()).isEmpty());
}
