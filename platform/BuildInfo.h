#pragma once
#include <juce_core/juce_core.h>
#include <cstdint>

// Facts about the running executable for the run log's header. The log was
// laid out around the image list of another system's dynamic linker, which
// gives every executable a 128-bit build UUID and reports where its image was
// loaded; on Linux the same two facts come from the ELF GNU build-id note and
// from dl_iterate_phdr.
namespace kv::platform
{
/** The processor architecture's name as the log shows it, such as "x86_64". */
juce::String architectureName();

/** The executable's GNU build-id as upper-case hexadecimal at its full length
    (40 digits for a SHA-1 id); empty when the executable carries none.
    Stands in for the executable's build UUID. */
juce::String executableBuildId();

/** The address of the executable's first loaded byte (load bias plus the
    lowest loadable segment's address). Stands in for the image's load address. */
std::uint64_t executableLoadAddress();
} // namespace kv::platform
