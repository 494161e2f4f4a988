#include "platform/QuitSignal.h"

#include <signal.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
// Only async-signal-safe calls here: forward the request as SIGINT, whose
// handler (installed by the framework with its message loop) sets the flag
// that the loop turns into a quit.
void forwardTermination (int)
{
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
} // namespace kv::platform
