#include "platform/QuitSignal.h"

#include <atomic>
#include <signal.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
std::atomic<bool> terminationSeen{false};
static_assert (std::atomic<bool>::is_always_lock_free);

// Only async-signal-safe calls here: note the request, and forward it as
// SIGINT, whose handler (installed by the framework with its message loop)
// sets the flag that the loop turns into a quit.
void forwardTermination (int)
{
    terminationSeen.store (true);
    ::kill (::getpid(), SIGINT);
}
} // namespace

void routeTerminationToQuit()
{
    struct sigaction action = {};
    action.sa_handler = forwardTermination;
    sigemptyset (&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction (SIGTERM, &action, nullptr);
}

bool terminationRequested() noexcept
{
    return terminationSeen.load();
}
} // namespace kv::platform
