// Why this program defines pthread_cancel: see DeviceThreadCancel.h.
#include "platform/DeviceThreadCancel.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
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
std::atomic<int> cancelsStraight{0};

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

// Calls visit (low, high) for each mapping of a JACK semaphore's file in this
// process, until it returns false. A buffer on the stack and plain reads: a
// cancel can come from anywhere.
template<typename Visit> void forEachJackSemaphore (Visit&& visit) noexcept
{
    const int fd = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    static constexpr char prefix[] = "/dev/shm/jack_sem.";
    char buffer[4096];
    size_t used = 0;
    bool skipping = false; // inside a line longer than the buffer
    bool more = true;
    while (more)
    {
        const auto n = ::read (fd, buffer + used, sizeof (buffer) - used);
        if (n <= 0)
            break;
        used += (size_t)n;
        size_t start = 0;
        while (more)
        {
            auto* newline = static_cast<char*> (std::memchr (buffer + start, '\n', used - start));
            if (newline == nullptr)
                break;
            *newline = 0;
            char* line = buffer + start;
            start = (size_t)(newline - buffer) + 1;
            if (skipping)
            {
                skipping = false;
                continue;
            }
            // "<low>-<high> <permissions> <offset> <device> <inode>   <path>"
            const char* file = std::strchr (line, '/');
            if (file == nullptr || std::strncmp (file, prefix, sizeof (prefix) - 1) != 0)
                continue;
            char* end = nullptr;
            const auto low = std::strtoull (line, &end, 16);
            if (end == line || *end != '-')
                continue;
            const auto high = std::strtoull (end + 1, nullptr, 16);
            more = visit ((std::uintptr_t)low, (std::uintptr_t)high);
        }
        if (start == 0 && used == sizeof (buffer))
        {
            // No end of line in a full buffer: not a mapping of a semaphore's file.
            skipping = true;
            used = 0;
            continue;
        }
        std::memmove (buffer, buffer + start, used - start);
        used -= start;
    }
    ::close (fd);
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

int audioDeviceThread() noexcept
{
    return deviceThreadId.load (std::memory_order_relaxed);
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
    const auto address = std::strtoull (end, &end, 16);
    const auto operation = std::strtoull (end, nullptr, 16) & FUTEX_CMD_MASK;
    if (operation != FUTEX_WAIT && operation != FUTEX_WAIT_BITSET)
        return false;
    // Any lock's waiter sits in the same call; only the JACK client's own
    // wait is on a word of its semaphore's shared file.
    bool found = false;
    forEachJackSemaphore (
        [address, &found] (std::uintptr_t low, std::uintptr_t high)
        {
            found = found || (address >= low && address < high);
            return !found;
        });
    return found;
}

bool jackSemaphoresMapped() noexcept
{
    bool any = false;
    forEachJackSemaphore (
        [&any] (std::uintptr_t, std::uintptr_t)
        {
            any = true;
            return false;
        });
    return any;
}

DeviceThreadCancels deviceThreadCancels() noexcept
{
    return {cancelsSeen.load(), cancelsAwayFromRest.load(), cancelsStraight.load()};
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

    // A JACK library whose client thread rests elsewhere than in a wait on
    // its semaphore's file (jackd1's client waits in poll) is not waited for:
    // the wait would only run out, and hold up every close of the device.
    const bool waited = jackSemaphoresMapped();
    const int id = deviceThreadId.load (std::memory_order_relaxed);
    const bool rests = !waited || waitForRest (id);
    ++cancelsSeen;
    if (!waited)
        ++cancelsStraight;
    if (!rests)
        ++cancelsAwayFromRest;
    // The thread ends now; a later device thread records itself afresh, even
    // one that gets the same handle or, after a failed cancel, this one.
    auto expected = thread;
    if (deviceThread.compare_exchange_strong (expected, 0))
        deviceThreadId.store (0, std::memory_order_relaxed);
    return cancel (thread);
}
