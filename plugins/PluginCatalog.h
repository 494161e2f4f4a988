#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kv
{
/** The one list of effect plug-ins that the user can put into a slot: the two
    built-ins, the AudioUnit effects and the VST3 effects found by a scan.

    VST3 bundles run their own code when they are inspected, and a faulty one
    can crash or hang whoever loads it. The scan therefore runs on a thread of
    its own and inspects each bundle in a short-lived child process of the
    program ("--scan-vst3" bundle result pid); a child that hangs is killed. Results
    are kept per bundle in "plugins.xml", so later scans look only at new or
    changed bundles. Everything but the scan thread runs on the message thread. */
class PluginCatalog : private juce::Thread
{
public:
    /** One scanned VST3 bundle, as kept in the cache file. */
    struct CachedBundle
    {
        juce::String path;        ///< absolute bundle path, as the folder walk gave it
        juce::int64 modified = 0; ///< bundle modification time, ms since 1970 UTC (0 when unknown)
        std::vector<juce::PluginDescription> plugins; ///< every type found, instruments included
        bool failed = false;                          ///< the child failed, timed out or left no valid result
    };

    /** Reads the cache, blocks a bundle left in the scan marker, lists the
        AudioUnits and merges; starts no scan. The format manager is kept. Message thread. */
    PluginCatalog (juce::AudioPluginFormatManager& formatManager, const juce::File& cacheFile);

    /** Stops the scan (a child being waited for is killed) and releases everything. Message thread. */
    ~PluginCatalog() override;

    /** Lists the AudioUnits again and merges, then starts a VST3 scan unless one
        runs; rescanAll makes that scan inspect every bundle. Message thread. */
    void refresh (bool rescanAll);

    /** "Scanning plugins · <bundle> · <n> of <total>" while a bundle is being
        scanned, else empty. Any thread. */
    juce::String getScanStatus() const;

    /** True from the start of a scan until its thread has ended. Any thread. */
    bool isScanning() const;

    /** The list entry that stands for a stored description, or nothing. Message thread. */
    std::optional<juce::PluginDescription> find (const juce::PluginDescription& description) const;

    /** Maker and name in lower case, reduced to a-z and 0-9, joined by "|": one plug-in across formats. */
    static juce::String normalisedKey (const juce::PluginDescription& description);

    /** Rebuilds vst3Plugins and plugins from bundles and audioUnits, then calls onChange. Message thread. */
    void merge();

    /** Writes bundles and blocked to the cache file (atomically); a failure is only logged. Message thread.
     */
    void saveCache() const;

    /** Writes a cache file (atomically); false, with the old file untouched, when it can't be
        written or would hold more than its reader accepts (maxCacheMarks). */
    static bool writeCacheFile (const juce::File& file, const std::vector<CachedBundle>& bundles,
                                const juce::StringArray& blocked);

    /** Writes a scan child's SCAN document (atomically); false, with nothing written, when it
        can't be written or would hold more than readScanResult accepts. */
    static bool writeScanResult (const juce::XmlElement& scan, const juce::File& file);

    /** The AudioUnit effects the system lists, without loading any. None on this platform. */
    static std::vector<juce::PluginDescription> listAudioUnitEffects();

    /** The two built-in plug-ins' descriptions: the amplifier, then the pedal board. */
    static std::vector<juce::PluginDescription> builtinDescriptions();

    /** The merged list of built-ins, AudioUnits and the VST3 effects without an
        AudioUnit twin, sorted for the user. */
    static std::vector<juce::PluginDescription>
    mergeLists (const std::vector<juce::PluginDescription>& audioUnits,
                const std::vector<juce::PluginDescription>& vst3);

    /** The list order: built-ins, then the program's maker, then maker and name ignoring case. */
    static bool comesBefore (const juce::PluginDescription& a, const juce::PluginDescription& b);

    /** The PLUGINS element of the cache file. */
    static std::unique_ptr<juce::XmlElement> cacheToXml (const std::vector<CachedBundle>& bundles,
                                                         const juce::StringArray& blocked);

    /** Most '<' characters the cache file may hold: the one bound of its writer and its
        reader, its own because a collection outgrows the bound of the other files. It
        keeps 10,000 bundles of ten plug-ins each (a bundle's two tags and one per
        plug-in) with room to spare for the root and the blocked bundles. */
    static constexpr int maxCacheMarks = 10000 * (2 + 10) + 5000;

    /** The cache document in a text, or nullptr when it is no XML or holds more than
        maxCacheMarks marks, or nests deeper than a cache does (its nesting is never
        left for the message thread's stack to take apart). Any thread. */
    static std::unique_ptr<juce::XmlElement> parseCache (const juce::String& text);

    /** Reads a cache document; anything but a PLUGINS root reads as nothing. */
    static void cacheFromXml (const juce::XmlElement* root, std::vector<CachedBundle>& bundles,
                              juce::StringArray& blocked);

    /** A bundle directory's modification time in ms since 1970 UTC, 0 when it cannot be read. */
    static juce::int64 modificationTime (const juce::String& path);

    /** Every type that the VST3 format finds in one bundle, as a SCAN element.
        Needs an initialised message manager on the calling thread. */
    static std::unique_ptr<juce::XmlElement> scanVst3Bundle (const juce::String& bundlePath);

    /** The "*.vst3" bundles under the folders, in order (each folder's entries by name, depth
        first), following links: each real folder is entered once and each bundle listed once,
        by the first path that reaches it, at most 16 folders deep. A bundle's own folder is
        not searched further. Returns what it has as soon as `stop` (when given) says so. */
    static std::vector<juce::File> listBundles (const std::vector<juce::File>& folders,
                                                const std::function<bool()>& stop = {});

    /** The descriptions in a scan child's result file; failed when it holds no SCAN document. */
    static std::vector<juce::PluginDescription> readScanResult (const juce::File& file, bool& failed);

    /** The body of a scan child: scans the bundle, writes the SCAN document to
        outputPath and ends the process with status 0. Never returns. */
    [[noreturn]] static void runVst3Scanner (const juce::String& bundlePath, const juce::String& outputPath);

    /** Starts arguments[0] (a path) with the rest as its arguments, as a scan child,
        without forking this process (posix_spawn): with /dev/null as its standard
        streams, no other descriptor of this process, default signal handling and no
        signal blocked. The program's scan entry asks to be ended (SIGKILL) when the
        calling thread ends, so that a hanging bundle never outlives the program, and
        ends at once when the pid given after its output path is no longer its parent.
        The child's pid, or -1. The caller reaps it (waitpid). */
    static int startScanChild (const juce::StringArray& arguments);

    /** The executable started as a scan child; empty until the entry point sets it. */
    static juce::File scannerExecutable;

    /** The folders searched for "*.vst3" bundles, in order: the VST3 locations
        of this platform. Tests point it elsewhere before refreshing. */
    std::vector<juce::File> vst3Folders;

    /** How long a scan child may run before it is killed, ms. */
    int childTimeoutMs = 30000;

    /** Where each scan makes its private folder (mode 0700) for the children's result files. */
    juce::File scanResultParent = juce::File::getSpecialLocation (juce::File::tempDirectory);

    std::function<void()> onChange; ///< called as the last step of every merge
    juce::AudioPluginFormatManager& formatManager;
    const juce::File cacheFile;                      ///< "plugins.xml"
    const juce::File scanMarker;                     ///< "scanning.txt" beside the cache file
    std::vector<juce::PluginDescription> audioUnits; ///< the AudioUnit effects as last listed
    std::vector<juce::PluginDescription>
        vst3Plugins;                              ///< every cached effect (no instruments), in bundle order
    std::vector<juce::PluginDescription> plugins; ///< the merged, sorted list shown to the user
    std::vector<CachedBundle> bundles;            ///< the VST3 cache
    juce::StringArray blocked;                    ///< bundle paths that are never scanned

private:
    void run() override;
    CachedBundle scanInChild (const juce::String& path, const juce::File& resultFolder);
    CachedBundle scanInProcess (const juce::String& path);
    void takeResult (std::vector<CachedBundle> result);

    std::vector<CachedBundle> scanBundles; ///< the scan thread's copy of the cache
    bool forceRescan = false;
    juce::String scanBundle; ///< guarded by statusLock
    int scanTotal = 0;       ///< guarded by statusLock
    int scanDone = 0;        ///< guarded by statusLock
    juce::CriticalSection statusLock;
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginCatalog)
};
} // namespace kv
