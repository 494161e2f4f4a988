#include "platform/BuildInfo.h"

#include <elf.h>
#include <link.h>

namespace kv::platform
{
namespace
{
struct ExecutableFacts
{
    juce::String buildId;
    std::uint64_t loadAddress = 0;
    bool found = false;
};

// The GNU build-id lives in a PT_NOTE segment as a note of type
// NT_GNU_BUILD_ID whose owner is "GNU"; notes are 4-byte aligned on x86-64.
juce::String findBuildId (const dl_phdr_info& info)
{
    for (int i = 0; i < info.dlpi_phnum; ++i)
    {
        const auto& segment = info.dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;

        auto* cursor = reinterpret_cast<const unsigned char*> (info.dlpi_addr + segment.p_vaddr);
        auto* end = cursor + segment.p_memsz;
        while (cursor + sizeof (ElfW (Nhdr)) <= end)
        {
            const auto* note = reinterpret_cast<const ElfW (Nhdr)*> (cursor);
            const auto* name = cursor + sizeof (ElfW (Nhdr));
            const auto nameSize = (note->n_namesz + 3u) & ~3u;
            const auto* desc = name + nameSize;
            const auto descSize = (note->n_descsz + 3u) & ~3u;
            if (desc + note->n_descsz > end)
                break;

            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp (name, "GNU", 4) == 0)
                return juce::String::toHexString (desc, (int)note->n_descsz, 0).toUpperCase();

            cursor = desc + descSize;
        }
    }
    return {};
}

int visitFirstObject (dl_phdr_info* info, size_t, void* context)
{
    // The first object the dynamic linker lists is the executable itself.
    auto& facts = *static_cast<ExecutableFacts*> (context);
    std::uint64_t lowest = UINT64_MAX;
    for (int i = 0; i < info->dlpi_phnum; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD)
            lowest = std::min<std::uint64_t> (lowest, info->dlpi_phdr[i].p_vaddr);

    facts.loadAddress = info->dlpi_addr + (lowest == UINT64_MAX ? 0 : lowest);
    facts.buildId = findBuildId (*info);
    facts.found = true;
    return 1;
}

const ExecutableFacts& executableFacts()
{
    static const ExecutableFacts facts = []
    {
        ExecutableFacts f;
        dl_iterate_phdr (visitFirstObject, &f);
        return f;
    }();
    return facts;
}
} // namespace

juce::String architectureName()
{
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "arm64";
#else
    return "unknown";
#endif
}

juce::String executableBuildId()
{
    return executableFacts().buildId;
}

std::uint64_t executableLoadAddress()
{
    return executableFacts().loadAddress;
}
} // namespace kv::platform
