#include "audio/TakeFile.h"

#include <juce_audio_formats/juce_audio_formats.h>

namespace kv
{
namespace
{
constexpr int streamBufferBytes = 16384;
constexpr int bitsPerSample = 24;
constexpr int flacCompressionLevel = 1;

// The FLAC writer owns its stream and cannot report a failed final flush;
// this stream passes everything through and remembers whether the file
// really took all of it.
class CheckedFileStream final : public juce::OutputStream
{
public:
    CheckedFileStream (std::unique_ptr<juce::FileOutputStream> fileStream, bool& failedFlag)
        : inner (std::move (fileStream)), failed (failedFlag)
    {
    }

    ~CheckedFileStream() override
    {
        inner->flush();
        if (inner->getStatus().failed())
            failed = true;
    }

    void flush() override
    {
        inner->flush();
        if (inner->getStatus().failed())
            failed = true;
    }

    bool setPosition (juce::int64 newPosition) override
    {
        const bool ok = inner->setPosition (newPosition);
        if (! ok)
            failed = true;
        return ok;
    }

    juce::int64 getPosition() override { return inner->getPosition(); }

    bool write (const void* dataToWrite, size_t numberOfBytes) override
    {
        const bool ok = inner->write (dataToWrite, numberOfBytes);
        if (! ok)
            failed = true;
        return ok;
    }

private:
    std::unique_ptr<juce::FileOutputStream> inner;
    bool& failed;
};

bool writeFlac (const juce::File& temp, const juce::AudioBuffer<float>& audio, double rate)
{
    auto fileStream = std::make_unique<juce::FileOutputStream> (temp, streamBufferBytes);
    if (fileStream->failedToOpen())
        return false;

    bool failed = false;
    auto stream = std::make_unique<CheckedFileStream> (std::move (fileStream), failed);

    juce::FlacAudioFormat flac;
    std::unique_ptr<juce::AudioFormatWriter> writer (
        flac.createWriterFor (stream.get(), rate, (unsigned int) audio.getNumChannels(), bitsPerSample, {}, flacCompressionLevel));
    if (writer == nullptr)
        return false;
    stream.release(); // now owned by the writer

    const bool written = writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    writer.reset(); // finishes the stream and closes the file
    return written && ! failed;
}
} // namespace

bool writeTakeFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate)
{
    if (! (rate > 0.0) || audio.getNumSamples() <= 0 || audio.getNumChannels() <= 0)
        return false;

    if (file.getParentDirectory().createDirectory().failed())
        return false;

    const auto temp = file.getSiblingFile (file.getFileName() + ".part");
    temp.deleteFile();
    if (temp.exists())
        return false;

    if (writeFlac (temp, audio, rate) && temp.moveFileTo (file))
        return true;

    temp.deleteFile();
    return false;
}
} // namespace kv
