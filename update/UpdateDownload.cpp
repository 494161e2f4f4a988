#include "update/UpdateDownload.h"
#include "platform/AtomicReplace.h"

#include <juce_cryptography/juce_cryptography.h>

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

bool verify (const juce::File& file, const Info& info)
{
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
Download::Download (const Info& info, const juce::File& targetFile, HttpOptions options)
    : target (targetFile), part (platform::partFileFor (targetFile))
{
    if (options.userAgent.isEmpty())
        options.userAgent = userAgent();
    options.stallTimeoutMs = juce::jmax (options.stallTimeoutMs, 30000);
    // A package takes as long as the line needs; the dialog shows the
    // progress and the user can cancel, so only the stall limit applies.
    options.totalTimeoutMs = 0;
    options.stop = &stopFlag;
    options.announcedSize = &announced;

    thread = std::thread (
        [this, info, options]
        {
            HttpResult result;
            const bool placed = platform::replaceFileAtomically (
                target, part,
                [&] (juce::OutputStream& out)
                {
                    result = httpGet (info.url, options,
                                      [&] (const char* data, size_t size)
                                      {
                                          if (stopFlag.load() || !out.write (data, size))
                                              return false;
                                          done += (juce::int64)size;
                                          return done.load() <= info.size; // more than offered cannot match
                                      });
                    status = result.status;
                    if (!result.complete || result.status < 200 || result.status > 299 || stopFlag.load())
                        return false;
                    out.flush();
                    if (!verify (part, info))
                    {
                        result.error = "size or SHA-256 differs";
                        return false;
                    }
                    return true;
                });
            if (!placed && result.error.isEmpty())
                result.error = stopFlag.load() ? "cancelled" : "HTTP status " + juce::String (result.status);
            error = result.error;
            ok = placed;
            finished = true;
        });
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
