#pragma once
// Stand-in for the update check until its own work lands: the running version
// and the offer type the main screen holds. The update issue replaces this file.
#include <juce_core/juce_core.h>

namespace kv::update
{
/** KORVALINT_VERSION_OVERRIDE when set and not empty, else the built version. */
juce::String currentVersion();

/** An offer of the update endpoint. */
struct Info
{
    juce::String version;
};
} // namespace kv::update
