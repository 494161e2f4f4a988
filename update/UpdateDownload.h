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

/** The file exists, is no folder, has exactly info.size bytes and its
    SHA-256 is info.sha256. An unreadable file does not pass. */
bool verify (const juce::File& file, const Info& info);

/** A download of an offer into its target, on a thread of its own. The
    bytes go to target + ".part", which takes the target's place only after
    size and SHA-256 matched; a failed or cancelled download removes it and
    leaves the target as it was. The transfer gives up after 30 s without a
    byte. Counters may be read from any thread. */
class Download
{
public:
    /** Starts the thread; throws std::system_error when it cannot be started. */
    Download (const Info& info, const juce::File& target, HttpOptions options = {});
    /** Cancels and waits for the thread (the transfer ends within a second). */
    ~Download();

    void cancel() { stopFlag = true; }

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

    const juce::File target, part;

private:
    std::atomic<bool> stopFlag{false}, finished{false}, ok{false};
    std::atomic<juce::int64> done{0}, announced{-1};
    std::atomic<int> status{0};
    juce::String error; // written by the worker before finished is set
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
