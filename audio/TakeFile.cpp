#include "audio/TakeFile.h"
#include "platform/AtomicReplace.h"
#include "platform/CheckedStream.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kv
{
namespace
{
constexpr int bitsPerSample = 24;
constexpr int flacCompressionLevel = 1;

bool writeFlac (juce::OutputStream& out, const juce::AudioBuffer<float>& audio, double rate)
{
    bool failed = false;
    auto stream = std::make_unique<platform::CheckedStream> (out, failed);

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (
        stream.get(), rate, (unsigned int)audio.getNumChannels(), bitsPerSample, {}, flacCompressionLevel));
    if (writer == nullptr)
        return false;
    stream.release(); // now owned by the writer

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // finishes the stream
    return written && !failed;
}
} // namespace

bool writeTakeFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    if (!(rate > 0.0) || audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0)
        return false;

    if (file.getParentDirectory().createDirectory().failed())
        return false;

    return platform::replaceFileAtomically (file, [&] (juce::OutputStream& out)
                                            { return writeFlac (out, audio, rate); });
}
} // namespace kv
