#pragma once
// A disk that runs full, without mounting one: a child process whose files
// can't grow past a limit. With SIGXFSZ ignored, a write that crosses the
// limit stores what fits and returns that count, and the next one fails
// with EFBIG, just as write(2) behaves when the disk fills up midway. Root
// is held to the limit as much as anyone.
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kv::test
{
/** Runs `body` in a forked child whose files can't grow past `limit` bytes
    (RLIM_INFINITY: no limit) and returns the child's exit status, or 128 +
    the signal that ended it. The child ends with _exit, running no handlers
    of the test process; one that hangs is ended after two minutes. Run in
    the child whatever starts threads or timers (a processor, a settings
    file), so the test process holds none of their locks when it forks. */
inline int inChildWithFileSizeLimit (rlim_t limit, const std::function<int()>& body)
{
    std::fflush (nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0)
    {
        alarm (120);
        std::signal (SIGXFSZ, SIG_IGN);
        const rlimit fileSize{limit, limit};
        if (limit != RLIM_INFINITY && setrlimit (RLIMIT_FSIZE, &fileSize) != 0)
            _exit (90);
        _exit (body());
    }
    int status = 0;
    while (waitpid (pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
}

/** The same limit on this whole test process while the object lives, for
    what can't run in a child (a JUCE timer needs the timer thread of the
    process that started the first one). Only the soft limit is lowered, so
    it can be raised again; nothing else of the process may write files
    meanwhile. */
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit (rlim_t limit)
    {
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        ok = getrlimit (RLIMIT_FSIZE, &old) == 0;
        rlimit lower = old;
        lower.rlim_cur = limit;
        ok = ok && setrlimit (RLIMIT_FSIZE, &lower) == 0;
    }

    ~ScopedFileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
    }

    ScopedFileSizeLimit (const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator= (const ScopedFileSizeLimit&) = delete;

    bool ok = false;

private:
    rlimit old{};
    void (*oldHandler) (int) = SIG_DFL;
};
} // namespace kv::test
