#pragma once

// The transport. The message thread owns the song and the beat grid, writes the
// practice options as atomics and sends transport commands through a wait-free
// ring of 64 entries; the audio thread drains the ring and renders, sample by
// sample, the song, the count-in and beat clicks, the loop, the return on stop
// and the song's end, and publishes what the screen shows as atomics.
//
// The audio thread only ever tries `lock`: when the message thread holds it
// (while swapping the song or the grid) that sub-block renders nothing and the
// commands wait. Every command other than play that arrives while the transport
// sounds waits for a 4 ms fade-out, runs at silence and is followed by a 4 ms
// fade-in when the transport still plays.

#include "audio/BeatGrid.h"
#include "audio/Song.h"
#include "audio/StartPlan.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <array>
#include <atomic>
#include <limits>
#include <memory>

namespace kv
{

class Player
{
public:
    /** Transport commands, in the order of their numbers. */
    enum class CommandType : int
    {
        play = 0,
        pause = 1,
        stop = 2,
        toStart = 3,
        jumpBy = 4,
        seek = 5
    };

    /** One queued command: its type (a CommandType) and, for jumpBy and seek, seconds. */
    struct Command
    {
        int type = (int)CommandType::play;
        double value = 0.0;
        /** For play: the serial of the request it carries (see PlayRequest). */
        juce::uint32 request = 0;
    };

    /** The user's wish to play. The message thread sets and clears it; the
        audio thread clears it at the song's end, but only while it still holds
        the request of the play that ran: a newer play or pause from the
        message thread always wins. Read it with load(). */
    class PlayRequest
    {
    public:
        bool load() const noexcept { return (word.load() & 1u) != 0; }
        operator bool() const noexcept { return load(); }

    private:
        friend class Player;

        // Message thread: a new request serial with the wish; returns the serial.
        juce::uint32 set (bool requested) noexcept;
        // Audio thread: clears the wish unless it changed since `serial`.
        void clearIf (juce::uint32 serial) noexcept;

        // Bit 0 is the wish, the bits above count the message thread's changes.
        std::atomic<juce::uint32> word{0};
    };

    /** Capacity of the command ring; one entry stays free, so at most 63 commands wait. */
    static constexpr int commandCapacity = 64;

    /** Sample time meaning "none" (no count-in click due, no next beat). */
    static constexpr juce::int64 none = std::numeric_limits<juce::int64>::max();

    Player();
    ~Player();

    Player (const Player&) = delete;
    Player& operator= (const Player&) = delete;

    //==============================================================================
    // Practice options: written by the message thread at any time, read by the
    // audio thread once per sub-block.

    /** Loop on. */
    std::atomic<bool> loop{false};
    /** Loop start in seconds of the playing song. */
    std::atomic<double> loopStart{0.0};
    /** Loop end in seconds of the playing song. */
    std::atomic<double> loopEnd{0.0};
    /** Start marker (seconds): where stop and to-start go when no loop is active. */
    std::atomic<double> songStart{0.0};
    /** Count in before playing. */
    std::atomic<bool> countInOn{true};
    /** Count-in length in bars, used clamped to 1..4. */
    std::atomic<int> countInBars{1};
    /** How a start in the middle of the song is counted in: a MidSong value. */
    std::atomic<int> midSong{MidSong::barStart};
    /** At the loop end: 0 straight on, 1 count in again, 2 restart loopPause seconds early. */
    std::atomic<int> loopRestart{0};
    /** Seconds of silence before the loop start in loop restart mode 2. */
    std::atomic<float> loopPause{2.0f};
    /** Seconds of silent lead-in before a start when there is no usable grid. */
    std::atomic<float> preRoll{0.0f};
    /** Click level 0..1. */
    std::atomic<float> clickVolume{0.6f};
    /** Click on the song's beats during playback. */
    std::atomic<bool> clickOn{false};
    /** Click also before the song's first downbeat (through an intro). */
    std::atomic<bool> clickFromSongStart{false};
    /** Click only on beat 1 of each bar. */
    std::atomic<bool> clickOnlyOne{false};
    /** Beat 1 clicks higher and louder. */
    std::atomic<bool> clickAccent{true};
    /** Pause and the song's end go back to where playing began. */
    std::atomic<bool> returnOnStop{true};

    //==============================================================================
    // Published values, read by the screen and the play heads.

    /** The transport runs (as of the last rendered sub-block). */
    std::atomic<bool> isPlaying{false};
    /** The user asked for playing; set by play(), cleared by pause(), stop() and the song's end. */
    PlayRequest playRequested;
    /** The position is still before the count-in's end. */
    std::atomic<bool> countingIn{false};
    /** Counting in while song audio already sounds (a pick-up before the first downbeat). */
    std::atomic<bool> countInOverSong{false};
    /** Position to display, in samples of the song. */
    std::atomic<juce::int64> shownPosition{0};
    /** Position at the start of the sub-block being rendered, in samples. */
    std::atomic<juce::int64> blockPosition{0};
    /** Count-in beat number within its bar, 1-based; 0 when not counting in. */
    std::atomic<int> countInBeatShown{0};
    /** Raised by one each time playback runs off the song's end (the player has then stopped). */
    std::atomic<int> songEnded{0};
    /** Grid index of the downbeat the last count-in plan leads to. */
    std::atomic<juce::int64> plannedDownbeat{0};
    /** The player's sample rate in Hz, for other threads (shownPosition / sharedRate = seconds). */
    std::atomic<double> sharedRate{48000.0};

    /** What the plug-ins' play head reports for the sub-block last rendered:
        worked out by render while it holds the lock, so the grid is safe to
        read. Audio thread only (the plug-ins ask from inside processBlock). */
    juce::AudioPlayHead::PositionInfo headPosition;

    //==============================================================================
    // Message thread: song and grid. Not atomic; read and written on the message thread only.

    /** The loaded song; empty when none. */
    std::shared_ptr<Song> song;
    /** The active beat grid; empty when none. */
    std::shared_ptr<const BeatGrid> grid;
    /** The last detected grid given to setGrid, and the song that was loaded then. */
    std::shared_ptr<const BeatGrid> detectedGrid;
    /** The song detectedGrid belongs to. */
    std::shared_ptr<Song> detectedFor;

    //==============================================================================
    // Message thread: commands. Each returns at once; the audio thread carries it out.
    // A command that finds the ring full is dropped.

    /** Sets playRequested and queues play. */
    void play();
    /** Clears playRequested and queues pause. */
    void pause();
    /** Queues pause when playRequested is set (clearing it), else play (setting it). */
    void togglePlay();
    /** Clears playRequested and queues stop. */
    void stop();
    /** Queues toStart: back to the loop start or the song start (counting in again when playing). */
    void toStart();
    /** Queues a relative jump by signed seconds. */
    void jumpBy (double seconds);
    /** Queues a jump to seconds of the playing song; it becomes the return point. */
    void seek (double seconds);

    /** Places the transport of a song just installed at seconds at once, as the
        seek would, without waiting for the audio thread: a song loaded while no
        device calls back still shows, and keeps, its stored place. Only while
        the transport is stopped; message thread. */
    void placeStopped (double seconds);

    /** Installs a song (empty = none): the transport stops at 0, pending commands are lost
        and the published values are reset. The old song is released on this thread. */
    void setSong (std::shared_ptr<Song> newSong);

    /** Installs a beat grid; one with fewer than two beats counts as none. A sounding
        click and a running count-in's clicks stop. A detected grid is also kept as
        detectedGrid together with the current song as detectedFor. */
    void setGrid (std::shared_ptr<const BeatGrid> newGrid);

    /** Sets the rate the audio thread works at (Hz) and sharedRate. Called by the engine
        while the device is not calling back (construction, device start). */
    void setSampleRate (double rate);

    //==============================================================================
    // Audio thread.

    /** Renders one sub-block of numSamples: song left, song right and click into the three
        channel pointers, the song position of each sample (-1 = no song audio) into
        positions, and the transport gain of each sample (0 = silent) into gains. Every
        sample of every output is written. Stores blockPosition. Only tries lock: when it
        is busy, or without a song, the outputs stay silent and nothing moves.
        No allocation, no waiting. */
    void render (float* songLeft, float* songRight, float* click, juce::int64* positions, float* gains,
                 int numSamples) noexcept;

    /** The same with song left, song right and click as channels 0, 1 and 2 of a buffer
        (from sample 0; the buffer must hold at least numSamples). */
    void render (juce::AudioBuffer<float>& output, juce::int64* positions, float* gains,
                 int numSamples) noexcept;

    //==============================================================================
    // Shared between the threads. The audio thread and the plug-in play head only try it.

    /** Guards the audio-side song and grid and the audio-thread state below. */
    juce::CriticalSection lock;

    /** The song the audio thread renders (owned by song); change only under lock. */
    Song* audioSong = nullptr;
    /** The grid the audio thread uses (owned by grid); change only under lock. */
    const BeatGrid* audioGrid = nullptr;

    //==============================================================================
    // Audio-thread state: touched only by the audio thread holding lock, and by
    // setSong / setGrid / setSampleRate under lock. Positions are samples of the song.

    /** Rate in Hz used by the audio thread. */
    double sampleRate = 48000.0;
    /** Transport running. */
    bool playing = false;
    /** Current song position; before playFrom while counting in; may be negative. */
    juce::int64 position = 0;
    /** First position at which song audio sounds. */
    juce::int64 playFrom = 0;
    /** Return point for returnOnStop. */
    juce::int64 playStart = 0;
    /** Position from which beat clicks may sound and the count-in display ends. */
    juce::int64 barStart = 0;
    /** Next count-in beat (grid index). */
    juce::int64 countInBeat = 0;
    /** The downbeat the count-in leads to (grid index). */
    juce::int64 countInDownbeat = 0;
    /** Sample time of the next count-in click; none when no click is due. */
    juce::int64 nextCountInClick = none;
    /** Transport gain 0..1. */
    float fadeGain = 0.0f;
    /** +1 rising, -1 falling, 0 steady. */
    int fadeDirection = 0;
    /** A command waits for the fade-out. */
    bool deferred = false;
    /** The command waiting for the fade-out. */
    Command deferredCommand;
    /** Click oscillator phase in radians. */
    double clickPhase = 0.0;
    /** Click oscillator step in radians per sample. */
    double clickStep = 0.0;
    /** Click envelope (1 at the click's start). */
    float clickEnvelope = 0.0f;
    /** Click envelope factor per sample. */
    float clickDecay = 0.0f;
    /** Click amplitude. */
    float clickLevel = 0.0f;
    /** Samples left of the sounding click. */
    int clickSamplesLeft = 0;
    /** Count-in beat number in its bar, 1-based; 0 = none. */
    int countInShown = 0;
    /** Next grid beat to click. */
    juce::int64 nextBeat = 0;
    /** Sample time of nextBeat; none without a grid. */
    juce::int64 nextBeatSample = none;
    /** The position for which nextBeat holds; -1 = not computed. */
    juce::int64 nextBeatFrom = -1;
    /** The grid for which nextBeat holds. */
    const BeatGrid* nextBeatGrid = nullptr;
    /** The request serial of the last play command carried out. */
    juce::uint32 playingRequest = 0;

private:
    struct Options;

    void queue (CommandType type, double value = 0.0, juce::uint32 request = 0);
    void renderLocked (float* songLeft, float* songRight, float* click, juce::int64* positions, float* gains,
                       int numSamples) noexcept;
    Options readOptions() const noexcept;
    void execute (const Command& command, const Song& audio, const Options& options) noexcept;
    void beginCountIn (juce::int64 start, bool snap, const Options& options) noexcept;
    void startPlaying (juce::int64 start, const Options& options) noexcept;
    void moveTo (juce::int64 target) noexcept;
    void startClick (bool accented, const Options& options) noexcept;
    juce::int64 returnPoint (const Song& audio, const Options& options) const noexcept;
    juce::int64 clampToSong (double samples, const Song& audio) const noexcept;
    juce::int64 beatSample (juce::int64 beat) const noexcept;
    void findNextBeat() noexcept;

    juce::AbstractFifo fifo{commandCapacity};
    std::array<Command, commandCapacity> commands{};
};

} // namespace kv
