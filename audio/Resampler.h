#pragma once

// Offline high-quality sample-rate conversion for whole songs. A song is
// resampled once on load and then played many times, so the filter is long
// (Kaiser-windowed sinc) and its polyphase table exact for whole-number rates.

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace kv
{

/** Resamples every channel of input from sourceRate to targetRate (Hz) into output, which is
    resized to (input channels, max (16, floor (N / ratio) - 4)) samples. The work is split over
    up to eight worker threads (maxThreads > 0 limits them further; 0 = the machine's hardware
    threads); the result is the same for any thread count. Blocks until every channel is written.
    Runs on any thread. */
void resampleBuffer (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                     double sourceRate, double targetRate, int maxThreads = 0);

/** resampleBuffer while another thread is still writing the input: before reading input
    samples [0, n) a worker calls waitForInput (n), which returns true once they are written, or
    false when the writer gave up: every worker then stops, and the output is to be thrown away.
    Otherwise the output is the same as resampleBuffer's, bit for bit. Blocks until every
    channel is written or the work stopped. */
void resampleWhileWritten (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output,
                           double sourceRate, double targetRate,
                           const std::function<bool (int)>& waitForInput, int maxThreads = 0);

/** The filter figures the resampler uses for a rate pair, exposed for tests and benchmarks. */
struct ResamplerDesign
{
    int phases = 1024;    ///< rows of the polyphase table
    int halfLength = 0;   ///< H, input samples on each side of an output position
    int taps = 0;         ///< L, taps per phase (a multiple of 8)
    double cutoff = 0.94; ///< fraction of the source Nyquist frequency
};

/** Works out the table size and filter length for sourceRate -> targetRate (Hz). */
ResamplerDesign designResampler (double sourceRate, double targetRate);

/** Output length (samples per channel) for inputLength samples at the two rates (Hz). */
int resampledLength (int inputLength, double sourceRate, double targetRate);

} // namespace kv
