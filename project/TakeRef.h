#pragma once
#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace kv
{
/** Reference to a recorded take kept as a FLAC file beside a project or the
    session file. A plain value; copied freely on the message thread and by
    the take pool. All sample numbers count in `rate`. */
struct TakeRef
{
    TakeRef() = default;
    TakeRef (const TakeRef&) = default;
    TakeRef (TakeRef&&) noexcept = default;
    TakeRef& operator= (const TakeRef&) = default;
    TakeRef& operator= (TakeRef&&) noexcept = default;
    ~TakeRef() = default;

    /** Bare file name of the take's FLAC file (no folder). */
    juce::String file;

    /** Full path of that file; filled when a project or the session is
        loaded, or when the take is stored with the session. Never written
        to a file. */
    juce::String path;

    /** Sample rate in Hz in which every sample number below counts. */
    double rate = 0.0;

    /** Song sample number of the first sample in the take file. */
    juce::int64 offset = 0;

    /** Length of the song in samples when the take was made. */
    juce::int64 songLength = 0;

    /** Recorded song ranges in samples, each [start, end). */
    std::vector<std::pair<juce::int64, juce::int64>> ranges;

    /** Take state to restore: 0 off; any other value plays the take back (0..2). */
    int mode = 0;
};
} // namespace kv
