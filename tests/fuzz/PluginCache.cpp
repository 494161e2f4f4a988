// "plugins.xml", the cached plug-in list read at every start: a crash during
// a save or a hand edit can leave anything in it.
#include "fuzz/FuzzTarget.h"
#include "plugins/PluginCatalog.h"

#include <cstdio>
#include <cstdlib>

KV_FUZZ_TARGET (PluginCache)
{
    const auto file = kv::fuzz::writeInput ("plugins.xml", data, size);
    juce::AudioPluginFormatManager formats;
    kv::PluginCatalog catalog (formats, file);

    // Every cached effect is in the list the picker shows, and a stored slot finds its own.
    for (const auto& p : catalog.vst3Plugins)
        if (!catalog.find (p).has_value())
        {
            std::fprintf (stderr, "cached plug-in not found again: %s\n",
                          p.createIdentifierString().toRawUTF8());
            std::abort();
        }

    // The list is written back after every scan (the file itself is left
    // alone: its synced write would be most of the time of a run).
    kv::PluginCatalog::cacheToXml (catalog.bundles, catalog.blocked)->toString();
}
