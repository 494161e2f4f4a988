#pragma once

// The speed and key renderer: a whole song rendered offline at another speed
// (50 % to 150 %) and pitch. Long songs are cut into segments of at least
// 20 s that render in parallel, each with a second of extra source on every
// side that has a neighbour, and are joined with equal-power crossfades.

#include "audio/Song.h"

#include <atomic>
#include <memory>
#include <vector>

namespace kv
{

/** How a render of N samples is cut up. All positions in samples. */
struct StretchPlan
{
    /** One segment: the source range it renders and where its output lies. */
    struct Segment
    {
        juce::int64 start = 0, end = 0;       ///< source samples [start, end)
        juce::int64 outStart = 0, outEnd = 0; ///< output samples [outStart, outEnd)
    };

    double speed = 1.0;           ///< clamped to 0.5 .. 1.5
    juce::int64 outputLength = 1; ///< max (1, llround (N / speed))
    int workers = 1;              ///< 1 .. 8
    juce::int64 overlap = 0;      ///< source samples of overlap on each inner side (1 s)
    juce::int64 crossfade = 0;    ///< output samples of each crossfade
    std::vector<Segment> segments;
};

/** Works out the segments for a song of length samples at sampleRate (Hz) and the requested
    speed, on a machine with hardwareThreads threads (0 = this machine's). Any thread. */
StretchPlan planStretch (juce::int64 length, double sampleRate, double speed, int hardwareThreads = 0);

/** Renders the song at speed (clamped to 0.5 .. 1.5) with its pitch moved by semitones
    (fractions for cents). The result keeps the source's file, rates, loudness, gain and
    whether it was cut; its start is the source's divided by the speed. Returns an empty
    pointer as soon as cancel (may be null) is seen set, never a partly rendered song. Runs on
    the caller's job thread and blocks it while up to eight worker threads render
    (hardwareThreads as for planStretch). */
std::shared_ptr<Song> stretchSong (const Song& song, double speed, double semitones,
                                   const std::atomic<bool>* cancel, int hardwareThreads = 0);

} // namespace kv
