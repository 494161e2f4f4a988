// Why this program defines pthread_cancel: see DeviceThreadCancel.h.
#include "platform/DeviceThreadCancel.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
// The recorded thread: its kernel id is written first, its handle last, so a
// cancel that finds the handle also finds the id that goes with it.
std::atomic<int> deviceThreadId{0};
std::atomic<pthread_t> deviceThread{0};
std::atomic<int> cancelsSeen{0};
std::atomic<int> cancelsAwayFromRest{0};

int ownThreadId() noexcept
{
    thread_local const int id = (int)::syscall (SYS_gettid);
    return id;
}

double secondsNow() noexcept
{
    timespec t{};
    ::clock_gettime (CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1.0e-9;
}

// Until the thread rests or a bound runs out: a thread that never gets back
// to its rest is not worth a hang of the thread closing the device.
bool waitForRest (int thread) noexcept
{
    constexpr double mostSeconds = 2.0;
    constexpr unsigned stepMicroseconds = 500;
    const double end = secondsNow() + mostSeconds;
    while (!restsBetweenCycles (thread))
    {
        if (secondsNow() > end)
            return false;
        ::usleep (stepMicroseconds);
    }
    return true;
}

using CancelFunction = int (*) (pthread_t);

CancelFunction systemCancel() noexcept
{
    static const auto function = reinterpret_cast<CancelFunction> (::dlsym (RTLD_NEXT, "pthread_cancel"));
    return function;
}
} // namespace

void noteAudioDeviceThread() noexcept
{
    const int id = ownThreadId();
    if (deviceThreadId.load (std::memory_order_relaxed) == id)
        return;
    deviceThreadId.store (id, std::memory_order_relaxed);
    deviceThread.store (::pthread_self(), std::memory_order_release);
}

bool restsBetweenCycles (int thread) noexcept
{
    char path[64];
    std::snprintf (path, sizeof (path), "/proc/self/task/%d/syscall", thread);
    const int fd = ::open (path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return true;
    char text[256] = {};
    const auto n = ::read (fd, text, sizeof (text) - 1);
    ::close (fd);
    if (n <= 0)
        return true;
    // "<number> <argument 1> <argument 2> ...", or "running".
    char* end = nullptr;
    const long number = std::strtol (text, &end, 10);
    if (end == text || number != SYS_futex)
        return false;
    std::strtoull (end, &end, 16); // the futex's address
    const auto operation = std::strtoull (end, nullptr, 16) & FUTEX_CMD_MASK;
    return operation == FUTEX_WAIT || operation == FUTEX_WAIT_BITSET;
}

DeviceThreadCancels deviceThreadCancels() noexcept
{
    return {cancelsSeen.load(), cancelsAwayFromRest.load()};
}
} // namespace kv::platform

extern "C" int pthread_cancel (pthread_t thread)
{
    using namespace kv::platform;
    const auto cancel = systemCancel();
    if (cancel == nullptr)
        return ENOSYS;
    if (thread == 0 || thread != deviceThread.load (std::memory_order_acquire) || thread == ::pthread_self())
        return cancel (thread);

    const int id = deviceThreadId.load (std::memory_order_relaxed);
    const bool rests = waitForRest (id);
    ++cancelsSeen;
    if (!rests)
        ++cancelsAwayFromRest;
    // The thread ends now; a later device thread records itself afresh, even
    // one that gets the same handle or, after a failed cancel, this one.
    auto expected = thread;
    if (deviceThread.compare_exchange_strong (expected, 0))
        deviceThreadId.store (0, std::memory_order_relaxed);
    return cancel (thread);
}
