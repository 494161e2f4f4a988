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

    const auto require = [] (bool condition, const char* what, double value)
    {
        if (!condition)
        {
            std::fprintf (stderr, "%s out of range: %f\n", what, value);
            std::abort();
        }
    };
    require (settings.uiScale >= kv::Settings::minUiScale && settings.uiScale <= kv::Settings::maxUiScale,
             "UI scale", settings.uiScale);
    require (settings.tunerA4 >= 430.0 && settings.tunerA4 <= 450.0, "tuner A4", settings.tunerA4);
    require (settings.setTimeMode >= 0 && settings.setTimeMode <= 2, "set time mode", settings.setTimeMode);
}
