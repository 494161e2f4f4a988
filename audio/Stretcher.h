#pragma once

// Offline time-stretch and pitch-shift of one stretch of audio, on Rubber Band's
// R3 engine. The speed and key renderer relies on three things only: configure
// for C channels at a rate, set a transposition in semitones, and turn exactly
// N input samples into exactly M output samples, time-aligned with the input,
// at the ratio M / N. This class gives those three, whatever the engine does
// with block sizes, start delay or tail length.

#include <atomic>
#include <memory>

namespace RubberBand
{
class RubberBandStretcher;
}

namespace kv
{

/** One-shot offline stretcher for one segment of a song. Use on one thread at a time. */
class Stretcher
{
public:
    Stretcher();
    ~Stretcher();

    /** Sets up for channels (1 or more) of audio at sampleRate (Hz). Call before exact(). */
    void configure (int channels, double sampleRate);

    /** Moves the pitch by this many semitones (fractions for cents); 0 keeps it. */
    void setTransposeSemitones (double semitones);

    /** Renders inputLength samples of each input channel into exactly outputLength samples of
        each output channel, at the time ratio outputLength / inputLength and the set
        transposition, with the output starting where the input starts. Returns false (the
        output is then undefined) when cancel, which may be null, is set before it finishes;
        the flag is read between processing chunks. Blocks the calling thread. */
    bool exact (const float* const* inputs, int inputLength, float* const* outputs, int outputLength,
                const std::atomic<bool>* cancel = nullptr);

private:
    int channels = 1;
    double sampleRate = 48000.0;
    double semitones = 0.0;
};

} // namespace kv
