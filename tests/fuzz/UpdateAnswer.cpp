// The update endpoint's answer: text from the network, read the way the
// check reads the downloaded body.
#include "fuzz/FuzzTarget.h"
#include "update/UpdateCheck.h"

#include <cstdio>
#include <cstdlib>

KV_FUZZ_TARGET (UpdateAnswer)
{
    juce::MemoryOutputStream body;
    body.write (data, size);
    const auto offer = kv::update::parseOffer (body.toUTF8(), kv::update::siteAddress);
    if (!offer.has_value())
        return;

    if (offer->size <= 0 || !offer->url.startsWith (kv::update::siteAddress) || offer->sha256.length() != 64)
    {
        std::fprintf (stderr, "offer accepted that fails its test: %s\n", offer->url.toRawUTF8());
        std::abort();
    }
    // The offer is then weighed against the running version, both ways round.
    const int newer = kv::update::compareVersions (offer->version, kv::update::currentVersion());
    const int older = kv::update::compareVersions (kv::update::currentVersion(), offer->version);
    if ((newer > 0) != (older < 0) || (newer == 0) != (older == 0))
    {
        std::fprintf (stderr, "versions compare both ways: %s\n", offer->version.toRawUTF8());
        std::abort();
    }
}
