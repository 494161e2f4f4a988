#include "sets/SetList.h"

#include "platform/AtomicReplace.h"
#include "platform/Folders.h"
#include "project/Project.h"
#include "project/XmlValues.h"

#include <sys/stat.h>

namespace kv
{
using namespace xmlvalues;

namespace
{
constexpr int defaultSetPause = 2;
constexpr int lastNumberedName = 999;
constexpr int maxSetNameBytes = 230;
const char* const untitledSet = "Untitled set";

// A set name as it stands in its file's name, without the extension; empty
// when nothing of it is left.
juce::String fileStemFor (const juce::String& name)
{
    // Trimmed again after cleaning: removing characters can leave blanks at the ends.
    auto cleaned = juce::File::createLegalFileName (name.trim()).trim();
    // The cleaning keeps 128 characters; letters beyond ASCII take up to four
    // bytes each, and the file and its ".part" must fit Linux's 255-byte names.
    while ((int)cleaned.getNumBytesAsUTF8() > maxSetNameBytes)
        cleaned = cleaned.dropLastCharacters (1).trimEnd();
    return cleaned;
}

double startSeconds (const PlaybackSettings& settings)
{
    return std::max (settings.songStart, 0.0);
}
} // namespace

//==============================================================================
bool SetSong::hasUsableGrid() const
{
    return settings.grid != nullptr && settings.grid->beats.size() >= 2;
}

double SetSong::bpm() const
{
    if (!hasUsableGrid())
        return 0.0;
    return settings.grid->bpmAt (startSeconds (settings) + 1.0);
}

double SetSong::countInSeconds() const
{
    if (!settings.countInOn || !hasUsableGrid())
        return 0.0;
    const double tempo = settings.grid->bpmAt (startSeconds (settings) + 1.0) * settings.speed;
    if (!(tempo > 0.0))
        return 0.0;
    return settings.grid->beatsPerBar * settings.countInBars * 60.0 / tempo;
}

double SetSong::playingTime() const
{
    // A speed of 0 or less never comes out of readPlayback; the guard keeps a
    // hand-made song from turning the whole set time into infinity.
    const double speed = settings.speed > 0.0 ? settings.speed : 1.0;
    return countInSeconds() + std::max (length - startSeconds (settings), 0.0) / speed;
}

double SetList::pauseAfter (int i) const
{
    if (i < 0 || i + 1 >= (int)songs.size())
        return 0.0;
    const auto own = songs[(size_t)i].pauseAfter;
    return own >= 0 ? own : pause;
}

double SetList::startOf (int i) const
{
    double t = 0.0;
    const int end = std::min (i, (int)songs.size());
    for (int k = 0; k < end; ++k)
        t += songs[(size_t)k].playingTime() + pauseAfter (k);
    return t;
}

//==============================================================================
juce::File setsFolder()
{
    return platform::projectsFolder().getChildFile ("Sets");
}

juce::File setFileFor (const juce::String& name)
{
    return setFileIn (setsFolder(), name);
}

juce::File setFileIn (const juce::File& folder, const juce::String& name)
{
    auto cleaned = fileStemFor (name);
    if (cleaned.isEmpty())
        cleaned = untitledSet;
    return childFileNamed (folder, cleaned + setExtension);
}

juce::String playbackKey (const PlaybackSettings& settings)
{
    juce::XmlElement element ("P");
    writePlayback (settings, element);
    return element.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
}

juce::Array<juce::File> listSetFiles (const juce::File& folder)
{
    if (!folder.isDirectory())
        return {};
    return folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + setExtension);
}

juce::Array<juce::File> listSetFilesSorted (const juce::File& folder)
{
    return listFilesByName (folder, juce::String ("*") + setExtension);
}

std::optional<juce::String> uniqueSetNameIn (const juce::File& folder, const juce::String& name)
{
    const auto taken = [&folder] (const juce::String& candidate)
    { return setFileIn (folder, candidate).existsAsFile(); };

    if (!taken (name))
        return name;
    // A name too long for its number to reach the file name is shortened to
    // make room for it; cut off, the number would leave every numbered name
    // the taken one. Longer numbers need a shorter name, never a longer one.
    auto base = fileStemFor (name).isEmpty() ? juce::String (untitledSet) : name.trim();
    for (int k = 2; k <= lastNumberedName; ++k)
    {
        const auto number = " " + juce::String (k);
        while (base.isNotEmpty() && fileStemFor (base + number) != fileStemFor (base) + number)
            base = base.dropLastCharacters (1).trimEnd();
        const auto candidate = base + number;
        if (!taken (candidate))
            return candidate;
    }
    return std::nullopt;
}

//==============================================================================
std::optional<SetList> parseSet (const juce::String& text, const juce::File& file)
{
    auto root = parseDocument (text);
    if (root == nullptr || !root->getTagName().equalsIgnoreCase ("KORVALINTSET"))
        return std::nullopt;

    SetList set;
    set.name = root->getStringAttribute ("name");
    if (set.name.isEmpty())
        set.name = file.getFileNameWithoutExtension();
    set.pause = juce::jlimit (0, maxSetPause, readInt (*root, "pause", defaultSetPause));

    for (auto* child : root->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase ("SONG"))
            continue;
        SetSong song;
        song.settings = readPlayback (*child);
        // A negative or damaged length would run the set's times backwards,
        // lengths near the largest double add up to an infinite set time, and
        // subnormal ones don't survive being written and read again; such a
        // song is measured again when it plays.
        const double length = readDouble (*child, "length", 0.0);
        song.length = length >= minSetSongSeconds && length <= maxSetSongSeconds ? length : 0.0;
        song.stopAfter = readBool (*child, "stopAfter", false);
        if (child->hasAttribute ("pauseAfter"))
            song.pauseAfter = juce::jlimit (0, maxSetPause, readInt (*child, "pauseAfter", 0));
        song.sound = child->getStringAttribute ("sound");
        set.songs.push_back (std::move (song));
    }
    return set;
}

std::optional<SetList> readSetFile (const juce::File& file)
{
    // A device or a pipe named like a set would block the read or never end.
    if (!isRegularFile (file))
        return std::nullopt;
    return parseSet (file.loadFileAsString(), file);
}

std::unique_ptr<juce::XmlElement> setToXml (const SetList& set)
{
    auto root = std::make_unique<juce::XmlElement> ("KORVALINTSET");
    root->setAttribute ("version", 1);
    root->setAttribute ("name", set.name);
    root->setAttribute ("pause", set.pause);
    for (const auto& song : set.songs)
    {
        auto* element = root->createNewChildElement ("SONG");
        writePlayback (song.settings, *element);
        element->setAttribute ("length", song.length);
        if (song.stopAfter)
            element->setAttribute ("stopAfter", "1");
        if (song.pauseAfter >= 0)
            element->setAttribute ("pauseAfter", song.pauseAfter);
        if (song.sound.isNotEmpty())
            element->setAttribute ("sound", song.sound);
    }
    return root;
}

bool writeSetFile (const SetList& set, const juce::File& file)
{
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        return false;
    const auto root = setToXml (set);
    if (!fitsDocument (*root))
        return false;
    return platform::replaceFileAtomically (file,
                                            [&root] (juce::OutputStream& out)
                                            {
                                                root->writeTo (out, juce::XmlElement::TextFormat());
                                                return true; // the stream itself counts a failed write
                                            });
}

bool setFitsFile (const SetList& set)
{
    return fitsDocument (*setToXml (set));
}

bool isRegularFile (const juce::File& file)
{
    struct stat info
    {
    };
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
}
} // namespace kv
