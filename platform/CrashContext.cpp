#include "platform/CrashContext.h"

#include <cstring>

#include <fcntl.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

namespace kv::platform
{
namespace
{
StackRange mainThreadStack;
char mainThreadDefaultName[16] = {};

int parseHexDigit (char c) noexcept
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One /proc/self/maps line: "start-end perms ...". Returns false when the
// line does not have that shape.
bool parseMapsLine (const char* line, std::uint64_t& start, std::uint64_t& end, bool& readable) noexcept
{
    start = end = 0;
    const char* p = line;
    int digits = 0;
    for (int d; (d = parseHexDigit (*p)) >= 0; ++p, ++digits)
        start = (start << 4) | std::uint64_t (d);
    if (digits == 0 || *p++ != '-')
        return false;
    digits = 0;
    for (int d; (d = parseHexDigit (*p)) >= 0; ++p, ++digits)
        end = (end << 4) | std::uint64_t (d);
    if (digits == 0 || *p++ != ' ')
        return false;
    readable = *p == 'r';
    return true;
}

StackRange mappingHolding (std::uint64_t address) noexcept
{
    const int fd = ::open ("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};

    StackRange found;
    char buffer[4096];
    char line[256];
    size_t lineLength = 0;
    bool done = false;
    while (!done)
    {
        const auto n = ::read (fd, buffer, sizeof (buffer));
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n && !done; ++i)
        {
            if (buffer[i] != '\n')
            {
                // Only the line's start matters; the rest of a long line is dropped.
                if (lineLength < sizeof (line) - 1)
                    line[lineLength++] = buffer[i];
                continue;
            }
            line[lineLength] = 0;
            std::uint64_t start, end;
            bool readable = false;
            if (parseMapsLine (line, start, end, readable) && address >= start && address < end)
            {
                if (readable)
                    found = {start, end};
                done = true;
            }
            lineLength = 0;
        }
    }
    ::close (fd);
    return found;
}
} // namespace

void prepareMainThreadInfo()
{
    pthread_attr_t attributes;
    if (pthread_getattr_np (pthread_self(), &attributes) == 0)
    {
        void* address = nullptr;
        size_t size = 0;
        if (pthread_attr_getstack (&attributes, &address, &size) == 0 && address != nullptr)
            mainThreadStack = {reinterpret_cast<std::uint64_t> (address),
                               reinterpret_cast<std::uint64_t> (address) + size};
        pthread_attr_destroy (&attributes);
    }

    ::prctl (PR_GET_NAME, mainThreadDefaultName, 0, 0, 0);
    mainThreadDefaultName[15] = 0;
}

InterruptedRegisters interruptedRegisters (const void* signalContext) noexcept
{
    InterruptedRegisters registers;
    if (signalContext == nullptr)
        return registers;
#if defined(__x86_64__)
    const auto& machine = static_cast<const ucontext_t*> (signalContext)->uc_mcontext;
    registers.instructionPointer = static_cast<std::uint64_t> (machine.gregs[REG_RIP]);
    registers.framePointer = static_cast<std::uint64_t> (machine.gregs[REG_RBP]);
    registers.stackPointer = static_cast<std::uint64_t> (machine.gregs[REG_RSP]);
#endif
    return registers;
}

bool isMainThread() noexcept
{
    return ::syscall (SYS_gettid) == ::getpid();
}

void currentThreadName (char (&name)[16]) noexcept
{
    std::memset (name, 0, sizeof (name));
    if (::prctl (PR_GET_NAME, name, 0, 0, 0) != 0)
        name[0] = 0;
    name[15] = 0;
    if (std::strcmp (name, mainThreadDefaultName) == 0)
        name[0] = 0;
}

StackRange crashedThreadStack (std::uint64_t stackPointer) noexcept
{
    if (isMainThread() && mainThreadStack.high != 0)
        return mainThreadStack;
    return mappingHolding (stackPointer);
}
} // namespace kv::platform
