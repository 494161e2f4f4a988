#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <vector>

// Building blocks of the beat analysis (analyseBeats): the onset envelopes, the
// tempo of one section and the sections' vote on the song's tempo. Exposed for the
// analysis and its tests only.
namespace kv::beatanalysis
{
/** Five conditioned onset envelopes of equal length, one value per analysis frame. */
struct Onsets
{
    /** Log-magnitude spectral flux up to 8 kHz. */
    std::vector<float> logFlux;

    /** Linear-magnitude spectral flux below 100 Hz. */
    std::vector<float> lowFlux;

    /** Linear-magnitude spectral flux up to 8 kHz. */
    std::vector<float> linearFlux;

    /** Linear-magnitude spectral flux from 250 Hz to 2 kHz, where a snare sounds and a
        hi-hat hardly does. */
    std::vector<float> midFlux;

    /** Linear-magnitude spectral flux from 2 to 8 kHz: drums' hiss and clicks, which a bass
        or chords alone hardly reach. */
    std::vector<float> highFlux;

    /** Analysis frames per second. */
    double frameRate = 100.0;
};

/** Computes the conditioned onset envelopes of the audio at sampleRate (Hz), one frame per
    10 ms, each from a window of about 46 ms (2048 samples at 44.1 and 48 kHz). Reads the cancel flag (may be
   null) every 256 frames; returns false, with the envelopes incomplete, when it was set. Job thread. */
bool computeOnsets (const juce::AudioBuffer<float>& audio, double sampleRate, const std::atomic<bool>* cancel,
                    Onsets& onsets);

/** Removes the local mean (half a second wide) from an envelope, keeps the rises and
    smooths them over 5 frames. Same length as the input. */
std::vector<float> condition (const std::vector<float>& envelope, double frameRate);

/** Whether drums play over the frames from .. to - 1: their hiss and clicks (the onsets
    above 2 kHz) make up more than a small share of all onsets. A bass or chords alone
    hardly reach there. */
bool drumsPlay (const Onsets& onsets, int from, int to);

/** Tempo in BPM (0 = none) of the frames from .. to - 1 of the envelopes, folded into
    60..220 BPM and refined to 0.05 BPM; writes its confidence (0 when none) when asked. */
double sectionTempo (const Onsets& onsets, int from, int to, double* confidence);

/** The sections' vote on the song's tempo. */
struct TempoVote
{
    /** Each section's tempo folded by an octave towards the voters' median; 0 where a section
        has none. Empty when no section has a tempo. */
    std::vector<double> tempo;

    /** Median in BPM of the folded tempi of the sections that vote. */
    double medianTempo = 0.0;

    /** Share (0..1) of the pairs of neighbouring voters whose tempi agree within 6 %. */
    float steadiness = 0.0f;

    /** Median confidence of the voters and of the sections without a tempo. */
    double medianConfidence = 0.0;

    /** Whether the tempo is steady and confident enough for a grid. */
    bool steady = false;
};

/** Decides the song's tempo from each section's tempo (0 = none) and its confidence. Every
    section with a tempo votes, except one with a confidence of 0 or less where another
    section is confident: it is passed over, so that the voters on either side of it
    still pair up. */
TempoVote voteTempo (const std::vector<double>& tempi, const std::vector<double>& confidences);

/** The pitch classes (C, C#, ... B) sounding from each of the times (seconds) to the next, as
    the share of the spectrum's magnitude from 50 Hz to 2 kHz that falls nearest each, for
    the first count spans (count + 1 times needed). A span is read over at most about
    370 ms from its start. Job thread. */
std::vector<std::array<float, 12>> pitchClasses (const juce::AudioBuffer<float>& audio, double sampleRate,
                                                 const std::vector<double>& times, size_t count);

/** Middle value of the values, or the mean of the two middle values (0 for none). */
double median (std::vector<double> values);
} // namespace kv::beatanalysis
