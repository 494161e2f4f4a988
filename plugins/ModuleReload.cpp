#include "plugins/ModuleReload.h"

#include <dlfcn.h>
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
    juce::File folder;

    ~State()
    {
        // The links are only needed to open the libraries; loaded ones stay mapped.
        if (folder != juce::File())
            folder.deleteRecursively (false);
    }
};

State& state()
{
    static State s;
    return s;
}

// A fresh path for the bundle: <temp>/korvalint-modules-<pid>/<n>/<bundle name>,
// a symbolic link to the bundle; the library keeps its name inside it.
juce::String makeAlias (const juce::String& bundle)
{
    auto& s = state();
    if (s.folder == juce::File())
        s.folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                       .getChildFile ("korvalint-modules-" + juce::String ((int)::getpid()));
    const juce::File real (bundle);
    const auto alias = s.folder.getChildFile (juce::String (++s.aliases)).getChildFile (real.getFileName());
    if (!alias.getParentDirectory().createDirectory() || !real.createSymbolicLink (alias, true))
        return {};
    return alias.getFullPathName();
}
} // namespace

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
    // A library that did open keeps a working handle: a retry simply tries again.
    if (libraryLoaded (loadedWith.fileOrIdentifier))
        return true;
    state().dead.insert (loadedWith.fileOrIdentifier);
    const auto probe = juce::File::getSpecialLocation (juce::File::tempDirectory);
    return probe.hasWriteAccess();
}
} // namespace kv::modulereload
