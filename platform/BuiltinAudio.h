#pragma once

// Whether an audio device is one of the computer's own (the on-board codec's
// microphone and speakers), so the main screen can mute the instrument input
// before it feeds back through the room. The answer comes from the sound
// card registry, never from how a device happens to be named: on Linux, the
// ALSA card list in /proc/asound, where a card's driver tells an on-board HDA
// codec from a USB or PCI interface.

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace kv::builtinaudio
{
/** One sound card as the system lists it. */
struct Card
{
    int index = -1;        ///< the card number
    juce::String id;       ///< short id, such as "PCH"
    juce::String driver;   ///< driver name, such as "HDA-Intel" or "USB-Audio"
    juce::String name;     ///< the card's name, which leads the names of its ALSA devices
    bool capture = false;  ///< has at least one capture stream
    bool playback = false; ///< has at least one playback stream
};

/** The list of sound cards; replaceable so that tests can describe any machine. */
using CardLister = std::function<std::vector<Card>()>;

/** The cards of /proc/asound/cards in list order, with their streams from
    /proc/asound/cardN; empty when the list cannot be read. */
std::vector<Card> readSystemCards();

/** Parses the text of /proc/asound/cards (streams left unset). */
std::vector<Card> parseCardList (const juce::String& text);

/** Replaces the card lister (an empty function restores the system's). Message thread. */
void setCardLister (CardLister lister);

/** True when a device of exactly this name is built into the computer and has
    streams in the given direction (input when `input`, else output). A device
    belongs to the card whose name it equals or begins with followed by ",";
    the first such card with streams in that direction decides, by whether its
    driver is the on-board HDA codec's. Every other device (JACK's among them)
    and every failure give false. Message thread. */
bool isBuiltIn (const juce::String& deviceName, bool input);
} // namespace kv::builtinaudio
