#include "plugins/ModuleReload.h"
#include "platform/PrivateFolders.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <map>
#include <set>

namespace kv::modulereload
{
namespace
{
struct State
{
    std::map<juce::String, juce::String> current; // bundle → the path it is loaded through now
    std::set<juce::String> dead;                  // paths whose library handle failed to open
    int aliases = 0;
    juce::File folder; // made by this process (aliasFolder), or empty
    bool folderTried = false;

    ~State()
    {
        // The links are only needed to open the libraries; loaded ones stay
        // mapped. Only the folder this process made goes, and nothing a link
        // leads to.
        if (folder != juce::File() && platform::isPrivateFolder (folder))
            folder.deleteRecursively (false);
    }
};

State& state()
{
    static State s;
    return s;
}

// The program loads whatever library a link in this folder leads to, so it
// is made once per run, fresh, where only this user can write.
const juce::File& folderOfAliases()
{
    auto& s = state();
    if (!s.folderTried)
    {
        s.folderTried = true;
        s.folder = aliasFolder();
    }
    return s.folder;
}

// A fresh path for the bundle: <private folder>/<n>/<bundle name>, a symbolic
// link to the bundle; the library keeps its name inside it.
juce::String makeAlias (const juce::String& bundle)
{
    auto& s = state();
    auto folder = folderOfAliases();
    // Checked again at every use: its mode or owner changed since, or
    // something else in its place, it is left as it is (and not removed at
    // exit), and a fresh one is made.
    if (folder != juce::File() && !platform::isPrivateFolder (folder))
    {
        s.folder = aliasFolder();
        folder = s.folder;
        if (!platform::isPrivateFolder (folder))
            return {};
    }
    if (folder == juce::File())
        return {};
    const juce::File real (bundle);
    const auto number = folder.getChildFile (juce::String (++s.aliases));
    const auto alias = number.getChildFile (real.getFileName());
    if (::mkdir (number.getFullPathName().toRawUTF8(), 0700) != 0 || !real.createSymbolicLink (alias, false))
        return {};
    return alias.getFullPathName();
}
} // namespace

juce::File aliasFolder()
{
    return platform::makeFreshPrivateFolder (platform::privateRuntimeFolder(), "korvalint-modules");
}

juce::File libraryOf (const juce::String& bundle)
{
    const juce::File file (bundle);
    struct utsname machine
    {
    };
    if (::uname (&machine) != 0)
        return {};
    return file.getChildFile ("Contents")
        .getChildFile (juce::String (machine.machine) + "-linux")
        .getChildFile (file.getFileNameWithoutExtension() + ".so");
}

bool libraryLoaded (const juce::String& bundle)
{
    const auto library = libraryOf (bundle);
    if (!library.existsAsFile())
        return false;
    // RTLD_NOLOAD finds a loaded library by its name or by its file, and loads nothing.
    if (void* handle = ::dlopen (library.getFullPathName().toRawUTF8(), RTLD_LAZY | RTLD_NOLOAD))
    {
        ::dlclose (handle);
        return true;
    }
    return false;
}

juce::PluginDescription forLoading (const juce::PluginDescription& description)
{
    if (description.pluginFormatName != "VST3")
        return description;
    auto& s = state();
    const auto bundle = description.fileOrIdentifier;
    const auto found = s.current.find (bundle);
    auto path = found != s.current.end() ? found->second : bundle;
    if (s.dead.count (path) != 0 && !libraryLoaded (bundle))
    {
        const auto alias = makeAlias (bundle);
        if (alias.isNotEmpty())
        {
            s.current[bundle] = alias;
            path = alias;
        }
    }
    auto copy = description;
    copy.fileOrIdentifier = path;
    return copy;
}

bool noteFailure (const juce::PluginDescription& loadedWith)
{
    if (loadedWith.pluginFormatName != "VST3")
        return true;
    // A library that opened but gave no plug-in stays mapped: every later
    // load in this run gets that same library again, whatever the file on
    // disk holds now, so only a restart tries the file again.
    if (libraryLoaded (loadedWith.fileOrIdentifier))
        return false;
    state().dead.insert (loadedWith.fileOrIdentifier);
    return folderOfAliases() != juce::File();
}
} // namespace kv::modulereload
