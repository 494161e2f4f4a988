#pragma once

// Generated signals and short audio files for the song tests. Everything is
// made inside the test: sines at known levels, silence, seeded noise, and
// files in every song format (the compressed ones converted by the ffmpeg
// command-line program, which the test machine must have). Fixture files go
// into a kv::test::TempFolder (support/TempFolder.h).

#include "support/TempFolder.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kv::test
{

/** A sine of the given frequency (Hz) and peak amplitude in every channel, starting at
    silenceSeconds of silence. */
juce::AudioBuffer<float> makeSine (int channels, double sampleRate, double seconds, double frequency,
                                   float amplitude, double silenceSeconds = 0.0);

/** Seeded white noise with the given peak amplitude in every channel (independent per channel). */
juce::AudioBuffer<float> makeNoise (int channels, double sampleRate, double seconds, float amplitude,
                                    juce::int64 seed);

/** Writes the buffer with one of JUCE's writers chosen by the file's extension
    (.wav, .aiff, .flac, .ogg). 24-bit for the lossless ones. True on success. */
bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                     int bitsPerSample = 24);

/** Full path of the ffmpeg command-line program, or empty when it is not installed. */
juce::String ffmpegProgram();

/** Converts the source file into target with ffmpeg, the codec chosen by target's extension
    (.m4a AAC, .caf ALAC, .opus Opus, .mp3 MP3), plus any extra arguments. True when ffmpeg
    ran, exited with 0 and wrote the file. */
bool convertWithFfmpeg (const juce::File& source, const juce::File& target,
                        const juce::StringArray& extraArguments = {});

/** Writes the audio as a FLAC with the flac encoder (a WAV beside it is its source), then
    cuts the file where its metadata ends: its header reads and states the whole length, and
    no audio follows. True when the encoder ran and the file was cut. */
bool writeCutFlac (const juce::File& flac, const juce::AudioBuffer<float>& audio, double sampleRate);

/** Frequency (Hz) of the largest FFT bin of one channel, over a power-of-two window taken
    from the middle of the buffer. */
double dominantFrequency (const juce::AudioBuffer<float>& audio, int channel, double sampleRate);

/** RMS of channel over [from, to) samples. */
double rms (const juce::AudioBuffer<float>& audio, int channel, int from, int to);

} // namespace kv::test
