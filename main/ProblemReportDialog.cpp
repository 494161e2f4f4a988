// The problem report's dialog and what its buttons do: the offer after an
// unexpected end or from the gear menu, then the report written, shown or
// handed to the mail program.
#include "app/AppLog.h"
#include "app/ProblemReport.h"
#include "main/MainComponent.h"

namespace kv
{
namespace
{
const juce::Rectangle<int> crashDialogArea{230, 130, 460, 230};
const juce::Rectangle<int> problemDialogArea{230, 130, 460, 200};

enum ReportButton
{
    notNowButton = 0,
    showFileButton = 1,
    sendEmailButton = 2
};
} // namespace

void MainComponent::showReportDialog (bool crash)
{
    const auto text =
        applog::reportDialogText (crash, applog::previousRun(), heldBackNames, applog::supportAddress);
    applog::write (crash ? "Offering crash report" : "Problem report dialog");

    auto dialog =
        std::make_unique<MessageDialog> (crash ? "KORVALINT QUIT UNEXPECTEDLY" : "SEND PROBLEM REPORT", text,
                                         juce::StringArray{"NOT NOW", "SHOW FILE", "SEND EMAIL"});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), crash ? crashDialogArea : problemDialogArea, true, false);
    dialogPtr->onButton = [this, crash, serial = overlaySerial] (int index)
    {
        later (
            [this, crash, serial, index]
            {
                closeOverlayIfStill (serial);
                reportButtonChosen (index, crash);
            });
    };

    // The plug-ins held back at start are named once only.
    heldBackNames.clear();
}

void MainComponent::reportButtonChosen (int index, bool crash)
{
    if (index != showFileButton && index != sendEmailButton)
        return;

    const auto sources = applog::currentSources();
    const auto report = applog::writeReport (crash, sources);
    if (report == juce::File())
    {
        applog::write ("Report could not be written in " + sources.folder.getFullPathName());
        showMessage ("CAN'T WRITE THE REPORT", "The problem report could not be written in the log folder " +
                                                   sources.folder.getFullPathName() + ".");
        return;
    }
    lastReport = report;
    applog::write ("Report written: " + report.getFileName());

    if (index == showFileButton)
    {
        reportRunner->run (platform::showFileArguments (report),
                           [this, weak = std::weak_ptr<bool> (alive), report] (bool shown)
                           {
                               if (weak.lock() == nullptr || shown)
                                   return;
                               applog::write ("The report's folder could not be opened");
                               showMessage ("PROBLEM REPORT", "The report's folder couldn't be opened. The "
                                                              "report is here: " +
                                                                  report.getFullPathName());
                           });
        return;
    }

    applog::write ("Sending report by mail");
    platform::Mail mail;
    mail.recipient = applog::supportAddress;
    mail.subject = applog::mailSubject (crash);
    mail.body = applog::mailBody (crash, report, true, sources.previous, sources.summary);
    mail.attachment = report;
    mail.mailtoLink =
        applog::mailtoLink (mail.recipient, mail.subject,
                            applog::mailBody (crash, report, false, sources.previous, sources.summary));
    platform::handOffMail (*reportRunner, mail,
                           [this, weak = std::weak_ptr<bool> (alive), report] (platform::MailResult result)
                           {
                               if (weak.lock() == nullptr || result == platform::MailResult::composerOpened)
                                   return;
                               applog::write ("Mail service not available, using mailto");
                               if (result != platform::MailResult::folderOnly)
                                   return;
                               // Without xdg-utils nothing at all would show: say where the report is.
                               applog::write ("The mail link could not be opened either");
                               showMessage ("PROBLEM REPORT",
                                            juce::String ("No mail program could be started. Please mail the "
                                                          "report to ") +
                                                applog::supportAddress +
                                                " yourself. It is here: " + report.getFullPathName());
                           });
}
} // namespace kv
