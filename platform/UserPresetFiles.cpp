#include "platform/UserPresetFiles.h"
#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

namespace kv::platform
{
namespace
{
// Sixty characters of at most four bytes, the extension and ".part" fit a file name.
constexpr int maxNameLength = 60;

// A file name that is no UTF-8 (copied from an older system, made by a tool
// in another encoding) is read byte by byte as Windows-1252, as the framework
// reads such text, except where that reads as nothing printable: control
// bytes become their Control Pictures (U+2400-U+2421) and the five bytes
// 1252 leaves undefined become five other symbols of that block, where the
// framework gives all five the same bell character. Every byte reads as a
// character of its own, so two names never read as one.
juce::juce_wchar readableChar (juce::uint8 byte)
{
    static constexpr juce::juce_wchar from80[32] = {
        0x20AC, 0x2422, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0x2423, 0x017D, 0x2424, 0x2425, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x2426, 0x017E, 0x0178,
    };
    if (byte < 0x20)
        return 0x2400 + byte;
    if (byte == 0x7F)
        return 0x2421;
    if (byte >= 0x80 && byte < 0xA0)
        return from80[byte - 0x80];
    return byte;
}

juce::String readableName (const std::string& bytes)
{
    juce::String name;
    for (const auto c : bytes)
        name += juce::String::charToString (readableChar ((juce::uint8)c));
    return name;
}

// The folders whose unreadable names were already given readable ones in
// this run: a file copied in later keeps its name until the next start,
// so a listing never renames files behind the user's back while the
// program runs.
bool firstListingThisRun (const juce::File& folder)
{
    static std::mutex lock;
    static std::set<juce::String> seen;
    const std::lock_guard<std::mutex> hold (lock);
    return seen.insert (folder.getFullPathName()).second;
}

// Gives `from` the name `to` unless something already has it, at that very
// moment included.
bool renameWithoutReplacing (const std::string& from, const std::string& to)
{
    if (::renameat2 (AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: a new link fails where the name exists
    // (a file that appeared since the folder was read), and only then does
    // the old name go.
    if (::link (from.c_str(), to.c_str()) != 0)
        return false;
    ::unlink (from.c_str());
    return true;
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
    const bool firstListing = firstListingThisRun (folder);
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

    // A preset whose file name is no UTF-8 takes its readable name when the
    // folder is first listed in a run, so that it can be listed, loaded,
    // replaced and deleted by that name like any other. One that would clash
    // with a listed preset keeps its file name and stays out of the list.
    if (firstListing && !unreadable.empty())
    {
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
            if (renameWithoutReplacing (path, readable.getFullPathName().toStdString()))
                files.add (readable);
        }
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
