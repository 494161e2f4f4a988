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

// Debian's libvorbisfile (1.3.7) loses the list of stream serial numbers it
// began for a chained Ogg file's later link when that link's headers are
// broken (_bisect_forward_serialno returns from a failed _fetch_headers
// without freeing it): a few bytes per damaged file opened through the
// framework's Ogg reader, in a library taken as the system ships it. The
// library is stripped, so its leaks are known by its name alone.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbisfile.so\n";
}
