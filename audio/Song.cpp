#include "audio/Song.h"

#include "audio/AudioFormats.h"
#include "audio/Loudness.h"
#include "audio/Resampler.h"
#include "platform/FfmpegAudioFormat.h"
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
constexpr int firstDecodedFrames = 4096; // what songFramesAtLeast decodes to judge a file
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

// The most frames a song from the reader's file can have: the longest song, and
// no more than the file's bytes can hold. A header can claim any length, and
// the readers fill what the file lacks with silence. Sound takes at least a
// byte per hundred frames in any format (low-rate Opus comes closest); only
// digital silence packs tighter. Bounding the length by the file's size
// therefore cuts nothing that sounds, and a small damaged file can't make the
// program fill gigabytes with nothing.
long long mostFramesOf (const juce::AudioFormatReader& reader, const juce::File& file)
{
    const double fileRate = reader.sampleRate > 0.0 ? reader.sampleRate : fallbackFileRate;
    const auto cap = (long long)(fileRate * longestSongSeconds);
    return std::min (cap, std::max (file.getSize(), (juce::int64)0) * mostSongFramesPerFileByte);
}

// The frames a song reader states it delivers, within mostFramesOf.
long long framesToRead (const juce::AudioFormatReader& reader, const juce::File& file)
{
    return std::min (std::max ((long long)reader.lengthInSamples, 0LL), mostFramesOf (reader, file));
}

// The frames a song starts from, as far as the start of its audio tells: 0 when the file
// holds (almost) no audio. The loader decodes into this length and on past it, and the
// check before a load refuses what it gives 0 for, so both judge a file alike.
//
// A reader that decodes states a hint (the packets' times, a header's count), which can
// say (almost) nothing where seconds of audio follow: where it states fewer than a few
// thousand frames, those are decoded, and the audio that came is what counts. No more,
// whatever the file's length, so that the check before a load stays cheap. The reader is
// left reading past its stated length, within mostFramesOf. Other readers' lengths come
// from the audio's bytes.
long long songFramesAtLeast (juce::AudioFormatReader& reader, const juce::File& file)
{
    const long long stated = framesToRead (reader, file);
    auto* const decoding = dynamic_cast<DecodingReader*> (&reader);
    if (decoding == nullptr)
        return stated < fewestSamples ? 0 : stated;

    const auto most = std::min<long long> (mostFramesOf (reader, file), std::numeric_limits<int>::max());
    decoding->readPastStatedLength (most);
    // The reader decoded a first frame on opening a file that states a length; one stating more
    // than the frames decoded here is judged by the load, where its audio ends.
    if (stated >= firstDecodedFrames)
        return stated;
    const int first = (int)std::min<long long> (firstDecodedFrames, most);
    if (first < fewestSamples)
        return 0;
    juce::AudioBuffer<float> start ((int)std::min (reader.numChannels, 2u), first);
    try
    {
        if (!reader.read (start.getArrayOfWritePointers(), start.getNumChannels(), 0, first))
            return 0;
    }
    catch (...)
    {
        return 0;
    }
    const auto decoded = decoding->decodedLength();
    if (decoded >= 0)
        return decoded < fewestSamples ? 0 : decoded;
    return first;
}

// Whether the file sounds on after the frames a song keeps (the reader has read up
// to there), up to `readable` frames. A header may claim hours that the file doesn't
// hold and the reader fills with silence: only sound within the next seconds counts.
bool soundsOnAfter (juce::AudioFormatReader& reader, long long kept, long long readable, int channels,
                    double fileRate)
{
    constexpr int seconds = 10;
    const int piece = std::max (1, (int)fileRate);
    juce::AudioBuffer<float> next (channels, piece);
    for (int s = 0; s < seconds; ++s)
    {
        const auto from = kept + (long long)s * piece;
        const auto n = (int)std::min<long long> (piece, readable - from);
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
    // The length the file states is a hint: a reader that decodes goes on past
    // it for as long as audio decodes, and ends where the audio does.
    const long long stated = songFramesAtLeast (*reader, file);
    const long long most =
        std::min<long long> (mostFramesOf (*reader, file), std::numeric_limits<int>::max());
    auto* const decoding = dynamic_cast<DecodingReader*> (reader.get());
    if (decoding != nullptr)
        decoding->readPastStatedLength (most);

    if (stated == 0)
    {
        error = emptyMessage (file);
        return {};
    }

    const int channels = reader->numChannels >= 2 ? 2 : 1;
    // The song is decoded into the stated length. Only the part the audio
    // fills is ever written, so a file stating far more than it holds costs
    // no more memory than its audio.
    const int length = (int)stated;
    juce::AudioBuffer<float> audio;

    try
    {
        audio.setSize (channels, length);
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

    // Reads [from, from + n) into the buffer at `at`; non-finite samples become silence.
    const auto readInto = [&] (juce::AudioBuffer<float>& into, int at, long long from, int n)
    {
        float* const channelsAt[2]{into.getWritePointer (0) + at, into.getWritePointer (channels - 1) + at};
        try
        {
            if (!reader->read (channelsAt, channels, from, n))
                return false;
        }
        catch (...)
        {
            // The followers are let go below, as after any failed read.
            return false;
        }

        // Floating-point files (and lossy decoders) can deliver NaN or infinite
        // samples. They would make the loudness unmeasurable, spread through the
        // resampler's filter and reach the output, so they count as silence.
        for (int ch = 0; ch < channels; ++ch)
        {
            float* x = channelsAt[ch];
            for (int i = 0; i < n; ++i)
                if (!std::isfinite (x[i]))
                    x[i] = 0.0f;
        }
        return true;
    };
    const auto peakOf = [channels] (const juce::AudioBuffer<float>& in, int from, int n)
    {
        float peak = 0.0f;
        for (int ch = 0; ch < channels && n > 0; ++ch)
        {
            const auto range = juce::FloatVectorOperations::findMinAndMax (in.getReadPointer (ch, from), n);
            peak = std::max ({peak, std::abs (range.getStart()), std::abs (range.getEnd())});
        }
        return peak;
    };

    float peak = 0.0f;
    bool readOk = true;
    long long songLength = -1; // known once the audio's end is
    for (int from = 0; from < length && readOk && songLength < 0; from += decodeBlock)
    {
        const int n = std::min (decodeBlock, length - from);
        readOk = readInto (audio, from, from, n);
        if (readOk)
        {
            peak = std::max (peak, peakOf (audio, from, n));
            decoded.publish (from + n);
            if (const auto end = decoding != nullptr ? decoding->decodedLength() : -1;
                end >= 0 && end < from + n)
                songLength = end;
        }
    }

    // Where the stated length was read whole, whatever decodes after it is read too.
    juce::AudioBuffer<float> beyond;
    if (readOk && songLength < 0 && decoding == nullptr)
        songLength = length;
    if (readOk && songLength < 0)
    {
        songLength = decoding->decodedLength();
        if (songLength < 0 && length < most)
        {
            try
            {
                beyond.setSize (channels, (int)std::min<long long> (decodeBlock, most - length));
            }
            catch (const std::bad_alloc&)
            {
                readOk = false;
            }
            readOk = readOk && readInto (beyond, 0, length, beyond.getNumSamples());
            songLength = decoding->decodedLength();
        }
        if (readOk && songLength < 0)
            songLength = length < most ? most + 1 : most; // more audio than stated
    }

    // After a failed read the followers stop where they are: the song is refused,
    // and the length a damaged header claimed may be half an hour of zeros. The
    // same where the song is not as long as the buffer they follow: they start
    // again on the song once it is whole.
    const bool followed = readOk && songLength == length;
    if (!followed)
        decoded.giveUp();
    for (int j = 0; j < 2; ++j)
    {
        if (threads[j].joinable())
            threads[j].join();
        else if (followed)
            jobs[j]();
    }

    if (readOk && !followed)
    {
        try
        {
            if (songLength > length)
            {
                // More audio than the file states: read on to its end, within the longest song.
                long long size = std::min<long long> (
                    most, std::max<long long> (2 * (long long)length, length + 2 * decodeBlock));
                audio.setSize (channels, (int)size, true, false, false);
                const int kept = std::min (beyond.getNumSamples(), (int)size - length);
                for (int ch = 0; ch < channels; ++ch)
                    audio.copyFrom (ch, length, beyond, ch, 0, kept);
                beyond = {};
                songLength = -1;
                long long from = length + kept;
                while (readOk && songLength < 0)
                {
                    if (from == size)
                    {
                        if (size == most)
                        {
                            songLength = most;
                            break;
                        }
                        size = std::min (most, 2 * size);
                        audio.setSize (channels, (int)size, true, false, false);
                    }
                    const int n = (int)std::min<long long> (decodeBlock, size - from);
                    readOk = readInto (audio, (int)from, from, n);
                    from += n;
                    if (const auto end = decoding->decodedLength(); end >= 0 && end <= from)
                        songLength = end;
                }
            }
            if (readOk && songLength < fewestSamples)
            {
                error = emptyMessage (file);
                return {};
            }
            if (readOk)
            {
                audio.setSize (channels, (int)songLength, true, false, false);
                peak = peakOf (audio, 0, (int)songLength);
                loudness = measureLoudness (audio, fileRate);
                if (resampling)
                    resampleBuffer (audio, resampled, fileRate, sampleRate);
            }
        }
        catch (...)
        {
            readOk = false;
        }
    }

    if (!readOk || !resampledOk || !measuredOk)
        return cantRead();

    // Cut by the time a song keeps, not by the file's size: does sound follow?
    // A reader that decodes reads on past the longest song for this (silence past its audio).
    const auto kept = (long long)(fileRate * longestSongSeconds);
    if (decoding != nullptr && songLength == kept)
        decoding->readPastStatedLength (std::numeric_limits<juce::int64>::max());
    const auto readable =
        decoding != nullptr ? std::numeric_limits<long long>::max() : reader->lengthInSamples;
    const bool cut = songLength == kept && readable > kept &&
                     soundsOnAfter (*reader, songLength, readable, channels, fileRate);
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
    // The packets are not counted (the whole file parsed, tens of milliseconds for a long
    // song): the reader states no length, and the start of its audio is decoded instead.
    const auto reader = createSongReader (file, formats, false);
    if (reader == nullptr || !songReaderIsSound (*reader))
        return cantReadMessage (file);
    if (songFramesAtLeast (*reader, file) == 0)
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
