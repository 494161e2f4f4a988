#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kv
{
/** One of the four plug-in places of the chain: the plug-in it holds (or the
    identity and settings of one that could not be loaded), its bypass and the
    trouble it ran into. Owned by kv::Chain; fields are written on the message
    thread, the three atomics are also touched by the audio thread. */
struct Slot
{
    /** The loaded plug-in; null when the slot is empty, missing or still loading. */
    std::unique_ptr<juce::AudioProcessor> processor;

    /** Identity of the plug-in, kept for a missing slot too. */
    juce::PluginDescription description;

    /** State held for a missing plug-in, or the state that failed to restore;
        getState hands it out instead of asking the plug-in. */
    juce::MemoryBlock savedState;

    /** The plug-in failed to load; description and savedState stay. */
    bool missing = false;

    /** An asynchronous instantiation is under way (set by the main screen). */
    bool pending = false;

    /** Text shown for a slot whose plug-in was not loaded (set by the main screen). */
    juce::String notice;

    /** Bypassed; read by the audio thread. */
    std::atomic<bool> bypass{false};

    /** Raised by the audio thread after the plug-in produced non-finite output. */
    std::atomic<bool> nanReset{false};

    /** The plug-in threw; it stays out of the audio path until it is reloaded.
        Mutable so that saving a state (a const operation) can mark it. */
    mutable std::atomic<bool> failed{false};

    /** What the plug-in was doing when it failed, plus " (reason)". Message thread. */
    mutable juce::String failReason;

    /** The main screen has reported the failure. */
    bool failReported = false;

    /** Resets after non-finite output, counted by the main screen. */
    int nanResets = 0;

    /** The audio thread has been inside this plug-in's processBlock for too
        long (set by the main screen). */
    bool stuck = false;

    /** Main-bus channel counts (1 or 2) chosen by Chain::rebuild. */
    int inChannels = 2;
    int outChannels = 2;
};

/** The four plug-in slots in signal order and the list of stages that the
    audio thread runs over the instrument signal.

    The message thread fills, moves and empties slots and rebuilds the stage
    list under `lock`; the audio thread only tries that lock in process() and
    lets the signal pass untouched when it is busy. The message thread waits
    for the lock no longer than lockWaitMs: a plug-in that never returns
    from its processBlock keeps the lock with the audio thread, so a change
    that can't get it is held (the audio thread then runs no stage) and
    applyHeld() finishes it once the lock is free; the plug-ins it let go of
    live until then. Every call into a plug-in
    on the message thread goes through guarded(), and process() catches
    exceptions and non-finite output itself, so a misbehaving plug-in only
    ever takes itself out of the path. */
class Chain
{
public:
    /** What the audio thread needs of one slot: the processor and pointers to
        the slot's flags. An empty stage has null pointers and 2, 2, 2. */
    struct Stage
    {
        juce::AudioProcessor* processor = nullptr;
        std::atomic<bool>* bypass = nullptr;
        std::atomic<bool>* nanReset = nullptr;
        std::atomic<bool>* failed = nullptr;
        /** Main-bus channels in and out (1 or 2). */
        int inChannels = 2;
        int outChannels = 2;
        /** Channels of the buffer handed to processBlock (2..16). */
        int channels = 2;
    };

    static constexpr int numSlots = 4;
    /** Most channels a stage may ask for; the engine's buffer has this many. */
    static constexpr int maxChannels = 16;

    /** Four empty slots. Message thread. */
    Chain();
    /** Empties the stages, then destroys the plug-ins, slot 3 first. Message thread. */
    ~Chain();

    Chain (const Chain&) = delete;
    Chain& operator= (const Chain&) = delete;

    /** Installs a plug-in (ownership passes to the slot), restores a non-empty
        state through guarded() and rebuilds; the old plug-in is destroyed
        after the rebuild. Message thread. */
    void setPlugin (int slot, std::unique_ptr<juce::AudioProcessor> processor,
                    const juce::PluginDescription& description, const juce::MemoryBlock& state);

    /** Keeps the slot as missing: no processor, the description and state
        kept, failure fields cleared (the notice stays). Message thread. */
    void setMissing (int slot, const juce::PluginDescription& description, const juce::MemoryBlock& state);

    /** Empties all four slots. Message thread. */
    void clearAll();

    /** Moves a slot to another place (both limited to 0..3); the slots in
        between move up or down by one. Message thread. */
    void move (int from, int to);

    /** The slot's state to save: the plug-in's own (guarded), or the kept
        savedState for a slot without processor or one failed with a kept state.
        Message thread. */
    juce::MemoryBlock getState (int slot) const;

    /** Runs an operation on the slot's plug-in; an exception marks the slot
        failed with the words and takes it out of the audio path. Nothing for
        an empty slot. Message thread. */
    void guarded (int slot, const char* words, const std::function<void (juce::AudioProcessor&)>& operation);

    /** Marks a slot failed: failReason = words (+ " (reason)" when reason is not empty). */
    static void markFailed (const Slot& slot, const char* words, const juce::String& reason);

    /** Negotiates buses, prepares the plug-ins for sampleRate and blockSize
        and rebuilds the stage list, all under `lock`. Message thread. */
    void rebuild();

    /** Empties the stage list under `lock` so that no plug-in runs until the
        next rebuild. Message thread (or the device thread on start and stop). */
    void clearStages();

    /** Destroys a plug-in the slots let go of, or keeps it while a held change
        may still leave it in a stage (until applyHeld finishes). The
        description (and the slot it was in, when given) names it while it
        is destroyed. Message thread. */
    void release (std::unique_ptr<juce::AudioProcessor> processor, const juce::PluginDescription& description,
                  int slot = -1);

    /** A change that could not get the lock in time and waits for applyHeld(). */
    bool hasHeldChange() const noexcept { return changeHeld.load(); }

    /** Finishes a held change when the lock is free now (no wait), then
        destroys the plug-ins it let go of. True when nothing is held any
        more. Message thread (the main screen's timer). */
    bool applyHeld();

    /** The plug-in whose processBlock the audio thread is in now (null when
        none), with the time it went in (juce::Time::getMillisecondCounter). */
    const juce::AudioProcessor* processingNow (juce::uint32& sinceMs) const noexcept;

    /** Waits up to waitMs for the audio thread to come back from a processBlock
        that it has been in for that long; the plug-in it is still in then, or
        null. Message thread. */
    const juce::AudioProcessor* stuckAfter (int waitMs) const;

    /** Runs the playable stages over the first numChannels (1 or 2) channels of
        the buffer, which must have room for 16 channels. Returns the number of
        channels that now carry the signal (1 or 2, or numChannels when no stage
        ran). Audio thread (or the offline render's worker thread). */
    int process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;

    std::array<Slot, numSlots> slots;
    std::array<Stage, numSlots> stages;
    /** Guards `stages` and plug-in preparation; the audio thread only tries it. */
    juce::CriticalSection lock;
    /** Empty MIDI buffer handed to every processBlock. */
    juce::MidiBuffer midi;
    /** The device delivers more than one input channel (set by the engine). */
    bool stereoInput = false;
    double sampleRate = 48000.0;
    int blockSize = 512;
    /** Handed to every plug-in; the engine's play head, or a take play head offline. */
    juce::AudioPlayHead* playHead = nullptr;
    /** Longest wait for `lock` on the message thread before a change is held, in ms. */
    int lockWaitMs = 300;

private:
    bool takeLock();
    void holdChange() noexcept;
    void rebuildLocked();
    void destroyReleased();
    static void destroy (std::unique_ptr<juce::AudioProcessor>& processor,
                         const juce::PluginDescription& description, int slot);
    void emptyStagesOf (const juce::AudioProcessor* processor);
    void prepareSlot (int index, bool& firstPending);

    /** Set with a held change: the stages may name plug-ins the slots let go of. */
    std::atomic<bool> stagesStale{false};
    std::atomic<bool> changeHeld{false};
    struct Released
    {
        std::unique_ptr<juce::AudioProcessor> processor;
        juce::PluginDescription description;
    };
    std::vector<Released> released;
    std::atomic<const juce::AudioProcessor*> processing{nullptr};
    std::atomic<juce::uint32> processingSinceMs{0};
};
} // namespace kv
