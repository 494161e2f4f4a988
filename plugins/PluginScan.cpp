#include "plugins/PluginCatalog.h"
#include "platform/AtomicReplace.h"
#include "platform/ChildProcess.h"
#include "platform/PrivateFolders.h"
#include "project/XmlValues.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <pthread.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv
{
namespace
{
constexpr int pollMs = 2;
// Folders below a VST3 folder that the walk enters; bundles sit one or two deep.
constexpr int maxFolderDepth = 16;
const juce::String resultEnding{".korvalint-scan.xml"};

// A folder only this user can enter: the children's result files are not
// left where other users could read or swap them.
juce::File makePrivateFolder (const juce::File& parent)
{
    parent.createDirectory();
    return platform::makeFreshPrivateFolder (parent, "korvalint-scan");
}

// The framework's parser descends one call level per nested element, and an
// element's destructor one per level of its children, so a cache text is
// parsed, checked and, when refused, taken apart on a thread whose stack holds
// as many levels as the cache's bound allows marks.
constexpr size_t stackBytesPerLevel = 2048;
constexpr size_t cacheParseStackBytes =
    (size_t)PluginCatalog::maxCacheMarks * stackBytesPerLevel + (1u << 20);
// PLUGINS, BUNDLE, PLUGIN: no cache written by the program nests deeper.
constexpr int cacheDepth = 3;

bool nestsDeeperThan (const juce::XmlElement& element, int levels)
{
    if (levels <= 0)
        return true;
    for (auto* child = element.getFirstChildElement(); child != nullptr; child = child->getNextElement())
        if (!child->isTextElement() && nestsDeeperThan (*child, levels - 1))
            return true;
    return false;
}

struct CacheParse
{
    const juce::String* text = nullptr;
    std::unique_ptr<juce::XmlElement> root;
};

void* parseCacheOnThisThread (void* job)
{
    auto& parse = *static_cast<CacheParse*> (job);
    auto root = xmlvalues::parseDocument (*parse.text, PluginCatalog::maxCacheMarks);
    if (root != nullptr && nestsDeeperThan (*root, cacheDepth))
        root.reset(); // here, on the deep stack
    parse.root = std::move (root);
    return nullptr;
}

} // namespace

std::vector<juce::PluginDescription> PluginCatalog::readScanResult (const juce::File& file, bool& failed)
{
    std::vector<juce::PluginDescription> found;
    const auto root = xmlvalues::parseDocument (file.loadFileAsString());
    failed = root == nullptr || !root->hasTagName ("SCAN");
    if (!failed)
        for (auto* element : root->getChildIterator())
        {
            juce::PluginDescription d;
            if (d.loadFromXml (*element))
                found.push_back (d);
        }
    return found;
}

juce::int64 PluginCatalog::modificationTime (const juce::String& path)
{
    struct stat info;
    if (path.isEmpty() || stat (path.toRawUTF8(), &info) != 0)
        return 0;
    return (juce::int64)info.st_mtim.tv_sec * 1000 + (juce::int64)info.st_mtim.tv_nsec / 1000000;
}

std::vector<juce::File> PluginCatalog::listBundles (const std::vector<juce::File>& folders,
                                                    const std::function<bool()>& stop)
{
    // Links may lead anywhere, back up the tree included: every real folder
    // (device and inode) is walked once, whatever path reaches it, and a
    // bundle reached by several paths is listed by the first. The depth bound
    // holds where file systems give no stable inodes.
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<juce::File> bundles;

    const auto realFolder = [] (const juce::String& path) -> std::optional<std::pair<dev_t, ino_t>>
    {
        struct stat info;
        if (::stat (path.toRawUTF8(), &info) != 0 || !S_ISDIR (info.st_mode))
            return std::nullopt;
        return std::make_pair (info.st_dev, info.st_ino);
    };

    std::function<void (const juce::String&, int)> walk = [&] (const juce::String& path, int depth)
    {
        juce::StringArray names;
        if (auto* dir = ::opendir (path.toRawUTF8()))
        {
            while (const auto* entry = ::readdir (dir))
            {
                const auto name = juce::String::fromUTF8 (entry->d_name);
                if (name != "." && name != "..")
                    names.add (name);
            }
            ::closedir (dir);
        }
        names.sort (false);

        for (const auto& name : names)
        {
            if (stop && stop())
                return;
            const auto child = path + "/" + name;
            const auto id = realFolder (child);
            if (!id.has_value() || !seen.insert (*id).second)
                continue;
            if (name.endsWith (".vst3"))
                bundles.emplace_back (child);
            else if (depth < maxFolderDepth)
                walk (child, depth + 1);
        }
    };

    for (const auto& folder : folders)
    {
        const auto path = folder.getFullPathName();
        const auto id = realFolder (path);
        if (id.has_value() && seen.insert (*id).second && !(stop && stop()))
            walk (path, 1);
    }
    return bundles;
}

void PluginCatalog::run()
{
    std::vector<CachedBundle> result;
    std::vector<std::pair<juce::String, juce::int64>> toScan;

    for (const auto& bundle : listBundles (vst3Folders, [this] { return threadShouldExit(); }))
    {
        const auto path = bundle.getFullPathName();
        if (blocked.contains (path))
            continue;
        const auto modified = modificationTime (path);
        const auto cached = std::find_if (scanBundles.begin(), scanBundles.end(),
                                          [&] (const CachedBundle& b) { return b.path == path; });
        if (!forceRescan && cached != scanBundles.end() && cached->modified == modified)
            result.push_back (*cached);
        else
            toScan.emplace_back (path, modified);
    }

    {
        const juce::ScopedLock lock (statusLock);
        scanTotal = (int)toScan.size();
        scanDone = 0;
    }

    const bool useChild = scannerExecutable.existsAsFile();
    const auto resultFolder =
        useChild && !toScan.empty() ? makePrivateFolder (scanResultParent) : juce::File();

    for (size_t i = 0; i < toScan.size() && !threadShouldExit(); ++i)
    {
        const auto& [path, modified] = toScan[i];
        {
            const juce::ScopedLock lock (statusLock);
            scanBundle = path;
            scanDone = (int)i + 1;
        }
        auto scanned = useChild ? scanInChild (path, resultFolder) : scanInProcess (path);
        scanned.modified = modified;
        result.push_back (std::move (scanned));
    }

    {
        const juce::ScopedLock lock (statusLock);
        scanTotal = 0;
        scanDone = 0;
    }
    if (resultFolder != juce::File())
        resultFolder.deleteRecursively();

    if (threadShouldExit())
        return;

    std::weak_ptr<bool> token = alive;
    juce::MessageManager::callAsync (
        [this, token, list = std::move (result)]() mutable
        {
            if (token.lock() != nullptr)
                takeResult (std::move (list));
        });
}

PluginCatalog::CachedBundle PluginCatalog::scanInChild (const juce::String& path,
                                                        const juce::File& resultFolder)
{
    CachedBundle bundle;
    bundle.path = path;
    bundle.failed = true;
    if (!resultFolder.isDirectory())
        return bundle;

    const auto resultFile = resultFolder.getNonexistentChildFile (
        "temp_" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()), resultEnding, false);

    // The child ends with this thread, also when the program crashes: a bundle
    // that hangs would otherwise keep it running, orphaned. It asks for that
    // itself, and ends at once when this process is gone before it could.
    const auto pid = startScanChild ({scannerExecutable.getFullPathName(), "--scan-vst3", path,
                                      resultFile.getFullPathName(), juce::String ((int)::getpid())});
    if (pid <= 0)
        return bundle;

    // Polled rather than waited for, so that a hanging child gives way both to
    // its time-out and to the program quitting.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    while (!platform::childEnded (pid))
    {
        if (threadShouldExit() || juce::Time::getMillisecondCounterHiRes() - started >= childTimeoutMs)
        {
            platform::killAndReap (pid); // no zombie stays behind
            resultFile.deleteFile();
            return bundle;
        }
        juce::Thread::sleep (pollMs);
    }

    bundle.plugins = readScanResult (resultFile, bundle.failed);
    resultFile.deleteFile();
    if (bundle.failed)
        bundle.plugins.clear();
    return bundle;
}

int PluginCatalog::startScanChild (const juce::StringArray& arguments)
{
    return (int)platform::startChild (arguments);
}

PluginCatalog::CachedBundle PluginCatalog::scanInProcess (const juce::String& path)
{
    CachedBundle bundle;
    bundle.path = path;
    scanMarker.replaceWithText (path, false, false, nullptr);
    for (auto* format : formatManager.getFormats())
        if (format->getName() == "VST3")
        {
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, path);
            for (const auto* d : found)
                bundle.plugins.push_back (*d);
            break;
        }
    scanMarker.deleteFile();
    return bundle;
}

void PluginCatalog::takeResult (std::vector<CachedBundle> result)
{
    bundles = std::move (result);
    saveCache();
    merge();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginCatalog::cacheToXml (const std::vector<CachedBundle>& list,
                                                             const juce::StringArray& blockedPaths)
{
    // Built from the end with prepends: an append walks the whole list of
    // children, which a large collection turns into minutes.
    auto root = std::make_unique<juce::XmlElement> ("PLUGINS");
    for (int i = blockedPaths.size(); --i >= 0;)
    {
        auto* element = new juce::XmlElement ("BLOCKED");
        element->setAttribute ("path", blockedPaths[i]);
        root->prependChildElement (element);
    }
    for (auto bundle = list.rbegin(); bundle != list.rend(); ++bundle)
    {
        auto* element = new juce::XmlElement ("BUNDLE");
        element->setAttribute ("path", bundle->path);
        element->setAttribute ("modified", juce::String (bundle->modified));
        if (bundle->failed)
            element->setAttribute ("failed", "1");
        for (auto d = bundle->plugins.rbegin(); d != bundle->plugins.rend(); ++d)
            element->prependChildElement (d->createXml().release());
        root->prependChildElement (element);
    }
    return root;
}

void PluginCatalog::cacheFromXml (const juce::XmlElement* root, std::vector<CachedBundle>& list,
                                  juce::StringArray& blockedPaths)
{
    if (root == nullptr || !root->hasTagName ("PLUGINS"))
        return;
    for (auto* element : root->getChildWithTagNameIterator ("BUNDLE"))
    {
        CachedBundle bundle;
        bundle.path = element->getStringAttribute ("path");
        bundle.modified = element->getStringAttribute ("modified").getLargeIntValue();
        bundle.failed = element->getBoolAttribute ("failed", false);
        for (auto* child : element->getChildIterator())
        {
            juce::PluginDescription d;
            if (d.loadFromXml (*child))
                bundle.plugins.push_back (d);
        }
        list.push_back (std::move (bundle));
    }
    for (auto* element : root->getChildWithTagNameIterator ("BLOCKED"))
        blockedPaths.add (element->getStringAttribute ("path"));
}

std::unique_ptr<juce::XmlElement> PluginCatalog::parseCache (const juce::String& text)
{
    CacheParse parse;
    parse.text = &text;
    pthread_attr_t attributes;
    if (pthread_attr_init (&attributes) != 0)
        return nullptr;
    pthread_t thread;
    const bool started = pthread_attr_setstacksize (&attributes, cacheParseStackBytes) == 0 &&
                         pthread_create (&thread, &attributes, parseCacheOnThisThread, &parse) == 0;
    pthread_attr_destroy (&attributes);
    if (!started)
        return nullptr; // no cache: the next scan looks at every bundle again
    pthread_join (thread, nullptr);
    return std::move (parse.root);
}

void PluginCatalog::saveCache() const
{
    if (!writeCacheFile (cacheFile, bundles, blocked))
        juce::Logger::writeToLog (
            "Plugins: the list of " + juce::String ((int)bundles.size()) +
            " bundles is not kept (too many to read back, or the file can't be written)");
}

bool PluginCatalog::writeCacheFile (const juce::File& file, const std::vector<CachedBundle>& list,
                                    const juce::StringArray& blockedPaths)
{
    // A cache the next start couldn't read would only be scanned and written again.
    const auto xml = cacheToXml (list, blockedPaths);
    if (xmlvalues::documentMarks (*xml) > maxCacheMarks)
        return false;
    file.getParentDirectory().createDirectory();
    return platform::replaceFileAtomically (file,
                                            [&xml] (juce::OutputStream& out)
                                            {
                                                xml->writeTo (out);
                                                return true; // the stream itself counts a failed write
                                            });
}

bool PluginCatalog::writeScanResult (const juce::XmlElement& scan, const juce::File& file)
{
    // Without a result the bundle counts as failed, as it would when the
    // result were refused on reading.
    if (!xmlvalues::fitsDocument (scan))
        return false;
    return platform::replaceFileAtomically (file,
                                            [&scan] (juce::OutputStream& out)
                                            {
                                                scan.writeTo (out);
                                                return true; // the stream itself counts a failed write
                                            });
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginCatalog::scanVst3Bundle (const juce::String& bundlePath)
{
    auto scan = std::make_unique<juce::XmlElement> ("SCAN");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundlePath);
    for (const auto* description : found)
        scan->addChildElement (description->createXml().release());
    return scan;
}

void PluginCatalog::runVst3Scanner (const juce::String& bundlePath, const juce::String& outputPath)
{
    // Plug-ins expect a message thread while they are inspected; the child
    // never opens a window, so no display is needed. The framework is never
    // shut down again: the process ends right after the result is in place,
    // before anything unloads the plug-in (whose static destructors have
    // crashed children before, turning a good scan into a failed one).
    juce::initialiseJuce_GUI();
    const auto scan = scanVst3Bundle (bundlePath);
    writeScanResult (*scan, juce::File (outputPath));

    std::_Exit (0);
}
} // namespace kv
