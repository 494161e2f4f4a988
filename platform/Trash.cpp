#include "platform/Trash.h"
#include "platform/FileNames.h"
#include "platform/Folders.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
constexpr int maxNumbered = 10000;
constexpr int maxKeptExtensionBytes = 32;
const juce::String infoEnding{".trashinfo"};

// Path of the original as the .trashinfo holds it: percent-encoded bytes,
// keeping '/' and the characters URLs never need to escape.
juce::String encodedPath (const juce::String& path)
{
    juce::String out;
    const auto* bytes = path.toRawUTF8();
    for (size_t i = 0; bytes[i] != 0; ++i)
    {
        const auto c = (unsigned char)bytes[i];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
            c == '-' || c == '_' || c == '.' || c == '~')
            out << (char)c;
        else
            out << "%" << juce::String::toHexString ((int)c).paddedLeft ('0', 2).toUpperCase();
    }
    return out;
}

// The name the file takes in the Trash: its own, numbered from the second
// of a name, and shortened where needed so that the name with its number
// and with ".trashinfo" still fits a file name (the info file keeps the
// original path, so nothing is lost).
juce::String candidateName (const juce::File& file, int k)
{
    auto stem = file.getFileNameWithoutExtension();
    auto extension = file.getFileExtension();
    if ((int)extension.getNumBytesAsUTF8() > maxKeptExtensionBytes)
    {
        stem = file.getFileName();
        extension = {};
    }
    const auto number = k == 1 ? juce::String() : "." + juce::String (k);
    const int room = maxFileNameBytes - (int)infoEnding.getNumBytesAsUTF8() -
                     (int)number.getNumBytesAsUTF8() - (int)extension.getNumBytesAsUTF8();
    return shortenedToBytes (stem, room) + number + extension;
}

// Claims the info file with O_EXCL, so two programs deleting at once can't
// take the same name; the name is then ours for the file as well.
bool claimInfo (const juce::File& info, const juce::String& content)
{
    const int fd = ::open (info.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0)
        return false;
    const auto* text = content.toRawUTF8();
    const auto size = std::strlen (text);
    const bool ok = ::write (fd, text, size) == (ssize_t)size;
    ::close (fd);
    if (!ok)
        info.deleteFile();
    return ok;
}

// Whether anything at all sits under the path: a dangling link counts,
// though exists() follows it and finds nothing.
bool taken (const juce::File& file)
{
    struct stat info
    {
    };
    return ::lstat (file.getFullPathName().toRawUTF8(), &info) == 0;
}

// A file that appeared under the name since it was checked is never replaced.
bool renameWithoutReplacing (const juce::File& from, const juce::File& to)
{
    const auto* source = from.getFullPathName().toRawUTF8();
    const auto* target = to.getFullPathName().toRawUTF8();
    if (::renameat2 (AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE) == 0)
        return true;
    // File systems without the flag: the claimed info file still keeps the name ours.
    if (errno == EINVAL || errno == ENOSYS)
        return ::rename (source, target) == 0;
    return false;
}
} // namespace

juce::File trashFolder()
{
    return applicationSupportFolder().getChildFile ("Trash");
}

bool moveToTrash (const juce::File& file, juce::String& error)
{
    juce::File trashed;
    return moveToTrash (file, error, trashed);
}

bool moveToTrash (const juce::File& file, juce::String& error, juce::File& trashed)
{
    if (!file.exists())
    {
        error = file.getFileName() + " is gone.";
        return false;
    }
    const auto files = trashFolder().getChildFile ("files");
    const auto infos = trashFolder().getChildFile ("info");
    for (const auto& folder : {files, infos})
        if (!folder.isDirectory() && !folder.createDirectory().wasOk())
        {
            error = "The Trash folder " + folder.getFullPathName() + " can't be made.";
            return false;
        }

    const auto content = "[Trash Info]\nPath=" + encodedPath (file.getFullPathName()) +
                         "\nDeletionDate=" + juce::Time::getCurrentTime().formatted ("%Y-%m-%dT%H:%M:%S") +
                         "\n";

    for (int k = 1; k <= maxNumbered; ++k)
    {
        const auto name = candidateName (file, k);
        const auto target = childFileNamed (files, name);
        const auto info = childFileNamed (infos, name + infoEnding);
        if (target == juce::File() || info == juce::File())
            continue;
        if (taken (target) || taken (info))
            continue;
        if (!claimInfo (info, content))
        {
            if (errno == EEXIST)
                continue;
            error = "The Trash can't be written (" + juce::String (std::strerror (errno)) + ").";
            return false;
        }
        if (!renameWithoutReplacing (file, target))
        {
            const int reason = errno;
            info.deleteFile();
            // Someone else's file took the name meanwhile: the next number is free to try.
            if (reason == EEXIST)
                continue;
            error = reason == EXDEV
                        ? juce::String ("The file is on another disk than the Trash.")
                        : "The file can't be moved (" + juce::String (std::strerror (reason)) + ").";
            return false;
        }
        trashed = target;
        return true;
    }
    error = "The Trash holds too many files of that name.";
    return false;
}
} // namespace kv::platform
