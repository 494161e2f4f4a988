// The files handed to the desktop: the private folder they wait in and the
// write that leaves an identical file alone.

#include "platform/DesktopOpen.h"
#include "platform/PrivateFolders.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <utility>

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

// A cache folder that is a link to a folder elsewhere (shared with others,
// 0755) is refused as private, and the folder it names keeps its mode: the
// mode is never changed through a link. A real folder of the user's own is
// made private.
TEST (DesktopOpen, ALinkedCacheFolderIsLeftAsItIs)
{
    kv::test::TempFolder temp;
    const auto cacheBefore = juce::SystemStats::getEnvironmentVariable ("XDG_CACHE_HOME", {});
    const auto runtimeBefore = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
    ::unsetenv ("XDG_RUNTIME_DIR");
    const auto modeOf = [] (const juce::File& f)
    {
        struct stat info
        {
        };
        return ::lstat (f.getFullPathName().toRawUTF8(), &info) == 0 ? (int)(info.st_mode & 07777) : -1;
    };

    struct Case
    {
        const char* what;
        const char* link; // what the link at the cache folder's path holds; none: a real folder
    };
    const Case cases[] = {
        {"an absolute link", "ABSOLUTE"},
        {"a relative link", "../shared"},
        {"a real folder", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto cache = temp[c.what].getChildFile ("cache"), shared = temp[c.what].getChildFile ("shared");
        ASSERT_TRUE (cache.createDirectory().wasOk());
        const auto folder = cache.getChildFile ("Korvalint");
        if (c.link != nullptr)
        {
            ASSERT_TRUE (shared.createDirectory().wasOk());
            ASSERT_EQ (::chmod (shared.getFullPathName().toRawUTF8(), 0755), 0);
            const auto to =
                std::string (c.link) == "ABSOLUTE" ? shared.getFullPathName() : juce::String (c.link);
            ASSERT_EQ (::symlink (to.toRawUTF8(), folder.getFullPathName().toRawUTF8()), 0);
        }
        else
        {
            ASSERT_TRUE (folder.createDirectory().wasOk());
            ASSERT_EQ (::chmod (folder.getFullPathName().toRawUTF8(), 0755), 0);
        }
        ::setenv ("XDG_CACHE_HOME", cache.getFullPathName().toRawUTF8(), 1);

        EXPECT_EQ (kv::platform::privateCacheFolder(), folder);
        if (c.link != nullptr)
        {
            EXPECT_TRUE (folder.isSymbolicLink());
            EXPECT_EQ (modeOf (shared), 0755) << "the linked folder's mode changed";
            EXPECT_EQ (kv::platform::privateRuntimeFolder(), juce::File()) << "a link is no private folder";
        }
        else
        {
            EXPECT_EQ (modeOf (folder), 0700);
            EXPECT_EQ (kv::platform::privateRuntimeFolder(), folder);
        }
    }

    for (const auto& [name, value] :
         {std::pair{"XDG_CACHE_HOME", cacheBefore}, {"XDG_RUNTIME_DIR", runtimeBefore}})
        if (value.isEmpty())
            ::unsetenv (name);
        else
            ::setenv (name, value.toRawUTF8(), 1);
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
