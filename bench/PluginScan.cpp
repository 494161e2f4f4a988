// Plug-in scan figures: every zam-plugins bundle in /usr/lib/vst3 scanned in
// child processes of the program from an empty cache, then again from the
// cache it wrote (nothing changed, so no child is started).

#include "plugins/PluginCatalog.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>

namespace
{
double secondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
}

/** Refreshes and runs the message loop until the scan's result has been taken over; seconds taken. */
double timedScan (kv::PluginCatalog& catalog)
{
    int changes = 0;
    catalog.onChange = [&changes] { ++changes; };
    const auto start = std::chrono::steady_clock::now();
    catalog.refresh (false);
    while (changes < 2)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
    const auto seconds = secondsSince (start);
    catalog.onChange = nullptr;
    return seconds;
}
} // namespace

int main()
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    kv::PluginCatalog::scannerExecutable = juce::File (KV_APP_BINARY);
    const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory)
                            .getNonexistentChildFile ("kv-bench-scan", "");
    folder.createDirectory();
    const auto cache = folder.getChildFile ("plugins.xml");
    const juce::File vst3 ("/usr/lib/vst3");
    const int bundles = vst3.findChildFiles (juce::File::findDirectories, false, "*.vst3").size();

    juce::AudioPluginFormatManager formats;
    double cold = 0.0, warm = 0.0;
    size_t listed = 0;
    {
        kv::PluginCatalog catalog (formats, cache);
        catalog.vst3Folders = {vst3};
        cold = timedScan (catalog);
        listed = catalog.plugins.size();
    }
    {
        kv::PluginCatalog catalog (formats, cache);
        catalog.vst3Folders = {vst3};
        warm = timedScan (catalog);
    }

    std::printf ("VST3 scan of %d bundles in /usr/lib/vst3 (%zu plug-ins listed with the built-ins)\n",
                 bundles, listed);
    std::printf ("  empty cache, one child per bundle: %.3f s\n", cold);
    std::printf ("  warm cache, nothing to scan:       %.3f s\n", warm);
    folder.deleteRecursively();
    return 0;
}
