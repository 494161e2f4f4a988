#pragma once
#include <juce_core/juce_core.h>
#include <csignal>
#include <cstdint>

namespace juce
{
class PluginDescription;
}

// Crash attribution and the handlers that write crash blocks into the run log.
//
// A fatal signal appends a block between "=== CRASH ===" and "=== END ==="
// to the open log: the signal, the thread, the plug-ins being instantiated,
// the plug-in the crash happened in and the call stack. A crash inside a
// registered plug-in's code also leaves the "crashed-in" marker for the next
// start. The signal handler runs in the worst possible state, so it uses only
// data prepared in advance (the code table below, the log's descriptor and
// the two character buffers of AppLog.h), raw system calls, and no locks.
//
// An uncaught C++ exception writes its own block and then aborts, which
// writes a crash block as well. There is no Objective-C runtime on Linux, so
// there is no handler for its exceptions.
namespace kv::applog
{
/** One code segment of a loaded plug-in image. Plain data: the signal handler reads it. */
struct PluginCodeRange
{
    std::uint64_t start = 0;   ///< first address of the segment
    std::uint64_t end = 0;     ///< address just past it
    char identifier[512] = {}; ///< the description's identifier string, at most 511 bytes
    char name[192] = {};       ///< the plug-in's log name, at most 191 bytes
};

constexpr int maxRanges = 256;

/** Entries 0 .. numRanges - 1 are valid. Filled on the message thread, an
    entry completely before numRanges grows; entries are never removed. */
extern PluginCodeRange ranges[maxRanges];
extern volatile int numRanges;

/** Installs the fatal-signal and uncaught-exception handlers, once per
    process; the calling thread (the main thread) gets the alternate signal
    stack, and every thread started afterwards gets one of its own as it
    starts, from stacks made ahead, so that a stack overflow on any thread
    still writes its block. Called at the end of startRun. */
void installCrashHandlers();

/** Gives the calling thread an alternate signal stack when it has none,
    from the stacks made ahead: for threads this process did not start, such
    as an audio server's callback thread, on their first call. Allocates
    nothing, takes no lock and makes one system call once it has a stack;
    nothing before installCrashHandlers. Any thread. */
void prepareThreadForCrashes() noexcept;

/** True once installCrashHandlers has run in this process. Message thread. */
extern bool handlersInstalled;

/** The fatal-signal handler (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS). */
void onCrashSignal (int signalNumber, siginfo_t* info, void* context);

/** The terminate handler: writes the uncaught exception block, then aborts. */
[[noreturn]] void onTerminate();

/** One line describing the machine: system, model, processor, architecture,
    memory, locale, joined by " · ". Any thread. */
juce::String systemSummary();

/** Adds one code range to the table unless the same start and end are there
    already, the table is full or start >= end; texts are cut to their fields.
    Returns true when added. Message thread (writers are serialised). */
bool addCodeRange (std::uint64_t start, std::uint64_t end, const juce::String& identifier,
                   const juce::String& name);

/** Adds the code segments of every loaded image inside the plug-in's bundle
    (for VST3 the description's file) to the table and logs each; logs when
    none is found. Call after an instance was created. Message thread. */
void registerPluginCode (const juce::PluginDescription& description);

namespace detail
{
/** Writes a zero-terminated text to the log descriptor with plain write
    calls; nothing when the text is null or the log is closed. Async-signal-safe. */
void raw (const char* text) noexcept;

/** Writes "0x" and 16 lower-case hexadecimal digits the same way. Async-signal-safe. */
void rawHex (std::uint64_t value) noexcept;

/** Stages of the fatal-signal handler that tests can hold a thread at. */
enum class CrashStage
{
    entered, ///< a thread has just entered the handler
    written  ///< its block is written; the process ends next
};

/** Null in the program. A test sets it to line up threads that crash at
    once; it runs inside the signal handler, so it must be async-signal-safe. */
extern void (*crashStageHook) (CrashStage stage) noexcept;
} // namespace detail
} // namespace kv::applog
