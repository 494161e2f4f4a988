#pragma once
// One fuzz target per reader of files that come from outside. A target is a
// single file tests/fuzz/<Name>.cpp holding
//
//     KV_FUZZ_TARGET (Name)
//     {
//         ... hand data/size to the reader ...
//     }
//
// beside a folder tests/fuzz/<Name>/ with seeds/ (valid files to start from)
// and regressions/ (inputs that once failed). The fuzz build makes it the
// program fuzz_<Name>; the normal test build replays both folders through it.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kv::fuzz
{
using TargetFunction = void (*) (const std::uint8_t* data, std::size_t size);

struct Target
{
    const char* name;
    TargetFunction run;
};

/** Adds a target to the list (at static initialisation). Always true. */
bool registerTarget (const char* name, TargetFunction run);

/** The targets linked into this program. */
const std::vector<Target>& targets();

/** A file named `fileName` in a folder of this process's own, holding exactly the
    input. The folder goes when the process ends normally. */
juce::File writeInput (const juce::String& fileName, const std::uint8_t* data, std::size_t size);

/** The input as text, as the program's readers hand a file's text on: read the way
    juce::File::loadFileAsString reads a file, then made strict UTF-8
    (xmlvalues::strictUtf8), which every text read from outside passes before the
    framework's string functions see it. */
juce::String inputAsText (const std::uint8_t* data, std::size_t size);
} // namespace kv::fuzz

#define KV_FUZZ_TARGET(Name)                                                                                 \
    static void kvFuzzTarget_##Name (const std::uint8_t* data, std::size_t size);                            \
    [[maybe_unused]] static const bool kvFuzzRegistered_##Name =                                             \
        kv::fuzz::registerTarget (#Name, kvFuzzTarget_##Name);                                               \
    static void kvFuzzTarget_##Name (const std::uint8_t* data, std::size_t size)
