#pragma once
#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

// Building blocks of the beat analysis (analyseBeats): the onset envelopes and the
// tempo of one section. Exposed for the analysis and its tests only.
namespace kv::beatanalysis
{
/** Three conditioned onset envelopes of equal length, one value per analysis frame. */
struct Onsets
{
    /** Log-magnitude spectral flux up to 8 kHz. */
    std::vector<float> logFlux;

    /** Linear-magnitude spectral flux below 100 Hz. */
    std::vector<float> lowFlux;

    /** Linear-magnitude spectral flux up to 8 kHz. */
    std::vector<float> linearFlux;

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

/** Tempo in BPM (0 = none) of the frames from .. to - 1 of the envelopes, folded into
    60..220 BPM and refined to 0.05 BPM; writes its confidence (0 when none) when asked. */
double sectionTempo (const Onsets& onsets, int from, int to, double* confidence);

/** Middle value of the values, or the mean of the two middle values (0 for none). */
double median (std::vector<double> values);
} // namespace kv::beatanalysis
