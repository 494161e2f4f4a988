#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

namespace juce
{
class PluginDescription;
}

// The run log: one plain-text file per run plus small marker files beside it
// that tell the next start how this run ended ("running"), which plug-ins were
// being instantiated ("loading") and which plug-in a crash was blamed on
// ("crashed-in"). The crash handlers write into the same descriptor with raw
// system calls and never take the lock, so the few values they read are plain
// fixed-size data prepared in advance.
namespace kv::applog
{
/** Bytes a run may write to its log before further lines are dropped. */
constexpr std::int64_t maxLogBytes = 4194304;

/** The line written once in place of the first line that would cross the cap. */
inline constexpr const char* logFullNotice = "(log is full, further lines are dropped)\n";

/** Facts about how the previous run ended, read at start-up. All fields but
    previousLog stay false/empty/0 unless endedUnexpectedly is true. */
struct Previous
{
    bool endedUnexpectedly = false; ///< its "running" marker was left behind
    bool crashLogged = false;       ///< its log holds a crash block
    juce::StringArray loadingIds;   ///< identifier strings of plug-ins being created when it ended
    juce::StringArray loadingNames; ///< their log names, same order
    juce::String crashedInId;       ///< plug-in a crash was attributed to, or empty
    juce::String crashedInName;     ///< its log name
    juce::String stuckDoing;        ///< what it was doing when it stopped responding; empty for a crash
    juce::File previousLog;         ///< "Korvalint-previous.log" in the log folder
    std::int64_t startedMs = 0;     ///< start of that run, ms since 1970; 0 when unknown
};

/** Descriptor of the open log file, -1 while closed. Read by the crash handlers without a lock. */
extern volatile int logFd;

/** Zero-terminated full path of the "crashed-in" marker, set by startRun for the crash handlers. */
extern char crashedInPath[1024];

namespace detail
{
/** Zero-terminated log names of the plug-ins being created now, joined with ", ".
    Rewritten under the log lock; the crash handler reads it as it is. */
extern char loadingText[1024];
} // namespace detail

/** Starts the run: log folder, rotation of the previous log, facts of the
    previous run, markers, header, crash handlers. Message thread, first thing. */
void startRun();

/** Ends the run: deletes the "running" and "loading" markers and closes the log.
    A run that could not finish (a plug-in stuck on the audio thread, the device
    left open) passes false: "running" stays, so the next start counts it as
    ended unexpectedly and reads the "crashed-in" marker. */
void endRun (bool finished = true);

/** Appends one line "HH:MM:SS  text". Any thread; does nothing while the log is closed. */
void write (const juce::String& text);

/** Writes raw text under the 4 MiB cap. The caller holds the log lock. */
void writeLocked (const juce::String& text);

/** Records that an instance of this plug-in is about to be created (updates the "loading" marker). */
void beginLoading (const juce::PluginDescription& description);

/** Records that the instance begun with beginLoading now exists or failed. */
void endLoading (const juce::PluginDescription& description);

/** Writes the "crashed-in" marker for a plug-in a thread is stuck in (the
    audio thread in its processing, the message thread in any other call),
    with what it was doing as a third field, so that the next start holds it
    back whether this run is killed or quits (with endRun (false)). Any thread. */
void markStuckIn (const juce::PluginDescription& description, const juce::String& doing);

/** The plug-in has come back from a call markStuckIn named: the marker names
    the plug-in of another stall still on, or goes; "Plugin X responds again"
    is logged once no thread is stuck in it any more. Nothing for a plug-in
    markStuckIn did not name. Any thread. */
void clearStuckIn (const juce::PluginDescription& description);

/** Facts of the previous run; valid after startRun. Message thread. */
const Previous& previousRun();

/** The end of a text file, at most maxBytes from its end, with a note on the
    bytes left out and the partial first line dropped. Empty when unreadable. */
juce::String readTail (const juce::File& file, int maxBytes);

/** A plug-in's name in the log: manufacturer, ": ", name. */
juce::String logName (const juce::PluginDescription& description);

/** The log folder of this run (set by startRun). */
juce::File folder();

/** The log lock: a recursive lock serialising writes, the loading lists and start and end of a run. */
juce::CriticalSection& lock();
} // namespace kv::applog
