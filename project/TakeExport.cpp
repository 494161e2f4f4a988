#include "project/TakeExport.h"
#include "platform/AtomicReplace.h"
#include "platform/CheckedStream.h"
#include "platform/FileNames.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>

namespace kv
{
namespace
{
constexpr int renderBlock = 512;
constexpr float peakLimit = 0.8912509f; // -1 dBFS
constexpr double fadeInSeconds = 0.01;
constexpr double tailFadeOutSeconds = 0.5;
constexpr double dryFadeOutSeconds = 0.01;
constexpr int bitsPerSample = 24;

void applyFades (juce::AudioBuffer<float>& out, double rate, bool hasTail)
{
    const int n = out.getNumSamples();
    const int fadeIn = std::min ((int)(fadeInSeconds * rate), n / 2);
    const int fadeOut = std::min ((int)((hasTail ? tailFadeOutSeconds : dryFadeOutSeconds) * rate), n / 2);
    for (int c = 0; c < out.getNumChannels(); ++c)
    {
        auto* x = out.getWritePointer (c);
        for (int k = 0; k < fadeIn; ++k)
            x[k] *= (float)k / (float)fadeIn;
        for (int k = 0; k < fadeOut; ++k)
            x[n - fadeOut + k] *= 1.0f - (float)k / (float)fadeOut;
    }
}

void limitPeak (juce::AudioBuffer<float>& out)
{
    float peak = 0.0f;
    for (int c = 0; c < out.getNumChannels(); ++c)
        peak = std::max (peak, out.getMagnitude (c, 0, out.getNumSamples()));
    if (peak > peakLimit)
        out.applyGain (peakLimit / peak);
}

void renderThroughChain (TakeRenderJob& job, juce::AudioBuffer<float>& out, juce::int64 total)
{
    auto& chain = *job.chain;
    const auto& take = job.take;
    const int takeLength = take.getNumSamples();
    const int takeChannels = take.getNumChannels();

    job.playHead.grid = job.grid.get();
    job.playHead.startSeconds = job.startSeconds;
    job.playHead.sampleRate = job.sampleRate;

    juce::int64 latency = 0;
    for (const auto& slot : chain.slots)
        if (slot.processor != nullptr && !slot.bypass)
            latency += std::max (0, slot.processor->getLatencySamples());

    juce::AudioBuffer<float> scratch (Chain::maxChannels, renderBlock);
    const int inputs = takeChannels == 1 ? 1 : (chain.stereoInput ? 2 : 1);
    for (juce::int64 p = 0; p < latency + total; p += renderBlock)
    {
        const int n = (int)std::min ((juce::int64)renderBlock, latency + total - p);
        scratch.clear();
        if (p < takeLength)
        {
            const int count = (int)std::min ((juce::int64)n, (juce::int64)takeLength - p);
            for (int i = 0; i < inputs; ++i)
                scratch.copyFrom (i, 0, take, std::min (i, takeChannels - 1), (int)p, count);
        }
        job.playHead.samplePosition = p;
        const int produced = chain.process (scratch, inputs, n);
        if (produced == 1)
            scratch.copyFrom (1, 0, scratch, 0, 0, n);
        for (int j = 0; j < n; ++j)
        {
            const auto at = p - latency + j;
            if (at >= 0 && at < total)
            {
                out.setSample (0, (int)at, scratch.getSample (0, j));
                out.setSample (1, (int)at, scratch.getSample (1, j));
            }
        }
    }
}
} // namespace

juce::String takeExportFileName (const juce::File& songFile, TakeExport kind)
{
    auto name = songFile.getFileNameWithoutExtension();
    if (name.isEmpty())
        name = "Korvalint";
    juce::String ending;
    switch (kind)
    {
    case TakeExport::takeDI:
        ending = " - Take (DI).wav";
        break;
    case TakeExport::takePlusPlayback:
        ending = " - Take + Playback.wav";
        break;
    case TakeExport::take:
    default:
        ending = " - Take.wav";
        break;
    }
    // A song whose name is near the longest a file can have still gives a name
    // that can be written, with room for the ".part" it is written through.
    const int room = platform::maxFileNameBytes - (int)ending.getNumBytesAsUTF8() - 5;
    return platform::shortenedToBytes (name, room).trimEnd() + ending;
}

juce::File withWavExtension (const juce::File& chosen)
{
    return platform::childFileNamed (chosen.getParentDirectory(),
                                     chosen.getFileNameWithoutExtension() + ".wav");
}

juce::AudioBuffer<float> renderTake (TakeRenderJob& job)
{
    const bool dry = job.kind == TakeExport::takeDI;
    const auto& take = job.take;
    const juce::int64 takeLength = take.getNumSamples();
    const int takeChannels = take.getNumChannels();
    const juce::int64 tail = dry ? 0 : (juce::int64)job.sampleRate;
    const juce::int64 total = takeLength + tail;

    juce::AudioBuffer<float> out (dry ? std::max (1, takeChannels) : 2, (int)total);
    out.clear();

    if (takeLength > 0)
    {
        if (dry)
        {
            for (int c = 0; c < takeChannels; ++c)
                out.copyFrom (c, 0, take, c, 0, (int)takeLength);
        }
        else if (job.chain != nullptr)
        {
            renderThroughChain (job, out, total);
        }
        else
        {
            out.copyFrom (0, 0, take, 0, 0, (int)takeLength);
            out.copyFrom (1, 0, take, std::min (2, takeChannels) - 1, 0, (int)takeLength);
        }

        if (!dry)
        {
            out.applyGain (job.takeGain);
            const int songChannels = job.playback.getNumChannels();
            if (job.songGain > 0.0f && songChannels > 0)
            {
                const int count = (int)std::min (total, (juce::int64)job.playback.getNumSamples());
                out.addFrom (0, 0, job.playback, 0, 0, count, job.songGain);
                out.addFrom (1, 0, job.playback, std::min (2, songChannels) - 1, 0, count, job.songGain);
            }
        }
    }

    bool silent = true;
    for (int c = 0; c < out.getNumChannels() && silent; ++c)
        silent = out.getMagnitude (c, 0, out.getNumSamples()) == 0.0f;
    if (!silent)
        applyFades (out, job.sampleRate, tail > 0);
    limitPeak (out);
    return out;
}

bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    if (!(rate > 0.0) || audio.getNumChannels() < 1 || file.getParentDirectory().createDirectory().failed())
        return false;
    return platform::replaceFileAtomically (
        file,
        [&] (juce::OutputStream& out)
        {
            bool failed = false;
            auto stream = std::make_unique<platform::CheckedStream> (out, failed);
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (
                stream.get(), rate, (unsigned int)audio.getNumChannels(), bitsPerSample, {}, 0));
            if (writer == nullptr)
                return false;
            stream.release(); // now owned by the writer
            const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
            writer.reset(); // finishes the header
            return written && !failed;
        });
}
} // namespace kv
