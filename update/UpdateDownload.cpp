#include "update/UpdateDownload.h"
#include "platform/AtomicReplace.h"
#include "platform/FileNames.h"

#include <juce_cryptography/juce_cryptography.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::update
{
namespace
{
juce::File homeFolder()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory);
}

bool usableFolder (const juce::File& folder)
{
    return folder != juce::File() && folder.isDirectory();
}

juce::File absoluteFolder (const juce::String& path)
{
    return juce::File::isAbsolutePath (path) && path.startsWithChar ('/') ? juce::File (path) : juce::File();
}

// What xdg-user-dir DOWNLOAD reads: the XDG_DOWNLOAD_DIR line of
// user-dirs.dirs, a quoted path that may start with $HOME.
juce::File xdgDownloadFolder()
{
    auto configHome = absoluteFolder (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}));
    if (configHome == juce::File())
        configHome = homeFolder().getChildFile (".config");

    juce::StringArray lines;
    configHome.getChildFile ("user-dirs.dirs").readLines (lines);
    for (auto line : lines)
    {
        line = line.trim();
        if (!line.startsWith ("XDG_DOWNLOAD_DIR="))
            continue;
        auto value = line.fromFirstOccurrenceOf ("=", false, false).trim().unquoted();
        if (value.startsWith ("$HOME"))
            value = homeFolder().getFullPathName() + value.substring (5);
        const auto folder = absoluteFolder (value);
        if (folder != juce::File() && folder != homeFolder())
            return folder;
    }
    return homeFolder().getChildFile ("Downloads");
}
} // namespace

juce::File downloadFolder()
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("KORVALINT_DOWNLOAD_DIR", {});
    const auto folder = env.isNotEmpty() ? absoluteFolder (env) : xdgDownloadFolder();
    if (usableFolder (folder))
        return folder;
    return juce::File::getSpecialLocation (juce::File::userDesktopDirectory);
}

juce::String downloadFileName (const Info& info)
{
    const auto version = info.version.replaceCharacters ("/\\:", "---");
    return "Korvalint-v" + version + "-linux-amd64.deb";
}

juce::File downloadTarget (const Info& info)
{
    return downloadFolder().getChildFile (downloadFileName (info));
}

juce::File numberedTarget (const juce::File& target, int k)
{
    if (k < 1 || k > maxNumberedName)
        return {};
    return platform::childFileNamed (target.getParentDirectory(), target.getFileNameWithoutExtension() +
                                                                      " (" + juce::String (k) + ")" +
                                                                      target.getFileExtension());
}

juce::File findDownloaded (const Info& info)
{
    const auto target = downloadTarget (info);
    for (int k = 0; k <= maxNumberedName; ++k)
    {
        const auto candidate = k == 0 ? target : numberedTarget (target, k);
        if (candidate != juce::File() && verify (candidate, info))
            return candidate;
    }
    return {};
}

bool verify (const juce::File& file, const Info& info)
{
    // Without a whole hash to compare with, any file of the size would pass.
    if (info.sha256.length() != 64 || !info.sha256.containsOnly ("0123456789abcdef"))
        return false;
    if (file == juce::File() || !file.existsAsFile() || file.getSize() != info.size)
        return false;
    juce::FileInputStream in (file);
    if (!in.openedOk())
        return false;
    // Hashing reads the whole stream; a short read would hash less than size.
    const juce::SHA256 hash (in, info.size);
    return in.getPosition() == info.size && hash.toHexString() == info.sha256;
}

//==============================================================================
namespace
{
// The download's own part file, made with O_EXCL: a file of that name
// already there (a browser's download of the same package, one left by a
// killed run) is never written into or removed; the next number is tried.
juce::File claimPartFile (const juce::File& target, int& fd)
{
    fd = -1;
    for (int k = 0; k <= maxNumberedName; ++k)
    {
        const auto base = k == 0 ? target : numberedTarget (target, k);
        const auto part = base == juce::File() ? juce::File() : platform::partFileFor (base);
        if (part == juce::File())
            continue;
        fd = ::open (part.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0)
            return part;
        if (errno != EEXIST)
            return {};
    }
    return {};
}

bool writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= (size_t)n;
    }
    return true;
}

// Gives the checked part file the target's name, or the first free numbered
// one: a file that has the name, or takes it meanwhile, is never replaced.
juce::File placeWithoutReplacing (const juce::File& part, const juce::File& target)
{
    const auto* source = part.getFullPathName().toRawUTF8();
    for (int k = 0; k <= maxNumberedName; ++k)
    {
        const auto candidate = k == 0 ? target : numberedTarget (target, k);
        if (candidate == juce::File())
            continue;
        const auto* name = candidate.getFullPathName().toRawUTF8();
        if (::renameat2 (AT_FDCWD, source, AT_FDCWD, name, RENAME_NOREPLACE) == 0)
            return candidate;
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return {};
        // A file system without the flag: a hard link fails on a taken name just the same.
        if (::link (source, name) == 0)
        {
            ::unlink (source);
            return candidate;
        }
        if (errno == EEXIST)
            continue;
        return {};
    }
    return {};
}
} // namespace

Download::Download (const Info& info, const juce::File& targetFile, HttpOptions options)
    : target (targetFile), part (claimPartFile (targetFile, partFd))
{
    if (part == juce::File())
    {
        error = "no part file can be made beside " + target.getFullPathName();
        finished = true;
        return;
    }
    if (options.userAgent.isEmpty())
        options.userAgent = userAgent();
    options.stallTimeoutMs = juce::jmax (options.stallTimeoutMs, 30000);
    // A package takes as long as the line needs; the dialog shows the
    // progress and the user can cancel, so only the stall limit applies.
    options.totalTimeoutMs = 0;
    options.stop = &stopFlag;
    options.announcedSize = &announced;

    auto work = [this, info, options]
    {
        bool written = true;
        const auto result = httpGet (info.url, options,
                                     [&] (const char* data, size_t size)
                                     {
                                         if (stopFlag.load() || !writeAll (partFd, data, size))
                                         {
                                             written = false;
                                             return false;
                                         }
                                         done += (juce::int64)size;
                                         return done.load() <= info.size; // more than offered cannot match
                                     });
        status = result.status;
        if (written && ::fsync (partFd) != 0)
            written = false;
        ::close (partFd);
        partFd = -1;

        juce::String why = result.error;
        juce::File where;
        if (stopFlag.load())
            why = "cancelled";
        else if (result.status < 200 || result.status > 299)
            why = why.isNotEmpty() ? why : "HTTP status " + juce::String (result.status);
        else if (!written)
            why = "the part file could not be written";
        else if (!result.complete)
            why = why.isNotEmpty() ? why : "incomplete";
        else if (!verify (part, info))
            why = "size or SHA-256 differs";
        else if ((where = placeWithoutReplacing (part, target)) == juce::File())
            why = "no free name beside " + target.getFullPathName();
        else
            platform::syncFolder (target.getParentDirectory());

        if (where == juce::File())
        {
            ::unlink (part.getFullPathName().toRawUTF8());
            if (why.isEmpty())
                why = "failed";
        }
        error = why;
        placedFile = where;
        ok = where != juce::File();
        finished = true;
    };
    try
    {
        thread = std::thread (work);
    }
    catch (...)
    {
        ::close (partFd);
        ::unlink (part.getFullPathName().toRawUTF8());
        throw;
    }
}

Download::~Download()
{
    cancel();
    if (thread.joinable())
        thread.join();
}

juce::String Download::failure() const
{
    return finished.load() ? error : juce::String();
}

juce::File Download::placed() const
{
    return finished.load() ? placedFile : juce::File();
}
} // namespace kv::update

namespace kv
{
juce::StringArray noteLines (const update::Info& info)
{
    const auto text = info.notes.replace ("\r\n", "\n").replaceCharacter ('\r', '\n');
    juce::StringArray lines;
    for (auto line : juce::StringArray::fromTokens (text, "\n", ""))
    {
        line = line.trim();
        if (line.startsWithChar ((juce::juce_wchar)0x2022))
            line = line.substring (1).trim();
        if (line.isNotEmpty())
            lines.add (line);
    }
    return lines;
}
} // namespace kv
