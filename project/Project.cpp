#include "project/Project.h"
#include "project/XmlValues.h"
#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"

#include <algorithm>

namespace kv
{
namespace
{
using namespace kv::xmlvalues;

constexpr int slotCount = 4;
const juce::String projectExtension (".korvalint");
const juce::String takeSuffix (".take.flac");
const juce::String untitledName ("Untitled");

// Linux allows 255 bytes in a file name; a project's files add ".korvalint" or
// ".take.flac" to its name. (Their part files cut the name short where needed.)
constexpr int maxNameBytes = 255 - 15;

// Far above any real project (plug-in states run to a few megabytes); a file
// beyond it is not read into memory at all.
constexpr juce::int64 maxProjectBytes = 256 * 1024 * 1024;

// The framework's memory-block text is "<size>.<6-bit characters>". Its
// decoder sizes the block from the number before the dot without looking at
// how much text follows, so a damaged or hostile number would ask for
// gigabytes. Accept only sizes that the text can actually fill.
juce::MemoryBlock decodeState (const juce::String& text)
{
    const auto dot = text.indexOfChar ('.');
    if (dot <= 0)
        return {};

    const auto sizeText = text.substring (0, dot);
    if (!sizeText.containsOnly ("0123456789"))
        return {};

    const auto encodedChars = (juce::int64) (text.length() - dot - 1);
    const auto maxBytes = (encodedChars * 6) / 8;
    const auto size = parseInt64 (sizeText);
    if (size > maxBytes)
        return {};

    juce::MemoryBlock state;
    if (!state.fromBase64Encoding (text))
        return {};
    return state;
}

void writeSlot (int index, const ProjectSlot& slot, juce::XmlElement& sound)
{
    auto* element = sound.createNewChildElement ("SLOT");
    element->setAttribute ("index", index);
    element->setAttribute ("bypass", slot.bypass ? 1 : 0);
    element->addChildElement (slot.description.createXml().release());
    element->createNewChildElement ("STATE")->addTextElement (slot.state.toBase64Encoding());
}

void readSlot (const juce::XmlElement& element, std::array<ProjectSlot, slotCount>& slots)
{
    if (!element.hasAttribute ("index"))
        return;
    const auto index = readInt (element, "index", -1);
    if (index < 0 || index >= slotCount)
        return;

    auto& slot = slots[(size_t)index];
    slot = ProjectSlot();

    if (auto* plugin = firstChildNamed (element, "PLUGIN"))
    {
        // The description's own reader insists on the upper-case tag; child
        // names are otherwise matched in any case.
        juce::XmlElement copy (*plugin);
        copy.setTagName ("PLUGIN");
        slot.used = slot.description.loadFromXml (copy);
    }

    slot.bypass = readBool (element, "bypass", false);

    if (auto* state = firstChildNamed (element, "STATE"))
        slot.state = decodeState (state->getAllSubText().trim());
}

void readSound (const juce::XmlElement& sound, Project& project)
{
    project.blend = readFloat (sound, "blend", 0.0f);
    project.out = readFloat (sound, "out", 0.75f);

    project.hasInput = sound.hasAttribute ("inputFirst");
    // A negative channel names no channel of any device.
    project.input.first = std::max (0, readInt (sound, "inputFirst", 0));
    project.input.stereo = readBool (sound, "inputStereo", false);

    for (auto* child : sound.getChildIterator())
        if (child->getTagName().equalsIgnoreCase ("SLOT"))
            readSlot (*child, project.slots);
}

// Writes to a part file of this save's own and renames that over the target,
// so a failed or interrupted save leaves the old project whole. Part names end
// in ".part", so they never match the project listing's wildcard.
bool writeAtomically (const juce::XmlElement& root, const juce::File& target)
{
    const auto part = childFileNamed (target.getParentDirectory(), target.getFileName() + ".part");
    return platform::replaceFileAtomically (target, part,
                                            [&root] (juce::OutputStream& out)
                                            {
                                                root.writeTo (out, juce::XmlElement::TextFormat());
                                                return true; // the stream itself counts a failed write
                                            });
}
} // namespace

bool Project::save (const juce::File& file) const
{
    file.getParentDirectory().createDirectory();

    juce::XmlElement root ("KORVALINT");
    root.setAttribute ("version", 1);

    auto* sound = root.createNewChildElement ("SOUND");
    sound->setAttribute ("blend", (double)blend);
    sound->setAttribute ("out", (double)out);
    if (hasInput)
    {
        sound->setAttribute ("inputFirst", input.first);
        sound->setAttribute ("inputStereo", input.stereo ? 1 : 0);
    }

    for (int i = 0; i < slotCount; ++i)
        if (slots[(size_t)i].used)
            writeSlot (i, slots[(size_t)i], *sound);

    if (hasPlayback)
        writePlayback (playback, *root.createNewChildElement ("PLAYBACK"));

    if (!fitsDocument (root))
        return false;
    return writeAtomically (root, file);
}

std::optional<Project> Project::load (const juce::File& file)
{
    if (!file.existsAsFile() || file.getSize() > maxProjectBytes)
        return std::nullopt;

    // Parsed from text rather than from the file so that the parser has no
    // way to pull other files into the document through external entities.
    auto root = parseDocument (file.loadFileAsString());
    if (root == nullptr || !root->getTagName().equalsIgnoreCase ("KORVALINT"))
        return std::nullopt;

    Project project;

    if (auto* sound = firstChildNamed (*root, "SOUND"))
        readSound (*sound, project);

    if (auto* playback = firstChildNamed (*root, "PLAYBACK"))
    {
        project.hasPlayback = true;
        project.playback = readPlayback (*playback);
    }

    if (project.playback.take.has_value())
        project.playback.take->path =
            childFileNamed (file.getParentDirectory(), project.playback.take->file).getFullPathName();

    return project;
}

Project soundReplacing (const juce::File& file, const Project& sound)
{
    auto result = sound;
    result.hasPlayback = false;
    result.playback = {};
    if (const auto existing = Project::load (file); existing.has_value() && existing->hasPlayback)
    {
        // The take reference names the take file beside `file` by its bare name, so
        // the take stays the project's own.
        result.hasPlayback = true;
        result.playback = existing->playback;
    }
    return result;
}

juce::Array<juce::File> listProjects()
{
    return listFilesByName (platform::projectsFolder(), "*" + projectExtension);
}

juce::Array<juce::File> listFilesByName (const juce::File& folder, const juce::String& wildcard)
{
    if (!folder.isDirectory())
        return {};
    auto files = folder.findChildFiles (juce::File::findFiles, false, wildcard);
    // Same file names may differ only in letter case; keep their order stable.
    std::stable_sort (files.begin(), files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      {
                          const auto nameA = a.getFileNameWithoutExtension();
                          const auto nameB = b.getFileNameWithoutExtension();
                          const auto natural = nameA.compareNatural (nameB, false);
                          return natural != 0 ? natural < 0 : nameA.compare (nameB) < 0;
                      });
    return files;
}

juce::File projectFileFor (const juce::String& name)
{
    // Trimmed again after cleaning: removing characters can leave spaces at
    // the ends, and the listing's names must map back to the same file.
    auto cleaned = juce::File::createLegalFileName (name.trim()).trim();
    // The cleaning keeps 128 characters; letters beyond ASCII take up to four
    // bytes each, so long names of them are shortened further to fit.
    while ((int)cleaned.getNumBytesAsUTF8() > maxNameBytes)
        cleaned = cleaned.dropLastCharacters (1).trimEnd();
    if (cleaned.isEmpty())
        cleaned = untitledName;
    return childFileNamed (platform::projectsFolder(), cleaned + projectExtension);
}

juce::File childFileNamed (const juce::File& folder, const juce::String& bareName)
{
    return platform::childFileNamed (folder, bareName);
}

juce::File takeFileFor (const juce::File& file)
{
    return childFileNamed (file.getParentDirectory(), file.getFileNameWithoutExtension() + takeSuffix);
}
} // namespace kv
