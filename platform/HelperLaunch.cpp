#include "platform/HelperLaunch.h"

#include <juce_events/juce_events.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace kv::platform
{
namespace
{
// Starts the program with nothing open but /dev/null as its standard
// streams, the default signal handling and no blocked signals, whatever
// this process has set up for itself. -1 when it cannot be started (posix_spawnp
// reports a program that is missing or cannot be executed).
pid_t spawnHelper (const juce::StringArray& arguments)
{
    std::vector<std::string> owned;
    for (const auto& a : arguments)
        owned.push_back (a.toStdString());
    std::vector<char*> argv;
    for (auto& s : owned)
        argv.push_back (s.data());
    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen (&actions, 2, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // A viewer or mail program may outlive this process: it must not hold its
    // files, sockets or the single-instance lock.
    posix_spawn_file_actions_addclosefrom_np (&actions, 3);
#endif

    posix_spawnattr_t attributes;
    posix_spawnattr_init (&attributes);
    sigset_t none, all;
    sigemptyset (&none);
    sigfillset (&all);
    posix_spawnattr_setsigmask (&attributes, &none);
    posix_spawnattr_setsigdefault (&attributes, &all);
    posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    const int error = owned.empty() || owned[0].empty()
                          ? ENOENT
                          : posix_spawnp (&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy (&attributes);
    posix_spawn_file_actions_destroy (&actions);
    return error == 0 ? pid : -1;
}

bool endedWell (int status)
{
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}
} // namespace

HelperLauncher::HelperLauncher() : alive (std::make_shared<bool> (true)) {}

HelperLauncher::~HelperLauncher()
{
    *alive = false;
}

void HelperLauncher::run (const juce::StringArray& arguments, std::function<void (bool)> done)
{
    const pid_t pid = spawnHelper (arguments);
    if (pid < 0)
    {
        if (done)
            done (false);
        return;
    }

    // The waiting thread reaps the program whenever it ends and hands the
    // outcome to the message thread, where `alive` is read and cleared.
    auto waiter = [pid, weak = std::weak_ptr<bool> (alive), done = std::move (done)]() mutable
    {
        int status = 0;
        pid_t got;
        do
            got = ::waitpid (pid, &status, 0);
        while (got < 0 && errno == EINTR);
        const bool ok = got == pid && endedWell (status);
        if (!done)
            return;
        juce::MessageManager::callAsync (
            [weak, ok, done = std::move (done)]
            {
                const auto flag = weak.lock();
                if (flag != nullptr && *flag)
                    done (ok);
            });
    };
    try
    {
        std::thread (std::move (waiter)).detach();
    }
    catch (const std::system_error&)
    {
        // No thread to wait with: the program runs on unwatched, and its
        // outcome is never known.
    }
}

ProgramRunner& desktopHelpers()
{
    static HelperLauncher launcher;
    return launcher;
}
} // namespace kv::platform
