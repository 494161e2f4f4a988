#pragma once
#include "update/Http.h"
#include "update/UpdateCheck.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>
#include <thread>

namespace kv::update
{
/** The folder downloads go to: KORVALINT_DOWNLOAD_DIR when set and not empty,
    else the XDG download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs, else
    ~/Downloads); when that is no existing folder, the desktop folder. */
juce::File downloadFolder();

/** "Korvalint-v" + version (with "/", "\" and ":" made "-") + "-linux-amd64.deb". */
juce::String downloadFileName (const Info& info);

/** downloadFolder() + downloadFileName (info). */
juce::File downloadTarget (const Info& info);

/** The names a download takes when the target's own is taken, as browsers
    number them: "name (1).deb", "name (2).deb", … up to maxNumberedName.
    juce::File() when k is out of range or the name would not fit. */
constexpr int maxNumberedName = 99;
juce::File numberedTarget (const juce::File& target, int k);

/** The offer's package already downloaded: the first of downloadTarget (info)
    and its numbered names that passes verify; juce::File() when none does. */
juce::File findDownloaded (const Info& info);

/** The file exists, is no folder, has exactly info.size bytes and its
    SHA-256 is info.sha256, 64 lower-case hexadecimal digits. An unreadable
    file, or an offer without such a hash, does not pass. */
bool verify (const juce::File& file, const Info& info);

/** A download of an offer beside its target, on a thread of its own. The
    bytes go to a part file that the download makes for itself (target +
    ".part", numbered when that name is taken); only when size and SHA-256
    match does it take the target's name, or the first free numbered name
    when a file already has it. Nothing already in the folder is replaced or
    removed: a failed or cancelled download removes only its own part file.
    The transfer gives up after 30 s without a byte. Counters may be read
    from any thread. */
class Download
{
    int partFd = -1; // open on the part file until the worker is done with it; first, for `part` to set

public:
    /** Makes the part file and starts the thread; throws std::system_error
        when the thread cannot be started. When no part file can be made,
        nothing is requested: started() is false and the download has finished. */
    Download (const Info& info, const juce::File& target, HttpOptions options = {});
    /** Cancels and waits for the thread (the transfer ends within a second). */
    ~Download();

    void cancel() { stopFlag = true; }

    /** False when no part file could be made, so nothing was asked of the server. */
    bool started() const { return part != juce::File(); }

    juce::int64 bytesDone() const { return done.load(); }
    /** The length the server announced, -1 when it announced none. */
    juce::int64 bytesAnnounced() const { return announced.load(); }

    bool hasFinished() const { return finished.load(); }
    /** After hasFinished: the file is verified and in place. */
    bool succeeded() const { return ok.load(); }
    /** After hasFinished: the final HTTP status, 0 when none arrived. */
    int statusCode() const { return status.load(); }
    /** After hasFinished: why it failed, for the log. */
    juce::String failure() const;
    /** After a success: where the package is (the target or a numbered name). */
    juce::File placed() const;

    const juce::File target;
    /** The download's own part file; juce::File() when none could be made. */
    const juce::File part;

private:
    std::atomic<bool> stopFlag{false}, finished{false}, ok{false};
    std::atomic<juce::int64> done{0}, announced{-1};
    std::atomic<int> status{0};
    juce::String error;    // written by the worker before finished is set
    juce::File placedFile; // likewise
    std::thread thread;

    JUCE_DECLARE_NON_COPYABLE (Download)
};
} // namespace kv::update

namespace kv
{
/** The note lines of an offer: split at line breaks, trimmed, one leading
    "•" removed (the dialog draws its own bullets), empty lines dropped. */
juce::StringArray noteLines (const update::Info& info);
} // namespace kv
