#pragma once
#include <cstdint>

// What the crash handler needs to know about the thread it interrupted, on
// Linux x86-64. The handler was laid out around another system's thread and
// machine-context queries; here the registers come from the signal's
// ucontext, the thread's identity from gettid and prctl, and its stack range
// from values prepared at start-up (main thread) or from /proc/self/maps read
// with plain system calls (other threads). Everything but
// prepareMainThreadInfo is async-signal-safe.
namespace kv::platform
{
/** The registers of the interrupted code that the frame walk starts from. */
struct InterruptedRegisters
{
    std::uint64_t instructionPointer = 0;
    std::uint64_t framePointer = 0;
    std::uint64_t stackPointer = 0;
};

/** An address range [low, high); empty when both are 0. */
struct StackRange
{
    std::uint64_t low = 0;
    std::uint64_t high = 0;
};

/** Notes the calling (main) thread's stack range and its default name.
    Call once on the main thread before any crash may happen. */
void prepareMainThreadInfo();

/** Registers from the third argument of an SA_SIGINFO handler; all 0 when it is null. */
InterruptedRegisters interruptedRegisters (const void* signalContext) noexcept;

/** True on the process's main thread (its thread id equals the process id). */
bool isMainThread() noexcept;

/** The calling thread's name, zero-terminated, at most 15 bytes. Empty while
    the name is still the one the system gave the process (the program's file
    name, which says nothing): the main thread starts with it, and a thread
    that nobody named inherits it. */
void currentThreadName (char (&name)[16]) noexcept;

/** The stack of the calling thread, whose interrupted stack pointer is given:
    the range prepared for the main thread, else the readable mapping that
    holds the stack pointer. Empty when unknown. */
StackRange crashedThreadStack (std::uint64_t stackPointer) noexcept;
} // namespace kv::platform
