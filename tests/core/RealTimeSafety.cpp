// Proves that the audio-thread paths neither allocate, free, take a blocking
// lock nor sleep. This binary replaces the global operator new and delete
// (every overload), the C allocation functions, and the pthread calls that
// block (mutex lock, condition waits, read-write locks, semaphores, sleeps);
// each counts the calls made on a thread while that thread's audio-section
// flag is set and forwards to the real function. The flag is set only around
// the real-time calls; everything they need is prepared before. Try-locks are
// not counted: the audio thread is allowed to try a lock and skip its work.

#include "amp/Builtin.h"
#include "amp/KalmstakProcessor.h"
#include "audio/AudioEngine.h"
#include "audio/BeatGrid.h"
#include "audio/Player.h"
#include "audio/Song.h"
#include "audio/TakePlayHead.h"
#include "pedals/QuillstompProcessor.h"
#include "support/FakeProcessors.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <execinfo.h>
#include <malloc.h>
#include <pthread.h>
#include <semaphore.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

//==============================================================================
// The probe.
namespace rt
{
enum Event
{
    allocation,
    release,
    blockingLock,
    wait,
    numEvents
};

const char* const eventNames[numEvents] = {"allocation", "free", "blocking lock", "wait or sleep"};

// Set on a thread only while it runs real-time code.
thread_local bool inAudioSection = false;
// Raised while a hook itself works, and while the C++ runtime makes or frees
// the object of a thrown exception: a throwing plug-in allocates through the
// runtime whatever the host does, so that one allocation is not held against
// the host's code.
thread_local int exempt = 0;

std::atomic<int> counts[numEvents]{};

constexpr int maxFrames = 40;
void* firstFrames[maxFrames]{};
int firstFrameCount = 0;
int firstEvent = -1;
std::atomic<bool> haveFirst{false};

void note (Event e) noexcept
{
    if (!inAudioSection || exempt > 0)
        return;
    ++exempt;
    counts[e].fetch_add (1);
    bool expected = false;
    if (haveFirst.compare_exchange_strong (expected, true))
    {
        firstEvent = e;
        firstFrameCount = backtrace (firstFrames, maxFrames);
    }
    --exempt;
}

void reset()
{
    for (auto& c : counts)
        c = 0;
    firstFrameCount = 0;
    firstEvent = -1;
    haveFirst = false;
}

struct Tally
{
    int events[numEvents]{};
    // The first counted call: its event (-1 = none) and its stack.
    int first = -1;
    std::vector<void*> frames;

    bool clean() const
    {
        for (int e : events)
            if (e != 0)
                return false;
        return true;
    }
};

// Names a code address: function and source line through addr2line when it
// is installed, else module and offset.
std::string describe (void* address)
{
    Dl_info info{};
    if (dladdr (address, &info) == 0 || info.dli_fname == nullptr)
        return juce::String::toHexString ((juce::pointer_sized_int)address).toStdString();

    // A return address points past its call; step back into the call.
    const auto offset = (juce::pointer_sized_int) ((char*)address - (char*)info.dli_fbase) - 1;
    const auto offsetText = "0x" + juce::String::toHexString (offset);
    juce::ChildProcess addr2line;
    if (addr2line.start (juce::StringArray{"addr2line", "-f", "-C", "-p", "-e", info.dli_fname, offsetText}))
    {
        const auto text = addr2line.readAllProcessOutput().trim();
        if (text.isNotEmpty() && !text.startsWith ("??"))
            return text.toStdString();
    }
    return juce::String (info.dli_fname).toStdString() + " +" + offsetText.toStdString();
}

// Counts since the last reset, with the stack of the first counted call.
Tally tally()
{
    Tally t;
    for (int e = 0; e < numEvents; ++e)
        t.events[e] = counts[e].load();
    if (haveFirst)
    {
        t.first = firstEvent;
        t.frames.assign (firstFrames + std::min (1, firstFrameCount),
                         firstFrames + firstFrameCount); // frame 0 is a hook
    }
    return t;
}

// Only printed for a failure, so the stack is named only then.
std::ostream& operator<< (std::ostream& s, const Tally& t)
{
    for (int e = 0; e < numEvents; ++e)
        s << eventNames[e] << ": " << t.events[e] << "; ";
    s << "\n";
    if (t.first >= 0)
    {
        s << "first " << eventNames[t.first] << " at:\n";
        for (auto* frame : t.frames)
            s << "  " << describe (frame) << "\n";
    }
    return s;
}

// Marks the calling thread as real-time for its lifetime.
struct Section
{
    Section() noexcept { inAudioSection = true; }
    ~Section() { inAudioSection = false; }
    Section (const Section&) = delete;
    Section& operator= (const Section&) = delete;
};

template<typename Function> Tally measure (Function&& f)
{
    reset();
    {
        const Section section;
        f();
    }
    return tally();
}

// The real function behind a hook, looked up on first use (threads racing
// here all find the same address).
template<typename Fn>
Fn next (std::atomic<Fn>& cache, const char* name, const char* version = nullptr) noexcept
{
    auto fn = cache.load (std::memory_order_relaxed);
    if (fn == nullptr)
    {
        fn = (Fn)(version != nullptr ? dlvsym (RTLD_NEXT, name, version) : dlsym (RTLD_NEXT, name));
        cache.store (fn, std::memory_order_relaxed);
    }
    return fn;
}

// backtrace() loads the unwinder on its first call; that must not happen in a section.
const bool unwinderReady = []
{
    void* frames[2];
    return backtrace (frames, 2) > 0;
}();
} // namespace rt

//==============================================================================
// The C allocation functions: counted, then glibc's own.
extern "C"
{
    void* __libc_malloc (size_t);
    void* __libc_calloc (size_t, size_t);
    void* __libc_realloc (void*, size_t);
    void* __libc_memalign (size_t, size_t);
    void __libc_free (void*);

    void* malloc (size_t size) noexcept
    {
        rt::note (rt::allocation);
        return __libc_malloc (size);
    }

    void* calloc (size_t count, size_t size) noexcept
    {
        rt::note (rt::allocation);
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, size_t size) noexcept
    {
        rt::note (rt::allocation);
        return __libc_realloc (p, size);
    }

    void free (void* p) noexcept
    {
        if (p != nullptr)
            rt::note (rt::release);
        __libc_free (p);
    }

    void* memalign (size_t alignment, size_t size) noexcept
    {
        rt::note (rt::allocation);
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (size_t alignment, size_t size) noexcept
    {
        rt::note (rt::allocation);
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, size_t alignment, size_t size) noexcept
    {
        if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
            return EINVAL;
        rt::note (rt::allocation);
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }

    // The exception object of a throw (see rt::exempt).
    void* __cxa_allocate_exception (size_t size) noexcept
    {
        using Fn = void* (*)(size_t);
        static std::atomic<Fn> real{nullptr};
        ++rt::exempt;
        void* p = rt::next (real, "__cxa_allocate_exception") (size);
        --rt::exempt;
        return p;
    }

    void __cxa_free_exception (void* p) noexcept
    {
        using Fn = void (*) (void*);
        static std::atomic<Fn> real{nullptr};
        ++rt::exempt;
        rt::next (real, "__cxa_free_exception") (p);
        --rt::exempt;
    }

    //==============================================================================
    // Blocking calls: counted, then the real ones. Try-locks pass uncounted.
    int pthread_mutex_lock (pthread_mutex_t* m) noexcept
    {
        using Fn = int (*) (pthread_mutex_t*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::blockingLock);
        return rt::next (real, "pthread_mutex_lock") (m);
    }

    int pthread_rwlock_rdlock (pthread_rwlock_t* l) noexcept
    {
        using Fn = int (*) (pthread_rwlock_t*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::blockingLock);
        return rt::next (real, "pthread_rwlock_rdlock") (l);
    }

    int pthread_rwlock_wrlock (pthread_rwlock_t* l) noexcept
    {
        using Fn = int (*) (pthread_rwlock_t*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::blockingLock);
        return rt::next (real, "pthread_rwlock_wrlock") (l);
    }

    int pthread_cond_wait (pthread_cond_t* c, pthread_mutex_t* m)
    {
        using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "pthread_cond_wait", "GLIBC_2.3.2") (c, m);
    }

    int pthread_cond_timedwait (pthread_cond_t* c, pthread_mutex_t* m, const struct timespec* t)
    {
        using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*, const struct timespec*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "pthread_cond_timedwait", "GLIBC_2.3.2") (c, m, t);
    }

    int pthread_cond_clockwait (pthread_cond_t* c, pthread_mutex_t* m, clockid_t clock,
                                const struct timespec* t)
    {
        using Fn = int (*) (pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "pthread_cond_clockwait") (c, m, clock, t);
    }

    int sem_wait (sem_t* s)
    {
        using Fn = int (*) (sem_t*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "sem_wait") (s);
    }

    int sem_timedwait (sem_t* s, const struct timespec* t)
    {
        using Fn = int (*) (sem_t*, const struct timespec*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "sem_timedwait") (s, t);
    }

    int nanosleep (const struct timespec* t, struct timespec* left)
    {
        using Fn = int (*) (const struct timespec*, struct timespec*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "nanosleep") (t, left);
    }

    int clock_nanosleep (clockid_t clock, int flags, const struct timespec* t, struct timespec* left)
    {
        using Fn = int (*) (clockid_t, int, const struct timespec*, struct timespec*);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "clock_nanosleep") (clock, flags, t, left);
    }

    int usleep (useconds_t microseconds)
    {
        using Fn = int (*) (useconds_t);
        static std::atomic<Fn> real{nullptr};
        rt::note (rt::wait);
        return rt::next (real, "usleep") (microseconds);
    }
} // extern "C"

//==============================================================================
// operator new and delete, every overload: counted, then glibc's allocator.
namespace
{
void* allocateOrNull (std::size_t size) noexcept
{
    rt::note (rt::allocation);
    return __libc_malloc (size == 0 ? 1 : size);
}

void* allocateAlignedOrNull (std::size_t size, std::align_val_t alignment) noexcept
{
    rt::note (rt::allocation);
    return __libc_memalign ((size_t)alignment, size == 0 ? 1 : size);
}

void release (void* p) noexcept
{
    if (p != nullptr)
        rt::note (rt::release);
    __libc_free (p);
}

void* orThrow (void* p)
{
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}
} // namespace

void* operator new (std::size_t n)
{
    return orThrow (allocateOrNull (n));
}
void* operator new[] (std::size_t n)
{
    return orThrow (allocateOrNull (n));
}
void* operator new (std::size_t n, const std::nothrow_t&) noexcept
{
    return allocateOrNull (n);
}
void* operator new[] (std::size_t n, const std::nothrow_t&) noexcept
{
    return allocateOrNull (n);
}
void* operator new (std::size_t n, std::align_val_t a)
{
    return orThrow (allocateAlignedOrNull (n, a));
}
void* operator new[] (std::size_t n, std::align_val_t a)
{
    return orThrow (allocateAlignedOrNull (n, a));
}
void* operator new (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull (n, a);
}
void* operator new[] (std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept
{
    return allocateAlignedOrNull (n, a);
}

void operator delete (void* p) noexcept
{
    release (p);
}
void operator delete[] (void* p) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t) noexcept
{
    release (p);
}
void operator delete (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept
{
    release (p);
}
void operator delete (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}
void operator delete[] (void* p, std::align_val_t, const std::nothrow_t&) noexcept
{
    release (p);
}

//==============================================================================
namespace
{
using kv::test::FakeAudioDevice;
using kv::test::FakeProcessor;

constexpr double rate = 48000.0;

// The probe would prove nothing if its hooks were not reached: each of these
// must be counted, from our own code and from inside JUCE's static libraries
// and the C++ runtime alike.
TEST (RealTimeSafety, TheProbeCountsWhatTheAudioThreadMustNotDo)
{
    struct alignas (64) Wide
    {
        float values[16];
    };

    const struct
    {
        const char* name;
        std::function<void()> action;
        rt::Event event; // numEvents: nothing may be counted
    } cases[] = {
        {"operator new", [] { delete new int (3); }, rt::allocation},
        {"operator delete", [] { delete new int (3); }, rt::release},
        {"array new", [] { delete[] new float[8]; }, rt::allocation},
        {"nothrow new", [] { delete new (std::nothrow) int (1); }, rt::allocation},
        {"aligned new", [] { delete new Wide(); }, rt::allocation},
        {"aligned array new", [] { delete[] new Wide[2]; }, rt::allocation},
        {"a growing vector",
         []
         {
             std::vector<int> v;
             v.push_back (1);
         },
         rt::allocation},
        {"a string made inside the C++ runtime library", [] { std::string s (100, 'x'); }, rt::allocation},
        {"JUCE HeapBlock (malloc)", [] { juce::HeapBlock<float> block (64); }, rt::allocation},
        {"JUCE HeapBlock (calloc)", [] { juce::HeapBlock<float> block (64, true); }, rt::allocation},
        {"an AudioBuffer of its own", [] { juce::AudioBuffer<float> b (2, 64); }, rt::allocation},
        {"a JUCE string", [] { juce::String s = juce::String (12345) + " samples"; }, rt::allocation},
        {"JUCE CriticalSection::enter",
         []
         {
             juce::CriticalSection cs;
             const juce::ScopedLock sl (cs);
         },
         rt::blockingLock},
        {"JUCE SpinLock is not a pthread lock",
         []
         {
             juce::SpinLock s;
             const juce::SpinLock::ScopedLockType sl (s);
         },
         rt::numEvents},
        {"std::mutex",
         []
         {
             std::mutex m;
             const std::lock_guard<std::mutex> g (m);
         },
         rt::blockingLock},
        {"a lock taken inside the C++ runtime library", [] { std::locale::global (std::locale::classic()); },
         rt::blockingLock},
        {"a condition wait",
         []
         {
             std::mutex m;
             std::condition_variable c;
             std::unique_lock<std::mutex> lock (m);
             c.wait_for (lock, std::chrono::microseconds (10));
         },
         rt::wait},
        {"JUCE WaitableEvent::wait",
         []
         {
             juce::WaitableEvent e;
             e.wait (1);
         },
         rt::wait},
        {"JUCE Thread::sleep", [] { juce::Thread::sleep (1); }, rt::wait},
        {"std::this_thread::sleep_for", [] { std::this_thread::sleep_for (std::chrono::microseconds (10)); },
         rt::wait},
        {"usleep", [] { usleep (10); }, rt::wait},
        {"sem_wait",
         []
         {
             sem_t s;
             sem_init (&s, 0, 1);
             sem_wait (&s);
             sem_destroy (&s);
         },
         rt::wait},
        {"a try-lock is allowed",
         []
         {
             juce::CriticalSection cs;
             const juce::ScopedTryLock sl (cs);
         },
         rt::numEvents},
        {"a throw's own exception object is not counted",
         []
         {
             try
             {
                 throw 42;
             }
             catch (int)
             {
             }
         },
         rt::numEvents},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto t = rt::measure (c.action);
        for (int e = 0; e < rt::numEvents; ++e)
        {
            if (e == c.event)
            {
                EXPECT_GE (t.events[e], 1) << t;
            }
            else if (c.event == rt::numEvents)
            {
                EXPECT_EQ (t.events[e], 0) << t;
            }
        }
    }

    // Outside a section, and on other threads, nothing is counted.
    rt::reset();
    delete new int (1);
    std::thread (
        []
        {
            std::mutex m;
            const std::lock_guard<std::mutex> g (m);
            delete new int (1);
        })
        .join();
    EXPECT_TRUE (rt::tally().clean()) << rt::tally();
}

//==============================================================================
// Transport.

std::shared_ptr<kv::Song> makeSong (double seconds)
{
    const int length = (int)(seconds * rate);
    juce::AudioBuffer<float> audio (2, length);
    for (int i = 0; i < length; ++i)
    {
        const float v = 0.3f * (float)std::sin (0.01 * i);
        audio.setSample (0, i, v);
        audio.setSample (1, i, -v);
    }
    return kv::makeSong (std::move (audio), rate, juce::File(), rate);
}

std::shared_ptr<const kv::BeatGrid> makeGrid (double songSeconds)
{
    return std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (120.0, 0.5, songSeconds, 4));
}

// Uneven sub-block sizes, so that events fall at block edges and inside blocks.
constexpr int blockPattern[] = {512, 1, 37, 480, 256, 511, 64};

struct PlayerRig
{
    PlayerRig()
    {
        player.setSampleRate (rate);
        player.setSong (makeSong (12.0));
        player.setGrid (makeGrid (12.0));
        player.clickOn = true;
        player.clickAccent = true;
        player.clickFromSongStart = true;
    }

    // Renders `seconds`; only the render calls run in the section.
    void run (double seconds)
    {
        const auto total = (juce::int64) (seconds * rate);
        for (juce::int64 done = 0; done < total;)
        {
            const int n =
                (int)std::min<juce::int64> (total - done, blockPattern[block++ % std::size (blockPattern)]);
            {
                const rt::Section section;
                player.render (buffer, positions.data(), gains.data(), n);
            }
            done += n;
            for (int i = 0; i < n; ++i)
                heard = heard || positions[(size_t)i] >= 0;
        }
    }

    kv::Player player;
    juce::AudioBuffer<float> buffer{3, 512};
    std::vector<juce::int64> positions = std::vector<juce::int64> (512);
    std::vector<float> gains = std::vector<float> (512);
    size_t block = 0;
    bool heard = false;
};

TEST (RealTimeSafety, PlayerRenderNeitherAllocatesNorBlocks)
{
    const struct
    {
        const char* name;
        std::function<void (PlayerRig&)> script;
    } scenarios[] = {
        {"count-in and clicks from a stop, pause, play again",
         [] (PlayerRig& r)
         {
             r.player.countInOn = true;
             r.player.countInBars = 2;
             r.player.play();
             r.run (6.0);
             r.player.pause();
             r.run (0.1);
             r.player.clickOnlyOne = true;
             r.player.play();
             r.run (3.0);
         }},
        {"loop wrap, straight on",
         [] (PlayerRig& r)
         {
             r.player.loop = true;
             r.player.loopStart = 1.0;
             r.player.loopEnd = 3.0;
             r.player.loopRestart = 0;
             r.player.seek (1.0);
             r.player.play();
             r.run (7.0);
         }},
        {"loop wrap, counted in again",
         [] (PlayerRig& r)
         {
             r.player.loop = true;
             r.player.loopStart = 1.0;
             r.player.loopEnd = 3.0;
             r.player.loopRestart = 1;
             r.player.countInOn = true;
             r.player.seek (1.0);
             r.player.play();
             r.run (9.0);
         }},
        {"loop wrap, silent pause before the loop",
         [] (PlayerRig& r)
         {
             r.player.loop = true;
             r.player.loopStart = 1.0;
             r.player.loopEnd = 3.0;
             r.player.loopRestart = 2;
             r.player.loopPause = 1.0f;
             r.player.seek (1.0);
             r.player.play();
             r.run (8.0);
         }},
        {"seek, jumps, to start and stop while playing",
         [] (PlayerRig& r)
         {
             r.player.countInOn = false;
             r.player.play();
             r.run (1.0);
             r.player.seek (5.0);
             r.run (0.5);
             r.player.jumpBy (-2.0);
             r.run (0.5);
             r.player.jumpBy (100.0);
             r.run (0.5);
             r.player.toStart();
             r.run (1.0);
             r.player.stop();
             r.run (0.5);
             r.player.jumpBy (3.0);
             r.player.toStart();
             r.run (0.1);
         }},
        {"a full command ring drained while playing",
         [] (PlayerRig& r)
         {
             r.player.countInOn = false;
             r.player.play();
             r.run (0.5);
             for (int i = 0; i < 80; ++i)
                 r.player.jumpBy (i % 2 == 0 ? 0.25 : -0.2);
             r.run (2.0);
         }},
        {"mid-song starts under each rule",
         [] (PlayerRig& r)
         {
             r.player.countInOn = true;
             for (int rule : {kv::MidSong::barStart, kv::MidSong::nextDownbeat, kv::MidSong::noCountIn})
             {
                 r.player.midSong = rule;
                 r.player.seek (3.3);
                 r.player.play();
                 r.run (3.0);
                 r.player.pause();
                 r.run (0.05);
             }
         }},
        {"no grid: silent pre-roll",
         [] (PlayerRig& r)
         {
             r.player.setGrid (nullptr);
             r.player.preRoll = 1.0f;
             r.player.play();
             r.run (3.0);
         }},
        {"playing off the song's end",
         [] (PlayerRig& r)
         {
             r.player.countInOn = false;
             r.player.seek (10.5);
             r.player.play();
             r.run (2.5);
             r.player.returnOnStop = false;
             r.player.seek (11.5);
             r.player.play();
             r.run (1.0);
         }},
        {"song and grid replaced while playing",
         [] (PlayerRig& r)
         {
             r.player.countInOn = true;
             r.player.play();
             r.run (2.0);
             r.player.setGrid (
                 std::make_shared<const kv::BeatGrid> (kv::BeatGrid::uniform (95.0, 0.2, 8.0, 3)));
             r.run (1.0);
             r.player.setSong (makeSong (8.0));
             r.player.play();
             r.run (2.0);
         }},
        {"no song",
         [] (PlayerRig& r)
         {
             r.player.setSong (nullptr);
             r.player.play();
             r.run (0.5);
             r.heard = true;
         }},
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        PlayerRig rig;
        rt::reset();
        s.script (rig);
        EXPECT_TRUE (rig.heard); // the scenario really played
        const auto t = rt::tally();
        EXPECT_TRUE (t.clean()) << t;
    }
}

//==============================================================================
// Engine callback.

// Calls the engine's device callback as a device thread would, with a sine
// at the input; only the callback runs in the section.
struct EngineRig
{
    explicit EngineRig (int bufferSize = 256, int inputs = 1, int outputs = 2)
        : device (rate, bufferSize, inputs, outputs, 96, 128),
          inData ((size_t)std::max (inputs, 1), std::vector<float> (maxDeviceBlock)),
          outData ((size_t)std::max (outputs, 1), std::vector<float> (maxDeviceBlock))
    {
        for (auto& c : inData)
            inPtrs.push_back (c.data());
        for (auto& c : outData)
            outPtrs.push_back (c.data());

        song = makeSong (12.0);
        engine.player.setSong (song);
        engine.player.setGrid (makeGrid (12.0));
        engine.player.clickOn = true;
        engine.player.countInOn = false; // song audio from the first block; one scenario counts in
    }

    // Installs a fake plug-in with room for the engine's blocks.
    FakeProcessor* install (int slot, std::unique_ptr<FakeProcessor> p)
    {
        p->reserveInput (kv::Chain::maxChannels, (int)maxDeviceBlock);
        auto* raw = p.get();
        juce::PluginDescription d;
        d.name = raw->getName();
        engine.chain.setPlugin (slot, std::move (p), d, {});
        return raw;
    }

    // Starts the device (outside the section, as a device does before calling back).
    void start() { engine.audioDeviceAboutToStart (&device); }

    // `seconds` of device blocks of `blockSize` samples.
    void run (double seconds, int blockSize = 0)
    {
        const int n = blockSize > 0 ? blockSize : device.buffer;
        jassert (n <= (int)maxDeviceBlock);
        const auto total = (juce::int64) (seconds * rate);
        for (juce::int64 done = 0; done < total; done += n)
        {
            for (size_t c = 0; c < inData.size(); ++c)
                for (int k = 0; k < n; ++k)
                    inData[c][(size_t)k] = 0.2f * (float)std::sin (0.03 * (double)(time + k) + (double)c);
            {
                const rt::Section section;
                engine.audioDeviceIOCallbackWithContext (inPtrs.data(), device.numInputs, outPtrs.data(),
                                                         device.numOutputs, n, {});
            }
            time += n;
            peak = std::max (peak, engine.outputPeakLeft.exchange (0.0f));
            heard = heard || engine.blockPositions.front() >= 0;
        }
    }

    static constexpr size_t maxDeviceBlock = 2048;
    FakeAudioDevice device;
    kv::AudioEngine engine;
    std::shared_ptr<kv::Song> song;
    std::vector<std::vector<float>> inData, outData;
    std::vector<const float*> inPtrs;
    std::vector<float*> outPtrs;
    juce::int64 time = 0;
    float peak = 0.0f;
    bool heard = false; // song audio was rendered
};

// A plug-in that asks the host where the song is, as many do in every block.
std::unique_ptr<FakeProcessor> makePositionReader()
{
    auto p = kv::test::makeGain (1.0f, "Position reader");
    auto* raw = p.get();
    p->onProcess = [raw] (juce::AudioBuffer<float>&)
    {
        if (auto* head = raw->getPlayHead())
            if (auto position = head->getPosition())
                (void)position->getBpm();
    };
    return p;
}

TEST (RealTimeSafety, EngineCallbackNeitherAllocatesNorBlocks)
{
    const struct
    {
        const char* name;
        int bufferSize, inputs, outputs;
        std::function<void (EngineRig&)> script;
    } scenarios[] = {
        {"song, click, meters and a chain of three plug-ins", 256, 1, 2,
         [] (EngineRig& r)
         {
             r.install (0, kv::test::makeGain (0.5f));
             auto split = std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses(),
                                                           kv::test::onlyMain (1, 2), "Split");
             split->onProcess = kv::test::splitToInvertedRight();
             r.install (1, std::move (split));
             r.install (2, makePositionReader());
             r.start();
             r.engine.player.countInOn = true;
             r.engine.player.play();
             r.run (4.0);
             r.engine.blend = 0.5f;
             r.engine.out = 1.0f;
             r.engine.inputMute = true;
             r.run (0.5);
             r.engine.chain.slots[0].bypass = true;
             r.engine.player.pause();
             r.run (0.5);
             EXPECT_GT (r.peak, 0.0f);
         }},
        {"the built-in amplifier: room, compressor, model and instrument changes", 256, 2, 2,
         [] (EngineRig& r)
         {
             juce::PluginDescription d;
             d.pluginFormatName = "Built-in";
             d.fileOrIdentifier = "builtin:kalmstak";
             d.name = "Kalmstak";
             auto amp = kv::builtin::create (d);
             auto* raw = dynamic_cast<KalmstakProcessor*> (amp.get());
             ASSERT_NE (raw, nullptr);
             r.engine.chain.setPlugin (1, std::move (amp), d, {});
             r.install (0, kv::test::makeGain (0.8f));
             r.start();
             r.engine.player.play();
             r.run (1.0); // guitar with its room
             raw->setCurrentProgram (6);
             r.run (0.5, 100);
             raw->setCurrentProgram (9); // to bass, with the compressor and the crossover
             r.run (1.0, 37);
             auto* cab = raw->apvts.getParameter ("b_cab");
             cab->setValueNotifyingHost (0.0f);
             r.run (0.5);
             raw->reset();
             r.run (0.5);
             EXPECT_LT (raw->gainReduction.load(), 0.0f);
             EXPECT_GT (r.peak, 0.0f);
         }},
        {"stereo input through mono, side-chained and suspended plug-ins", 256, 2, 2,
         [] (EngineRig& r)
         {
             r.install (0, std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses(),
                                                            kv::test::onlyMain (1, 1), "Mono"));
             // Insists on its side-chain and an aux output: six channels in its buffer.
             const auto sideChained = FakeProcessor::stereoBuses()
                                          .withInput ("Side", juce::AudioChannelSet::stereo())
                                          .withOutput ("Aux", juce::AudioChannelSet::quadraphonic());
             const auto keepsItsBuses = [] (const juce::AudioProcessor::BusesLayout& l)
             {
                 return l.getMainInputChannels() == 2 && l.getMainOutputChannels() == 2 &&
                        l.getNumChannels (true, 1) == 2 && l.getNumChannels (false, 1) == 4;
             };
             r.install (1, std::make_unique<FakeProcessor> (sideChained, keepsItsBuses, "Side-chained"));
             auto* suspended = r.install (2, kv::test::makeGain (0.5f, "Suspended"));
             r.start();
             EXPECT_EQ (r.engine.chain.stages[1].channels, 6);
             r.engine.player.play();
             r.run (0.5);
             suspended->suspendProcessing (true);
             r.run (0.5);
             suspended->suspendProcessing (false);
             r.run (0.5);
         }},
        {"a plug-in that throws is taken out of the chain", 256, 2, 2,
         [] (EngineRig& r)
         {
             r.install (0, kv::test::makeGain (0.5f));
             r.install (1, kv::test::makeGain (1.0f, "Thrower"))->throwInProcess = true;
             r.install (2, kv::test::makeGain (1.0f, "Other thrower"))->throwSomethingElse = true;
             r.install (3, makePositionReader());
             r.start();
             r.engine.player.play();
             r.run (1.0);
             EXPECT_TRUE (r.engine.chain.slots[1].failed);
             EXPECT_TRUE (r.engine.chain.slots[2].failed);
         }},
        {"a plug-in that outputs NaN is silenced", 256, 1, 2,
         [] (EngineRig& r)
         {
             auto nan = kv::test::makeGain (1.0f, "NaN");
             nan->onProcess = kv::test::emitNaN();
             r.install (1, std::move (nan));
             r.start();
             r.engine.player.play();
             r.run (1.0);
             EXPECT_TRUE (r.engine.chain.slots[1].nanReset);
         }},
        {"take recorded over a loop wrap, then replayed", 256, 1, 2,
         [] (EngineRig& r)
         {
             r.install (0, kv::test::makeGain (0.8f));
             r.start();
             auto& player = r.engine.player;
             player.loop = true;
             player.loopStart = 1.0;
             player.loopEnd = 2.5;
             player.countInOn = false;
             r.engine.take.install (kv::Take::makeData (r.song->audio.getNumSamples(), 1));
             r.engine.take.pluginLatency = 64;
             r.engine.take.resetRequest = true;
             r.engine.take.state = 1;
             player.seek (1.0);
             player.play();
             r.run (2.0);
             EXPECT_EQ (r.engine.take.state, 2); // the loop wrapped: the pass ended
             EXPECT_TRUE (r.engine.take.hasRecording);
             r.run (2.0); // replays the take through the chain
             player.pause();
             r.run (0.2);
             r.engine.take.reset(); // thrown away on the message thread
             player.play();
             r.run (0.2);
         }},
        {"tuner open with its FIFO left to overflow", 256, 2, 2,
         [] (EngineRig& r)
         {
             r.start();
             r.engine.tunerActive = true;
             r.engine.tunerMute = true;
             r.engine.player.play();
             r.run (1.5); // more than the FIFO holds: the rest is dropped
             EXPECT_EQ (r.engine.tunerFifo.getFreeSpace(), 0);
             r.engine.tunerMute = false;
             r.engine.tunerFifo.reset();
             r.run (0.3);
         }},
        {"device blocks longer than the engine's, four outputs, a restart", 128, 2, 4,
         [] (EngineRig& r)
         {
             r.install (0, kv::test::makeGain (0.5f));
             r.start();
             r.engine.player.play();
             r.run (1.0, 1000);
             r.run (0.5, 7);
             r.device.buffer = 1024; // the device comes back with longer blocks
             r.start();
             r.run (1.0);
         }},
        {"one output channel, no input", 256, 0, 1,
         [] (EngineRig& r)
         {
             r.start();
             r.engine.player.play();
             r.run (1.0);
         }},
        {"the pedal board in a slot: every pedal, mode changes, a new order, a program", 256, 1, 2,
         [] (EngineRig& r)
         {
             auto board = std::make_unique<QuillstompProcessor>();
             auto* pedals = board.get();
             r.engine.chain.setPlugin (1, std::move (board), juce::PluginDescription(), {});
             const auto set = [pedals] (const char* id, float plainValue)
             {
                 auto* p = pedals->apvts.getParameter (id);
                 p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
             };
             for (int pedal = 0; pedal < qs::numPedals; ++pedal)
                 set (qs::pedals[(size_t)pedal].onParam, 1.0f);
             r.start();
             r.engine.player.play();
             r.run (1.0);
             set ("drive_mode", 2.0f);
             set ("chorus_mode", 0.0f);
             set ("delay_note", 0.0f);
             pedals->requestedOrder = 0x0123;
             r.run (0.5);
             set ("chorus_mode", 2.0f);
             set ("delay_sync", 0.0f);
             set ("delay_time", 900.0f);
             r.run (0.5, 1000); // longer than the board was prepared for
             set ("delay_on", 0.0f);
             set ("chorus_on", 0.0f);
             r.run (0.3);
             pedals->setCurrentProgram (11);
             r.run (0.5);
             EXPECT_GT (pedals->hostBpm.load(), 0.0f);
             EXPECT_GT (r.peak, 0.0f);
         }},
        {"message thread holding every lock the callback tries", 256, 1, 2,
         [] (EngineRig& r)
         {
             r.install (0, makePositionReader());
             r.engine.take.install (kv::Take::makeData (r.song->audio.getNumSamples(), 1));
             r.engine.take.state = 1;
             r.start();
             r.engine.player.play();
             r.run (0.5);

             std::atomic<bool> held{false}, done{false};
             std::thread holder (
                 [&]
                 {
                     const juce::ScopedLock a (r.engine.player.lock);
                     const juce::ScopedLock b (r.engine.chain.lock);
                     const juce::ScopedLock c (r.engine.take.lock);
                     held = true;
                     while (!done)
                         std::this_thread::yield();
                 });
             while (!held)
                 std::this_thread::yield();
             r.run (0.5);
             done = true;
             holder.join();
             r.run (0.5);
         }},
    };

    for (const auto& s : scenarios)
    {
        SCOPED_TRACE (s.name);
        EngineRig rig (s.bufferSize, s.inputs, s.outputs);
        rt::reset();
        s.script (rig);
        EXPECT_TRUE (rig.heard);
        const auto t = rt::tally();
        EXPECT_TRUE (t.clean()) << t;
    }
}

// The play head handed to plug-ins during an offline take render answers on
// the rendering thread in the same way.
TEST (RealTimeSafety, TakePlayHeadAnswersWithoutAllocating)
{
    const auto grid = makeGrid (12.0);
    kv::TakePlayHead head;
    head.grid = grid.get();
    head.startSeconds = 1.0;
    const auto t = rt::measure (
        [&head]
        {
            for (int i = 0; i < 100; ++i)
            {
                head.samplePosition += 512;
                (void)head.getPosition();
            }
        });
    EXPECT_TRUE (t.clean()) << t;
}
} // namespace
