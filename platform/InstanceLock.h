#pragma once
#include <juce_core/juce_core.h>

namespace kv::platform
{
/** Keeps a second copy of the program from running for the same user and data
    folder: an advisory write lock on a file in that folder, held for the life
    of this object and released by the system when the process ends. It stands
    in for the framework's single-instance check, whose lock on Linux lives in
    /var/tmp and so would stop every other user of the machine (and every test
    run with its own data folder) from starting the program. */
class InstanceLock
{
public:
    /** Tries once to lock lockFile (creating it and its folder); see heldElsewhere. */
    explicit InstanceLock (const juce::File& lockFile);
    ~InstanceLock();

    /** True when another process holds the lock. A lock file that cannot be
        opened at all does not count: the program then starts without the check. */
    bool heldElsewhere() const { return busy; }

private:
    int fd = -1;
    bool busy = false;

    JUCE_DECLARE_NON_COPYABLE (InstanceLock)
};
} // namespace kv::platform
