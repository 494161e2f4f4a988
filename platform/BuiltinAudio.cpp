#include "platform/BuiltinAudio.h"

namespace kv::builtinaudio
{
namespace
{
// How long the sound server's client may take to answer; it answers in
// milliseconds, or fails at once when no server runs.
constexpr int serverAnswerMs = 2000;

CardLister& lister()
{
    static CardLister current;
    return current;
}

ServerQuery& serverQuery()
{
    static ServerQuery current;
    return current;
}

// The drivers of sound built into the computer: the on-board High Definition
// Audio controller ("HDA-Intel", whatever the chipset's maker) and the audio
// DSPs of Intel ("sof-…") and AMD ("acp…") laptops. Interfaces plugged in by
// USB ("USB-Audio") or FireWire and PCI recording cards count as external.
bool onBoardDriver (const juce::String& driver)
{
    return driver == "HDA-Intel" || driver.startsWithIgnoreCase ("sof-") ||
           driver.startsWithIgnoreCase ("acp");
}

enum class Kind
{
    analogue,   // the codec's own analogue path: speakers, headphones or microphones
    digitalMic, // a digital microphone array on the board
    other       // HDMI, DisplayPort, S/PDIF, a headphone or headset jack of its own
};

// The kind of a PCM device or an ALSA device description from its words:
// "ALC892 Analog", "HDMI 0", "DMIC16kHz (*)", "IEC958 (S/PDIF) Digital Audio
// Output", "Jack Out (*)".
Kind kindOf (const juce::String& text)
{
    const auto lower = text.toLowerCase();
    if (lower.contains ("dmic"))
        return Kind::digitalMic;
    for (const char* word : {"hdmi", "displayport", "digital", "iec958", "s/pdif", "spdif", "jack", "modem"})
        if (lower.contains (word))
            return Kind::other;
    return Kind::analogue;
}

bool judgePcm (const Card& card, const juce::String& text, bool input)
{
    switch (kindOf (text))
    {
    case Kind::other:
        return false;
    case Kind::digitalMic:
        return input;
    case Kind::analogue:
        break;
    }
    // An HDA codec says whether the computer has its own speaker and microphone
    // at all (a desktop's codec has only jacks); other on-board cards do not.
    if (card.codecKnown)
        return input ? card.internalMic : card.internalSpeaker;
    return true;
}

bool hasDirection (const Pcm& pcm, bool input)
{
    return input ? pcm.capture : pcm.playback;
}

// One card's device: `pcmPart` is the PCM device's name as the device name
// gives it ("ALC892 Analog"), `description` what ALSA says of the way the
// device is opened ("Front output / input", "HDMI Audio Output").
bool judgeCard (const Card& card, const juce::String& pcmPart, const juce::String& description, bool input)
{
    if (!onBoardDriver (card.driver) || kindOf (description) == Kind::other)
        return false;
    if (pcmPart.isNotEmpty())
    {
        for (const auto& pcm : card.pcms)
            if (hasDirection (pcm, input) && (pcm.name == pcmPart || pcm.id == pcmPart))
                return judgePcm (card, pcm.id + " " + pcm.name, input);
        return judgePcm (card, pcmPart, input);
    }
    // No device named: any of the card's devices in that direction.
    bool any = false;
    for (const auto& pcm : card.pcms)
        if (hasDirection (pcm, input))
        {
            if (judgePcm (card, pcm.id + " " + pcm.name, input))
                return true;
            any = true;
        }
    return !any && judgePcm (card, {}, input);
}

bool isServerName (const juce::String& name)
{
    return name.containsIgnoreCase ("pipewire") || name.containsIgnoreCase ("pulseaudio");
}

bool isDefaultName (const juce::String& name)
{
    return name.startsWithIgnoreCase ("default");
}

std::optional<juce::String> runServerClient (const juce::StringArray& arguments)
{
    juce::StringArray command{"pactl"};
    command.addArray (arguments);
    juce::ChildProcess process;
    if (!process.start (command, juce::ChildProcess::wantStdOut))
        return std::nullopt;
    // The lists are a few kilobytes, well within what the pipe holds until read.
    if (!process.waitForProcessToFinish (serverAnswerMs))
    {
        process.kill();
        return std::nullopt;
    }
    const auto output = process.readAllProcessOutput();
    if (process.getExitCode() != 0)
        return std::nullopt;
    return output;
}

std::optional<bool> askServer (bool input)
{
    const auto& query = serverQuery() ? serverQuery() : ServerQuery (runServerClient);
    const auto defaultName = query ({input ? "get-default-source" : "get-default-sink"});
    if (!defaultName.has_value() || defaultName->trim().isEmpty())
        return std::nullopt;
    const auto list = query ({"--format=json", "list", input ? "sources" : "sinks"});
    if (!list.has_value())
        return std::nullopt;
    return serverDeviceIsBuiltIn (*list, defaultName->trim(), input);
}

} // namespace

std::vector<Card> parseCardList (const juce::String& text)
{
    // Each card takes two lines; the first reads
    // " 0 [PCH            ]: HDA-Intel - HDA Intel PCH".
    std::vector<Card> cards;
    for (const auto& rawLine : juce::StringArray::fromLines (text))
    {
        const auto line = rawLine.trimStart();
        if (line.isEmpty() || !juce::CharacterFunctions::isDigit (line[0]) || !line.contains ("[") ||
            !line.contains ("]:"))
            continue;
        Card card;
        card.index = line.upToFirstOccurrenceOf ("[", false, false).trim().getIntValue();
        card.id =
            line.fromFirstOccurrenceOf ("[", false, false).upToFirstOccurrenceOf ("]", false, false).trim();
        const auto rest = line.fromFirstOccurrenceOf ("]:", false, false);
        card.driver = rest.upToFirstOccurrenceOf (" - ", false, false).trim();
        card.name = rest.fromFirstOccurrenceOf (" - ", false, false).trim();
        cards.push_back (card);
    }
    return cards;
}

std::vector<Pcm> parsePcmList (const juce::String& text)
{
    // "00-00: ALC892 Analog : ALC892 Analog : playback 1 : capture 1"; the
    // name may be empty ("00-06: DMIC Raw (*) :  : capture 1").
    std::vector<Pcm> pcms;
    for (const auto& line : juce::StringArray::fromLines (text))
    {
        const auto numbers = line.upToFirstOccurrenceOf (":", false, false).trim();
        if (!numbers.containsChar ('-') || !numbers.containsOnly ("0123456789-"))
            continue;
        Pcm pcm;
        pcm.card = numbers.upToFirstOccurrenceOf ("-", false, false).getIntValue();
        pcm.device = numbers.fromFirstOccurrenceOf ("-", false, false).getIntValue();
        juce::StringArray fields;
        fields.addTokens (line.fromFirstOccurrenceOf (":", false, false), ":", {});
        for (auto& f : fields)
            f = f.trim();
        if (fields.size() < 2)
            continue;
        pcm.id = fields[0];
        pcm.name = fields[1];
        for (int i = 2; i < fields.size(); ++i)
        {
            if (fields[i].startsWith ("playback"))
                pcm.playback = fields[i].fromFirstOccurrenceOf (" ", false, false).getIntValue() > 0;
            else if (fields[i].startsWith ("capture"))
                pcm.capture = fields[i].fromFirstOccurrenceOf (" ", false, false).getIntValue() > 0;
        }
        pcms.push_back (pcm);
    }
    return pcms;
}

void addCodecPins (Card& card, const juce::String& codecText)
{
    if (!codecText.contains ("Codec:"))
        return;
    card.codecKnown = true;
    // "  Pin Default 0x90170110: [Fixed] Speaker at Int N/A": a pin wired to
    // something inside the computer is "Fixed" (or "Both"); jacks are "Jack",
    // unused pins "N/A".
    for (const auto& line : juce::StringArray::fromLines (codecText))
    {
        const auto pin = line.trim();
        if (!pin.startsWith ("Pin Default"))
            continue;
        const auto rest = pin.fromFirstOccurrenceOf ("[", false, false);
        const auto connection = rest.upToFirstOccurrenceOf ("]", false, false);
        if (connection != "Fixed" && connection != "Both")
            continue;
        const auto device = rest.fromFirstOccurrenceOf ("]", false, false)
                                .upToFirstOccurrenceOf (" at ", false, false)
                                .trim();
        if (device == "Speaker")
            card.internalSpeaker = true;
        else if (device == "Mic")
            card.internalMic = true;
    }
}

std::vector<Card> describeCards (const juce::String& cardList, const juce::String& pcmList,
                                 const std::map<int, juce::StringArray>& codecTexts)
{
    auto cards = parseCardList (cardList);
    const auto pcms = parsePcmList (pcmList);
    for (auto& card : cards)
    {
        for (const auto& pcm : pcms)
            if (pcm.card == card.index)
            {
                card.pcms.push_back (pcm);
                card.capture = card.capture || pcm.capture;
                card.playback = card.playback || pcm.playback;
            }
        if (const auto codecs = codecTexts.find (card.index); codecs != codecTexts.end())
            for (const auto& text : codecs->second)
                addCodecPins (card, text);
    }
    return cards;
}

std::vector<Card> readSystemCards()
{
    const juce::File root ("/proc/asound");
    const auto cardList = root.getChildFile ("cards").loadFileAsString();
    std::map<int, juce::StringArray> codecTexts;
    for (const auto& card : parseCardList (cardList))
        for (const auto& codec : root.getChildFile ("card" + juce::String (card.index))
                                     .findChildFiles (juce::File::findFiles, false, "codec#*"))
            codecTexts[card.index].add (codec.loadFileAsString());
    return describeCards (cardList, root.getChildFile ("pcm").loadFileAsString(), codecTexts);
}

void setCardLister (CardLister newLister)
{
    lister() = std::move (newLister);
}

void setServerQuery (ServerQuery query)
{
    serverQuery() = std::move (query);
}

std::optional<bool> serverDeviceIsBuiltIn (const juce::String& listJson, const juce::String& deviceName,
                                           bool input)
{
    juce::var list;
    if (juce::JSON::parse (listJson, list).failed() || !list.isArray())
        return std::nullopt;
    for (const auto& device : *list.getArray())
    {
        if (device["name"].toString() != deviceName)
            continue;
        const auto& properties = device["properties"];
        auto property = [&properties] (const char* key)
        { return properties[juce::Identifier (key)].toString(); };
        if (property ("device.class") == "monitor")
            return false; // what the server plays, not a microphone

        // "internal" is what the system says of a card built into the computer
        // (USB devices say "webcam", "headset" and so on, or nothing).
        const auto formFactor = property ("device.form_factor");
        if (!(formFactor == "internal" || (formFactor.isEmpty() && property ("device.bus") == "pci")))
            return false;

        const auto active = device["active_port"].toString();
        if (active.isEmpty())
        {
            // A device without ports (a "pro audio" profile): its kind alone.
            const auto kind = kindOf (deviceName + " " + property ("device.profile.name") + " " +
                                      property ("alsa.id") + " " + property ("alsa.name"));
            return kind == Kind::analogue || (input && kind == Kind::digitalMic);
        }
        juce::String description, type;
        if (const auto* ports = device["ports"].getArray())
            for (const auto& port : *ports)
                if (port["name"].toString() == active)
                {
                    description = port["description"].toString();
                    type = port["type"].toString();
                }
        // Port names are the server's own and not translated: "analog-output-speaker",
        // "analog-input-internal-mic", or the device names of the card's use-case
        // configuration ("[Out] Speaker", "[In] Mic1" described as "Digital Microphone").
        const auto name = active.toLowerCase();
        if (input)
            return name.contains ("internal-mic") || name.contains ("dmic") ||
                   description.containsIgnoreCase ("internal mic") ||
                   description.containsIgnoreCase ("digital mic") ||
                   description.containsIgnoreCase ("built-in mic");
        return name.contains ("speaker") || type == "Speaker";
    }
    return std::nullopt;
}

std::optional<bool> cardDeviceIsBuiltIn (const std::vector<Card>& cards, const juce::String& deviceName,
                                         bool input)
{
    for (const auto& card : cards)
    {
        if (card.name.isEmpty())
            continue;
        // ALSA names a card's devices "<card>, <device>; <how it is opened>" or
        // "<card>; <how it is opened>"; the direct devices just "<card>, <device>".
        const bool withDevice = deviceName.startsWith (card.name + ",");
        if (!(deviceName == card.name || withDevice || deviceName.startsWith (card.name + ";")))
            continue;
        if (!(input ? card.capture : card.playback))
            continue;
        const auto rest = deviceName.substring (card.name.length());
        const auto pcmPart = withDevice ? rest.substring (1).upToFirstOccurrenceOf ("; ", false, false).trim()
                                        : juce::String();
        const auto description = rest.fromFirstOccurrenceOf ("; ", false, false);
        return judgeCard (card, pcmPart, description, input);
    }
    return std::nullopt;
}

bool defaultCardIsBuiltIn (const std::vector<Card>& cards, bool input)
{
    if (cards.empty())
        return false;
    // ALSA's default device is the first device of card 0 unless configured otherwise.
    const Card* card = &cards.front();
    for (const auto& c : cards)
        if (c.index == 0)
            card = &c;
    if (!(input ? card->capture : card->playback))
        return false;
    if (card->pcms.empty())
        return judgeCard (*card, {}, {}, input);
    for (const auto& pcm : card->pcms)
        if (pcm.device == 0 && hasDirection (pcm, input))
            return onBoardDriver (card->driver) && judgePcm (*card, pcm.id + " " + pcm.name, input);
    return false;
}

bool isBuiltIn (const juce::String& deviceName, bool input)
{
    if (deviceName.isEmpty())
        return false;
    if (isServerName (deviceName) || isDefaultName (deviceName))
    {
        // The server plays to and records from its default devices; when it
        // can't be asked (no server, no client), ALSA's default is the default card.
        if (const auto answer = askServer (input))
            return *answer;
        return defaultCardIsBuiltIn (lister() ? lister()() : readSystemCards(), input);
    }
    return cardDeviceIsBuiltIn (lister() ? lister()() : readSystemCards(), deviceName, input)
        .value_or (false);
}
} // namespace kv::builtinaudio
