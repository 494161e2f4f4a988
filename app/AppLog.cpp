#include "app/AppLog.h"
#include "app/CrashHandlers.h"
#include "platform/AtomicReplace.h"
#include "platform/BuildInfo.h"
#include "platform/Folders.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::applog
{
volatile int logFd = -1;
char crashedInPath[1024] = {};

namespace detail
{
char loadingText[1024] = {};
}

namespace
{
constexpr const char* logFileName = "Korvalint.log";
constexpr const char* previousLogFileName = "Korvalint-previous.log";
constexpr const char* crashMarkerText = "\n=== CRASH ===";

juce::CriticalSection logLock;
std::int64_t written = 0;
juce::File logFolder, logFile, runningMarker, loadingMarker, crashedInMarker;
juce::StringArray loadingIds, loadingNames;
Previous prev;

// The stalls named in the "crashed-in" marker now, oldest first: the audio
// thread and the message thread may be stuck at once, even in one plug-in.
struct Stall
{
    juce::String id, name, line;
};
std::vector<Stall> stalls;

void writeStuckMarker()
{
    if (stalls.empty())
    {
        crashedInMarker.deleteFile();
        return;
    }
    // Same form as the crash handler's marker, so the next start holds the
    // plug-in back; whole or absent whenever the program is killed, and
    // private from its first byte.
    const auto text = stalls.back().line;
    platform::replaceFileAtomically (
        crashedInMarker,
        [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, nullptr); }, 0600);
}

// Copies text into a fixed buffer for the crash handler, cutting at a
// character boundary so a half character never reaches the log.
void copyForCrashHandler (const juce::String& text, char (&target)[1024])
{
    const auto* utf8 = text.toRawUTF8();
    auto length = std::min<size_t> (std::strlen (utf8), sizeof (target) - 1);
    while (length > 0 && length < std::strlen (utf8) &&
           (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
        --length;
    std::memcpy (target, utf8, length);
    target[length] = 0;
}

void writeAll (int fd, const char* data, size_t size)
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= (size_t)n;
    }
}

// The logs and reports name songs, folders and plug-ins: only the user may
// read them. The folder is the real fence; each file is kept private too, so
// one copied out of it stays so.
constexpr mode_t privateFolderMode = 0700, privateFileMode = 0600;

void keepPrivate (const juce::File& file)
{
    ::chmod (file.getFullPathName().toRawUTF8(), privateFileMode);
}

// Folders and files that older versions left readable to everyone are
// closed as well. Links are passed over: chmod would change what they name.
void tightenFolder (const juce::File& folderToTighten)
{
    ::chmod (folderToTighten.getFullPathName().toRawUTF8(), privateFolderMode);
    for (const auto& entry :
         juce::RangedDirectoryIterator (folderToTighten, false, "*", juce::File::findFiles))
    {
        struct stat info
        {
        };
        const auto path = entry.getFile().getFullPathName();
        if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) &&
            (info.st_mode & 0777) != privateFileMode)
            ::chmod (path.toRawUTF8(), privateFileMode);
    }
}

juce::String hexAddress (std::uint64_t address)
{
    return juce::String::toHexString ((juce::int64)address);
}

void readCrashedIn()
{
    if (!crashedInMarker.existsAsFile())
        return;
    const auto text = crashedInMarker.loadFileAsString().trim();
    const auto fields = juce::StringArray::fromTokens (text, "\t", "");
    prev.crashedInId = fields[0];
    prev.crashedInName = fields[1];
    prev.stuckDoing = fields[2];
}

void readPreviousFacts()
{
    prev.endedUnexpectedly = true;
    prev.startedMs = runningMarker.getLastModificationTime().toMilliseconds();

    if (prev.previousLog.existsAsFile())
        prev.crashLogged = prev.previousLog.loadFileAsString().contains (crashMarkerText);

    if (loadingMarker.existsAsFile())
    {
        juce::StringArray lines;
        lines.addLines (loadingMarker.loadFileAsString());
        for (const auto& line : lines)
        {
            const auto tab = line.indexOfChar ('\t');
            if (tab < 0)
                continue;
            prev.loadingIds.add (line.substring (0, tab));
            prev.loadingNames.add (line.substring (tab + 1));
        }
    }

    readCrashedIn();
}

juce::String headerText()
{
    juce::String header;
    header << "Korvalint " << KV_VERSION << " (built " << __DATE__ << ")\n";
    header << "Started " << juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H:%M:%S") << "\n";
    header << systemSummary() << "\n";
    header << "Binary " << platform::architectureName() << " " << platform::executableBuildId()
           << " loaded at 0x" << hexAddress (platform::executableLoadAddress()) << "\n";

    if (prev.endedUnexpectedly)
    {
        header << "Last run ended unexpectedly";
        if (!prev.loadingNames.isEmpty())
            header << " while loading " << prev.loadingNames.joinIntoString (", ");
        if (prev.crashedInName.isNotEmpty() && prev.stuckDoing.isNotEmpty())
            header << ", plugin " << prev.crashedInName << " stopped responding while " << prev.stuckDoing;
        else if (prev.crashedInName.isNotEmpty())
            header << ", crash in plugin " << prev.crashedInName;
        header << "\n";
    }

    header << "\n";
    return header;
}

void updateLoadingMarker()
{
    copyForCrashHandler (loadingNames.joinIntoString (", "), detail::loadingText);

    if (loadingIds.isEmpty())
    {
        loadingMarker.deleteFile();
        return;
    }

    juce::StringArray lines;
    for (int i = 0; i < loadingIds.size(); ++i)
        lines.add (loadingIds[i] + "\t" + loadingNames[i]);
    // replaceWithText goes through a temporary file, so the marker is never half written.
    loadingMarker.replaceWithText (lines.joinIntoString ("\r\n"), false, false, nullptr);
    keepPrivate (loadingMarker);
}
} // namespace

juce::CriticalSection& lock()
{
    return logLock;
}

juce::File folder()
{
    const juce::ScopedLock sl (logLock);
    return logFolder;
}

void startRun()
{
    const juce::ScopedLock sl (logLock);

    logFolder = platform::logFolder();
    logFolder.createDirectory();
    logFile = logFolder.getChildFile (logFileName);
    runningMarker = logFolder.getChildFile ("running");
    loadingMarker = logFolder.getChildFile ("loading");
    crashedInMarker = logFolder.getChildFile ("crashed-in");
    copyForCrashHandler (crashedInMarker.getFullPathName(), crashedInPath);

    prev = Previous();
    prev.previousLog = logFolder.getChildFile (previousLogFileName);
    prev.previousLog.deleteFile();
    if (logFile.existsAsFile())
        logFile.moveFileTo (prev.previousLog);

    if (runningMarker.existsAsFile())
        readPreviousFacts();

    crashedInMarker.deleteFile();
    loadingMarker.deleteFile();
    runningMarker.deleteFile();
    const int marker = ::open (runningMarker.getFullPathName().toRawUTF8(),
                               O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode);
    if (marker >= 0)
        ::close (marker);
    tightenFolder (logFolder);

    loadingIds.clear();
    loadingNames.clear();
    detail::loadingText[0] = 0;

    if (logFd >= 0)
        ::close (logFd);
    logFd = ::open (logFile.getFullPathName().toRawUTF8(),
                    O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, privateFileMode);
    if (logFd >= 0)
        ::fchmod (logFd, privateFileMode); // a log the rotation could not move keeps its old mode
    written = 0;

    writeLocked (headerText());

    static bool crashHandlersInstalled = false;
    if (!crashHandlersInstalled)
    {
        crashHandlersInstalled = true;
        installCrashHandlers();
    }
}

void endRun (bool finished)
{
    const juce::ScopedLock sl (logLock);
    if (finished)
        runningMarker.deleteFile();
    loadingMarker.deleteFile();
    if (logFd >= 0)
    {
        const int fd = logFd;
        logFd = -1;
        ::close (fd);
    }
}

void write (const juce::String& text)
{
    const juce::ScopedLock sl (logLock);
    if (logFd < 0)
        return;
    writeLocked (juce::Time::getCurrentTime().formatted ("%H:%M:%S") + "  " + text + "\n");
}

void writeLocked (const juce::String& text)
{
    if (written > maxLogBytes || logFd < 0)
        return;

    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    written += (std::int64_t)size;

    if (written <= maxLogBytes)
        writeAll (logFd, utf8, size);
    else
        writeAll (logFd, logFullNotice, std::strlen (logFullNotice));
}

void beginLoading (const juce::PluginDescription& description)
{
    const juce::ScopedLock sl (logLock);
    if (logFd < 0)
        return;
    loadingIds.add (description.createIdentifierString());
    loadingNames.add (logName (description));
    updateLoadingMarker();
}

void endLoading (const juce::PluginDescription& description)
{
    const juce::ScopedLock sl (logLock);
    const auto index = loadingIds.indexOf (description.createIdentifierString(), false);
    if (index < 0)
        return;
    loadingIds.remove (index);
    loadingNames.remove (index);
    updateLoadingMarker();
}

void markStuckIn (const juce::PluginDescription& description, const juce::String& doing)
{
    const juce::ScopedLock sl (logLock);
    if (logFd < 0)
        return;
    const auto id = description.createIdentifierString();
    stalls.push_back ({id, description.name, id + "\t" + logName (description) + "\t" + doing + "\n"});
    writeStuckMarker();
}

void clearStuckIn (const juce::PluginDescription& description)
{
    const juce::ScopedLock sl (logLock);
    if (logFd < 0)
        return;
    const auto id = description.createIdentifierString();
    const auto found =
        std::find_if (stalls.begin(), stalls.end(), [&id] (const Stall& s) { return s.id == id; });
    if (found == stalls.end())
        return;
    const auto name = found->name;
    stalls.erase (found);
    // One line however many threads were stuck in it, once none is any more;
    // written before the marker goes, so that whoever sees the marker gone
    // finds the line.
    if (std::none_of (stalls.begin(), stalls.end(), [&id] (const Stall& s) { return s.id == id; }))
        write ("Plugin " + name + " responds again");
    writeStuckMarker();
}

const Previous& previousRun()
{
    return prev;
}

juce::String readTail (const juce::File& file, int maxBytes)
{
    if (!file.existsAsFile())
        return {};

    juce::FileInputStream in (file);
    if (!in.openedOk())
        return {};

    const auto size = in.getTotalLength();
    if (size <= maxBytes)
        return in.readEntireStreamAsString();

    const auto skip = size - juce::jmax (0, maxBytes);
    in.setPosition (skip);
    juce::MemoryBlock block;
    in.readIntoMemoryBlock (block);

    const auto* bytes = static_cast<const char*> (block.getData());
    const auto* newline = static_cast<const char*> (std::memchr (bytes, '\n', block.getSize()));
    const auto* start = newline == nullptr ? bytes + block.getSize() : newline + 1;
    const auto rest = juce::String::fromUTF8 (start, (int)(bytes + block.getSize() - start));

    return "(" + juce::String (skip) + " bytes before this are left out)\n" + rest;
}

juce::String logName (const juce::PluginDescription& description)
{
    return description.manufacturerName + ": " + description.name;
}
} // namespace kv::applog
