#pragma once
#include "audio/BeatGrid.h"
#include "audio/Chain.h"
#include "audio/TakePlayHead.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <memory>

// Exporting a recorded take as a 24-bit WAV file: what the save dialog is told
// about the take, the three kinds of export and the offline render through a
// private plug-in chain.
namespace kv
{
/** What a take export renders; stored in the settings as its number. */
enum class TakeExport
{
    take = 0,             ///< the take through the plug-ins as they are set now
    takePlusPlayback = 1, ///< the same mixed with the song at the current blend
    takeDI = 2            ///< the take as recorded, without plug-ins
};

/** What the save dialog is told about the take and the last export choice. */
struct SaveTakeInfo
{
    double takeSeconds = -1.0; ///< recorded span in seconds; -1 without a take
    double songSeconds = 0.0;  ///< song length in seconds (0 without a take)
    TakeExport exportKind = TakeExport::take;
    bool exportWhole = false; ///< whole song rather than the take only
    bool includeTake = true;  ///< initial state of the dialog's take option
};

/** One export's material, shared by the plug-in callbacks, the render job and
    its result. Filled on the message thread, then rendered on the export pool. */
struct TakeRenderJob
{
    TakeExport kind = TakeExport::take;
    double sampleRate = 48000.0;       ///< the song's rate: render and file rate, Hz
    juce::AudioBuffer<float> take;     ///< the take audio of the exported range
    juce::AudioBuffer<float> playback; ///< the song over the range plus one second (take + playback only)
    float takeGain = 1.0f;
    float songGain = 0.0f;
    TakePlayHead playHead;
    std::unique_ptr<Chain> chain;         ///< the private chain; null when nothing is processed
    std::shared_ptr<const BeatGrid> grid; ///< keeps the play head's grid alive
    double startSeconds = 0.0;            ///< song time of the range start
};

/** The exported file's name for a song file and a kind ("Korvalint" for a song without a name). */
juce::String takeExportFileName (const juce::File& songFile, TakeExport kind);

/** The file an export chosen as `chosen` is written to: the same name beside it with its
    extension, if any, replaced by ".wav". */
juce::File withWavExtension (const juce::File& chosen);

/** Renders the job: the take (through the private chain when there is one,
    with its latency compensated and one second of tail except for DI), mixed
    with the song for take + playback, with short fades and a peak limit at
    -1 dBFS. Export pool thread; touches only the job. */
juce::AudioBuffer<float> renderTake (TakeRenderJob& job);

/** Writes a 24-bit WAV file through a ".part" file beside it that replaces
    the target only when the whole file was written. False on any failure;
    the target is then left as it was. Any thread. */
bool writeWavFile (const juce::File& file, const juce::AudioBuffer<float>& audio, double rate);
} // namespace kv
