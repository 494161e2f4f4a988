#include "platform/LargeBuffers.h"

#include <cstdint>
#include <sys/mman.h>

namespace kv
{
namespace
{
constexpr uintptr_t hugePage = 2u << 20;
}

void adviseLargeBuffer (void* data, size_t bytes) noexcept
{
#ifdef MADV_HUGEPAGE
    const auto from = ((uintptr_t)data + hugePage - 1) & ~(hugePage - 1);
    const auto to = ((uintptr_t)data + bytes) & ~(hugePage - 1);
    if (data != nullptr && to > from)
        madvise ((void*)from, to - from, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

void adviseLargeBuffer (juce::AudioBuffer<float>& buffer) noexcept
{
    const int channels = buffer.getNumChannels();
    const int n = buffer.getNumSamples();
    if (channels == 0 || n == 0)
        return;
    // The channels follow one another in one allocation.
    auto* first = buffer.getWritePointer (0, 0);
    auto* last = buffer.getWritePointer (channels - 1, 0);
    adviseLargeBuffer (first, (size_t)(last - first + n) * sizeof (float));
}

} // namespace kv
