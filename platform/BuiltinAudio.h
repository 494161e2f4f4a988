#pragma once

// Whether an audio device is one of the computer's own (its microphone and
// speakers), so the main screen can mute the instrument input before it feeds
// back through the room. The answer comes from what the system knows about the
// device, never from how a device happens to be named:
//
// - A device of the sound server (the ALSA "default" device with PipeWire or
//   PulseAudio behind it, or the server's own ALSA device) is what the server
//   plays to and records from: its default sink or source, whose properties
//   say whether the card is built in (form factor "internal") and whose active
//   port whether it is the speakers or the internal microphone right now
//   (headphones plugged in, a line output or a front-panel microphone are not).
//   The server is asked with `pactl`.
// - A card opened directly (an ALSA device of one card) is judged by the card's
//   driver (the on-board HDA controller, Intel's and AMD's audio DSPs), the
//   kind of its PCM device (analogue or a digital microphone, not HDMI, S/PDIF
//   or a headphone jack) and, where the card has an HDA codec, whether the
//   codec has a fixed internal speaker or microphone at all.

#include <juce_core/juce_core.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

namespace kv::builtinaudio
{
/** One PCM device of a sound card, as /proc/asound/pcm lists it. */
struct Pcm
{
    int card = -1;         ///< the card number
    int device = -1;       ///< the device number on the card
    juce::String id;       ///< such as "ALC892 Analog", "HDMI 0" or "DMIC (*)"
    juce::String name;     ///< such as "ALC892 Analog"; empty for many DSP devices
    bool capture = false;  ///< has capture streams
    bool playback = false; ///< has playback streams
};

/** One sound card as the system lists it. */
struct Card
{
    int index = -1;               ///< the card number
    juce::String id;              ///< short id, such as "PCH"
    juce::String driver;          ///< driver name, such as "HDA-Intel", "sof-hda-dsp" or "USB-Audio"
    juce::String name;            ///< the card's name, which leads the names of its ALSA devices
    bool capture = false;         ///< has at least one capture stream
    bool playback = false;        ///< has at least one playback stream
    std::vector<Pcm> pcms;        ///< its PCM devices; empty when unknown
    bool codecKnown = false;      ///< an HDA codec description was read for the card
    bool internalSpeaker = false; ///< the codec has a fixed (built-in) speaker pin
    bool internalMic = false;     ///< the codec has a fixed (built-in) microphone pin
};

/** The list of sound cards; replaceable so that tests can describe any machine. */
using CardLister = std::function<std::vector<Card>()>;

/** Runs the sound server's command-line client (`pactl`) with these arguments and gives
    its standard output, or nothing when it can't be run, fails or takes too long.
    Replaceable so that tests can describe any server. */
using ServerQuery = std::function<std::optional<juce::String> (const juce::StringArray& arguments)>;

/** The cards of /proc/asound/cards in list order, with their PCM devices and streams from
    /proc/asound/pcm and their codecs' pins from /proc/asound/cardN/codec#M; empty when the list
    cannot be read. */
std::vector<Card> readSystemCards();

/** The cards described by the texts of /proc/asound/cards and /proc/asound/pcm and, per card
    number, the texts of its codec descriptions. */
std::vector<Card> describeCards (const juce::String& cardList, const juce::String& pcmList,
                                 const std::map<int, juce::StringArray>& codecTexts);

/** Parses the text of /proc/asound/cards (streams, devices and codec left unset). */
std::vector<Card> parseCardList (const juce::String& text);

/** Parses the text of /proc/asound/pcm ("00-03: HDMI 0 : HDMI 0 : playback 1"). */
std::vector<Pcm> parsePcmList (const juce::String& text);

/** Reads an HDA codec's /proc description (codec#N) into the card: whether it has a fixed
    speaker and a fixed microphone pin ("Pin Default …: [Fixed] Speaker at Int N/A"). */
void addCodecPins (Card& card, const juce::String& codecText);

/** Replaces the card lister (an empty function restores the system's). Message thread. */
void setCardLister (CardLister lister);

/** Replaces the sound server client (an empty function restores `pactl`). Message thread. */
void setServerQuery (ServerQuery query);

/** For the sound server's default sink (output) or source (input) of this name, from the JSON of
    `pactl --format=json list sinks` or `… list sources`: whether it is the computer's own
    speakers or microphone with its active port. Nothing when the list can't be read or doesn't
    hold the device. */
std::optional<bool> serverDeviceIsBuiltIn (const juce::String& listJson, const juce::String& deviceName,
                                           bool input);

/** For an ALSA device name of one card ("HDA Intel PCH, ALC892 Analog; Front output / input"):
    whether it is that card's own speakers or microphone. Nothing when no card owns the name. */
std::optional<bool> cardDeviceIsBuiltIn (const std::vector<Card>& cards, const juce::String& deviceName,
                                         bool input);

/** For ALSA's default device without a sound server: the default card (card 0, else the first)
    and its first device in that direction. */
bool defaultCardIsBuiltIn (const std::vector<Card>& cards, bool input);

/** True when the device of exactly this name, used in the given direction (input when `input`,
    else output), is the computer's own microphone or speakers: the sound server's default device
    for the server's ALSA devices (ALSA's default card when no server answers), the named card's
    device otherwise. Every other device (JACK's among them) and every failure give false.
    Message thread. */
bool isBuiltIn (const juce::String& deviceName, bool input);
} // namespace kv::builtinaudio
