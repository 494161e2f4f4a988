// Handing the report to the desktop: the argument lists of the mail program,
// the link opener and the file manager, the fallback order, and the real
// runner starting real programs without a shell.
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "platform/MailLaunch.h"
#include "support/StandInPrograms.h"
#include "support/TempFolder.h"

#include <deque>
#include <optional>

namespace kv::platform
{
namespace
{
// Answers each program with the next scripted answer for its name and
// remembers every argument list.
class RecordingRunner : public ProgramRunner
{
public:
    void run (const juce::StringArray& arguments, std::function<void (bool)> done) override
    {
        calls.push_back (arguments);
        auto& script = answers[arguments[0]];
        const bool ok = script.empty() ? true : script.front();
        if (!script.empty())
            script.pop_front();
        if (done)
            done (ok);
    }

    std::vector<juce::StringArray> calls;
    std::map<juce::String, std::deque<bool>> answers;
};

// Texts that a shell would take apart or expand.
const juce::String awkward = "He said \"hi\" & it's $HOME `id` $(id)\nnext line; \\ | > *";

Mail awkwardMail (const juce::File& folder)
{
    Mail mail;
    mail.recipient = "help@example.invalid";
    mail.subject = "Korvalint 1.1.1 crash report " + awkward;
    mail.body = "Hi Ferol,\n\n" + awkward + "\n";
    mail.attachment =
        folder.getChildFile (awkward.replaceCharacter ('/', '_')).getChildFile ("Korvalint-Report.txt");
    mail.mailtoLink = "mailto:help@example.invalid?subject=S&body=B%24";
    return mail;
}

void spinUntil (const std::function<bool()>& condition, int limitMs = 20000)
{
    for (int waited = 0; waited < limitMs && !condition(); waited += 20)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
}
} // namespace

TEST (ProblemReportMail, ArgumentListsCarryEveryTextAsOneArgument)
{
    const test::TempFolder temp{"kv-mail"};
    const auto mail = awkwardMail (temp.get());

    const juce::StringArray compose{"xdg-email",
                                    "--utf8",
                                    "--subject",
                                    mail.subject,
                                    "--body",
                                    mail.body,
                                    "--attach",
                                    mail.attachment.getFullPathName(),
                                    "help@example.invalid"};
    EXPECT_EQ (composeArguments (mail), compose);
    EXPECT_EQ (openLinkArguments (mail.mailtoLink),
               juce::StringArray (juce::String ("xdg-open"), mail.mailtoLink));
    EXPECT_EQ (showFileArguments (mail.attachment),
               juce::StringArray (juce::String ("xdg-open"),
                                  mail.attachment.getParentDirectory().getFullPathName()));
    EXPECT_EQ (systemCrashReportFolder(), juce::File());
}

TEST (ProblemReportMail, FallsBackToTheLinkAndTheFolder)
{
    const test::TempFolder temp{"kv-mail"};
    const auto mail = awkwardMail (temp.get());
    const auto compose = composeArguments (mail);
    const auto folder = showFileArguments (mail.attachment);
    const auto link = openLinkArguments (mail.mailtoLink);

    struct Case
    {
        bool composes;
        bool linkOpens;
        std::vector<juce::StringArray> calls;
        MailResult result;
    };
    const Case cases[] = {
        {true, true, {compose}, MailResult::composerOpened},
        {false, true, {compose, folder, link}, MailResult::mailtoOpened},
        {false, false, {compose, folder, link}, MailResult::folderOnly},
    };
    for (const auto& c : cases)
    {
        RecordingRunner runner;
        runner.answers["xdg-email"] = {c.composes};
        runner.answers["xdg-open"] = {true, c.linkOpens};
        std::optional<MailResult> result;
        handOffMail (runner, mail, [&result] (MailResult r) { result = r; });
        EXPECT_EQ (runner.calls, c.calls) << c.composes << c.linkOpens;
        ASSERT_TRUE (result.has_value());
        EXPECT_EQ (*result, c.result);
    }
}

TEST (ProblemReportMail, DesktopRunnerStartsProgramsWithoutAShell)
{
    const test::TempFolder temp{"kv-mail"};
    auto runner = makeDesktopRunner();

    struct Case
    {
        juce::StringArray arguments;
        bool ok;
    };
    // A name a shell would take apart and expand: it must arrive as one file name.
    const auto touched = temp.get().getChildFile ("x " + awkward);
    const Case cases[] = {
        {{"true"}, true},
        {{"false"}, false},
        {{"kv-no-such-program"}, false},
        {{"touch", touched.getFullPathName()}, true},
    };
    for (const auto& c : cases)
    {
        std::optional<bool> answer;
        runner->run (c.arguments, [&answer] (bool ok) { answer = ok; });
        spinUntil ([&answer] { return answer.has_value(); });
        ASSERT_TRUE (answer.has_value()) << c.arguments[0];
        EXPECT_EQ (*answer, c.ok) << c.arguments[0];
    }
    EXPECT_TRUE (touched.existsAsFile());
    EXPECT_EQ (temp.get().findChildFiles (juce::File::findFilesAndDirectories, false).size(), 1);

    // A runner that goes first answers nothing later.
    bool called = false;
    runner->run ({"true"}, [&called] (bool) { called = true; });
    runner.reset();
    juce::MessageManager::getInstance()->runDispatchLoopUntil (500);
    EXPECT_FALSE (called);
}
} // namespace kv::platform

namespace kv::platform
{
TEST (ProblemReportMail, MailProgramThatFailsLateStillGetsTheFallback)
{
    // xdg-email without a mail program, on a busy machine: it fails only
    // after several seconds. The fallback follows whenever that comes.
    test::StandInPrograms helpers;
    helpers.add ("xdg-email", "sleep 8\nexit 3");
    helpers.add ("xdg-open", "echo \"$1\" >> \"" + helpers["opened"].getFullPathName() + "\"");
    const test::TempFolder temp{"kv-mail"};
    Mail mail;
    mail.recipient = "help@example.invalid";
    mail.subject = "Report";
    mail.body = "Hi";
    mail.attachment = temp["Korvalint-Report.txt"];
    mail.mailtoLink = "mailto:help@example.invalid?subject=Report";

    auto runner = makeDesktopRunner();
    std::optional<MailResult> result;
    handOffMail (*runner, mail, [&result] (MailResult r) { result = r; });
    juce::StringArray opened;
    auto bothOpened = [&]
    {
        opened.clear();
        helpers["opened"].readLines (opened);
        opened.removeEmptyStrings();
        return result.has_value() && opened.size() == 2;
    };
    spinUntil (bothOpened, 60000);
    ASSERT_TRUE (result.has_value());
    EXPECT_EQ (*result, MailResult::mailtoOpened);
    opened.sort (false);
    EXPECT_EQ (opened, (juce::StringArray{temp.get().getFullPathName(), mail.mailtoLink}));
}
} // namespace kv::platform
