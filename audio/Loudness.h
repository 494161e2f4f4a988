#pragma once

// Loudness after ITU-R BS.1770 (K-weighting, 400 ms gated blocks) and the gain
// that brings a song towards the common playing level without clipping it.

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace kv
{

/** Level at which unmeasurable audio is reported, in LUFS. */
constexpr double silentLoudness = -70.0;

/** Loudness that songs are normalised towards, in LUFS. */
constexpr double targetLoudness = -23.0;

/** Integrated loudness (LUFS) of the buffer at sampleRate (Hz): -70 when it is shorter than
    400 ms or too quiet to measure. A mono buffer counts as both channels of a stereo one.
    Runs on any thread. */
double measureLoudness (const juce::AudioBuffer<float>& audio, double sampleRate);

/** measureLoudness while another thread is still writing the buffer: before reading samples
    [0, n) it calls waitForInput (n), which returns true once they are written, or false when the
    writer gave up (the measurement then stops at once and gives -70). Same result otherwise. */
double measureLoudnessWhileWritten (const juce::AudioBuffer<float>& audio, double sampleRate,
                                    const std::function<bool (int)>& waitForInput);

/** Largest absolute sample over all channels, in dBFS; -120 for silence. */
double peakLevelDb (const juce::AudioBuffer<float>& audio);

/** Gain (dB) that takes audio of the given loudness (LUFS) and peak (dBFS) towards -23 LUFS:
    never raises the peak above -1 dBFS, never turns down because of the peak,
    0 for unmeasurable audio, limited to -40 .. +24 dB. */
double normalisationGainDb (double loudness, double peakDb);

/** Whether audio of the given loudness (LUFS) and peak (dBFS) is too loud for
    normalisationGainDb's lowest gain: its loudness asks for a cut of more than 40 dB (it
    measures above +17 LUFS, which no audio within full scale does), or it is unmeasurable and
    even a 40 dB cut would leave its peak above full scale. Such audio is brought down to a
    peak of full scale instead (fullScaleGain). */
bool tooLoudForGain (double loudness, double peakDb);

/** The largest gain that takes a sample of magnitude peak to at most 1.0 when multiplied in
    float, so that no sample of a buffer whose peak it is ends up beyond full scale. 1 when peak
    is not a positive finite number. */
float fullScaleGain (float peak);

} // namespace kv
