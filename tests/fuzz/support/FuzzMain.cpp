// libFuzzer's entry points for a program holding exactly one target.
#include "fuzz/FuzzTarget.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    if (kv::fuzz::targets().size() != 1)
    {
        std::fprintf (stderr, "a fuzz program holds exactly one target, this one has %d\n",
                      (int)kv::fuzz::targets().size());
        std::abort();
    }

    // The readers run on the message thread in the program.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    kv::fuzz::targets().front().run (data, size);
    return 0;
}
