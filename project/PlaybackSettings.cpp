#include "project/PlaybackSettings.h"
#include "project/XmlValues.h"

#include <cmath>

namespace kv
{
namespace
{
using namespace kv::xmlvalues;

constexpr double nearlyZero = 1.0e-6;
constexpr int minBeatsPerBar = 2;
constexpr int beatDecimals = 6;
constexpr int maxBeatsPerBar = 12;
constexpr double minSpeed = 0.5;
constexpr double maxSpeed = 1.5;
constexpr double maxPitchSemitones = 12.5;
constexpr int maxTakeMode = 2;
constexpr int maxRestartMode = 2;
constexpr int maxMidSong = 2;
// What juce::File::createLegalFileName removes from a name.
constexpr const char* illegalNameCharacters = "\"#@,;:<>*^|?\\/";

bool isUsableGrid (const std::shared_ptr<const BeatGrid>& grid)
{
    return grid != nullptr && grid->beats.size() >= 2;
}

bool isWritableTake (const std::optional<TakeRef>& take)
{
    return take.has_value() && take->file.isNotEmpty() && take->rate > 0.0 && take->songLength > 0 &&
           !take->ranges.empty();
}

void writeBeats (const BeatGrid& grid, juce::XmlElement& parent)
{
    auto* beats = parent.createNewChildElement ("BEATS");
    beats->setAttribute ("barOffset", juce::String (grid.barOffset));
    if (grid.barShift != 0)
        beats->setAttribute ("barShift", juce::String (grid.barShift));
    beats->setAttribute ("beatsPerBar", grid.beatsPerBar);
    beats->setAttribute ("detected", grid.detected ? 1 : 0);
    if (grid.startPeriod > 0.0)
        beats->setAttribute ("startPeriod", grid.startPeriod);

    // Six decimals, below a sample at any device rate: with four, a beat moved
    // by up to 50 microseconds against the loop start and song start, which are
    // stored in full, and a loop start on a beat came back just before it.
    // Readers of either form read the other.
    juce::StringArray times;
    times.ensureStorageAllocated ((int)grid.beats.size());
    for (auto t : grid.beats)
        times.add (juce::String (t, beatDecimals));
    beats->addTextElement (times.joinIntoString (" "));
}

void writeTake (const TakeRef& take, juce::XmlElement& parent)
{
    auto* element = parent.createNewChildElement ("TAKE");
    element->setAttribute ("file", take.file);
    element->setAttribute ("rate", take.rate);
    element->setAttribute ("songLength", juce::String (take.songLength));
    element->setAttribute ("offset", juce::String (take.offset));
    element->setAttribute ("mode", take.mode);

    juce::StringArray numbers;
    for (const auto& [start, end] : take.ranges)
    {
        numbers.add (juce::String (start));
        numbers.add (juce::String (end));
    }
    element->addTextElement (numbers.joinIntoString (" "));
}

// Absolute form of a stored song path. A relative path counts from the
// working folder, as juce::File does, but without tripping its assertion.
juce::String normalisedPath (const juce::String& text)
{
    if (text.isEmpty())
        return {};
    if (juce::File::isAbsolutePath (text))
        return juce::File (text).getFullPathName();
    return juce::File::getCurrentWorkingDirectory().getChildFile (text).getFullPathName();
}

std::shared_ptr<const BeatGrid> readBeats (const juce::XmlElement& element)
{
    auto grid = std::make_shared<BeatGrid>();

    // A text the framework cut inside a character would walk its tokeniser
    // past the end: whole characters only.
    const auto text = strictUtf8 (element.getAllSubText());
    // Split at any white space: a line break in a hand-edited file is no beat.
    for (const auto& piece : juce::StringArray::fromTokens (text, " \t\r\n", ""))
    {
        if (piece.isEmpty())
            continue;
        // A beat that reads as infinite or NaN would poison every search over
        // the grid, and one beyond a million seconds can't be in any song
        // (nor does it survive being written with its decimals); either can
        // only come from a damaged file.
        const auto time = piece.getDoubleValue();
        if (std::isfinite (time) && std::abs (time) <= 1.0e6)
            grid->beats.push_back (time);
    }

    // Stored as ints: read in the int range, so that the grid's beat index
    // arithmetic (k - barOffset, doubling) cannot overflow on a damaged value.
    grid->barOffset = readInt (element, "barOffset", 0);
    grid->barShift = readInt (element, "barShift", 0);
    grid->beatsPerBar = juce::jlimit (minBeatsPerBar, maxBeatsPerBar, readInt (element, "beatsPerBar", 4));
    grid->detected = readBool (element, "detected", false);
    grid->startPeriod = readDouble (element, "startPeriod", 0.0);
    grid->update();

    if (!isUsableGrid (grid))
        return nullptr;
    return grid;
}

// Splits at single spaces, keeping empty pieces between doubled spaces. Over
// whole characters only, as in readBeats.
juce::StringArray splitAtSingleSpaces (const juce::String& anyText)
{
    const auto text = strictUtf8 (anyText);
    juce::StringArray pieces;
    int begin = 0;
    for (;;)
    {
        const auto space = text.indexOfChar (begin, ' ');
        if (space < 0)
        {
            pieces.add (text.substring (begin));
            return pieces;
        }
        pieces.add (text.substring (begin, space));
        begin = space + 1;
    }
}

std::optional<TakeRef> readTake (const juce::XmlElement& element)
{
    TakeRef take;
    take.file = element.getStringAttribute ("file");
    take.rate = readDouble (element, "rate", 0.0);
    take.songLength = readInt64 (element, "songLength", 0);
    take.offset = readInt64 (element, "offset", 0);
    take.mode = juce::jlimit (0, maxTakeMode, readInt (element, "mode", 0));

    const auto pieces = splitAtSingleSpaces (element.getAllSubText());
    for (int i = 0; i + 1 < pieces.size(); i += 2)
    {
        const auto start = parseInt64 (pieces[i]);
        const auto end = parseInt64 (pieces[i + 1]);
        if (start < end)
            take.ranges.emplace_back (start, end);
    }

    // The take must be a bare file name beside the project: a character the
    // legal-name cleaning removes (a separator among them) is refused. Its
    // length is not: the take of a project named as long as a name may be
    // is longer than the cleaning's 128 characters.
    if (take.file.isEmpty() || take.rate <= 0.0 || take.songLength <= 0 || take.ranges.empty())
        return std::nullopt;
    if (take.file != take.file.removeCharacters (illegalNameCharacters))
        return std::nullopt;
    if (!take.file.endsWithIgnoreCase (".flac"))
        return std::nullopt;
    return take;
}

void readCountIn (const juce::XmlElement& element, PlaybackSettings& settings)
{
    if (element.hasAttribute ("countInBars"))
    {
        settings.countInOn = readBool (element, "countInOn", true);
        settings.countInBars = readInt (element, "countInBars", 1) >= 2 ? 2 : 1;
        settings.midSong = (MidSong)juce::jlimit (0, maxMidSong, readInt (element, "midSong", 0));
        settings.loopRestart = juce::jlimit (0, maxRestartMode, readInt (element, "loopRestart", 0));
        settings.loopPause = readFloat (element, "loopPause", 2.0f);
        return;
    }

    // Older files kept one count-in number and a loop gap.
    int gapRestartMode = 1;
    if (element.hasAttribute ("countIn"))
    {
        const auto bars = readInt (element, "countIn", 0);
        settings.countInOn = bars > 0;
        settings.countInBars = bars >= 2 ? 2 : 1;
        gapRestartMode = bars > 0 ? 1 : 2;
    }
    else
    {
        settings.countInOn = true;
        settings.countInBars = 1;
    }

    const auto gap = readDouble (element, "loopGap", 0.0);
    const auto gapAsFloat = (float)gap;
    if (gap > 0.0 && std::isfinite (gapAsFloat))
    {
        settings.loopRestart = gapRestartMode;
        settings.loopPause = gapAsFloat;
    }
    else
    {
        settings.loopRestart = 0;
        settings.loopPause = 2.0f;
    }
    settings.midSong = barStart;
}
} // namespace

void writePlayback (const PlaybackSettings& settings, juce::XmlElement& element)
{
    element.setAttribute ("file", settings.file);
    element.setAttribute ("loop", settings.loop ? 1 : 0);
    element.setAttribute ("loopStart", settings.loopStart);
    element.setAttribute ("loopEnd", settings.loopEnd);
    if (settings.songStart >= 0.0)
        element.setAttribute ("songStart", settings.songStart);

    if (isUsableGrid (settings.grid))
        writeBeats (*settings.grid, element);

    element.setAttribute ("countInOn", settings.countInOn ? 1 : 0);
    element.setAttribute ("countInBars", settings.countInBars);
    element.setAttribute ("midSong", (int)settings.midSong);
    element.setAttribute ("loopRestart", settings.loopRestart);
    element.setAttribute ("loopPause", (double)settings.loopPause);
    element.setAttribute ("preRoll", (double)settings.preRoll);
    element.setAttribute ("click", (double)settings.click);
    element.setAttribute ("returnOnStop", settings.returnOnStop ? 1 : 0);
    element.setAttribute ("position", settings.position);

    if (std::abs (settings.speed - 1.0) > nearlyZero)
        element.setAttribute ("speed", settings.speed);
    if (std::abs (settings.pitch) > nearlyZero)
        element.setAttribute ("pitch", settings.pitch);

    if (isWritableTake (settings.take))
        writeTake (*settings.take, element);
}

PlaybackSettings readPlayback (const juce::XmlElement& element)
{
    PlaybackSettings settings;

    settings.file = normalisedPath (element.getStringAttribute ("file"));
    settings.loop = readBool (element, "loop", false);
    settings.loopStart = readDouble (element, "loopStart", 0.0);
    settings.loopEnd = readDouble (element, "loopEnd", 0.0);
    settings.songStart = readDouble (element, "songStart", -1.0);

    if (auto* beats = firstChildNamed (element, "BEATS"))
    {
        settings.grid = readBeats (*beats);
    }
    else
    {
        settings.bpm = readDouble (element, "bpm", 0.0);
        settings.downbeat = readDouble (element, "downbeat", 0.0);
    }

    readCountIn (element, settings);

    settings.preRoll = readFloat (element, "preRoll", 0.0f);
    settings.click = readFloat (element, "click", 0.6f);
    settings.returnOnStop = readBool (element, "returnOnStop", true);
    settings.position = readDouble (element, "position", 0.0);

    settings.speed = juce::jlimit (minSpeed, maxSpeed, readDouble (element, "speed", 1.0));
    settings.pitch = juce::jlimit (-maxPitchSemitones, maxPitchSemitones, readDouble (element, "pitch", 0.0));

    if (auto* take = firstChildNamed (element, "TAKE"))
        settings.take = readTake (*take);

    return settings;
}
} // namespace kv
