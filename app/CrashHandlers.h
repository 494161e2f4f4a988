#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

// Crash attribution and the handlers that write crash blocks into the run log.
namespace kv::applog
{
/** One code segment of a loaded plug-in image. Plain data: the signal handler reads it. */
struct PluginCodeRange
{
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    char identifier[512] = {};
    char name[192] = {};
};

constexpr int maxRanges = 256;

/** Entries 0 .. numRanges - 1 are valid. Filled on the message thread, an
    entry completely before numRanges grows; entries are never removed. */
extern PluginCodeRange ranges[maxRanges];
extern volatile int numRanges;

/** Installs the fatal-signal and uncaught-exception handlers, once per process. */
void installCrashHandlers();

/** One line describing the machine: system, model, processor, cores, memory, locale. */
juce::String systemSummary();
} // namespace kv::applog
