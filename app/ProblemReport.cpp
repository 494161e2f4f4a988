#include "app/ProblemReport.h"
#include "app/CrashHandlers.h"
#include "platform/AtomicReplace.h"
#include "platform/MailLaunch.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace kv::applog
{
const char* const supportAddress = KV_SUPPORT_ADDRESS;

namespace
{
constexpr const char* version = KV_VERSION;
constexpr const char* reportPattern = "Korvalint-Report-*";
constexpr const char* crashReportTitle = "System crash report";

juce::String localTime (std::int64_t ms, const char* format)
{
    return juce::Time (ms).formatted (format);
}

juce::String section (const juce::String& title, const juce::String& text)
{
    juce::String s;
    s << "\n==================== " << title << " ====================\n" << text;
    if (!text.endsWithChar ('\n'))
        s << "\n";
    return s;
}

// The name a crash is blamed on is a log name, "maker: name".
juce::String pluginWithMaker (const juce::String& logName)
{
    return logName.fromFirstOccurrenceOf (": ", false, false) + " (" +
           logName.upToFirstOccurrenceOf (":", false, false) + ")";
}
} // namespace

ReportSources currentSources()
{
    ReportSources sources;
    sources.folder = folder();
    sources.previous = previousRun();
    // This run's log sits beside the previous one under its fixed name.
    if (sources.folder != juce::File())
        sources.currentLog = sources.folder.getChildFile ("Korvalint.log");
    sources.summary = systemSummary();
    sources.systemCrashReports = platform::systemCrashReportFolder();
    sources.nowMs = juce::Time::currentTimeMillis();
    return sources;
}

juce::String reportFileName (std::int64_t nowMs)
{
    return "Korvalint-Report-" + localTime (nowMs, "%Y-%m-%d-%H%M%S") + ".txt";
}

juce::String mailSubject (bool crash)
{
    return juce::String ("Korvalint ") + version + (crash ? " crash report" : " problem report");
}

juce::String mailBody (bool crash, const juce::File& report, bool attached)
{
    return mailBody (crash, report, attached, previousRun(), systemSummary());
}

juce::String mailBody (bool crash, const juce::File& report, bool attached, const Previous& previous,
                       const juce::String& summary)
{
    juce::String body;
    body << "Hi Ferol,\n\n";
    body << (crash ? "Korvalint quit unexpectedly. What were you doing just before?"
                   : "What happened, and what were you doing just before?");
    body << "\n\n\n\n---\n";
    body << "Korvalint " << version << "\n";
    body << summary << "\n";
    if (crash)
    {
        if (!previous.loadingNames.isEmpty())
            body << "While loading " << previous.loadingNames.joinIntoString (", ") << "\n";
        if (previous.crashedInName.isNotEmpty() && previous.stuckDoing.isNotEmpty())
            body << "Hang in plugin " << previous.crashedInName << " (" << previous.stuckDoing << ")\n";
        else if (previous.crashedInName.isNotEmpty())
            body << "Crash in plugin " << previous.crashedInName << "\n";
    }
    if (attached)
        body << "The report is attached (" << report.getFileName() << ").\n";
    else
        body << "Please attach the report: " << report.getFileName()
             << "\n(file manager shows it: " << report.getParentDirectory().getFullPathName() << ")\n";
    return body;
}

juce::String escapeForMail (const juce::String& text)
{
    juce::String escaped;
    const auto* utf8 = text.toRawUTF8();
    const auto size = std::strlen (utf8);
    escaped.preallocateBytes (size * 3);
    for (size_t i = 0; i < size; ++i)
    {
        const auto c = static_cast<unsigned char> (utf8[i]);
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved)
            escaped << (char)c;
        else
            escaped << "%" << juce::String::toHexString ((int)c).paddedLeft ('0', 2).toUpperCase();
    }
    return escaped;
}

juce::String mailtoLink (const juce::String& address, const juce::String& subject, const juce::String& body)
{
    return "mailto:" + address + "?subject=" + escapeForMail (subject) + "&body=" + escapeForMail (body);
}

juce::String reportDialogText (bool crash, const Previous& previous, const juce::StringArray& heldBackNames,
                               const juce::String& address)
{
    juce::String text;
    if (crash)
    {
        // A run ended while a plug-in did not respond was no crash: it was ended from outside.
        const bool hung = previous.crashedInName.isNotEmpty() && previous.stuckDoing.isNotEmpty();
        text << (hung ? "Korvalint had to be ended last time" : "Korvalint quit unexpectedly last time");
        if (!previous.loadingNames.isEmpty())
            text << " while loading " << previous.loadingNames.joinIntoString (", ");
        text << ".";
        if (hung)
            text << " The plugin " << pluginWithMaker (previous.crashedInName) << " stopped responding while "
                 << previous.stuckDoing << ": the hang was in the plugin, not in Korvalint.";
        else if (previous.crashedInName.isNotEmpty())
            text << " The crash happened in the plugin " << pluginWithMaker (previous.crashedInName)
                 << ", not in Korvalint.";
        if (!heldBackNames.isEmpty())
            text << " " << heldBackNames.joinIntoString (", ")
                 << " was not loaded again (click its name to retry).";
        text << "\n\n";
    }
    text << "Send a report to " << address
         << "? It contains the log: versions, audio device, plugin and song names. No audio.";
    return text;
}

std::int64_t crashReportWindowStart (bool crash, std::int64_t startedMs, std::int64_t nowMs)
{
    if (crash && startedMs != 0)
        return startedMs - crashWindowLeadMs;
    return nowMs - reportWindowMs;
}

juce::File findSystemCrashReport (const juce::File& folder, std::int64_t windowStartMs)
{
    if (folder == juce::File() || !folder.isDirectory())
        return {};

    juce::File newest;
    std::int64_t newestMs = 0;
    for (const auto& entry :
         juce::RangedDirectoryIterator (folder, false, "Korvalint*", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        if (!file.getFileName().startsWith ("Korvalint") || !file.hasFileExtension ("ips;crash"))
            continue;
        const auto modifiedMs = file.getLastModificationTime().toMilliseconds();
        if (modifiedMs < windowStartMs)
            continue;
        if (newest == juce::File() || modifiedMs > newestMs)
        {
            newest = file;
            newestMs = modifiedMs;
        }
    }
    return newest;
}

juce::String reportText (bool crash, const ReportSources& sources)
{
    const auto& previous = sources.previous;
    juce::String text;
    text << "KORVALINT " << (crash ? "CRASH REPORT" : "PROBLEM REPORT") << "\n";
    text << "Created " << localTime (sources.nowMs, "%Y-%m-%d %H:%M:%S") << " with Korvalint " << version
         << "\n";
    text << sources.summary << "\n";

    if (crash)
    {
        text << "The last run ended unexpectedly";
        if (previous.startedMs != 0)
            text << " (started " << localTime (previous.startedMs, "%Y-%m-%d %H:%M:%S") << ")";
        if (!previous.loadingNames.isEmpty())
            text << " while loading " << previous.loadingNames.joinIntoString (", ");
        text << ".\n";
        if (previous.crashedInName.isNotEmpty() && previous.stuckDoing.isNotEmpty())
            text << "It was ended while the plugin " << previous.crashedInName << " was not responding ("
                 << previous.stuckDoing << "): a hang, not a crash.\n";
        else if (previous.crashedInName.isNotEmpty())
            text << "The crash happened in the plugin " << previous.crashedInName << ".\n";
        if (!previous.crashLogged && previous.stuckDoing.isEmpty())
            text << "No crash details in the log (maybe it hung and was force quit).\n";
        text << section ("Log of the run that ended unexpectedly",
                         readTail (previous.previousLog, runTailBytes));
    }
    else
    {
        text << section ("Log of this run", readTail (sources.currentLog, runTailBytes));
        if (previous.previousLog.existsAsFile())
            text << section ("Log of the run before", readTail (previous.previousLog, runBeforeTailBytes));
    }

    const auto windowStart = crashReportWindowStart (crash, previous.startedMs, sources.nowMs);
    const auto systemReport = findSystemCrashReport (sources.systemCrashReports, windowStart);
    if (systemReport != juce::File())
        text << section (juce::String (crashReportTitle) + " " + systemReport.getFileName(),
                         readTail (systemReport, crashReportTailBytes));
    else if (crash)
        text << section (crashReportTitle,
                         sources.systemCrashReports == juce::File()
                             ? juce::String ("(none found)")
                             : "(none found in " + sources.systemCrashReports.getFullPathName() + ")");
    return text;
}

juce::File writeReport (bool crash, const ReportSources& sources)
{
    if (sources.folder == juce::File() || !sources.folder.isDirectory())
        return {};

    const auto file = sources.folder.getChildFile (reportFileName (sources.nowMs));
    const auto text = reportText (crash, sources);
    // The stream's own line-end conversion: a lone line feed becomes CR LF, one already there stays.
    // The report holds the logs' song and folder names: only the user may read it, from its first byte.
    const bool written = platform::replaceFileAtomically (
        file, [&text] (juce::OutputStream& out) { return out.writeText (text, false, false, "\r\n"); }, 0600);
    if (!written)
        return {};
    pruneReports (sources.folder);
    return file;
}

void pruneReports()
{
    pruneReports (folder());
}

void pruneReports (const juce::File& reportFolder)
{
    if (reportFolder == juce::File() || !reportFolder.isDirectory())
        return;

    struct Entry
    {
        juce::File file;
        std::int64_t modifiedMs;
    };
    std::vector<Entry> reports;
    for (const auto& entry :
         juce::RangedDirectoryIterator (reportFolder, false, reportPattern, juce::File::findFiles))
        reports.push_back ({entry.getFile(), entry.getFile().getLastModificationTime().toMilliseconds()});

    // Equal times (several reports in one second) fall back to the name,
    // whose time stamp sorts the same way.
    std::sort (reports.begin(), reports.end(),
               [] (const Entry& a, const Entry& b)
               {
                   if (a.modifiedMs != b.modifiedMs)
                       return a.modifiedMs > b.modifiedMs;
                   return a.file.getFileName() > b.file.getFileName();
               });
    for (size_t i = (size_t)reportsKept; i < reports.size(); ++i)
        reports[i].file.deleteFile();
}
} // namespace kv::applog
