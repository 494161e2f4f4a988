#pragma once

// Songs are held whole in memory, a few hundred megabytes for a long one, and
// filled once as they load. In 4 KB pages that is tens of thousands of page
// faults, each costly under a hypervisor (a third of an 8-minute load went to
// them). Asking the kernel for transparent huge pages (2 MB) over such a
// buffer before it is first written cuts the faults about five-hundredfold.
// It is advice: where the kernel keeps huge pages off, nothing changes.

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstddef>

namespace kv
{

/** Advises the kernel to back the 2 MB-aligned interior of [data, data + bytes) with huge pages.
    Call it before the memory is first written. Any thread; does nothing for small ranges. */
void adviseLargeBuffer (void* data, size_t bytes) noexcept;

/** The same for a buffer's sample memory (its channels lie in one block). */
void adviseLargeBuffer (juce::AudioBuffer<float>& buffer) noexcept;

} // namespace kv
