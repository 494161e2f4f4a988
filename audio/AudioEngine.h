#pragma once
#include "audio/Chain.h"
#include "audio/LeavableDevice.h"
#include "audio/Player.h"
#include "audio/Take.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace kv
{
/** The delay of the device's own buffer on each side, beyond the latency
    it reports: JACK's port latencies already hold its process buffers (a
    capture port one period, a playback port the periods still queued);
    other device types report the converters and safety offsets without them. */
int unreportedBufferLatency (juce::AudioIODevice& device);

/** The one object between the audio device and the rest of the program.

    It owns the device manager, the transport, the four-slot plug-in chain and
    the take. Its device callback cuts each device block into sub-blocks of at
    most maxBlock samples and, for each: reads the instrument input, feeds the
    tuner, renders the transport, records and replays the take, runs the input
    through the chain, mixes guitar, song and click, measures peaks and writes
    the device outputs.

    The callback never waits: the player's, take's and chain's locks are only
    tried (a busy one skips that stage for one sub-block); the tuner receives
    samples through a single-producer single-consumer FIFO; meters, load and
    counters are atomics that the main screen takes by exchanging them with 0.
    Every buffer is sized by allocate(), so nothing is allocated in the
    callback. */
class AudioEngine : public juce::AudioIODeviceCallback, public juce::ChangeListener
{
public:
    /** A choice of device input channels: the first (0-based) and whether the next one joins it. */
    struct Input
    {
        int first = 0;
        bool stereo = false;
    };

    /** A choice of device output channels: the first (0-based) and whether the next one joins it. */
    struct Output
    {
        int first = 0;
        bool stereo = true;
    };

    /** The position reported to the plug-ins of the engine's chain: the
        player's sub-block start with the grid's tempo and metre (120 BPM 4/4
        without a usable grid), as the player's render of the sub-block
        worked it out. Queried on the audio thread from inside processBlock;
        takes no lock. */
    class PlayHead : public juce::AudioPlayHead
    {
    public:
        explicit PlayHead (Player& playerToFollow) : player (&playerToFollow) {}
        ~PlayHead() override = default;

        /** Position at the start of the current sub-block. Audio thread. */
        juce::Optional<juce::AudioPlayHead::PositionInfo> getPosition() const noexcept override;

        Player* player;
    };

    static constexpr int inputChannels = Chain::maxChannels;
    static constexpr int tunerCapacity = 32768;
    static constexpr int minBlock = 16;

    /** Builds the working set at 48000 Hz with 512-sample blocks. Message thread. */
    AudioEngine();
    /** Closes the device when the main screen opened it for this engine. Message thread. */
    ~AudioEngine() override;

    AudioEngine (const AudioEngine&) = delete;
    AudioEngine& operator= (const AudioEngine&) = delete;

    /** Sizes every buffer and ramp for `rate` (Hz) and `block` samples (at
        least 16) and resets the take's history (kept when only a server's
        buffer size changed, see followDevice). Message thread, or the device
        thread before the device calls back. */
    void allocate (double rate, int block);

    /** One device block: cut into sub-blocks of at most maxBlock samples, each
        processed as the class note says. Device thread; allocates nothing,
        only tries locks, never waits. */
    void
    audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                      int numOutputs, int numSamples,
                                      const juce::AudioIODeviceCallbackContext& context) noexcept override;
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override;
    void audioDeviceStopped() override;
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** Keeps the engine true to a device whose server changed its buffer size
        without restarting it: when the callback saw blocks of another size and
        the device reports a new buffer size, the engine's callback starts
        again (buffers, maxBlock, the take's latency and the chain follow the
        new size); for a few seconds after that the take's latency follows the
        device's reported latencies, which a server may publish late. Returns
        true after such a restart. Message thread, polled. */
    bool followDevice();

    /** Runs a change of the audio device (opening, closing, restarting or
        reconfiguring it) while holding the chain's lock, waiting for that lock
        no longer than a chain change does. A device stops and restarts only
        once its thread has left the callback, and a plug-in that never returns
        from its processing keeps the thread in there: with the lock held the
        thread passes no plug-in, and without it the change is refused (false,
        nothing done) instead of waiting for ever. Message thread. */
    bool changeDevice (const std::function<void()>& change);

    /** Selects the device's input channels; errors from the device manager
        are ignored. False when refused as changeDevice says. Message thread. */
    bool setInput (Input choice);
    /** Selects the device's output channels; errors are ignored. False when refused. Message thread. */
    bool setOutput (Output choice);
    /** The device's active input channels; {0, false} without a device or channels. Message thread. */
    Input getInput() const;
    /** The device's active output channels; {0, true} without a device or channels. Message thread. */
    Output getOutput() const;

    /** Output fader law: `out` 0..1 to a linear gain (0.75 = 0 dB, 1 = +6 dB, 0.001 or less silent). */
    static float outputGain (float out) noexcept;
    /** Equal-power blend: the guitar's gain for `blend` -1..1 (values below 0.0001 become 0). */
    static float guitarGainFor (float blend) noexcept;
    /** Equal-power blend: the song's gain for `blend` -1..1 (values below 0.0001 become 0). */
    static float songGainFor (float blend) noexcept;

    /** -1 guitar only .. 0 both .. +1 song only. */
    std::atomic<float> blend{0.0f};
    /** Output fader 0..1 (0.75 = 0 dB, 1 = +6 dB). */
    std::atomic<float> out{0.75f};
    /** Tuner open: the input goes to the tuner FIFO and the guitar is heard dry. */
    std::atomic<bool> tunerActive{false};
    /** Mute the guitar while the tuner is open. */
    std::atomic<bool> tunerMute{false};
    /** Guitar muted (song and click keep playing). */
    std::atomic<bool> inputMute{false};
    /** Index of tunerBuffer: the callback writes, the tuner panel reads. */
    juce::AbstractFifo tunerFifo{tunerCapacity};
    /** Mono input samples for the tuner. */
    std::vector<float> tunerBuffer;
    /** Called on the message thread after a device change. */
    std::function<void()> onDeviceChanged;
    /** Owns the open device. */
    DeviceManager deviceManager;
    Player player;
    Chain chain;
    Take take;
    PlayHead playHead{player};
    /** Rate of the open device, Hz. Atomic: a device thread may start the
        device while the message thread reads it. */
    std::atomic<double> sampleRate{48000.0};
    /** Largest sub-block, samples (at least 16); atomic like sampleRate. */
    std::atomic<int> maxBlock{512};
    /** 16 channels: input, then the wet signal, then the output mix. */
    juce::AudioBuffer<float> input;
    /** Song left, song right, click. */
    juce::AudioBuffer<float> playerBuffer;
    /** The input before the chain. */
    juce::AudioBuffer<float> dryBuffer;
    /** Song position of each sample of the sub-block (-1 = no song audio). */
    std::vector<juce::int64> blockPositions;
    /** Transport gain of each sample of the sub-block. */
    std::vector<float> blockGains;
    juce::LinearSmoothedValue<float> guitarGain;
    juce::LinearSmoothedValue<float> songGain;
    juce::LinearSmoothedValue<float> masterGain;
    juce::LinearSmoothedValue<float> dryAmount;
    juce::LinearSmoothedValue<float> guitarGate;
    /** Largest absolute input sample since the main screen last took it. */
    std::atomic<float> inputPeak{0.0f};
    /** Largest callback duration over block duration since last taken; a
        callback of hungCallbackSeconds or more is left out. */
    std::atomic<float> load{0.0f};
    static constexpr double hungCallbackSeconds = 1.0;
    /** Raised at every device start. */
    std::atomic<int> deviceStarts{0};
    /** Raised at every device callback: a device that stays open but no longer
        calls back (an ALSA device whose read or write failed) shows here. */
    std::atomic<juce::uint32> callbacks{0};
    /** The callback count at the last device start. */
    std::atomic<juce::uint32> callbacksAtStart{0};
    /** Largest absolute output sample per side since last taken. */
    std::atomic<float> outputPeakLeft{0.0f};
    std::atomic<float> outputPeakRight{0.0f};
    /** The device's buffer size at its last start, samples. */
    std::atomic<int> deviceBlock{0};
    /** A block size the callback saw that differs from deviceBlock, or 0. */
    std::atomic<int> changedBlock{0};
    /** Set by the main screen when it opened the device for this engine. */
    bool deviceOpen = false;

private:
    void prepareChain (double rate, int block);
    void processSubBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs,
                          int offset, int numSamples, int inputCount) noexcept;

    // How long after a restart for a new buffer size the latencies are read again, ms.
    static constexpr juce::uint32 latencyFollowMs = 3000;
    juce::uint32 latencyFollowUntilMs = 0;
    // Set while the callback restarts for a server's new buffer size: the
    // device goes on at its rate, and the take keeps its position history.
    bool followingBufferSize = false;

    // Lets a rebuild posted from the device thread notice that the engine is gone.
    std::shared_ptr<int> alive = std::make_shared<int> (0);
};
} // namespace kv
