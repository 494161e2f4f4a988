#pragma once

// A song is the decoded audio file the user practises with. It is made once
// (by kv::makeSong, usually through kv::loadSong or kv::stretchSong) and then
// only read, so any thread may use it without a lock while it holds the
// shared pointer.

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace kv
{

/** A song holds at most the first 30 minutes of its file. */
constexpr double longestSongSeconds = 30.0 * 60.0;

/** A song holds at most this many frames for each byte of its file: sound takes at least a
    byte per hundred frames in any format, so only a damaged header's made-up silence is cut. */
constexpr long long mostSongFramesPerFileByte = 1024;

/** A decoded song in memory. Plain data: created once, never changed afterwards. */
struct Song
{
    /** The audio file the song was decoded from. */
    juce::File file;

    /** One or two channels (never more), loudness-normalised, at sampleRate. */
    juce::AudioBuffer<float> audio;

    /** Rate of audio, in Hz. */
    double sampleRate = 48000.0;

    /** Rate of the file, in Hz. */
    double sourceRate = 48000.0;

    /** Where the first sound begins, in seconds of audio. */
    double start = 0.0;

    /** Integrated loudness (LUFS) measured before normalisation; -70 when too short or
        too quiet to measure, 0 when the song was not made by a load or a render. */
    double loudness = 0.0;

    /** Normalisation gain (dB) that was applied to audio. */
    double gainDb = 0.0;

    /** True when the file sounds on past longestSongSeconds and audio holds only its
        first 30 minutes. */
    bool cut = false;

    /** overviewBins (minimum, maximum) pairs over the whole song, for the waveform. */
    std::vector<float> overview;

    /** Number of overview pairs. */
    int overviewBins = 4096;
};

/** Whether a reader's header describes audio the loader can read: one to 64 channels, a
    rate no recording exceeds, and for WAV and AIFF at least one byte to a frame (their readers
    divide by a frame's bytes, so a header claiming fewer than 8 bits would stop the program). */
bool songReaderIsSound (const juce::AudioFormatReader& reader);

/** Decodes a file with the given formats, measures and normalises its loudness and
    resamples it to sampleRate (Hz). The song is as long as the audio that decodes, up to
    longestSongSeconds: a length the file states is a hint, and silence stands in only for
    audio lost between two stretches of decoded audio, never after the last. Returns an empty
    pointer and sets error to a message for the user when the file can't be read or holds
    almost no audio. Runs on any thread; blocks until done. */
std::shared_ptr<Song> loadSong (const juce::File& file, juce::AudioFormatManager& formats, double sampleRate,
                                juce::String& error);

/** Why loadSong would refuse the file, as far as its header and the start of its audio tell
    (a path that is no regular file, no reader takes the file, or it holds almost no audio), in
    the words loadSong gives; empty when the file may be decoded. A length the header states
    is a hint here too: a file stating none that decodes to audio is no empty file. Decodes no
    more than the first few thousand frames, and never waits on the file. Any thread. */
juce::String songFileRefusal (const juce::File& file, juce::AudioFormatManager& formats);

/** Wraps a finished buffer (taken over) at sampleRate (Hz) into a song, finding its start
    and filling its overview. sourceRate <= 0 means the same as sampleRate. Never empty. */
std::shared_ptr<Song> makeSong (juce::AudioBuffer<float> audio, double sampleRate, const juce::File& file,
                                double sourceRate);

/** The time (seconds) at which the first sound of the buffer begins; 0 when nothing sounds. */
double findSongStart (const juce::AudioBuffer<float>& audio, double sampleRate);

} // namespace kv
