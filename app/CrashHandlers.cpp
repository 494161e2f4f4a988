#include "app/CrashHandlers.h"
#include "app/AppLog.h"
#include "platform/BuildInfo.h"
#include "platform/CrashContext.h"
#include "platform/LoadedImages.h"
#include "platform/SystemInfo.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace kv::applog
{
PluginCodeRange ranges[maxRanges];
volatile int numRanges = 0;
bool handlersInstalled = false;
char* altStack = nullptr;

namespace
{
constexpr size_t altStackBytes = 524288;
constexpr int maxFrames = 64;
constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

// The thread id of the thread writing a crash block; a second thread that
// crashes meanwhile waits, so the two blocks do not interleave.
std::atomic<long> crashingThread{0};
// How long that second thread waits for the first to end the process.
constexpr int crashWaitSteps = 100;
constexpr long crashWaitStepNanoseconds = 100000000;

void writeAll (int fd, const char* data, size_t size) noexcept
{
    while (size > 0)
    {
        const auto n = ::write (fd, data, size);
        if (n <= 0)
            return;
        data += n;
        size -= static_cast<size_t> (n);
    }
}

// Builds output in a fixed buffer and hands it to the log in few writes.
class RawText
{
public:
    ~RawText() { flush(); }

    void text (const char* s) noexcept
    {
        while (s != nullptr && *s != 0)
            put (*s++);
    }

    void hex (std::uint64_t value) noexcept
    {
        text ("0x");
        for (int shift = 60; shift >= 0; shift -= 4)
            put ("0123456789abcdef"[(value >> shift) & 0xf]);
    }

    void decimal (std::uint64_t value) noexcept
    {
        char digits[24];
        int n = 0;
        do
        {
            digits[n++] = char ('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0)
            put (digits[--n]);
    }

    void flush() noexcept
    {
        const int fd = logFd;
        if (fd >= 0 && used > 0)
            writeAll (fd, buffer, used);
        used = 0;
    }

private:
    void put (char c) noexcept
    {
        if (used == sizeof (buffer))
            flush();
        buffer[used++] = c;
    }

    char buffer[1024];
    size_t used = 0;
};

const char* signalText (int signalNumber) noexcept
{
    switch (signalNumber)
    {
    case SIGILL:
        return "SIGILL (illegal instruction)";
    case SIGTRAP:
        return "SIGTRAP (trap)";
    case SIGABRT:
        return "SIGABRT (abort)";
    case SIGFPE:
        return "SIGFPE (arithmetic error)";
    case SIGBUS:
        return "SIGBUS (bad memory access)";
    case SIGSEGV:
        return "SIGSEGV (bad memory access)";
    case SIGSYS:
        return "SIGSYS (bad system call)";
    default:
        return "signal";
    }
}

void waitIfAnotherThreadCrashes() noexcept
{
    const long self = ::syscall (SYS_gettid);
    long expected = 0;
    if (crashingThread.compare_exchange_strong (expected, self) || expected == self)
        return;
    for (int i = 0; i < crashWaitSteps; ++i)
    {
        timespec step{0, crashWaitStepNanoseconds};
        ::nanosleep (&step, nullptr);
    }
}

// Whether the instruction before the address is a call, so that the address
// is a return address: E8 rel32, or FF /2 (an indirect call) 2, 3, 6 or 7
// bytes back.
bool followsCall (const platform::LoadedImage& image, std::uint64_t address) noexcept
{
    constexpr std::uint64_t longestCall = 7;
    if (address < image.codeLow + longestCall || address > image.codeHigh)
        return false;
    const auto* code = reinterpret_cast<const unsigned char*> (address);
    if (code[-5] == 0xe8)
        return true;
    for (const int back : {2, 3, 6, 7})
        if (code[-back] == 0xff && ((code[-back + 1] >> 3) & 7) == 2)
            return true;
    return false;
}

// Whether the code at the address runs without a frame of its own: unknown
// code, system libraries, and functions of other images that do not begin
// with "push rbp; mov rbp, rsp" or have not yet run it.
bool mayLackFrame (std::uint64_t instructionPointer) noexcept
{
    const auto* image = platform::findLoadedImage (instructionPointer);
    if (image == nullptr || image->system)
        return true;

    std::uint64_t start = 0;
    if (platform::findSymbol (*image, instructionPointer, start) == nullptr || start < image->codeLow ||
        start + 8 > image->codeHigh)
        return false;
    const auto* code = reinterpret_cast<const unsigned char*> (start);
    const unsigned char endbr64[] = {0xf3, 0x0f, 0x1e, 0xfa};
    const unsigned char prologue[] = {0x55, 0x48, 0x89, 0xe5};
    if (std::memcmp (code, endbr64, sizeof (endbr64)) == 0)
    {
        code += sizeof (endbr64);
        start += sizeof (endbr64);
    }
    return std::memcmp (code, prologue, sizeof (prologue)) != 0 || instructionPointer <= start;
}

int collectFrames (void* context, std::uint64_t (&frames)[maxFrames]) noexcept
{
    if (context == nullptr)
        return 0;

    const auto registers = platform::interruptedRegisters (context);
    int count = 0;
    if (registers.instructionPointer != 0)
        frames[count++] = registers.instructionPointer;

    const auto stack = platform::crashedThreadStack (registers.stackPointer);
    const auto inStack = [&stack] (std::uint64_t address, std::uint64_t bytes)
    { return address % 8 == 0 && address >= stack.low && address + bytes <= stack.high; };

    // A function without a frame of its own (system libraries on Linux are
    // built without frame pointers, and the compiler leaves them out of leaf
    // functions) keeps its caller's frame pointer, so its caller is found only
    // through the return address at the stack pointer. The same holds for a
    // call through a null function pointer.
    if (mayLackFrame (registers.instructionPointer) && inStack (registers.stackPointer, 8))
    {
        const auto candidate = *reinterpret_cast<const std::uint64_t*> (registers.stackPointer);
        const auto* image = platform::findLoadedImage (candidate);
        if (image != nullptr && followsCall (*image, candidate) &&
            (count == 0 || frames[count - 1] != candidate))
            frames[count++] = candidate;
    }

    constexpr std::uint64_t addressMask = (std::uint64_t (1) << 47) - 1;
    auto fp = registers.framePointer;
    while (count < maxFrames && inStack (fp, 16))
    {
        const auto returnAddress = reinterpret_cast<const std::uint64_t*> (fp)[1] & addressMask;
        if (returnAddress == 0)
            break;
        if (count == 0 || frames[count - 1] != returnAddress)
            frames[count++] = returnAddress;
        const auto next = reinterpret_cast<const std::uint64_t*> (fp)[0];
        if (next <= fp)
            break;
        fp = next;
    }
    return count;
}

// abort() runs inside the C library, which keeps no frame pointers, so the
// walk above ends at the first frame. An abort leaves memory intact, so the
// unwinder (warmed up at installation, lock-free with this C library) can
// read the call frame tables instead; its frames from the interrupted
// instruction on replace the walk's when it finds that instruction.
int framesThroughUnwinder (void* context, std::uint64_t (&frames)[maxFrames], int count) noexcept
{
    const auto interrupted = platform::interruptedRegisters (context).instructionPointer;
    if (interrupted == 0)
        return count;

    void* own[maxFrames];
    const int ownCount = ::backtrace (own, maxFrames);
    for (int i = 0; i < ownCount; ++i)
    {
        if (reinterpret_cast<std::uint64_t> (own[i]) != interrupted)
            continue;
        if (ownCount - i <= count)
            return count;
        for (int k = i; k < ownCount; ++k)
            frames[k - i] = reinterpret_cast<std::uint64_t> (own[k]);
        return ownCount - i;
    }
    return count;
}

void writeCrashedInMarker (const PluginCodeRange& range) noexcept
{
    if (crashedInPath[0] == 0)
        return;
    const int fd = ::open (crashedInPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    if (range.identifier[0] != 0)
        writeAll (fd, range.identifier, ::strnlen (range.identifier, sizeof (range.identifier) - 1));
    writeAll (fd, "\t", 1);
    writeAll (fd, range.name, ::strnlen (range.name, sizeof (range.name) - 1));
    writeAll (fd, "\n", 1);
    ::close (fd);
}

void attributeCrash (const std::uint64_t* frames, int count, RawText& out) noexcept
{
    const int known = __atomic_load_n (&numRanges, __ATOMIC_ACQUIRE);
    for (int f = 0; f < count; ++f)
    {
        const auto address = frames[f];
        for (int r = known - 1; r >= 0; --r)
        {
            if (ranges[r].start <= address && address < ranges[r].end)
            {
                out.text ("Crashed in plugin: ");
                out.text (ranges[r].name);
                out.text ("\n");
                out.flush();
                writeCrashedInMarker (ranges[r]);
                return;
            }
        }

        // The program's own code or another library of its own comes first:
        // not a plug-in's crash. System libraries are looked through.
        const auto* image = platform::findLoadedImage (address);
        if (image != nullptr && !image->system)
            return;
    }
}

void writeFrames (const std::uint64_t* frames, int count, RawText& out) noexcept
{
    out.text ("Call stack:\n");
    for (int i = 0; i < count; ++i)
    {
        const auto address = frames[i];
        out.text ("  ");
        out.decimal (std::uint64_t (i));
        out.text ("  ");
        if (const auto* image = platform::findLoadedImage (address))
        {
            out.text (platform::fileNamePart (image->path));
            out.text ("  ");
            out.hex (address);
            out.text ("  +");
            out.hex (address - image->loadBias);
            std::uint64_t symbolAddress = 0;
            if (const char* symbol = platform::findSymbol (*image, address, symbolAddress))
            {
                out.text ("  ");
                out.text (symbol);
                out.text (" + ");
                out.decimal (address - symbolAddress);
            }
        }
        else
        {
            out.hex (address);
        }
        out.text ("\n");
    }
}

void copyCut (char* target, size_t capacity, const juce::String& text)
{
    const char* utf8 = text.toRawUTF8();
    const size_t full = std::strlen (utf8);
    size_t length = std::min (full, capacity - 1);
    // Never cut inside a multi-byte character.
    while (length > 0 && length < full && (static_cast<unsigned char> (utf8[length]) & 0xc0) == 0x80)
        --length;
    std::memcpy (target, utf8, length);
    target[length] = 0;
}
} // namespace

namespace detail
{
void (*crashStageHook) (CrashStage stage) noexcept = nullptr;

void raw (const char* text) noexcept
{
    const int fd = logFd;
    if (text != nullptr && fd >= 0)
        writeAll (fd, text, std::strlen (text));
}

void rawHex (std::uint64_t value) noexcept
{
    RawText out;
    out.hex (value);
}
} // namespace detail

void onCrashSignal (int signalNumber, siginfo_t* info, void* context)
{
    const int savedErrno = errno;
    if (detail::crashStageHook != nullptr)
        detail::crashStageHook (detail::CrashStage::entered);
    waitIfAnotherThreadCrashes();

    {
        RawText out;
        out.text ("\n=== CRASH ===\nSignal: ");
        out.text (signalText (signalNumber));
        // A signal sent by a process (si_code <= 0) carries the sender's
        // pid and uid where a fault carries its address.
        if (info != nullptr && signalNumber != SIGABRT && info->si_code > 0)
        {
            out.text (" at ");
            out.hex (reinterpret_cast<std::uint64_t> (info->si_addr));
        }
        out.text ("\nThread: ");
        out.text (platform::isMainThread() ? "main (user interface)" : "other");
        char threadName[16];
        platform::currentThreadName (threadName);
        if (threadName[0] != 0)
        {
            out.text (" \"");
            out.text (threadName);
            out.text ("\"");
        }
        out.text ("\n");

        // The message thread may rewrite the text meanwhile; its last byte stays zero.
        char loading[sizeof (detail::loadingText)];
        std::memcpy (loading, detail::loadingText, sizeof (loading));
        loading[sizeof (loading) - 1] = 0;
        if (loading[0] != 0)
        {
            out.text ("Loading plugin: ");
            out.text (loading);
            out.text ("\n");
        }
        out.flush();

        std::uint64_t frames[maxFrames];
        int count = collectFrames (context, frames);
        if (signalNumber == SIGABRT)
            count = framesThroughUnwinder (context, frames, count);
        if (count > 0)
        {
            attributeCrash (frames, count, out);
            writeFrames (frames, count, out);
        }
        else
        {
            void* own[maxFrames];
            const int ownCount = ::backtrace (own, maxFrames);
            for (int i = 0; i < ownCount; ++i)
                frames[i] = reinterpret_cast<std::uint64_t> (own[i]);
            writeFrames (frames, ownCount, out);
        }
        out.text ("=== END ===\n");
    }
    if (detail::crashStageHook != nullptr)
        detail::crashStageHook (detail::CrashStage::written);

    struct sigaction defaultAction;
    std::memset (&defaultAction, 0, sizeof (defaultAction));
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset (&defaultAction.sa_mask);
    ::sigaction (signalNumber, &defaultAction, nullptr);

    errno = savedErrno;
    // A fault returns and happens again, now with the default action; a
    // signal that would not come again is sent once more.
    if (info == nullptr || signalNumber == SIGTRAP || signalNumber == SIGABRT || info->si_code <= 0)
        ::raise (signalNumber);
}

namespace
{
// A thread that is cancelled unwinds its stack without an exception object
// (a forced unwind); when that unwinding reaches a frame that lets no
// exception out, the runtime ends the program through here with no current
// exception. The unwinder's and the thread library's frames are then on the
// stack.
bool threadIsBeingCancelled()
{
    void* frames[maxFrames];
    const int count = ::backtrace (frames, maxFrames);
    for (int i = 0; i < count; ++i)
    {
        Dl_info info{};
        if (::dladdr (frames[i], &info) == 0 || info.dli_sname == nullptr)
            continue;
        if (std::strcmp (info.dli_sname, "_Unwind_ForcedUnwind") == 0 ||
            std::strncmp (info.dli_sname, "__pthread_unwind", 16) == 0)
            return true;
    }
    return false;
}
} // namespace

void onTerminate()
{
    // Libraries loaded since the list was last copied (an audio server's,
    // before the start-up's second look) get their names in the crash block
    // that the abort below writes.
    platform::refreshLoadedImages();

    if (std::current_exception() == nullptr && threadIsBeingCancelled())
    {
        detail::raw ("\n=== THREAD CANCELLED ===\nA thread was cancelled while it ran code that lets no "
                     "exception out.\n");
        std::abort();
    }

    detail::raw ("\n=== UNCAUGHT C++ EXCEPTION ===\n");
    if (auto current = std::current_exception())
    {
        try
        {
            std::rethrow_exception (current);
        }
        catch (const std::exception& e)
        {
            detail::raw (e.what());
        }
        catch (...)
        {
            detail::raw ("(unknown type)");
        }
    }
    detail::raw ("\n");
    std::abort();
}

//==============================================================================
// Alternate signal stacks for every thread. A thread that overflows its stack
// can only run the handler on a stack of its own, and each thread has its
// own setting, so a thread without one dies of the overflow with no block.
// The stacks are made ahead in one mapping (untouched pages cost nothing),
// so a thread takes one without allocating, the audio thread included.
namespace
{
constexpr int pooledStacks = 64;
char* stackPool = nullptr;
std::atomic<bool> stackTaken[pooledStacks];
std::atomic<bool> threadStacksReady{false};
thread_local int ownStack = -1;           // this thread's pooled stack, -1 none
thread_local char* mappedStack = nullptr; // or a stack mapped for it when the pool ran out

bool hasSignalStack() noexcept
{
    stack_t current{};
    return ::sigaltstack (nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0;
}

bool useSignalStack (char* base) noexcept
{
    stack_t stack{};
    stack.ss_sp = base;
    stack.ss_size = altStackBytes;
    stack.ss_flags = 0;
    return ::sigaltstack (&stack, nullptr) == 0;
}

// Gives the calling thread a pooled stack unless it has one; with mayMap, a
// stack of its own when the pool is used up. Async-signal-safe without mayMap.
void giveThreadSignalStack (bool mayMap) noexcept
{
    if (!threadStacksReady.load (std::memory_order_acquire) || hasSignalStack())
        return;
    for (int i = 0; i < pooledStacks; ++i)
    {
        bool expected = false;
        if (!stackTaken[i].load (std::memory_order_relaxed) &&
            stackTaken[i].compare_exchange_strong (expected, true, std::memory_order_acq_rel))
        {
            if (useSignalStack (stackPool + (size_t)i * altStackBytes))
                ownStack = i;
            else
                stackTaken[i].store (false, std::memory_order_release);
            return;
        }
    }
    if (!mayMap)
        return;
    void* mapped =
        ::mmap (nullptr, altStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED)
        return;
    if (useSignalStack (static_cast<char*> (mapped)))
        mappedStack = static_cast<char*> (mapped);
    else
        ::munmap (mapped, altStackBytes);
}

// At the end of a thread started through pthread_create below.
void releaseThreadSignalStack (void*) noexcept
{
    if (ownStack < 0 && mappedStack == nullptr)
        return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack (&off, nullptr);
    if (ownStack >= 0)
        stackTaken[ownStack].store (false, std::memory_order_release);
    if (mappedStack != nullptr)
        ::munmap (mappedStack, altStackBytes);
    ownStack = -1;
    mappedStack = nullptr;
}

void prepareThreadStacks()
{
    void* pool = ::mmap (nullptr, altStackBytes * pooledStacks, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (pool == MAP_FAILED)
        return;
    stackPool = static_cast<char*> (pool);
    threadStacksReady.store (true, std::memory_order_release);
}

struct ThreadStart
{
    void* (*routine) (void*);
    void* argument;
};

[[maybe_unused]] void* startWithSignalStack (void* boxed)
{
    const ThreadStart start = *static_cast<ThreadStart*> (boxed);
    delete static_cast<ThreadStart*> (boxed);
    giveThreadSignalStack (true);
    void* result = nullptr;
    // The stack is given back however the thread ends: return, pthread_exit or cancellation.
    pthread_cleanup_push (releaseThreadSignalStack, nullptr);
    result = start.routine (start.argument);
    pthread_cleanup_pop (1);
    return result;
}
} // namespace

void prepareThreadForCrashes() noexcept
{
    // After the first call on a thread this is one thread-local read.
    thread_local bool prepared = false;
    if (prepared)
        return;
    prepared = threadStacksReady.load (std::memory_order_acquire);
    giveThreadSignalStack (false);
}
} // namespace kv::applog

// Every thread of the process is started here first: the program's own
// (JUCE's threads, std::thread), the audio server's client threads and a
// plug-in's threads alike. Each gets its signal stack before its code runs.
// The sanitizers wrap thread creation themselves and are left alone.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define KV_SANITIZER_WRAPS_THREADS 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define KV_SANITIZER_WRAPS_THREADS 1
#endif
#ifndef KV_SANITIZER_WRAPS_THREADS
extern "C" int pthread_create (pthread_t* thread, const pthread_attr_t* attributes, void* (*routine) (void*),
                               void* argument)
{
    using Create = int (*) (pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto systemCreate = reinterpret_cast<Create> (::dlsym (RTLD_NEXT, "pthread_create"));
    if (systemCreate == nullptr)
        return EAGAIN;
    if (!kv::applog::threadStacksReady.load (std::memory_order_acquire))
        return systemCreate (thread, attributes, routine, argument);
    auto* start = new (std::nothrow) kv::applog::ThreadStart{routine, argument};
    if (start == nullptr)
        return systemCreate (thread, attributes, routine, argument);
    const int result = systemCreate (thread, attributes, kv::applog::startWithSignalStack, start);
    if (result != 0)
        delete start;
    return result;
}
#endif

namespace kv::applog
{
void installCrashHandlers()
{
    if (handlersInstalled)
        return;
    handlersInstalled = true;

    platform::prepareMainThreadInfo();
    platform::refreshLoadedImages();
    // The first backtrace loads the unwinder; do that now, not in a handler.
    void* warmUp[2];
    ::backtrace (warmUp, 2);

    altStack = new char[altStackBytes];
    useSignalStack (altStack);
    // Threads started from now on get stacks of their own as they start.
    prepareThreadStacks();

    for (const int signalNumber : fatalSignals)
    {
        struct sigaction action;
        std::memset (&action, 0, sizeof (action));
        action.sa_sigaction = onCrashSignal;
        sigemptyset (&action.sa_mask);
        // No SA_RESETHAND: with it, a second thread that faults the same way
        // while the first writes its block would end the process mid-block
        // instead of waiting. The handler restores the default action itself
        // when done, and a fault inside the handler still ends the process at
        // once, as the signal is blocked there and the system then applies
        // the default action.
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        ::sigaction (signalNumber, &action, nullptr);
    }

    std::set_terminate (onTerminate);

    // The window and the audio devices load more libraries once the start-up
    // this is part of has finished; list them then as well.
    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([] { platform::refreshLoadedImages(); });
}

juce::String systemSummary()
{
    const juce::String separator (juce::CharPointer_UTF8 (" \xc2\xb7 "));
    const auto gigabytes = (platform::physicalMemoryBytes() >> 20) / 1024;
    juce::StringArray parts;
    parts.add (platform::operatingSystemDescription());
    parts.add (platform::machineModel());
    parts.add (platform::processorName());
    parts.add (platform::architectureName());
    parts.add (juce::String (gigabytes) + " GB");
    parts.add (platform::localeCode());
    // A part the machine does not tell (no DMI model in a container, say) is
    // left out rather than shown as an empty field between two dots.
    parts.trim();
    parts.removeEmptyStrings();
    return parts.joinIntoString (separator);
}

bool addCodeRange (std::uint64_t start, std::uint64_t end, const juce::String& identifier,
                   const juce::String& name)
{
    static juce::CriticalSection tableLock;
    const juce::ScopedLock sl (tableLock);

    const int count = numRanges;
    for (int i = 0; i < count; ++i)
        if (ranges[i].start == start && ranges[i].end == end)
            return false;
    if (count >= maxRanges || start >= end)
        return false;

    auto& range = ranges[count];
    copyCut (range.identifier, sizeof (range.identifier), identifier);
    copyCut (range.name, sizeof (range.name), name);
    range.start = start;
    range.end = end;
    __atomic_store_n (&numRanges, count + 1, __ATOMIC_RELEASE);
    return true;
}
} // namespace kv::applog
