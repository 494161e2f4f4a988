#pragma once
#include "platform/HelperLaunch.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// The desktop services behind the problem report: handing a mail with an
// attachment to the user's mail program, showing a file, and the system's
// own crash reports. The report was laid out around a desktop with an e-mail
// sharing service, a file manager that can select a file, and a folder of
// crash reports per user. On Linux:
//
// - There is no sharing service. Sending starts xdg-email with the subject,
//   the body, the report as --attach and the recipient. Where xdg-email is
//   missing or fails (whenever it ends with an error: without a mail program
//   that can take several seconds), the report's folder is shown and the
//   "mailto:" link is opened with xdg-open, so the user can attach the file by
//   hand; where that fails too, the shown folder is what remains.
// - Showing a file opens its folder with xdg-open (a file manager started
//   that way cannot be asked to select the file). Texts that would name the
//   other desktop's file manager say "file manager".
// - Linux keeps no crash reports that a user program can read reliably
//   (core dumps go to root-only places or nowhere), so there is no crash
//   report folder and the report says none was found, under a section title
//   that names no operating system.
//
// Every program is started through a ProgramRunner (platform/HelperLaunch.h)
// with an argument list, never through a shell.
namespace kv::platform
{
/** The runner that really starts the programs (a HelperLauncher). */
std::unique_ptr<ProgramRunner> makeDesktopRunner();

/** A mail to hand to the desktop. */
struct Mail
{
    juce::String recipient;  ///< an e-mail address
    juce::String subject;    ///< the subject line
    juce::String body;       ///< the text when the attachment goes with it
    juce::File attachment;   ///< the file to attach
    juce::String mailtoLink; ///< the fallback: a complete "mailto:" link with its own body
};

/** What became of a mail hand-off. */
enum class MailResult
{
    composerOpened, ///< xdg-email took the mail with its attachment
    mailtoOpened,   ///< the fallback: folder shown and the "mailto:" link opened
    folderOnly      ///< the link could not be opened either; the folder was asked to be shown
};

/** The arguments that open the mail program with the mail and its attachment. */
juce::StringArray composeArguments (const Mail& mail);

/** The arguments that open a link with the desktop's default handler. */
juce::StringArray openLinkArguments (const juce::String& link);

/** The arguments that show a file: its folder in the file manager. */
juce::StringArray showFileArguments (const juce::File& file);

/** Hands the mail to the desktop: xdg-email first, then the fallback (see
    above). `done` gets the result once it is known (message thread), unless
    the runner is gone by then: composerOpened when xdg-email ended well,
    the others once it and the link's opener ended; nothing while xdg-email
    still runs. */
void handOffMail (ProgramRunner& runner, const Mail& mail, std::function<void (MailResult)> done);

/** The folder of the system's crash reports of this user; juce::File() on
    Linux, which keeps none (see above). */
juce::File systemCrashReportFolder();
} // namespace kv::platform
