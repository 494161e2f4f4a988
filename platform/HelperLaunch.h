#pragma once
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

// Helper programs of the desktop: xdg-open for files, folders and links,
// xdg-email for a mail with an attachment. They are started with an argument
// list, never through a shell, so no name, path or text is ever parsed as a
// command, and their outcome is taken from their exit status alone: a helper
// that is still running (a mail program or a viewer the user has in front)
// has not failed, however long it stays, and one that ends with a code other
// than 0 has failed, however late that comes.
namespace kv::platform
{
/** Starts helper programs of the desktop. Tests put a fake here that records
    the argument lists. Message thread. */
class ProgramRunner
{
public:
    virtual ~ProgramRunner() = default;

    /** Starts arguments[0], found on the PATH, with the rest as its arguments,
        and returns at once. `done` is called on the message thread when the
        program ends, with true when it ended with exit code 0 and false
        otherwise; at once with false when it cannot be started. Not called
        while the program runs, nor once the runner is gone. */
    virtual void run (const juce::StringArray& arguments, std::function<void (bool ok)> done) = 0;
};

/** The runner that really starts the programs. It never waits for one on the
    calling thread: a thread of the runner's own waits for each program and
    reaps it when it ends, also after the runner is gone (a program still
    running then is left running). */
class HelperLauncher final : public ProgramRunner
{
public:
    HelperLauncher();
    ~HelperLauncher() override;

    void run (const juce::StringArray& arguments, std::function<void (bool ok)> done) override;

private:
    std::shared_ptr<bool> alive;
    JUCE_DECLARE_NON_COPYABLE (HelperLauncher)
};

/** The program's launcher for helpers no dialog owns (opening a file, a
    folder or a link). Message thread. */
ProgramRunner& desktopHelpers();
} // namespace kv::platform
