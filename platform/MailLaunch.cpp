#include "platform/MailLaunch.h"

namespace kv::platform
{
std::unique_ptr<ProgramRunner> makeDesktopRunner()
{
    return std::make_unique<HelperLauncher>();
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
