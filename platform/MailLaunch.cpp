#include "platform/MailLaunch.h"

#include <juce_events/juce_events.h>

#include <utility>
#include <vector>

namespace kv::platform
{
namespace
{
// A mail program started by xdg-email may stay in front until the user has
// sent the mail; one that is still running this long after its start has
// taken the mail. A failing xdg-email ends well within it.
constexpr double graceMs = 5000.0;
constexpr int pollMs = 200;

class DesktopRunner final : public ProgramRunner, private juce::Timer
{
public:
    ~DesktopRunner() override { stopTimer(); }

    void run (const juce::StringArray& arguments, std::function<void (bool)> done) override
    {
        auto process = std::make_unique<juce::ChildProcess>();
        if (arguments.isEmpty() || !process->start (arguments, 0))
        {
            if (done)
                done (false);
            return;
        }
        running.push_back ({std::move (process), std::move (done), juce::Time::getMillisecondCounterHiRes()});
        startTimer (pollMs);
    }

private:
    struct Running
    {
        std::unique_ptr<juce::ChildProcess> process;
        std::function<void (bool)> done; ///< empty once told
        double startedMs = 0.0;
    };

    void timerCallback() override
    {
        // The answers go out after the list is settled: an answer may start
        // the next program, or end this runner.
        std::vector<std::pair<std::function<void (bool)>, bool>> answers;
        const auto now = juce::Time::getMillisecondCounterHiRes();
        for (auto it = running.begin(); it != running.end();)
        {
            if (!it->process->isRunning())
            {
                // A program that could not be executed ends with 255 at once.
                answers.emplace_back (std::move (it->done), it->process->getExitCode() == 0);
                it = running.erase (it);
                continue;
            }
            if (it->done && now - it->startedMs >= graceMs)
                answers.emplace_back (std::exchange (it->done, nullptr), true);
            ++it; // kept until it ends, so it is reaped
        }
        if (running.empty())
            stopTimer();
        for (auto& [done, ok] : answers)
            if (done)
                done (ok);
    }

    std::vector<Running> running;
};
} // namespace

std::unique_ptr<ProgramRunner> makeDesktopRunner()
{
    return std::make_unique<DesktopRunner>();
}

juce::StringArray composeArguments (const Mail& mail)
{
    return {"xdg-email",   "--utf8",  "--subject", mail.subject,
            "--body",      mail.body, "--attach",  mail.attachment.getFullPathName(),
            mail.recipient};
}

juce::StringArray openLinkArguments (const juce::String& link)
{
    return {"xdg-open", link};
}

juce::StringArray showFileArguments (const juce::File& file)
{
    return {"xdg-open", file.getParentDirectory().getFullPathName()};
}

void handOffMail (ProgramRunner& runner, const Mail& mail, std::function<void (MailResult)> done)
{
    // The runner answers only while it exists, so the reference held by its
    // own callback stays valid.
    runner.run (composeArguments (mail),
                [&runner, mail, done] (bool composed)
                {
                    if (composed)
                    {
                        if (done)
                            done (MailResult::composerOpened);
                        return;
                    }
                    runner.run (showFileArguments (mail.attachment), [] (bool) {});
                    runner.run (openLinkArguments (mail.mailtoLink),
                                [done] (bool opened)
                                {
                                    if (done)
                                        done (opened ? MailResult::mailtoOpened : MailResult::folderOnly);
                                });
                });
}

juce::File systemCrashReportFolder()
{
    return {};
}
} // namespace kv::platform
