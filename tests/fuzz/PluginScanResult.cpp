// The scan child's result file: a plug-in's own code runs in the child and
// can leave a damaged or half-written document behind.
#include "fuzz/FuzzTarget.h"
#include "plugins/PluginCatalog.h"

KV_FUZZ_TARGET (PluginScanResult)
{
    bool failed = true;
    const auto found = kv::PluginCatalog::readScanResult (
        kv::fuzz::writeInput ("temp_1.korvalint-scan.xml", data, size), failed);

    // What a scan found is kept in the cache at once.
    kv::PluginCatalog::CachedBundle bundle;
    bundle.path = "/usr/lib/vst3/Fuzzed.vst3";
    bundle.plugins = found;
    bundle.failed = failed;
    kv::PluginCatalog::cacheToXml ({bundle}, {});
}
