// Which of the audio device thread's waits count as its rest between cycles,
// and what a cancel of that thread does with each. The rest is the JACK
// client's own wait, a futex wait on a word of its semaphore's shared file,
// laid out here as jackd2's library lays it out (/dev/shm/jack_sem.*, the
// word at the start of the mapping, a shared futex); the real library's is
// in the JACK reopening test.
#include "platform/DeviceThreadCancel.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <linux/futex.h>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kv
{
namespace
{
/** A shared file under /dev/shm, mapped: a JACK semaphore's when its name
    says so. Its first word is the futex. */
class SharedWord
{
public:
    /** Mapped where the system chooses, or at `at` (a page of a reserved range). */
    explicit SharedWord (const char* prefix, void* at = nullptr)
        : name (std::string ("/")
                    .append (prefix)
                    .append (std::to_string (::getpid()))
                    .append ("_")
                    .append (std::to_string (++made)))
    {
        const int fd = ::shm_open (name.c_str(), O_CREAT | O_EXCL | O_RDWR, 0600);
        if (fd < 0)
            return;
        if (::ftruncate (fd, 4096) == 0)
        {
            void* mapped = ::mmap (at, 4096, PROT_READ | PROT_WRITE,
                                   MAP_SHARED | (at != nullptr ? MAP_FIXED : 0), fd, 0);
            if (mapped != MAP_FAILED)
                word = static_cast<std::atomic<int>*> (mapped);
        }
        ::close (fd);
    }

    ~SharedWord()
    {
        if (word != nullptr)
            ::munmap (word, 4096);
        ::shm_unlink (name.c_str());
    }

    /** Waits, as the JACK client waits for its next cycle, until the word is set.
        Out of line, as the library's is: the C library declares syscall as
        throwing nothing, and a caller's frame that holds cleanups would then
        have no entry for it through which a cancel could unwind. */
    __attribute__ ((noinline)) void wait() const
    {
        while (word->load() == 0)
            ::syscall (SYS_futex, word, FUTEX_WAIT, 0, nullptr, nullptr, 0);
    }

    void wake() const
    {
        word->store (1);
        ::syscall (SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0);
    }

    std::atomic<int>* word = nullptr;

private:
    static inline int made = 0;
    std::string name;
};

int threadId()
{
    return (int)::syscall (SYS_gettid);
}

/** The system call the thread sits in, or -1 while it runs. */
long systemCallOf (int thread)
{
    const auto text =
        juce::File ("/proc/self/task/" + juce::String (thread) + "/syscall").loadFileAsString().trim();
    return text.isEmpty() || text == "running" ? -1 : text.getLargeIntValue();
}

bool waitUntil (const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + 60000;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

/** A thread started with pthread_create, which runs the body and may be cancelled. */
struct Thread
{
    explicit Thread (std::function<void()> bodyToRun) : body (std::move (bodyToRun))
    {
        started = ::pthread_create (&handle, nullptr, &Thread::run, this) == 0;
    }

    static void* run (void* self)
    {
        auto& thread = *static_cast<Thread*> (self);
        thread.id = threadId();
        // As the JACK library's client thread is.
        ::pthread_setcanceltype (PTHREAD_CANCEL_ASYNCHRONOUS, nullptr);
        thread.body();
        return nullptr;
    }

    /** True when the thread ended by a cancel. */
    bool joinCancelled()
    {
        void* result = nullptr;
        return ::pthread_join (handle, &result) == 0 && result == PTHREAD_CANCELED;
    }

    std::function<void()> body;
    pthread_t handle{};
    std::atomic<int> id{0};
    bool started = false;
};

std::mutex heldLock;

/** Code that lets no exception out, waiting for a lock: a cancel here ends the program. */
__attribute__ ((noinline)) void lockInsideNoexcept() noexcept
{
    const std::lock_guard<std::mutex> lock (heldLock);
}
} // namespace

TEST (DeviceThreadCancel, OnlyTheJackClientsOwnWaitIsItsRest)
{
    const SharedWord semaphore ("jack_sem.kvtest_");
    const SharedWord otherShared ("kv-shared-word_");
    // Another shared file mapped just past the end of a semaphore's: its first
    // word is the first address above that mapping.
    void* const reserved = ::mmap (nullptr, 2 * 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE (reserved, MAP_FAILED);
    const SharedWord semaphoreBelow ("jack_sem.kvtest_", reserved);
    const SharedWord sharedAbove ("kv-shared-word_", static_cast<char*> (reserved) + 4096);
    ASSERT_NE (semaphore.word, nullptr);
    ASSERT_NE (otherShared.word, nullptr);
    ASSERT_EQ ((void*)semaphoreBelow.word, reserved);
    ASSERT_EQ ((void*)sharedAbove.word, static_cast<char*> (reserved) + 4096);
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);
    std::atomic<bool> running{true};

    const long pollCalls[] = {SYS_poll, SYS_ppoll};
    const struct
    {
        const char* what;
        std::function<void()> prepare;
        std::function<void()> body;
        std::function<void()> release;
        std::vector<long> calls; // the system call it sits in, once there
        bool rests;
    } rows[] = {
        {"a futex wait on the JACK semaphore's file",
         [] {},
         [&] { semaphore.wait(); },
         [&] { semaphore.wake(); },
         {SYS_futex},
         true},
        {"a wait for a std::mutex inside noexcept code",
         [] { heldLock.lock(); },
         [] { lockInsideNoexcept(); },
         [] { heldLock.unlock(); },
         {SYS_futex},
         false},
        {"a futex wait on another shared file",
         [] {},
         [&] { otherShared.wait(); },
         [&] { otherShared.wake(); },
         {SYS_futex},
         false},
        {"a futex wait on a shared file just above a JACK semaphore's",
         [] {},
         [&] { sharedAbove.wait(); },
         [&] { sharedAbove.wake(); },
         {SYS_futex},
         false},
        {"poll, as jackd1's client thread rests",
         [] {},
         [&]
         {
             pollfd wait{pipeEnds[0], POLLIN, 0};
             ::poll (&wait, 1, -1);
         },
         [&] { (void)!::write (pipeEnds[1], "x", 1); },
         {pollCalls[0], pollCalls[1]},
         false},
        {"running",
         [] {},
         [&]
         {
             while (running.load())
             {
             }
         },
         [&] { running = false; },
         {-1},
         false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        row.prepare();
        Thread thread (row.body);
        ASSERT_TRUE (thread.started);
        ASSERT_TRUE (waitUntil (
            [&]
            {
                const int id = thread.id.load();
                if (id == 0)
                    return false;
                const auto call = systemCallOf (id);
                return std::find (row.calls.begin(), row.calls.end(), call) != row.calls.end();
            }))
            << "the thread reached its wait";
        EXPECT_EQ (platform::restsBetweenCycles (thread.id.load()), row.rests);
        row.release();
        ::pthread_join (thread.handle, nullptr);
    }
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}

namespace
{
/** The device's thread waits for a lock inside code that lets no exception
    out when its device is closed, then goes to its rest. 0 when the cancel
    waited for the rest; the process aborts when it did not. */
int cancelWhileTheThreadWaitsForALock()
{
    const SharedWord semaphore ("jack_sem.kvtest_"); // a JACK client of jackd2's library is open
    if (semaphore.word == nullptr)
        return 2;
    heldLock.lock();
    Thread thread (
        [&]
        {
            platform::noteAudioDeviceThread();
            lockInsideNoexcept();
            semaphore.wait();
        });
    if (!thread.started ||
        !waitUntil ([&] { return thread.id.load() != 0 && systemCallOf (thread.id.load()) == SYS_futex; }))
        return 2;
    const auto before = platform::deviceThreadCancels();
    std::atomic<bool> cancelled{false};
    std::atomic<int> closingId{0};
    std::thread closing (
        [&]
        {
            closingId = threadId();
            ::pthread_cancel (thread.handle);
            cancelled = true;
        });
    // The cancel is in its wait for the rest once its thread sleeps between looks
    // (the bound of that wait runs from its start: the lock goes at once then).
    if (!waitUntil (
            [&]
            {
                const auto call = closingId.load() == 0 ? -1 : systemCallOf (closingId.load());
                return cancelled.load() || call == SYS_clock_nanosleep || call == SYS_nanosleep;
            }) ||
        cancelled.load())
    {
        heldLock.unlock();
        closing.join();
        return 3;
    }
    heldLock.unlock();
    closing.join();
    if (!thread.joinCancelled())
        return 4;
    const auto after = platform::deviceThreadCancels();
    if (after.seen - before.seen != 1 || after.awayFromRest != before.awayFromRest ||
        after.straight != before.straight)
        return 5;
    return 0;
}
} // namespace

TEST (DeviceThreadCancel, ACancelWaitsWhileTheThreadWaitsForALockInNoexceptCode)
{
    // In a process of its own: a cancel that went on at once would end it.
    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
        ::_exit (cancelWhileTheThreadWaitsForALock());
    int status = 0;
    ASSERT_EQ (::waitpid (child, &status, 0), child);
    ASSERT_FALSE (WIFSIGNALED (status))
        << "ended by signal " << WTERMSIG (status)
        << ": the thread was cancelled inside code that lets no exception out";
    ASSERT_TRUE (WIFEXITED (status));
    EXPECT_EQ (WEXITSTATUS (status), 0) << "2: no set-up; 3: the cancel went on while the thread waited for "
                                           "the lock; 4: the thread was not cancelled; 5: counted wrong";
}

TEST (DeviceThreadCancel, ARestingThreadIsCancelledAtOnceAndAPollingOneStraightAway)
{
    int pipeEnds[2];
    ASSERT_EQ (::pipe (pipeEnds), 0);
    const struct
    {
        const char* what;
        bool jackd2; // a semaphore's file mapped, as jackd2's library maps it
        int straight;
    } rows[] = {
        {"jackd2: the thread rests in its semaphore wait", true, 0},
        {"a library without such a wait: the thread rests in poll", false, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        std::unique_ptr<SharedWord> semaphore;
        if (row.jackd2)
            semaphore = std::make_unique<SharedWord> ("jack_sem.kvtest_");
        ASSERT_EQ (platform::jackSemaphoresMapped(), row.jackd2);
        Thread thread (
            [&]
            {
                platform::noteAudioDeviceThread();
                if (semaphore != nullptr)
                {
                    semaphore->wait();
                    return;
                }
                pollfd wait{pipeEnds[0], POLLIN, 0};
                ::poll (&wait, 1, -1);
            });
        ASSERT_TRUE (thread.started);
        const long rest = row.jackd2 ? SYS_futex : SYS_poll;
        ASSERT_TRUE (waitUntil (
            [&]
            {
                const int id = thread.id.load();
                const auto call = id == 0 ? -1 : systemCallOf (id);
                return call == rest || (!row.jackd2 && call == SYS_ppoll);
            }));

        const auto before = platform::deviceThreadCancels();
        EXPECT_EQ (::pthread_cancel (thread.handle), 0);
        EXPECT_TRUE (thread.joinCancelled());
        const auto after = platform::deviceThreadCancels();
        EXPECT_EQ (after.seen - before.seen, 1);
        EXPECT_EQ (after.awayFromRest - before.awayFromRest, 0)
            << "the close waited for a rest that would not come";
        EXPECT_EQ (after.straight - before.straight, row.straight);
    }
    ::close (pipeEnds[0]);
    ::close (pipeEnds[1]);
}
} // namespace kv
