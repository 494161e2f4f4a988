#pragma once
// An X server (Xvfb) of a test process's own. CTest runs many test processes at
// once; on one shared display their windows, focus and clicks would meet. Xvfb
// picks a free display number itself (-displayfd) and tells it through a pipe,
// so two processes can never race for one number, and it dies with the process
// that started it (PR_SET_PDEATHSIG), so a test killed at its time-out leaves
// no server behind. It runs with -noreset: by default an X server rebuilds its
// state (keymaps compiled again in a child process) the moment its last client
// leaves, which is just when a test ends and sends it SIGTERM.
#include "support/Stacks.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test
{
class XServer
{
public:
    /** Starts the server; waits up to `timeoutMs` for it to take a display. */
    explicit XServer (int timeoutMs = 60000)
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0)
        {
            ::close (fds[0]);
            ::close (fds[1]);
            return;
        }
        if (child == 0)
        {
            ::prctl (PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent)
                ::_exit (1);
            ::close (fds[0]);
            if (fds[1] != 3)
            {
                ::dup2 (fds[1], 3);
                ::close (fds[1]);
            }
            // Its chatter (missing fonts, keymap warnings) is of no use to a test.
            // (Only calls that are safe between fork and exec: the parent may run threads.)
            const int null = ::open ("/dev/null", O_WRONLY);
            if (null >= 0)
            {
                ::dup2 (null, 1);
                ::dup2 (null, 2);
            }
            ::execlp ("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
                      "-noreset", (char*)nullptr);
            ::_exit (127);
        }
        ::close (fds[1]);
        pid = child;

        std::string number;
        for (int waited = 0; waited < timeoutMs;)
        {
            pollfd p{fds[0], POLLIN, 0};
            const int ready = ::poll (&p, 1, 100);
            waited += 100;
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
            {
                if (::waitpid (pid, nullptr, WNOHANG) == pid)
                {
                    pid = -1;
                    break;
                }
                continue;
            }
            char c = 0;
            const auto got = ::read (fds[0], &c, 1);
            if (got <= 0)
                break;
            if (c == '\n')
                break;
            number += c;
        }
        ::close (fds[0]);
        if (pid > 0 && !number.empty())
            display = ":" + number;
        else
            stop();
    }

    ~XServer() { stop(); }

    XServer (const XServer&) = delete;
    XServer& operator= (const XServer&) = delete;

    bool ready() const { return !display.empty(); }

    /** ":N", empty when the server did not start. */
    const std::string& name() const { return display; }

    /** The server's process, -1 when it is not running. */
    pid_t processId() const { return pid; }

private:
    void stop()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            if (!endsWithin (pid, stopWaitMs))
            {
                std::fprintf (stderr, "Xvfb (process %d) did not end %d ms after SIGTERM; its stack:\n",
                              (int)pid, stopWaitMs);
                printStacks (pid);
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
            pid = -1;
        }
    }

    static constexpr int stopWaitMs = 20000;

    pid_t pid = -1;
    std::string display;
};
} // namespace kv::test
