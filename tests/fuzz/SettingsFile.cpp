// "Korvalint.settings" can be damaged by a crash during a save or edited by hand.
#include "app/Settings.h"
#include "fuzz/FuzzTarget.h"

#include <cstdio>
#include <cstdlib>

KV_FUZZ_TARGET (SettingsFile)
{
    const auto file = kv::fuzz::writeInput ("Korvalint.settings", data, size);
    auto properties = kv::Settings::open (file.getParentDirectory());
    const auto settings = kv::Settings::read (*properties);

    if (! (settings.uiScale >= kv::Settings::minUiScale && settings.uiScale <= kv::Settings::maxUiScale))
    {
        std::fprintf (stderr, "UI scale out of range: %f\n", settings.uiScale);
        std::abort();
    }
}
