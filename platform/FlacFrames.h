#pragma once

// FLAC framing as the reader needs it: where a stream ends, from the header of
// its last frame, to check the total its stream header states.

#include <juce_core/juce_core.h>

namespace kv
{

/** The end of an FLAC stream, in samples, as the header of its last frame tells it (the
    frame's first sample and its block size; the header's CRC-8 must hold), or -1 where no whole
    frame header lies within the last 256 KB. `fixedBlock` is the stream's block size, for streams
    that number their frames rather than their samples. The stream's position is left where it
    was. */
juce::int64 flacEndFromLastFrame (juce::InputStream& in, int fixedBlock);

} // namespace kv
