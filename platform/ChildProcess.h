#pragma once
#include <juce_core/juce_core.h>

#include <optional>
#include <sys/types.h>

// Children this program starts of its own executable (a plug-in bundle's scan,
// an audio device's trial open) run code that may hang or crash, away from the
// program's threads.
namespace kv::platform
{
/** Starts arguments[0] (a path) with the rest as its arguments without forking
    this process (posix_spawn): with /dev/null as its standard streams, no other
    descriptor of this process, default signal handling and no signal blocked.
    The child's pid, or -1. The caller reaps it (childEnded or killAndReap). */
pid_t startChild (const juce::StringArray& arguments);

/** Whether the child has ended; reaps it when it has. */
bool childEnded (pid_t pid);

/** The child's exit code once it has ended (reaped then), -1 when a signal
    ended it; nullopt while it runs. */
std::optional<int> childExitStatus (pid_t pid);

/** Ends the child and waits until it is reaped: no zombie stays behind. */
void killAndReap (pid_t pid);

/** Asks the kernel to end this process (SIGKILL) when the thread that started
    it ends, and ends at once when `parent` (the starter's pid, when given) is
    no longer its parent: the starter was gone before the request was made.
    For the entry of a child started with startChild. */
void endWithTheStarter (const char* parent);
} // namespace kv::platform
