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

// Debian's libvorbisfile (1.3.7) loses what it began for a chained Ogg file's
// later link when that link's headers, or a link after it, are broken
// (_bisect_forward_serialno returns early without freeing the link's list of
// serial numbers or its stream info): a few kilobytes at most per damaged file
// opened through the framework's Ogg reader, in libraries taken as the system
// ships them. They are stripped, so the leaks are known by the libraries'
// names alone, and the quick unwinder stops inside libvorbis (the codec, which
// this program reaches through libvorbisfile alone) before it reaches
// libvorbisfile.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libvorbisfile.so\nleak:libvorbis.so\n";
}
