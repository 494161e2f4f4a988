// The report dialog on a main screen: its texts after a crash and from the
// gear menu, and its buttons through their handlers, with a runner that
// records what would have been started. The run log is a real one, started
// in a folder whose path and plug-in names are full of shell syntax.
#include "app/AppLog.h"
#include "app/ProblemReport.h"
#include "main/MainComponent.h"
#include "support/TempFolder.h"
#include "ui/Overlay.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv
{
namespace
{
// The answers are per program; every list is kept.
class RecordingRunner : public platform::ProgramRunner
{
public:
    void run (const juce::StringArray& arguments, std::function<void (bool)> done) override
    {
        calls.push_back (arguments);
        const bool ok = arguments[0] == "xdg-email" ? composes : opens;
        if (done)
            done (ok);
    }

    std::vector<juce::StringArray> calls;
    bool composes = true; ///< the answer of xdg-email
    bool opens = true;    ///< the answer of xdg-open
};

const juce::String awkward = "\"q\" $HOME `id` 'x'\nline";
const juce::String crashedName = "Ma$ker `a`: De\"l\"ay";

juce::Array<juce::File> reportsIn (const juce::File& folder)
{
    return folder.findChildFiles (juce::File::findFiles, false, "Korvalint-Report-*");
}

class ProblemReportDialog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const auto state = temp.get().getChildFile ("state " + awkward);
        ::setenv ("XDG_STATE_HOME", state.getFullPathName().toRawUTF8(), 1);
        logFolder = state.getChildFile ("Korvalint");
        ASSERT_TRUE (logFolder.createDirectory());

        // What a crashed run leaves behind: its markers and a log with a crash block.
        const auto running = logFolder.getChildFile ("running");
        ASSERT_TRUE (running.create());
        ASSERT_TRUE (
            running.setLastModificationTime (juce::Time::getCurrentTime() - juce::RelativeTime::hours (1)));
        ASSERT_TRUE (
            logFolder.getChildFile ("Korvalint.log")
                .replaceWithText ("12:00:00  before\n\n=== CRASH ===\nSignal: SIGSEGV\n=== END ===\n", false,
                                  false, nullptr));
        ASSERT_TRUE (logFolder.getChildFile ("loading").replaceWithText ("VST3-Delay-1\tMaker: Delay"));
        ASSERT_TRUE (logFolder.getChildFile ("crashed-in").replaceWithText ("VST3-Delay-1\t" + crashedName));
        applog::startRun();
        ASSERT_TRUE (applog::previousRun().endedUnexpectedly);

        main = std::make_unique<MainComponent> (MainComponent::Options{false, temp["data"]});
        auto recording = std::make_unique<RecordingRunner>();
        runner = recording.get();
        main->reportRunner = std::move (recording);
    }

    void TearDown() override
    {
        main.reset();
        applog::endRun();
    }

    static void spin (int ms = 60)
    {
        // Whatever was posted before (a click, a change) is delivered, however late.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
        EXPECT_TRUE (uitest::deliverPosted());
    }

    MessageDialog* dialog() const
    {
        auto* host = dynamic_cast<Overlay*> (main->overlay.get());
        return host != nullptr ? dynamic_cast<MessageDialog*> (host->content.get()) : nullptr;
    }

    void press (int button)
    {
        auto* d = dialog();
        ASSERT_NE (d, nullptr);
        ASSERT_GT (d->buttons.size(), button);
        d->buttons[button]->onClick();
        spin();
    }

    juce::String log() const { return logFolder.getChildFile ("Korvalint.log").loadFileAsString(); }

    test::TempFolder temp{"kv-report-dialog"};
    juce::File logFolder;
    std::unique_ptr<MainComponent> main;
    RecordingRunner* runner = nullptr;
};

const juce::String offer = juce::String ("Send a report to ") + applog::supportAddress +
                           "? It contains the log: versions, audio device, plugin and song names. No audio.";
} // namespace

TEST_F (ProblemReportDialog, CrashOfferNamesWhatHappenedOnce)
{
    main->heldBackNames = {"Delay", "Verb"};
    main->showReportDialog (true);
    auto* d = dialog();
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->title, "KORVALINT QUIT UNEXPECTEDLY");
    EXPECT_EQ (d->message,
               "Korvalint quit unexpectedly last time while loading Maker: Delay. The crash happened "
               "in the plugin De\"l\"ay (Ma$ker `a`), not in Korvalint. Delay, Verb was not loaded "
               "again (click its name to retry).\n\n" +
                   offer);
    EXPECT_EQ (d->getBounds(), juce::Rectangle<int> (230, 130, 460, 230));
    ASSERT_EQ (d->buttons.size(), 3);
    EXPECT_EQ (d->buttons[0]->getButtonText(), "NOT NOW");
    EXPECT_EQ (d->buttons[1]->getButtonText(), "SHOW FILE");
    EXPECT_EQ (d->buttons[2]->getButtonText(), "SEND EMAIL");
    EXPECT_TRUE (main->heldBackNames.isEmpty());
    EXPECT_TRUE (log().contains ("  Offering crash report\n"));
    uitest::keepPicture (uitest::render (*main), "ProblemReportCrashDialog", 1);

    press (0);
    EXPECT_EQ (main->overlay, nullptr);
    EXPECT_TRUE (reportsIn (logFolder).isEmpty());
    EXPECT_TRUE (runner->calls.empty());

    // From the gear menu later: no word of the crash or of held-back plug-ins.
    main->gearMenuChosen (4);
    d = dialog();
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->title, "SEND PROBLEM REPORT");
    EXPECT_EQ (d->message, offer);
    EXPECT_EQ (d->getBounds(), juce::Rectangle<int> (230, 130, 460, 200));
    EXPECT_TRUE (log().contains ("  Problem report dialog\n"));
    uitest::keepPicture (uitest::render (*main), "ProblemReportDialog", 1);
}

TEST_F (ProblemReportDialog, ShowFileWritesTheReportAndOpensItsFolder)
{
    main->showReportDialog (false);
    press (1);
    EXPECT_EQ (main->overlay, nullptr);

    const auto reports = reportsIn (logFolder);
    ASSERT_EQ (reports.size(), 1);
    EXPECT_EQ (main->lastReport, reports[0]);
    const auto text = reports[0].loadFileAsString();
    EXPECT_TRUE (text.startsWith ("KORVALINT PROBLEM REPORT\r\n")) << text;
    EXPECT_TRUE (text.contains ("\r\n==================== Log of this run ====================\r\n"));
    EXPECT_TRUE (text.contains ("\r\n==================== Log of the run before ====================\r\n"
                                "12:00:00  before\r\n"));
    EXPECT_TRUE (log().contains ("  Report written: " + reports[0].getFileName() + "\n"));

    ASSERT_EQ (runner->calls.size(), 1u);
    EXPECT_EQ (runner->calls[0], juce::StringArray (juce::String ("xdg-open"), logFolder.getFullPathName()));
    EXPECT_EQ (main->overlay, nullptr);

    // No file manager to start: the user is told where the report is.
    runner->opens = false;
    main->showReportDialog (false);
    press (1);
    auto* message = dialog();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "PROBLEM REPORT");
    EXPECT_EQ (message->message, "The report's folder couldn't be opened. The report is here: " +
                                     main->lastReport.getFullPathName());
}

TEST_F (ProblemReportDialog, SendEmailHandsTheMailOverAsSingleArguments)
{
    for (const bool composes : {true, false})
    {
        SCOPED_TRACE (composes);
        runner->calls.clear();
        runner->composes = composes;
        main->showReportDialog (true);
        press (2);
        EXPECT_EQ (main->overlay, nullptr);

        const auto report = main->lastReport;
        ASSERT_TRUE (report.existsAsFile());
        EXPECT_EQ (report.getParentDirectory(), logFolder);
        EXPECT_TRUE (report.loadFileAsString().startsWith ("KORVALINT CRASH REPORT\r\n"));
        EXPECT_TRUE (report.loadFileAsString().contains ("The crash happened in the plugin " + crashedName));

        const auto subject = juce::String ("Korvalint ") + KV_VERSION + " crash report";
        const auto attachedBody = applog::mailBody (true, report, true);
        EXPECT_TRUE (attachedBody.startsWith ("Hi Ferol,\n\nKorvalint quit unexpectedly."));
        EXPECT_TRUE (
            attachedBody.contains ("\nWhile loading Maker: Delay\nCrash in plugin " + crashedName + "\n"));
        const juce::StringArray compose{"xdg-email",
                                        "--utf8",
                                        "--subject",
                                        subject,
                                        "--body",
                                        attachedBody,
                                        "--attach",
                                        report.getFullPathName(),
                                        applog::supportAddress};
        const auto byHandBody = applog::mailBody (true, report, false);
        EXPECT_TRUE (byHandBody.endsWith ("(file manager shows it: " + logFolder.getFullPathName() + ")\n"));
        const auto link = juce::String ("mailto:") + applog::supportAddress + "?subject=Korvalint%20" +
                          KV_VERSION + "%20crash%20report&body=" + applog::escapeForMail (byHandBody);
        EXPECT_TRUE (link.contains ("&body=Hi%20Ferol%2C%0A%0AKorvalint%20quit"));
        EXPECT_FALSE (link.substring (7).containsAnyOf ("$`\"' \n")) << link;

        std::vector<juce::StringArray> expected{compose};
        if (!composes)
            expected = {compose, {"xdg-open", logFolder.getFullPathName()}, {"xdg-open", link}};
        EXPECT_EQ (runner->calls, expected);
        EXPECT_TRUE (log().contains ("  Sending report by mail\n"));
        EXPECT_EQ (log().contains ("  Mail service not available, using mailto\n"), !composes);
        EXPECT_EQ (main->overlay, nullptr);
    }

    // Neither the mail program nor the link opener starts: the user is told what to do.
    runner->composes = false;
    runner->opens = false;
    main->showReportDialog (false);
    press (2);
    auto* message = dialog();
    ASSERT_NE (message, nullptr);
    EXPECT_EQ (message->title, "PROBLEM REPORT");
    EXPECT_EQ (message->message,
               juce::String ("No mail program could be started. Please mail the report to ") +
                   applog::supportAddress + " yourself. It is here: " + main->lastReport.getFullPathName());
}

TEST_F (ProblemReportDialog, AButtonArrivingAfterTheMainScreenDoesNothing)
{
    main->showReportDialog (true);
    auto* d = dialog();
    ASSERT_NE (d, nullptr);
    d->buttons[1]->onClick();
    main.reset();
    spin();
    EXPECT_TRUE (reportsIn (logFolder).isEmpty());
}
} // namespace kv
