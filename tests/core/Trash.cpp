// The freedesktop Trash against a temporary home: the file moves into
// Trash/files, its .trashinfo names where it came from, clashing names are
// numbered, and a file that can't go stays where it was.
#include "platform/FileNames.h"
#include "platform/Trash.h"
#include "sets/SetList.h"
#include "support/AwkwardNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <cstdlib>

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
} // namespace kv
