#include "platform/BuiltinAudio.h"

namespace kv::builtinaudio
{
namespace
{
// The driver of the on-board High Definition Audio controller; interfaces
// plugged in by USB ("USB-Audio") or FireWire count as external.
const juce::String onBoardDriver ("HDA-Intel");

CardLister& lister()
{
    static CardLister current;
    return current;
}

bool hasStreams (const juce::File& cardFolder, juce::juce_wchar direction)
{
    for (const auto& entry : cardFolder.findChildFiles (juce::File::findDirectories, false, "pcm*"))
    {
        const auto name = entry.getFileName();
        if (name.getLastCharacter() == direction)
            return true;
    }
    return false;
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

std::vector<Card> readSystemCards()
{
    const juce::File root ("/proc/asound");
    auto cards = parseCardList (root.getChildFile ("cards").loadFileAsString());
    for (auto& card : cards)
    {
        const auto folder = root.getChildFile ("card" + juce::String (card.index));
        card.capture = hasStreams (folder, 'c');
        card.playback = hasStreams (folder, 'p');
    }
    return cards;
}

void setCardLister (CardLister newLister)
{
    lister() = std::move (newLister);
}

bool isBuiltIn (const juce::String& deviceName, bool input)
{
    if (deviceName.isEmpty())
        return false;
    const auto cards = lister() ? lister()() : readSystemCards();
    for (const auto& card : cards)
    {
        if (card.name.isEmpty() || !(deviceName == card.name || deviceName.startsWith (card.name + ",")))
            continue;
        if (!(input ? card.capture : card.playback))
            continue;
        return card.driver == onBoardDriver;
    }
    return false;
}
} // namespace kv::builtinaudio
