// Where a retried VST3 bundle is linked from. The program loads whatever
// library such a link leads to, so the links live in a folder that only this
// user can have made: never one of a name another user could guess and make
// first in a shared folder, and none is removed at exit but the one made here.
#include "platform/PrivateFolders.h"
#include "plugins/ModuleReload.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv
{
namespace
{
constexpr uid_t nobody = 65534;

/** A folder the way another user could leave it: world-writable, and owned by
    someone else where this process may give it away (it runs as root in CI). */
void makeForeign (const juce::File& folder, bool otherOwner, mode_t mode = 0777)
{
    folder.createDirectory();
    ::chmod (folder.getFullPathName().toRawUTF8(), mode);
    if (otherOwner && ::geteuid() == 0)
    {
        ASSERT_EQ (::chown (folder.getFullPathName().toRawUTF8(), nobody, nobody), 0);
    }
}

class ScopedEnvironment
{
public:
    ScopedEnvironment (const char* nameToSet, const juce::String& value) : name (nameToSet)
    {
        if (const char* old = std::getenv (name))
        {
            previous = old;
            hadValue = true;
        }
        ::setenv (name, value.toRawUTF8(), 1);
    }
    ~ScopedEnvironment()
    {
        if (hadValue)
            ::setenv (name, previous.c_str(), 1);
        else
            ::unsetenv (name);
    }

private:
    const char* name;
    std::string previous;
    bool hadValue = false;
};

juce::PluginDescription vst3At (const juce::File& bundle)
{
    juce::PluginDescription d;
    d.pluginFormatName = "VST3";
    d.name = bundle.getFileNameWithoutExtension();
    d.fileOrIdentifier = bundle.getFullPathName();
    return d;
}
} // namespace

TEST (ModuleReload, TheAliasFolderIsFreshAndOnlyThisUsers)
{
    test::TempFolder folder{"kv-modules"};
    const auto cache = folder["cache"];
    cache.createDirectory();
    ScopedEnvironment cacheHome ("XDG_CACHE_HOME", cache.getFullPathName());

    const auto privateRuntime = folder["runtime"];
    privateRuntime.createDirectory();
    ::chmod (privateRuntime.getFullPathName().toRawUTF8(), 0700);
    makeForeign (folder["open"], false);
    makeForeign (folder["foreign"], true);
    makeForeign (folder["theirs"], true, 0700);
    const auto link = folder["link"];
    privateRuntime.createSymbolicLink (link, true);

    const struct
    {
        const char* what;
        juce::File runtime;
        juce::File expectedParent;
    } rows[] = {
        {"a private runtime folder is used", privateRuntime, privateRuntime},
        {"a world-writable one is not", folder["open"], cache.getChildFile ("Korvalint")},
        {"another user's is not", folder["foreign"], cache.getChildFile ("Korvalint")},
        {"another user's closed one is not", ::geteuid() == 0 ? folder["theirs"] : folder["open"],
         cache.getChildFile ("Korvalint")},
        {"a link to a folder is not", link, cache.getChildFile ("Korvalint")},
        {"a relative path is not", juce::File(), cache.getChildFile ("Korvalint")},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        ScopedEnvironment runtime ("XDG_RUNTIME_DIR", row.runtime == juce::File()
                                                          ? juce::String ("run/user")
                                                          : row.runtime.getFullPathName());
        const auto made = modulereload::aliasFolder();
        ASSERT_NE (made, juce::File());
        EXPECT_EQ (made.getParentDirectory(), row.expectedParent);
        EXPECT_TRUE (platform::isPrivateFolder (made));
        struct stat info;
        ASSERT_EQ (::lstat (made.getFullPathName().toRawUTF8(), &info), 0);
        EXPECT_EQ (info.st_mode & 0777, 0700u);
        EXPECT_EQ (info.st_uid, ::geteuid());
        EXPECT_NE (modulereload::aliasFolder(), made) << "each is made fresh";
    }

    SCOPED_TRACE ("no private place at all: no folder, and the card will ask for a restart");
    makeForeign (cache.getChildFile ("Korvalint"), true);
    ScopedEnvironment runtime ("XDG_RUNTIME_DIR", folder["open"].getFullPathName());
    if (::geteuid() == 0)
    {
        EXPECT_EQ (modulereload::aliasFolder(), juce::File());
    }
}

TEST (ModuleReload, ARetryLinksTheBundleFromAPrivateFolderAndLeavesOthersFoldersAlone)
{
    test::TempFolder folder{"kv-modules"};
    const auto runtime = folder["runtime"];
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);

    // What another user could have made first under the names an earlier
    // version used: the shared temporary folder and the runtime folder.
    const auto pidName = "korvalint-modules-" + juce::String ((int)::getpid());
    const juce::File planted[] = {
        juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile (pidName),
        runtime.getChildFile (pidName),
    };
    for (const auto& f : planted)
    {
        makeForeign (f, true);
        ASSERT_TRUE (f.getChildFile ("theirs.txt").replaceWithText ("keep"));
    }

    // A bundle whose library is not there: a retry loads it through a fresh alias.
    const auto bundle = folder["plugins/Broken.vst3"];
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        // In a process of its own, so that its exit (which removes the
        // aliases' folder) can be watched.
        ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
        const auto description = vst3At (bundle);
        if (!modulereload::noteFailure (modulereload::forLoading (description)))
            ::_exit (2);
        const juce::File alias (modulereload::forLoading (description).fileOrIdentifier);
        const auto made = alias.getParentDirectory().getParentDirectory();
        const bool good = alias != bundle && alias.isSymbolicLink() && alias.getLinkedTarget() == bundle &&
                          made.getParentDirectory() == runtime && platform::isPrivateFolder (made) &&
                          !alias.isAChildOf (planted[0]) && !alias.isAChildOf (planted[1]);
        folder["made.txt"].replaceWithText (made.getFullPathName());
        std::exit (good ? 0 : 3); // static destructors run: the folder goes
    }
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0)
        << "2: no retry afresh; 3: the alias is not a link in a private folder";

    const juce::File made (folder["made.txt"].loadFileAsString());
    EXPECT_FALSE (made.exists()) << "the folder this run made is removed at its exit";
    EXPECT_TRUE (bundle.getChildFile ("Contents").isDirectory()) << "and nothing a link led to";
    for (const auto& f : planted)
    {
        EXPECT_EQ (f.getChildFile ("theirs.txt").loadFileAsString(), "keep") << f.getFullPathName();
        EXPECT_EQ (f.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1) << "nothing added";
        f.setReadOnly (false);
        f.deleteRecursively();
    }
}

TEST (ModuleReload, AnAliasFolderChangedSinceItWasMadeIsNotUsedAgain)
{
    test::TempFolder folder{"kv-modules"};
    const auto runtime = folder["runtime"];
    runtime.createDirectory();
    ::chmod (runtime.getFullPathName().toRawUTF8(), 0700);
    const auto bundle = folder["plugins/Broken.vst3"];
    ASSERT_TRUE (bundle.getChildFile ("Contents").createDirectory());
    // Where a link that replaced the folder leads: a folder of this user's,
    // closed, so only the link itself is wrong.
    const auto elsewhere = folder["elsewhere"];
    elsewhere.createDirectory();
    ::chmod (elsewhere.getFullPathName().toRawUTF8(), 0700);

    const struct
    {
        const char* what;
        std::function<bool (const juce::File&)> change;
    } rows[] = {
        {"made world-writable",
         [] (const juce::File& f) { return ::chmod (f.getFullPathName().toRawUTF8(), 0777) == 0; }},
        {"made readable by others",
         [] (const juce::File& f) { return ::chmod (f.getFullPathName().toRawUTF8(), 0755) == 0; }},
        {"made group-writable",
         [] (const juce::File& f) { return ::chmod (f.getFullPathName().toRawUTF8(), 0770) == 0; }},
        {"given to another user", [] (const juce::File& f)
         { return ::geteuid() == 0 && ::chown (f.getFullPathName().toRawUTF8(), nobody, nobody) == 0; }},
        {"replaced by a link",
         [&elsewhere] (const juce::File& f)
         {
             return f.moveFileTo (f.getSiblingFile (f.getFileName() + "-moved")) &&
                    elsewhere.createSymbolicLink (f, false);
         }},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        if (std::string (row.what) == "given to another user" && ::geteuid() != 0)
            continue; // only root gives a folder away
        folder["made.txt"].deleteFile();
        // A process of its own for each: the folder is made once per run.
        const pid_t child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            ::setenv ("XDG_RUNTIME_DIR", runtime.getFullPathName().toRawUTF8(), 1);
            const auto description = vst3At (bundle);
            if (!modulereload::noteFailure (modulereload::forLoading (description)))
                ::_exit (2);
            const auto first = modulereload::forLoading (description);
            const juce::File made =
                juce::File (first.fileOrIdentifier).getParentDirectory().getParentDirectory();
            if (made.getParentDirectory() != runtime || !platform::isPrivateFolder (made))
                ::_exit (3);
            folder["made.txt"].replaceWithText (made.getFullPathName());
            if (!row.change (made))
                ::_exit (4);

            // The retry fails again; the next one links the bundle afresh.
            if (!modulereload::noteFailure (first))
                ::_exit (5);
            const juce::File alias (modulereload::forLoading (description).fileOrIdentifier);
            const auto fresh = alias.getParentDirectory().getParentDirectory();
            const bool good = alias.isSymbolicLink() && alias.getLinkedTarget() == bundle && fresh != made &&
                              platform::isPrivateFolder (fresh) && fresh.getParentDirectory() == runtime &&
                              !alias.isAChildOf (elsewhere);
            std::exit (good ? 0 : 6);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        EXPECT_EQ (WEXITSTATUS (status), 0)
            << "2: no retry afresh; 3: the first folder is not private; 4: not changed; 5: no second "
               "retry; 6: the second alias is not a link in a fresh private folder";

        // The changed folder is left as it is, not removed at exit as the run's own.
        const juce::File made (folder["made.txt"].loadFileAsString());
        EXPECT_TRUE (made.exists() || made.isSymbolicLink());
        const auto leftovers = runtime.findChildFiles (juce::File::findFilesAndDirectories, false);
        EXPECT_EQ (leftovers.size(), std::string (row.what) == "replaced by a link" ? 2 : 1)
            << "the fresh folder goes at exit";
        // Cleared for the next row, as this user can.
        for (const auto& f : leftovers)
        {
            if (f.isSymbolicLink())
            {
                f.deleteFile();
                continue;
            }
            ::chown (f.getFullPathName().toRawUTF8(), ::geteuid(), ::getegid());
            ::chmod (f.getFullPathName().toRawUTF8(), 0700);
            f.deleteRecursively();
        }
        EXPECT_EQ (elsewhere.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0)
            << "nothing was linked in where the link led";
    }
}
} // namespace kv
