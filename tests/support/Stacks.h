#pragma once
// What a stuck test process was doing: the stacks of all threads of a
// process, printed to standard error by gdb where it is installed. A test
// that hangs then says where, instead of only that it ran out of time.
#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace kv::test
{
/** Waits up to `ms` for the child `pid` to end and reaps it; true when it did. */
inline bool endsWithin (pid_t pid, int ms)
{
    for (int waited = 0;; waited += 50)
    {
        const pid_t ended = ::waitpid (pid, nullptr, WNOHANG);
        if (ended == pid || (ended < 0 && errno == ECHILD))
            return true;
        if (waited >= ms)
            return false;
        const timespec step{0, 50 * 1000 * 1000};
        ::nanosleep (&step, nullptr);
    }
}

/** Prints the stacks of every thread of `pid` (this process or a child of it) to
    standard error; gives up after a minute. */
inline void printStacks (pid_t pid)
{
    // Where Yama restricts tracing to ancestors, gdb (a child) may still look at us.
    ::prctl (PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    const std::string target = std::to_string (pid);
    const pid_t child = ::fork();
    if (child < 0)
        return;
    if (child == 0)
    {
        ::dup2 (2, 1);
        const int null = ::open ("/dev/null", O_RDONLY);
        if (null >= 0)
            ::dup2 (null, 0);
        ::execlp ("gdb", "gdb", "-batch", "-nx", "-p", target.c_str(), "-ex", "thread apply all bt",
                  (char*)nullptr);
        std::fprintf (stderr, "(gdb is not installed: no stacks)\n");
        ::_exit (127);
    }
    if (!endsWithin (child, 60000))
    {
        ::kill (child, SIGKILL);
        ::waitpid (child, nullptr, 0);
    }
}
} // namespace kv::test
