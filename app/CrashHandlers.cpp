#include "app/CrashHandlers.h"

namespace kv::applog
{
PluginCodeRange ranges[maxRanges];
volatile int numRanges = 0;

void installCrashHandlers() {}

juce::String systemSummary() { return juce::SystemStats::getOperatingSystemName(); }
} // namespace kv::applog
