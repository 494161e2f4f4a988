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

} // namespace kv
