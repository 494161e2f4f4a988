#include "audio/Stretcher.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace kv
{
namespace
{
// Samples handed to the engine per call: small enough that a cancel is
// noticed within a fraction of a second, large enough to cost nothing.
constexpr int chunkSamples = 16384;

bool cancelled (const std::atomic<bool>* cancel)
{
    return cancel != nullptr && cancel->load (std::memory_order_relaxed);
}

} // namespace

Stretcher::Stretcher() = default;
Stretcher::~Stretcher() = default;

void Stretcher::configure (int numChannels, double rate)
{
    channels = std::max (1, numChannels);
    sampleRate = rate > 0.0 ? rate : 48000.0;
}

void Stretcher::setTransposeSemitones (double newSemitones)
{
    semitones = std::isfinite (newSemitones) ? newSemitones : 0.0;
}

bool Stretcher::exact (const float* const* inputs, int inputLength, float* const* outputs, int outputLength,
                       const std::atomic<bool>* cancel)
{
    if (outputLength <= 0)
        return !cancelled (cancel);

    for (int ch = 0; ch < channels; ++ch)
        std::fill (outputs[ch], outputs[ch] + outputLength, 0.0f);

    if (inputLength <= 0)
        return !cancelled (cancel);

    using RB = RubberBand::RubberBandStretcher;
    RB::Options options = RB::OptionProcessOffline | RB::OptionEngineFiner | RB::OptionThreadingNever |
                          RB::OptionPitchHighQuality;
    if (channels > 1)
        options |= RB::OptionChannelsTogether;

    RB engine ((size_t)std::lround (sampleRate), (size_t)channels, options);
    engine.setTimeRatio ((double)outputLength / (double)inputLength);
    engine.setPitchScale (std::pow (2.0, semitones / 12.0));
    engine.setExpectedInputDuration ((size_t)inputLength);
    engine.setMaxProcessSize ((size_t)chunkSamples);

    std::vector<const float*> in ((size_t)channels);
    const auto at = [&] (int offset)
    {
        for (int ch = 0; ch < channels; ++ch)
            in[(size_t)ch] = inputs[ch] + offset;
        return in.data();
    };

    for (int done = 0; done < inputLength; done += chunkSamples)
    {
        if (cancelled (cancel))
            return false;
        const int n = std::min (chunkSamples, inputLength - done);
        engine.study (at (done), (size_t)n, done + n >= inputLength);
    }

    // In offline mode the engine compensates its own start delay, so output
    // sample 0 lines up with input sample 0; its length may still differ from
    // the ratio's by a few samples, hence the trim and the zero tail.
    int written = 0;
    std::vector<float> discard;
    std::vector<float*> out ((size_t)channels);

    const auto drain = [&]
    {
        for (;;)
        {
            const int ready = engine.available();
            if (ready <= 0)
                return;

            const int keep = std::min (ready, outputLength - written);
            if (keep > 0)
            {
                for (int ch = 0; ch < channels; ++ch)
                    out[(size_t)ch] = outputs[ch] + written;
                written += (int)engine.retrieve (out.data(), (size_t)keep);
            }
            else
            {
                discard.resize ((size_t)ready * (size_t)channels);
                for (int ch = 0; ch < channels; ++ch)
                    out[(size_t)ch] = discard.data() + (size_t)ch * (size_t)ready;
                engine.retrieve (out.data(), (size_t)ready);
            }
        }
    };

    for (int done = 0; done < inputLength; done += chunkSamples)
    {
        if (cancelled (cancel))
            return false;
        const int n = std::min (chunkSamples, inputLength - done);
        engine.process (at (done), (size_t)n, done + n >= inputLength);
        drain();
    }

    while (engine.available() >= 0)
    {
        if (cancelled (cancel))
            return false;
        const int before = written;
        drain();
        if (engine.available() == 0 && written == before)
            break; // offline mode has nothing more once the final block is processed
    }

    return !cancelled (cancel);
}

} // namespace kv
