#pragma once
#include "audio/AudioEngine.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_gui_basics/juce_gui_basics.h>

// What the main screen shows of the audio device, as functions of the device's
// facts alone: the input and output channel menus, the latency status line
// and the log's device line. Message thread.
namespace kv::devicemenu
{
/** Fixed item ids of the channel menus: mono channel n is item n + 1, the
    stereo pair from channel f is item stereoBase + f. */
enum Id
{
    noDevice = -1,
    stereoBase = 1000,
    settings = 2000
};

/** The input chip's menu: the disabled "No audio device" item without
    channels, else "MONO" channels then "STEREO" pairs; the settings item last. */
juce::PopupMenu inputMenu (const juce::StringArray& channelNames, AudioEngine::Input choice);

/** The output chip's menu: "STEREO" pairs first, then "MONO (both sides
    mixed)" channels, each decorated with the device's channel names; the
    settings item last. */
juce::PopupMenu outputMenu (const juce::StringArray& channelNames, AudioEngine::Output choice);

/** The description an output item gets from the device's channel names: for
    a single channel a (b < 0) its own name unless it is just its number, for
    a pair the common prefix of both names before a's last space; may be empty. */
juce::String outputDescription (const juce::StringArray& channelNames, int a, int b);

/** The latency line: input, output and total milliseconds of the device at
    its buffer size, or "No audio device". */
juce::String latencyText (juce::AudioIODevice* device);

/** The run log's line for the device, "Audio device: none" without one. */
juce::String deviceLine (juce::AudioIODevice* device);
} // namespace kv::devicemenu
