#include "support/SignalFixtures.h"

#include <juce_dsp/juce_dsp.h>

#include <cmath>
#include <memory>
#include <unistd.h>

namespace kv::test
{

juce::AudioBuffer<float> makeSine (int channels, double sampleRate, double seconds, double frequency,
                                   float amplitude, double silenceSeconds)
{
    const int silent = (int)std::llround (silenceSeconds * sampleRate);
    const int length = silent + (int)std::llround (seconds * sampleRate);
    juce::AudioBuffer<float> audio (channels, length);
    audio.clear();
    for (int ch = 0; ch < channels; ++ch)
    {
        float* x = audio.getWritePointer (ch);
        for (int i = silent; i < length; ++i)
            x[i] = amplitude * (float)std::sin (juce::MathConstants<double>::twoPi * frequency *
                                                (i - silent) / sampleRate);
    }
    return audio;
}

juce::AudioBuffer<float> makeNoise (int channels, double sampleRate, double seconds, float amplitude,
                                    juce::int64 seed)
{
    juce::Random random (seed);
    const int length = (int)std::llround (seconds * sampleRate);
    juce::AudioBuffer<float> audio (channels, length);
    for (int ch = 0; ch < channels; ++ch)
    {
        float* x = audio.getWritePointer (ch);
        for (int i = 0; i < length; ++i)
            x[i] = amplitude * (random.nextFloat() * 2.0f - 1.0f);
    }
    return audio;
}

bool writeAudioFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double sampleRate,
                     int bitsPerSample)
{
    std::unique_ptr<juce::AudioFormat> format;
    const auto extension = file.getFileExtension().toLowerCase();
    int quality = 0;
    if (extension == ".wav")
        format = std::make_unique<juce::WavAudioFormat>();
    else if (extension == ".aiff" || extension == ".aif")
        format = std::make_unique<juce::AiffAudioFormat>();
    else if (extension == ".flac")
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (extension == ".ogg")
    {
        format = std::make_unique<juce::OggVorbisAudioFormat>();
        bitsPerSample = 16;
        quality = 5;
    }
    else
        return false;

    if (extension == ".flac")
        bitsPerSample = std::min (bitsPerSample, 24);

    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format->createWriterFor (
        stream.get(), sampleRate, (unsigned int)audio.getNumChannels(), bitsPerSample, {}, quality));
    if (writer == nullptr)
        return false;
    stream.release();

    return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
}

juce::String ffmpegProgram()
{
    for (auto* path : {"/usr/bin/ffmpeg", "/usr/local/bin/ffmpeg"})
        if (juce::File (path).existsAsFile())
            return path;
    return {};
}

bool writeCutFlac (const juce::File& flac, const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const auto wav = flac.getSiblingFile (flac.getFileNameWithoutExtension() + " source.wav");
    if (!writeAudioFile (wav, audio, sampleRate))
        return false;
    juce::ChildProcess encoder;
    if (!encoder.start (juce::StringArray{"flac", "--silent", "--force", "-o", flac.getFullPathName(),
                                          wav.getFullPathName()},
                        juce::ChildProcess::wantStdErr))
        return false;
    encoder.readAllProcessOutput();
    if (!encoder.waitForProcessToFinish (60000))
    {
        encoder.kill();
        return false;
    }
    if (encoder.getExitCode() != 0 || !flac.existsAsFile())
        return false;
    // Cut where the metadata blocks end: the header still states the whole length, and
    // not one frame of audio follows (a file cut part way through its audio loads what it holds).
    juce::MemoryBlock bytes;
    if (!flac.loadFileAsData (bytes) || bytes.getSize() < 8)
        return false;
    const auto* data = static_cast<const uint8_t*> (bytes.getData());
    size_t end = 4;
    for (bool last = false; !last && end + 4 <= bytes.getSize();)
    {
        last = (data[end] & 0x80) != 0;
        end += 4 + ((size_t)data[end + 1] << 16 | (size_t)data[end + 2] << 8 | data[end + 3]);
    }
    return end < bytes.getSize() && ::truncate (flac.getFullPathName().toRawUTF8(), (off_t)end) == 0;
}

bool convertWithFfmpeg (const juce::File& source, const juce::File& target,
                        const juce::StringArray& extraArguments)
{
    const auto program = ffmpegProgram();
    if (program.isEmpty())
        return false;

    juce::StringArray args{program, "-nostdin", "-hide_banner", "-loglevel",
                           "error", "-y",       "-i",           source.getFullPathName()};
    const auto extension = target.getFileExtension().toLowerCase();
    if (extension == ".m4a" || extension == ".aac")
        args.addArray ({"-c:a", "aac", "-b:a", "160k"});
    else if (extension == ".caf")
        args.addArray ({"-c:a", "alac"});
    else if (extension == ".opus")
        args.addArray ({"-c:a", "libopus", "-b:a", "128k"});
    else if (extension == ".mp3")
        args.addArray ({"-c:a", "libmp3lame", "-b:a", "192k"});
    args.addArray (extraArguments);
    args.add (target.getFullPathName());

    juce::ChildProcess process;
    if (!process.start (args, juce::ChildProcess::wantStdErr))
        return false;
    const auto output = process.readAllProcessOutput();
    if (!process.waitForProcessToFinish (60000))
    {
        process.kill();
        return false;
    }
    return process.getExitCode() == 0 && target.existsAsFile();
}

double dominantFrequency (const juce::AudioBuffer<float>& audio, int channel, double sampleRate)
{
    constexpr int order = 15;
    constexpr int size = 1 << order;
    const int length = audio.getNumSamples();
    const int n = std::min (size, length);
    const int from = std::max (0, (length - n) / 2);

    std::vector<float> data ((size_t)size * 2, 0.0f);
    for (int i = 0; i < n; ++i)
    {
        const double window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
        data[(size_t)i] = (float)(audio.getSample (channel, from + i) * window);
    }

    juce::dsp::FFT fft (order);
    fft.performFrequencyOnlyForwardTransform (data.data());

    int best = 1;
    for (int k = 1; k < size / 2; ++k)
        if (data[(size_t)k] > data[(size_t)best])
            best = k;

    // Parabolic interpolation between the neighbouring bins.
    double offset = 0.0;
    if (best > 0 && best < size / 2 - 1)
    {
        const double a = data[(size_t)best - 1], b = data[(size_t)best], c = data[(size_t)best + 1];
        const double denominator = a - 2.0 * b + c;
        if (denominator != 0.0)
            offset = 0.5 * (a - c) / denominator;
    }
    return (best + offset) * sampleRate / size;
}

double rms (const juce::AudioBuffer<float>& audio, int channel, int from, int to)
{
    double sum = 0.0;
    const float* x = audio.getReadPointer (channel);
    for (int i = from; i < to; ++i)
        sum += (double)x[i] * x[i];
    return to > from ? std::sqrt (sum / (to - from)) : 0.0;
}

} // namespace kv::test
