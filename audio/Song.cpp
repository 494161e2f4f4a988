#include "audio/Song.h"

#include "audio/AudioFormats.h"
#include "audio/Loudness.h"
#include "audio/Resampler.h"
#include "platform/LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <cmath>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

namespace kv
{
namespace
{
constexpr double fallbackFileRate = 44100.0;
constexpr double highestFileRate = 768000.0;
constexpr int fewestSamples = 16;
constexpr double sameRateTolerance = 0.5;
constexpr double startWindowSeconds = 0.01;
constexpr double startThresholdFraction = 0.01;
constexpr double startThresholdFloor = 0.0001;

constexpr int decodeBlock = 1 << 16;

// How far the decoder has written the song's samples; the threads that follow
// it wait here for the part they need next.
class DecodedSoFar
{
public:
    void publish (int end)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            written.store (end, std::memory_order_release);
        }
        changed.notify_all();
    }

    // The decoding failed: the followers stop where they are.
    void giveUp()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            gaveUp.store (true, std::memory_order_release);
        }
        changed.notify_all();
    }

    // True once [0, end) is written; false when the decoding failed first.
    bool waitFor (int end)
    {
        const auto ready = [&] {
            return gaveUp.load (std::memory_order_acquire) || written.load (std::memory_order_acquire) >= end;
        };
        if (!ready())
        {
            std::unique_lock<std::mutex> lock (mutex);
            changed.wait (lock, ready);
        }
        return !gaveUp.load (std::memory_order_acquire);
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<int> written{0};
    std::atomic<bool> gaveUp{false};
};

void fillOverview (Song& song)
{
    const int bins = song.overviewBins;
    song.overview.assign ((size_t)bins * 2, 0.0f);

    const int channels = song.audio.getNumChannels();
    const long long N = song.audio.getNumSamples();
    if (channels == 0 || N == 0)
        return;

    for (int i = 0; i < bins; ++i)
    {
        const long long from = (long long)i * N / bins;
        const long long to = std::max ((long long)(i + 1) * N / bins, from + 1);
        const long long end = std::min (to, N);
        float lo = 0.0f, hi = 0.0f;

        for (int ch = 0; ch < channels && from < end; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (
                song.audio.getReadPointer (ch) + from, (int)(end - from));
            lo = std::min (lo, range.getStart());
            hi = std::max (hi, range.getEnd());
        }

        song.overview[(size_t)i * 2] = lo;
        song.overview[(size_t)i * 2 + 1] = hi;
    }
}

// The frames a song reader is trusted to deliver.
long long framesToRead (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const double fileRate = reader.sampleRate > 0.0 ? reader.sampleRate : fallbackFileRate;
    const auto cap = (long long)(fileRate * longestSongSeconds);
    // A header can claim any length, and the readers fill what the file lacks
    // with silence. Sound takes at least a byte per hundred frames in any
    // format (low-rate Opus comes closest); only digital silence packs
    // tighter. Bounding the length by the file's size therefore cuts nothing
    // that sounds, and a small damaged file can't make the program fill
    // gigabytes with nothing.
    const long long mostFrames = file.getSize() * mostSongFramesPerFileByte;
    return std::min ({std::max ((long long)reader.lengthInSamples, 0LL), cap, mostFrames});
}

// Whether the file sounds on after the frames a song keeps (the reader has read up
// to there). A header may claim hours that the file doesn't hold and the reader
// fills with silence: only sound within the next seconds counts.
bool soundsOnAfter (juce::AudioFormatReader& reader, long long kept, int channels, double fileRate)
{
    constexpr int seconds = 10;
    const int piece = std::max (1, (int)fileRate);
    juce::AudioBuffer<float> next (channels, piece);
    for (int s = 0; s < seconds; ++s)
    {
        const auto from = kept + (long long)s * piece;
        const auto n = (int)std::min<juce::int64> (piece, reader.lengthInSamples - from);
        if (n <= 0)
            return false;
        try
        {
            if (!reader.read (next.getArrayOfWritePointers(), channels, from, n))
                return false;
        }
        catch (...)
        {
            return false;
        }
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = next.getReadPointer (ch);
            for (int i = 0; i < n; ++i)
                if (x[i] != 0.0f && std::isfinite (x[i]))
                    return true;
        }
    }
    return false;
}

juce::String cantReadMessage (const juce::File& file)
{
    return "Can't read " + file.getFileName();
}

juce::String emptyMessage (const juce::File& file)
{
    return file.getFileName() + " is empty";
}
} // namespace

bool songReaderIsSound (const juce::AudioFormatReader& reader)
{
    // No real recording runs faster than highestFileRate; a damaged header that claims more
    // would make the resampler's filter grow beyond any memory.
    // The framework's WAV and AIFF readers divide by a frame's bytes, and read
    // through a buffer of a few kilobytes that must hold at least one frame:
    // a frame bigger than that is read zero frames at a time, for ever. No
    // sample format is narrower than a byte or wider than a double.
    const auto format = reader.getFormatName();
    const bool framesOfBytes = format.startsWith ("WAV") || format.startsWith ("AIFF");
    return reader.numChannels >= 1 && reader.numChannels <= 64 && reader.sampleRate <= highestFileRate &&
           (!framesOfBytes || (reader.bitsPerSample >= 8 && reader.bitsPerSample <= 64));
}

std::shared_ptr<Song> loadSong (const juce::File& file, juce::AudioFormatManager& formats, double sampleRate,
                                juce::String& error)
{
    const auto cantRead = [&]
    {
        error = cantReadMessage (file);
        return std::shared_ptr<Song>();
    };

    // createSongReader opens regular files only, and never waits on the file.
    // A reader may throw (out of memory on a damaged file, say): the song is
    // then refused like any other file that can't be read.
    std::unique_ptr<juce::AudioFormatReader> reader;
    try
    {
        reader = createSongReader (file, formats);
    }
    catch (...)
    {
        return cantRead();
    }
    // A song keeps at most two channels; a header claiming hundreds is damage,
    // and some readers then loop on reads that never deliver.
    if (reader == nullptr || !songReaderIsSound (*reader))
        return cantRead();

    const double fileRate = reader->sampleRate > 0.0 ? reader->sampleRate : fallbackFileRate;
    const long long length = framesToRead (*reader, file);

    if (length < fewestSamples)
    {
        error = emptyMessage (file);
        return {};
    }

    if (length > std::numeric_limits<int>::max())
        return cantRead();

    const int channels = reader->numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> audio;

    try
    {
        audio.setSize (channels, (int)length);
        adviseLargeBuffer (audio);
    }
    catch (const std::bad_alloc&)
    {
        return cantRead();
    }

    // The loudness is measured and the song resampled on threads of their own
    // while the file is decoded, each following close behind the decoder.
    const bool resampling = std::abs (fileRate - sampleRate) >= sameRateTolerance && sampleRate > 0.0;
    DecodedSoFar decoded;
    double loudness = silentLoudness;
    juce::AudioBuffer<float> resampled;
    bool resampledOk = true;
    bool measuredOk = true;

    const auto waitFor = [&decoded] (int n) { return decoded.waitFor (n); };
    // An exception must not leave a thread, which would end the program.
    std::function<void()> jobs[2]{[&]
                                  {
                                      try
                                      {
                                          loudness = measureLoudnessWhileWritten (audio, fileRate, waitFor);
                                      }
                                      catch (...)
                                      {
                                          measuredOk = false;
                                      }
                                  },
                                  [&]
                                  {
                                      try
                                      {
                                          if (resampling)
                                              resampleWhileWritten (audio, resampled, fileRate, sampleRate,
                                                                    waitFor);
                                      }
                                      catch (...)
                                      {
                                          resampledOk = false;
                                      }
                                  }};
    // A song of one block gains nothing from threads. A job the system gives
    // no thread for runs here once the decoding is done.
    std::thread threads[2];
    for (int j = 0; j < 2 && length > decodeBlock; ++j)
    {
        try
        {
            threads[j] = std::thread (jobs[j]);
        }
        catch (const std::system_error&)
        {
        }
    }

    float peak = 0.0f;
    bool readOk = true;
    for (int from = 0; from < (int)length && readOk; from += decodeBlock)
    {
        const int n = std::min (decodeBlock, (int)length - from);
        float* const channelsAt[2]{audio.getWritePointer (0) + from,
                                   audio.getWritePointer (channels - 1) + from};
        try
        {
            readOk = reader->read (channelsAt, channels, from, n);
        }
        catch (...)
        {
            // The followers are let go below, as after any failed read.
            readOk = false;
        }

        // Floating-point files (and lossy decoders) can deliver NaN or infinite
        // samples. They would make the loudness unmeasurable, spread through the
        // resampler's filter and reach the output, so they count as silence.
        for (int ch = 0; ch < channels && readOk; ++ch)
        {
            float* x = channelsAt[ch];
            for (int i = 0; i < n; ++i)
                if (!std::isfinite (x[i]))
                    x[i] = 0.0f;
            const auto range = juce::FloatVectorOperations::findMinAndMax (x, n);
            peak = std::max ({peak, std::abs (range.getStart()), std::abs (range.getEnd())});
        }
        if (readOk)
            decoded.publish (from + n);
    }
    // After a failed read the followers stop where they are: the song is refused,
    // and the length a damaged header claimed may be half an hour of zeros.
    if (!readOk)
        decoded.giveUp();
    for (int j = 0; j < 2; ++j)
    {
        if (threads[j].joinable())
            threads[j].join();
        else
            jobs[j]();
    }

    if (!readOk || !resampledOk || !measuredOk)
        return cantRead();

    // Cut by the time a song keeps, not by the file's size: does sound follow?
    const bool cut = length == (long long)(fileRate * longestSongSeconds) &&
                     reader->lengthInSamples > length && soundsOnAfter (*reader, length, channels, fileRate);
    reader.reset();

    // As peakLevelDb gives it.
    const double peakDb = peak > 0.0f ? std::max (-120.0, 20.0 * std::log10 ((double)peak)) : -120.0;
    double gainDb = normalisationGainDb (loudness, peakDb);
    auto gain = (float)std::pow (10.0, gainDb / 20.0);

    // The gain goes on after the resampling, which is linear.
    if (resampling)
        audio = {};
    auto& played = resampling ? resampled : audio;

    if (tooLoudForGain (loudness, peakDb))
    {
        // Far beyond full scale (a damaged header gain, a float file holding
        // garbage): the lowest gain would leave it so, and the resampler's sums
        // may have overflowed. The song is brought down to a peak of full scale
        // as it will play, and its start found on that.
        float playedPeak = 0.0f;
        for (int ch = 0; ch < played.getNumChannels(); ++ch)
        {
            float* x = played.getWritePointer (ch);
            for (int i = 0; i < played.getNumSamples(); ++i)
            {
                if (!std::isfinite (x[i]))
                    x[i] = 0.0f;
                playedPeak = std::max (playedPeak, std::abs (x[i]));
            }
        }
        gain = fullScaleGain (playedPeak);
        gainDb = 20.0 * std::log10 ((double)gain);
    }

    if (gainDb != 0.0)
        played.applyGain (gain);
    auto song = resampling ? makeSong (std::move (resampled), sampleRate, file, fileRate)
                           : makeSong (std::move (audio), fileRate, file, fileRate);

    song->loudness = loudness;
    song->gainDb = gainDb;
    song->cut = cut;
    return song;
}

juce::String songFileRefusal (const juce::File& file, juce::AudioFormatManager& formats)
{
    const auto reader = createSongReader (file, formats);
    if (reader == nullptr || !songReaderIsSound (*reader))
        return cantReadMessage (file);
    if (framesToRead (*reader, file) < fewestSamples)
        return emptyMessage (file);
    return {};
}

std::shared_ptr<Song> makeSong (juce::AudioBuffer<float> audio, double sampleRate, const juce::File& file,
                                double sourceRate)
{
    auto song = std::make_shared<Song>();
    song->file = file;
    song->audio = std::move (audio);
    song->sampleRate = sampleRate;
    song->sourceRate = sourceRate > 0.0 ? sourceRate : sampleRate;
    song->start = findSongStart (song->audio, sampleRate);
    fillOverview (*song);
    return song;
}

double findSongStart (const juce::AudioBuffer<float>& audio, double sampleRate)
{
    const int W = std::max (1, (int)(sampleRate * startWindowSeconds));
    const int channels = audio.getNumChannels();
    const int N = audio.getNumSamples();
    const int windows = N / W;
    if (channels == 0 || windows == 0)
        return 0.0;

    std::vector<double> level ((size_t)windows, 0.0);
    double loudest = 0.0;

    for (int k = 0; k < windows; ++k)
    {
        double windowLevel = 0.0;
        for (int ch = 0; ch < channels; ++ch)
        {
            const float* x = audio.getReadPointer (ch) + (size_t)k * (size_t)W;
            double sum = 0.0;
            for (int i = 0; i < W; ++i)
                sum += (double)(x[i] * x[i]);
            windowLevel = std::max (windowLevel, std::sqrt (sum / W));
        }
        level[(size_t)k] = windowLevel;
        loudest = std::max (loudest, windowLevel);
    }

    const double threshold = std::max (startThresholdFraction * loudest, startThresholdFloor);
    for (int k = 0; k < windows; ++k)
        if (level[(size_t)k] >= threshold)
            return std::max (0.0, k * startWindowSeconds - startWindowSeconds);

    return 0.0;
}

} // namespace kv
