#pragma once
#include "app/AppLog.h"

#include <juce_core/juce_core.h>
#include <cstdint>

// The problem report: a plain-text file in the log folder made of the run
// logs, the system summary and the newest system crash report, which the
// user can look at and mail to the maker. Assembling, naming, pruning and the
// mail's texts live here, apart from the dialog, and take the folder, the
// facts and the time as arguments so that they can be checked without a
// window. The report holds texts of the logs only, never audio.
namespace kv::applog
{
/** The maker's address for problem reports (a build setting). */
extern const char* const supportAddress;

/** Reports kept in the log folder after a new one is written. */
constexpr int reportsKept = 5;

/** Bytes of log taken for the run a report is about, and of the run before it. */
constexpr int runTailBytes = 409600;
constexpr int runBeforeTailBytes = 204800;

/** Bytes taken from the end of a system crash report. */
constexpr int crashReportTailBytes = 614400;

/** A crash's system report may be written this long before the crashed run
    started; other reports are looked for this far back. Milliseconds. */
constexpr std::int64_t crashWindowLeadMs = 60000;
constexpr std::int64_t reportWindowMs = 604800000;

/** What a report is made of. */
struct ReportSources
{
    juce::File folder;             ///< where the report is written (the log folder)
    juce::File currentLog;         ///< this run's log
    Previous previous;             ///< how the run before ended
    juce::String summary;          ///< the system summary line
    juce::File systemCrashReports; ///< the system's crash report folder; none when juce::File()
    std::int64_t nowMs = 0;        ///< the creation time, ms since 1970
};

/** The sources of this run: the log folder, the log, previousRun(),
    systemSummary(), the platform's crash report folder and the current time.
    Message thread. */
ReportSources currentSources();

/** "Korvalint-Report-" + the local time "%Y-%m-%d-%H%M%S" + ".txt". */
juce::String reportFileName (std::int64_t nowMs);

/** "Korvalint <version> crash report" or "... problem report". */
juce::String mailSubject (bool crash);

/** The mail's text with this run's facts (see the overload). Message thread. */
juce::String mailBody (bool crash, const juce::File& report, bool attached);

/** The mail's text: greeting, the question, room to answer, the version and
    the summary, for a crash what was loading and where it crashed, then
    either that the report is attached or where to find it to attach it. */
juce::String mailBody (bool crash, const juce::File& report, bool attached, const Previous& previous,
                       const juce::String& summary);

/** Percent-escapes the UTF-8 bytes of the text for a URL's query, keeping
    only ASCII letters, digits and "-", ".", "_", "~" as they are. Nothing
    else survives unescaped, so neither a shell nor a mail program can read
    any of it as syntax. */
juce::String escapeForMail (const juce::String& text);

/** "mailto:" + address + "?subject=" + the escaped subject + "&body=" + the escaped body. */
juce::String mailtoLink (const juce::String& address, const juce::String& subject, const juce::String& body);

/** The dialog's text: for a crash, what happened (what was loading, the
    plug-in it crashed in as "name (maker)", the held-back plug-ins) and a
    blank line; then the offer to send the report to the address. */
juce::String reportDialogText (bool crash, const Previous& previous, const juce::StringArray& heldBackNames,
                               const juce::String& address);

/** Where the search for a system crash report starts: for a crash with a
    known start, a minute before that start; otherwise a week before now. */
std::int64_t crashReportWindowStart (bool crash, std::int64_t startedMs, std::int64_t nowMs);

/** The newest file directly in the folder whose name begins with "Korvalint",
    with extension "ips" or "crash" and modified at or after the window start
    (the first found wins a tie); juce::File() when there is none. */
juce::File findSystemCrashReport (const juce::File& folder, std::int64_t windowStartMs);

/** The report's text with "\n" line ends. */
juce::String reportText (bool crash, const ReportSources& sources);

/** Writes the report into sources.folder (CR LF line ends, through a
    temporary file that then replaces the target) and prunes the folder.
    Returns the file, or juce::File() when it could not be written. */
juce::File writeReport (bool crash, const ReportSources& sources);

/** Keeps the five newest report files of the log folder. */
void pruneReports();

/** Keeps the five newest "Korvalint-Report-*" files of the folder (by
    modification time, then by name), deleting the others. */
void pruneReports (const juce::File& folder);
} // namespace kv::applog
