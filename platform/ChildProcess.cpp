#include "platform/ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kv::platform
{
pid_t startChild (const juce::StringArray& arguments)
{
    std::vector<std::string> owned;
    for (const auto& a : arguments)
        owned.push_back (a.toStdString());
    if (owned.empty())
        return -1;
    std::vector<char*> argv;
    for (auto& a : owned)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // Started without a fork: a fork copies the page tables of the whole
    // program (a long song is hundreds of megabytes), stalls the calling
    // thread while it does, makes every page the audio thread then writes
    // fault once, and runs other libraries' fork handlers. posix_spawn
    // starts the executable straight away.
    //
    // The child holds its standard streams and nothing else of the program's:
    // no audio server sockets, no message queue, no pipe, no lock.
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init (&actions) != 0)
        return -1;
    posix_spawnattr_t attributes;
    if (::posix_spawnattr_init (&attributes) != 0)
    {
        ::posix_spawn_file_actions_destroy (&actions);
        return -1;
    }
    // Default signal handling and nothing blocked: the program's crash
    // handlers and blocked signals are no business of the child's.
    sigset_t all, none;
    sigfillset (&all);
    sigemptyset (&none);
    const bool prepared =
        ::posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDWR, 0) == 0 &&
        ::posix_spawn_file_actions_adddup2 (&actions, 0, 1) == 0 &&
        ::posix_spawn_file_actions_adddup2 (&actions, 0, 2) == 0 &&
        ::posix_spawn_file_actions_addclosefrom_np (&actions, 3) == 0 &&
        ::posix_spawnattr_setsigdefault (&attributes, &all) == 0 &&
        ::posix_spawnattr_setsigmask (&attributes, &none) == 0 &&
        ::posix_spawnattr_setflags (&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK) == 0;

    pid_t pid = -1;
    const bool started =
        prepared && ::posix_spawn (&pid, argv[0], &actions, &attributes, argv.data(), environ) == 0;
    ::posix_spawnattr_destroy (&attributes);
    ::posix_spawn_file_actions_destroy (&actions);
    return started && pid > 0 ? pid : -1;
}

std::optional<int> childExitStatus (pid_t pid)
{
    int status = 0;
    pid_t got;
    do
        got = ::waitpid (pid, &status, WNOHANG);
    while (got < 0 && errno == EINTR);
    if (got == 0)
        return std::nullopt;
    // Not ours (reaped already) counts as ended, with nothing to tell.
    if (got < 0 || !WIFEXITED (status))
        return -1;
    return WEXITSTATUS (status);
}

bool childEnded (pid_t pid)
{
    return childExitStatus (pid).has_value();
}

void killAndReap (pid_t pid)
{
    ::kill (pid, SIGKILL);
    int status = 0;
    while (::waitpid (pid, &status, 0) < 0 && errno == EINTR)
    {
    }
}

void endWithTheStarter (const char* parent)
{
    if (::prctl (PR_SET_PDEATHSIG, SIGKILL) != 0)
        ::_exit (127);
    if (parent == nullptr)
        return;
    char* end = nullptr;
    const long pid = std::strtol (parent, &end, 10);
    if (end != parent && *end == 0 && pid > 0 && ::getppid() != (pid_t)pid)
        ::_exit (127);
}
} // namespace kv::platform
