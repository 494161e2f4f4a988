#pragma once
#include <juce_core/juce_core.h>

namespace kv
{
/** Minutes and seconds of a time in seconds: "1:05" (whole seconds, truncated)
    or, precise, "1:05.3" (one decimal). Negative times count as 0. Any thread. */
juce::String clockText (double seconds, bool precise);

/** Minutes and whole seconds of a time in seconds, "m:ss"; negative counts as 0.
    0 gives 0:00, 61.9 gives 1:01, 3600 gives 60:00. Any thread. */
juce::String formatTime (double seconds);

/** A song's length as "m:ss", the same wherever it is shown. Whole seconds, truncated, except
    that a length within a few milliseconds below a whole second reads as that second: a song
    resampled on loading ends a few samples short of its file's time (65 s read 1:04). Any thread. */
juce::String lengthText (double seconds);
} // namespace kv
