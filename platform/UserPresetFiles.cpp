#include "platform/UserPresetFiles.h"
#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

namespace kv::platform
{
namespace
{
// Sixty characters of at most four bytes, the extension and ".part" fit a file name.
constexpr int maxNameLength = 60;
} // namespace

UserPresetFiles::UserPresetFiles (juce::File folderToUse, juce::String extensionToUse)
    : folder (std::move (folderToUse)), extension (std::move (extensionToUse))
{
}

juce::String UserPresetFiles::cleanName (const juce::String& typed)
{
    return typed.removeCharacters ("/\\:*?\"<>|").trim().substring (0, maxNameLength);
}

juce::Array<juce::File> UserPresetFiles::list() const
{
    juce::Array<juce::File> files;
    if (!folder.isDirectory())
        return files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (f.getFileExtension().equalsIgnoreCase (extension) && f.getFileNameWithoutExtension().isNotEmpty())
            files.add (f);

    std::stable_sort (files.begin(), files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      {
                          const auto nameA = a.getFileNameWithoutExtension(),
                                     nameB = b.getFileNameWithoutExtension();
                          const int natural = nameA.compareNatural (nameB, false);
                          return natural != 0 ? natural < 0 : nameA.compare (nameB) < 0;
                      });
    return files;
}

juce::File UserPresetFiles::find (const juce::String& name) const
{
    for (const auto& f : list())
        if (f.getFileNameWithoutExtension() == name)
            return f;
    return {};
}

juce::File UserPresetFiles::save (const juce::String& name, const juce::XmlElement& document) const
{
    const auto cleaned = cleanName (name);
    const auto target = childFileNamed (folder, cleaned + extension);
    if (cleaned.isEmpty() || target == juce::File() || !folder.createDirectory())
        return {};

    if (!replaceFileAtomically (target,
                                [&document] (juce::OutputStream& out)
                                {
                                    document.writeTo (out, juce::XmlElement::TextFormat());
                                    return true; // the stream itself counts a failed write
                                }))
        return {};

    // The same name in other letter case is the same preset: the new file replaces it.
    for (const auto& f : list())
        if (f != target && f.getFileNameWithoutExtension().equalsIgnoreCase (cleaned))
            f.deleteFile();
    return target;
}

bool UserPresetFiles::remove (const juce::String& name) const
{
    const auto file = find (name);
    return file != juce::File() && file.deleteFile();
}
} // namespace kv::platform
