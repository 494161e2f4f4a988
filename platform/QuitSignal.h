#pragma once

namespace kv::platform
{
/** Makes SIGTERM ask the application to quit the normal way, as the system's
    quit request (at log-out or shut-down) does on the desktop the program was
    designed for. The framework already turns SIGINT into a quit request from
    its message loop; SIGTERM is passed on to that path. Call once, from main. */
void routeTerminationToQuit();

/** True once a SIGTERM has come. The quit it asks for runs on the message
    thread; whoever sees that thread stuck reads this to end the program
    without it. Any thread. */
bool terminationRequested() noexcept;
} // namespace kv::platform
