// The "keys" value of the settings file, read with and without the mark that
// tells newer key lists from older ones.
#include "app/KeyBindings.h"
#include "fuzz/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

KV_FUZZ_TARGET (KeyBindingsText)
{
    const auto text = kv::fuzz::inputAsText (data, size);
    for (const bool hasClickMark : {false, true})
    {
        const auto keys = kv::KeyBindings::fromSettingsText (text, hasClickMark);
        if (!(keys.jumpSeconds >= kv::KeyBindings::minJumpSeconds &&
              keys.jumpSeconds <= kv::KeyBindings::maxJumpSeconds))
        {
            std::fprintf (stderr, "jump step out of range: %f\n", keys.jumpSeconds);
            std::abort();
        }
    }
}
