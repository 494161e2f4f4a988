// The freedesktop Trash against a temporary home: the file moves into
// Trash/files, its .trashinfo names where it came from, clashing names are
// numbered, and a file that can't go stays where it was.
#include "platform/FileNames.h"
#include "platform/Trash.h"
#include "sets/SetList.h"
#include "support/AwkwardNames.h"
#include "support/OtherDiskFolder.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace kv
{
namespace
{
class Trash : public ::testing::Test
{
protected:
    void SetUp() override
    {
        previous = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
        hadPrevious = std::getenv ("XDG_DATA_HOME") != nullptr;
        ::setenv ("XDG_DATA_HOME", home["data"].getFullPathName().toRawUTF8(), 1);
    }
    void TearDown() override
    {
        if (hadPrevious)
            ::setenv ("XDG_DATA_HOME", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("XDG_DATA_HOME");
    }

    juce::File trash (const juce::String& path) const { return home["data/Trash"].getChildFile (path); }

    test::TempFolder home{"kv-trash"};
    juce::String previous;
    bool hadPrevious = false;
};
} // namespace

TEST_F (Trash, FilesGoWithTheirInfoAndClashingNamesAreNumbered)
{
    EXPECT_EQ (platform::trashFolder(), home["data/Trash"]);
    EXPECT_FALSE (trash ("files").exists()); // made on first use

    struct Case
    {
        const char* source;
        const char* trashedAs;
    };
    const Case cases[] = {
        {"sets/Friday gig.korvalintset", "Friday gig.korvalintset"},
        {"other/Friday gig.korvalintset", "Friday gig.2.korvalintset"},
        {"third/Friday gig.korvalintset", "Friday gig.3.korvalintset"},
        {"sets/100% ok.korvalintset", "100% ok.korvalintset"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.source);
        const auto file = home[c.source];
        ASSERT_TRUE (file.create().wasOk());
        file.replaceWithText (c.source);

        juce::String error;
        juce::File trashed;
        ASSERT_TRUE (platform::moveToTrash (file, error, trashed)) << error;
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (trashed, trash (juce::String ("files/") + c.trashedAs));
        EXPECT_EQ (trashed.loadFileAsString(), c.source);

        const auto info = trash (juce::String ("info/") + c.trashedAs + ".trashinfo");
        ASSERT_TRUE (info.existsAsFile());
        const auto lines = juce::StringArray::fromLines (info.loadFileAsString());
        ASSERT_GE (lines.size(), 3);
        EXPECT_EQ (lines[0], "[Trash Info]");
        EXPECT_EQ (juce::URL::removeEscapeChars (lines[1].fromFirstOccurrenceOf ("Path=", false, false)),
                   file.getFullPathName());
        EXPECT_FALSE (lines[1].containsChar (' ')) << lines[1]; // blanks are escaped
        EXPECT_TRUE (lines[2].startsWith ("DeletionDate="));
        EXPECT_EQ (lines[2].length(), juce::String ("DeletionDate=2026-01-01T00:00:00").length());
    }
}

// Set files named from the table, and files whose names are as long as a name
// can be, go into the Trash (twice, so the second is numbered) and nowhere else.
TEST_F (Trash, AwkwardAndLongestNamesStayInTheTrash)
{
    test::WorkingFolderWatch watch (home["working"]);
    ASSERT_TRUE (watch.ok());

    juce::Array<juce::File> sources;
    for (const auto& n : test::awkwardNames())
        sources.add (setFileIn (home["sets"], n.name));
    sources.add (platform::childFileNamed (home["long"], juce::String::repeatedString ("y", 251) + ".set"));
    sources.add (platform::childFileNamed (
        home["long"], juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 85)));
    sources.add (platform::childFileNamed (home["long"], "long." + juce::String::repeatedString ("z", 250)));

    for (const auto& file : sources)
    {
        juce::String firstName;
        for (int round = 0; round < 2; ++round)
        {
            SCOPED_TRACE (file.getFileName() + " " + juce::String (round));
            ASSERT_TRUE (file.getParentDirectory().createDirectory().wasOk());
            // Written in place: replaceWithText's temporary file would need a longer name.
            ASSERT_TRUE (file.appendText (file.getFileName())) << file.getFullPathName();

            juce::String error;
            juce::File trashed;
            ASSERT_TRUE (platform::moveToTrash (file, error, trashed)) << error;
            EXPECT_FALSE (file.exists());
            EXPECT_EQ (trashed.getParentDirectory(), trash ("files"));
            EXPECT_EQ (trashed.loadFileAsString(), file.getFileName());
            const auto info = platform::childFileNamed (trash ("info"), trashed.getFileName() + ".trashinfo");
            ASSERT_TRUE (info.existsAsFile()) << trashed.getFileName();
            const auto lines = juce::StringArray::fromLines (info.loadFileAsString());
            EXPECT_EQ (juce::URL::removeEscapeChars (lines[1].fromFirstOccurrenceOf ("Path=", false, false)),
                       file.getFullPathName());
            if (round == 0)
                firstName = trashed.getFileName();
            else
                EXPECT_TRUE (trashed.getFileName() != firstName && trashed.getFileName().contains (".2"))
                    << trashed.getFileName();
        }
    }
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}

TEST_F (Trash, AnInfoLeftWithoutItsFileStillTakesTheName)
{
    ASSERT_TRUE (trash ("info").createDirectory().wasOk());
    trash ("info/Set.korvalintset.trashinfo").replaceWithText ("[Trash Info]\n");
    const auto file = home["Set.korvalintset"];
    file.replaceWithText ("x");

    juce::String error;
    juce::File trashed;
    ASSERT_TRUE (platform::moveToTrash (file, error, trashed)) << error;
    EXPECT_EQ (trashed.getFileName(), "Set.2.korvalintset");
}

// Whatever already sits in Trash/files under the name, with or without its
// .trashinfo, keeps it: the file is numbered instead, and the occupant is
// left exactly as it was.
TEST_F (Trash, NamesTakenInTheTrashWithoutTheirInfoAreNumbered)
{
    struct Case
    {
        const char* what;
        std::function<bool (const juce::File&)> occupy;
    };
    const Case cases[] = {
        {"a dangling link", [] (const juce::File& f)
         { return ::symlink ("/nonexistent/kv-gone", f.getFullPathName().toRawUTF8()) == 0; }},
        {"a link to a file",
         [this] (const juce::File& f)
         {
             home["elsewhere"].replaceWithText ("kept");
             return ::symlink (home["elsewhere"].getFullPathName().toRawUTF8(),
                               f.getFullPathName().toRawUTF8()) == 0;
         }},
        {"a plain file", [] (const juce::File& f) { return f.replaceWithText ("kept"); }},
        {"a folder", [] (const juce::File& f) { return f.createDirectory().wasOk(); }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        trash ({}).deleteRecursively();
        ASSERT_TRUE (trash ("files").createDirectory().wasOk());
        const auto occupant = trash ("files/Set.korvalintset");
        ASSERT_TRUE (c.occupy (occupant));
        struct stat before
        {
        };
        ASSERT_EQ (::lstat (occupant.getFullPathName().toRawUTF8(), &before), 0);

        const auto file = home["sets/Set.korvalintset"];
        ASSERT_TRUE (file.create().wasOk());
        file.replaceWithText ("the set");
        juce::String error;
        juce::File trashed;
        ASSERT_TRUE (platform::moveToTrash (file, error, trashed)) << error;
        EXPECT_FALSE (file.exists());
        EXPECT_EQ (trashed, trash ("files/Set.2.korvalintset"));
        EXPECT_EQ (trashed.loadFileAsString(), "the set");
        EXPECT_TRUE (trash ("info/Set.2.korvalintset.trashinfo").existsAsFile());
        EXPECT_FALSE (trash ("info/Set.korvalintset.trashinfo").exists()) << "a claimed name is let go";

        struct stat after
        {
        };
        ASSERT_EQ (::lstat (occupant.getFullPathName().toRawUTF8(), &after), 0);
        EXPECT_EQ (after.st_ino, before.st_ino);
        EXPECT_EQ (after.st_mode, before.st_mode);
    }
}

TEST_F (Trash, AFileThatCantGoStaysAndSaysWhy)
{
    juce::String error;
    EXPECT_FALSE (platform::moveToTrash (home["gone.korvalintset"], error));
    EXPECT_TRUE (error.isNotEmpty());

    // The Trash can't be made: a plain file sits where its folder belongs.
    home["data"].createDirectory();
    trash ({}).replaceWithText ("not a folder");
    const auto file = home["Kept.korvalintset"];
    file.replaceWithText ("x");
    error = {};
    EXPECT_FALSE (platform::moveToTrash (file, error));
    EXPECT_TRUE (error.isNotEmpty());
    EXPECT_TRUE (file.existsAsFile());
}

// The Trash on another file system than the file: a rename can't take it
// there, and the file stays, with no .trashinfo left to name it.
TEST_F (Trash, AFileOnAnotherDiskStaysWhereItIs)
{
    test::OtherDiskFolder otherDisk (home.get());
    ASSERT_TRUE (otherDisk.ok()) << "no second file system: neither /dev/shm nor a tmpfs mount";
    ::setenv ("XDG_DATA_HOME", otherDisk.get().getFullPathName().toRawUTF8(), 1);

    const auto file = home["sets/Gig.korvalintset"];
    ASSERT_TRUE (file.create().wasOk());
    file.replaceWithText ("x");
    juce::String error;
    EXPECT_FALSE (platform::moveToTrash (file, error));
    EXPECT_EQ (error, "The file is on another disk than the Trash.");
    EXPECT_EQ (file.loadFileAsString(), "x");
    EXPECT_EQ (otherDisk["Trash/info"].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    EXPECT_EQ (otherDisk["Trash/files"].getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}
} // namespace kv
