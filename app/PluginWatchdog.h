#pragma once
#include <functional>

// A thread beside the message thread that watches its calls into plug-ins
// (audio/PluginCalls.h). One that has not returned after stuckAfterMs is
// named in the "crashed-in" marker and the log, so that a kill now still
// holds the plug-in back at the next start; the marker goes again when the
// call returns. A message thread that stops answering outside such a call
// (it misses the beat of its own timer for as long) while a plug-in's window
// is open is put down to that plug-in the same way: the editor's painting,
// mouse handling and timers run there without the program calling them. While it is stuck, a SIGTERM or a
// quit already under way (both wait for the message thread) ends the process from here instead.
namespace kv::pluginwatchdog
{
/** How long a call may take before it counts as stuck, in ms. */
constexpr int stuckAfterMs = 3000;

/** Starts the watching thread (after applog::startRun). Message thread. */
void start();

/** Stops it (before applog::endRun). Message thread. */
void stop();

/** The program is quitting: a call stuck now ends the process. Any thread. */
void quitting();

/** Runs on the watching thread just before it ends the process, to save
    what can be saved without the message thread; an empty function clears
    it. Message thread. */
void setBeforeEnd (std::function<void()> fn);
} // namespace kv::pluginwatchdog
