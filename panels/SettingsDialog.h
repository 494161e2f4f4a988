#pragma once
#include "app/KeyBindings.h"
#include "panels/KeyPage.h"
#include "ui/Overlay.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace kv
{
/** The modal settings dialog with two pages chosen by painted tabs: AUDIO
    (input and output device, sample rate, buffer size, test tone and the
    latency line) and CONTROLS (the key bindings). It keeps no setting of its
    own: device changes go straight into the device manager it was given and
    are read back from it after every change, key changes into the bindings it
    was given; it reports through the function objects its owner sets. The
    owner outlives it. Message thread only. */
class SettingsDialog : public DialogPanel, private juce::Timer
{
public:
    /** Builds both pages and shows page `tab` (0 AUDIO, 1 CONTROLS); the status line refreshes at 2 Hz. */
    SettingsDialog (juce::AudioDeviceManager& deviceManager, KeyBindings& keys, bool globalKeys, int tab);
    ~SettingsDialog() override;

    /** Shows page t (0 AUDIO, 1 CONTROLS) and ends key learning. */
    void showTab (int t);
    /** Reads devices, rates and buffer sizes back from the device manager into the AUDIO page. */
    void refreshAudio();
    /** Makes `name` the input (input true) or output device; when it already
        is, opens it again if it stopped (its audio server ended, say). */
    void applyDevice (bool input, const juce::String& name);
    /** Makes `name` the device type (its default devices opened); nothing happens when it already is. */
    void applyType (const juce::String& name);
    /** Refreshes the key rows' texts (the CONTROLS page). */
    void updateKeys();
    /** Lets the status line show the latency again after a refused change, once its reason has passed. */
    void clearRefusal() { refusal.clear(); }
    /** Sets the status line from latencyText. */
    void timerCallback() override;

    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void()> onClose;             ///< DONE was pressed
    std::function<void()> onChanged;           ///< a key binding or the jump step changed
    std::function<void (bool)> onGlobal;       ///< the keys-while-another-app-is-in-front switch changed
    std::function<juce::String()> latencyText; ///< text of the status line, polled
    /** Runs a change of the device, or refuses it and says why (empty when it
        ran); the reason stands in the status line until a change runs. Unset,
        every change runs. */
    std::function<juce::String (const std::function<void()>&)> changeDevice;
    /** Whether the current device stopped by itself; unset, as devicerecovery::deviceStopped says. */
    std::function<bool()> deviceStopped;
    juce::AudioDeviceManager& deviceManager; ///< the engine's device manager (not owned)
    KeyBindings& keys;                       ///< the main screen's bindings, edited in place (not owned)
    int tab = 0;                             ///< 0 AUDIO, 1 CONTROLS
    juce::TextButton doneButton{"DONE"};
    juce::ComboBox typeBox;                    ///< the framework's device types (ALSA, JACK)
    juce::ComboBox inputBox;                   ///< input device names
    juce::ComboBox outputBox;                  ///< output device names
    juce::ComboBox rateBox;                    ///< sample rates
    std::unique_ptr<Segmented> bufferSelector; ///< buffer sizes; replaced by every refresh
    std::vector<int> bufferSizes;              ///< the sizes bufferSelector shows, ascending, samples
    juce::TextButton testToneButton{"TEST TONE"};
    juce::Label statusLabel;  ///< latency line
    juce::Label channelsNote; ///< where the channels are chosen

    /** The CONTROLS page: key rows with their learning state (`keyPage.learnRow`), the jump
        step and the switch for keys while another app is in front. The main screen's key
        handler finds it among the dialog's children. */
    KeyPage keyPage;

private:
    /** The device manager's type whose name is its current type name, else its first type, else null. */
    juce::AudioIODeviceType* currentType() const;
    void fillDeviceBox (juce::ComboBox& box, const juce::StringArray& names, const juce::String& current);
    void audioPageVisible (bool visible);
    /** Runs `change` through changeDevice; false when it was refused (the page then shows the device as it
     * is). */
    bool tryChange (const std::function<void()>& change);
    bool stopped() const;

    // Whether the lists were last filled for a device that had stopped.
    bool shownStopped = false;
    // Why the last device change was refused; empty once one runs.
    juce::String refusal;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsDialog)
};
} // namespace kv
