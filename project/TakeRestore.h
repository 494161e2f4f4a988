#pragma once
#include "audio/Take.h"
#include "project/TakeRef.h"

#include <optional>

// Bringing a saved take back onto a song: the file is read and fitted to the
// song off the message thread, then installed into the live take on it.
namespace kv
{
/** Reads the take file a reference names and fits it to a song of songLength
    samples at songRate: positions are scaled from the reference's rate and
    the audio is resampled when the rates differ. Empty when the reference is
    incomplete, the file is not a readable 1- or 2-channel FLAC, the song is
    not the one the take was made on, or the file is longer than that song
    (checked before the file is read, so a damaged or huge file is never
    loaded whole). Any thread (the take pool). */
std::optional<Take::Snapshot> readTakeForSong (const TakeRef& ref, double songRate, juce::int64 songLength);

/** Fits a take made at takeRate (its sample numbers count in it) to a song of
    songLength samples at songRate, as readTakeForSong does with a file's take:
    the song the device's new rate decoded again keeps the take recorded on it.
    Empty when it was made on another song or nothing of it is left. Any thread. */
std::optional<Take::Snapshot> fitTake (Take::Snapshot take, double takeRate, double songRate,
                                       juce::int64 songLength);

/** Installs a fitted snapshot as the take's new data: the audio at its
    offset, the blocks its ranges touch marked as written, the state set to
    the snapshot's mode and the version raised. False (and the take left as
    it was) when the snapshot does not fit songLength or marks no block.
    Message thread. */
bool installTakeSnapshot (Take& take, const Take::Snapshot& snapshot, juce::int64 songLength);
} // namespace kv
