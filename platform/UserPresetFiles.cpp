#include "platform/UserPresetFiles.h"
#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace kv::platform
{
namespace
{
// Sixty characters of at most four bytes, the extension and ".part" fit a file name.
constexpr int maxNameLength = 60;

// A file name that is no UTF-8 (copied from an older system, made by a tool
// in another encoding) read as the framework reads text that is no UTF-8:
// byte by byte, as Windows-1252.
juce::String readableName (const std::string& bytes)
{
    juce::String name;
    for (const auto c : bytes)
        name += juce::String::charToString (
            (juce::juce_wchar)juce::CharacterFunctions::getUnicodeCharFromWindows1252Codepage (
                (juce::uint8)c));
    return name;
}

// The names of the folder's entries as bytes: the framework's own listing
// keeps bytes that are no UTF-8 in its strings, where finding the extension
// by character then cuts the name in the wrong place.
std::vector<std::string> entryNames (const juce::File& folder)
{
    std::vector<std::string> names;
    if (auto* dir = ::opendir (folder.getFullPathName().toRawUTF8()))
    {
        while (const auto* entry = ::readdir (dir))
        {
            const std::string name (entry->d_name);
            if (name != "." && name != "..")
                names.push_back (name);
        }
        ::closedir (dir);
    }
    return names;
}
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
    const auto isPreset = [this] (const juce::File& f)
    {
        return f != juce::File() && f.getFileExtension().equalsIgnoreCase (extension) &&
               f.getFileNameWithoutExtension().isNotEmpty();
    };
    std::vector<std::string> unreadable;
    for (const auto& bytes : entryNames (folder))
    {
        if (!juce::CharPointer_UTF8::isValidString (bytes.data(), (int)bytes.size()))
        {
            unreadable.push_back (bytes);
            continue;
        }
        const auto f = childFileNamed (folder, juce::String::fromUTF8 (bytes.data(), (int)bytes.size()));
        if (isPreset (f) && f.existsAsFile())
            files.add (f);
    }

    // A preset whose file name is no UTF-8 takes the name the framework reads
    // for it, so that it can be listed, loaded, replaced and deleted by that
    // name like any other. One that would clash with a listed preset keeps
    // its file name and stays out of the list.
    for (const auto& bytes : unreadable)
    {
        const auto readable = childFileNamed (folder, readableName (bytes));
        if (!isPreset (readable))
            continue;
        const auto name = readable.getFileNameWithoutExtension();
        if (std::any_of (files.begin(), files.end(),
                         [&name] (const juce::File& f)
                         { return f.getFileNameWithoutExtension().equalsIgnoreCase (name); }))
            continue;
        const auto path = folder.getFullPathName().toStdString() + "/" + bytes;
        struct stat info
        {
        };
        if (::stat (path.c_str(), &info) != 0 || !S_ISREG (info.st_mode))
            continue;
        const auto* target = readable.getFullPathName().toRawUTF8();
        bool renamed = ::renameat2 (AT_FDCWD, path.c_str(), AT_FDCWD, target, RENAME_NOREPLACE) == 0;
        // File systems without the flag: the name was just seen free.
        if (!renamed && (errno == EINVAL || errno == ENOSYS) && !readable.exists() &&
            !readable.isSymbolicLink())
            renamed = ::rename (path.c_str(), target) == 0;
        if (renamed)
            files.add (readable);
    }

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
