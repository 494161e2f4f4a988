// The files handed to the desktop: the private folder they wait in and the
// write that leaves an identical file alone.

#include "platform/DesktopOpen.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

TEST (DesktopOpen, PrivateFolderIsTheUsersAlone)
{
    kv::test::TempFolder temp;
    const auto before = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    ::setenv ("XDG_CACHE_HOME", temp.get().getFullPathName().toRawUTF8(), 1);
    const auto folder = kv::platform::privateCacheFolder();
    EXPECT_EQ (folder, temp.get().getChildFile ("Korvalint"));
    struct stat info
    {
    };
    ASSERT_EQ (::stat (folder.getFullPathName().toRawUTF8(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0700u);

    ::setenv ("XDG_CACHE_HOME", "relative/path", 1); // not absolute: ignored
    EXPECT_TRUE (kv::platform::privateCacheFolder().getFullPathName().endsWith ("/.cache/Korvalint"));
    if (before.isEmpty())
        ::unsetenv ("XDG_CACHE_HOME");
    else
        ::setenv ("XDG_CACHE_HOME", before.toRawUTF8(), 1);
}

TEST (DesktopOpen, WriteIfDifferentComparesTheBytes)
{
    kv::test::TempFolder temp;
    const auto file = temp["manual.pdf"];
    const char first[] = "manual one", second[] = "manual two"; // same size, other bytes

    ASSERT_TRUE (kv::platform::writeIfDifferent (file, first, sizeof (first)));
    const auto written = file.getLastModificationTime();
    ASSERT_TRUE (file.setLastModificationTime (written - juce::RelativeTime::hours (1)));
    const auto aged = file.getLastModificationTime();

    EXPECT_TRUE (kv::platform::writeIfDifferent (file, first, sizeof (first)));
    EXPECT_EQ (file.getLastModificationTime(), aged) << "an identical file is left alone";

    EXPECT_TRUE (kv::platform::writeIfDifferent (file, second, sizeof (second)));
    juce::MemoryBlock now;
    ASSERT_TRUE (file.loadFileAsData (now));
    EXPECT_TRUE (now.matches (second, sizeof (second)));

    EXPECT_FALSE (kv::platform::writeIfDifferent (temp["missing/folder/file"], first, sizeof (first)));
    EXPECT_FALSE (kv::platform::openWithDesktop (temp["nothing here"]));
}
