#pragma once
#include "audio/BeatGrid.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Beat and tempo analysis. Conservative on purpose: the tempo is measured in
// overlapping 12-second sections and a grid is made only when the sections agree,
// the tempo does not drift from the start to the end and the measurement is
// confident; then the beats are tracked along a smoothed tempo curve and the 1 is
// chosen. A song that fails the test gets no grid and the user sets the tempo by hand.
namespace kv
{
struct Song;

/** Result of analyseBeats. */
struct BeatAnalysis
{
    /** The detected grid (detected true); without beats when no grid was found. */
    BeatGrid grid;

    /** Where the first sound of the analysed audio begins, in seconds. */
    double songStart = 0.0;

    /** Share (0..1) of neighbouring section pairs whose tempi agree within 6 % (a section whose
        tempo has no confidence, where others have, is passed over). */
    float steadiness = 0.0f;

    /** Tempo in BPM of each 12 s section after octave folding; 0 for a section without one. */
    std::vector<double> sectionTempo;

    /** Confidence of each section's tempo (0 when it has none). */
    std::vector<double> sectionConfidence;

    /** Median in BPM of the positive folded section tempi, but for those passed over. */
    double medianTempo = 0.0;

    /** Median of the section confidences, but for those passed over. */
    double medianConfidence = 0.0;
};

/** Finds the tempo, beats and bars of a song's audio at sampleRate (Hz). Runs on a job
    thread; reads the cancel flag (may be null) at fixed points and returns early with a
    partial result, which the caller drops, when it is set. */
BeatAnalysis analyseBeats (const juce::AudioBuffer<float>& audio, double sampleRate,
                           const std::atomic<bool>* cancel);

/** analyseBeats on a song's audio at its sample rate. Job thread. */
BeatAnalysis analyseBeats (const Song& song, const std::atomic<bool>* cancel);
} // namespace kv
