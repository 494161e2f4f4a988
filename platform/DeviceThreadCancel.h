#pragma once
// The audio device's thread may be cancelled only while it rests between its
// cycles. Closing a JACK device deactivates its client, and the JACK library
// then ends the client's thread with pthread_cancel, an asynchronous one. A
// thread cancelled while still inside the device's code (late with a cycle
// on a busy machine, or waiting for the lock that the device's stop has just
// let go) is unwound through frames that let no exception out, and that ends
// the whole program. Waiting before the close is not enough: the server may
// wake the thread for one more cycle after the wait. So this program defines
// pthread_cancel itself (exported from the executable, it comes before the C
// library for the JACK library, which the framework loads at run time): a
// cancel of the thread recorded here waits, bounded, until that thread sits
// in its ordinary wait between cycles, which a deactivated client's thread
// never leaves again, and then goes to the C library's pthread_cancel. That
// wait is the JACK client's own: a futex wait on a word of its semaphore's
// shared file (/dev/shm/jack_sem.*), as jackd2's library makes it. A process
// with no such file mapped uses a JACK library whose thread rests elsewhere
// (jackd1's waits in poll); its cancels, like every other thread's, go
// straight through.
namespace kv::platform
{
/** Records the calling thread as the audio device's. Called by the device's
    callback at every cycle: a compare with the last one recorded, no lock,
    no allocation. */
void noteAudioDeviceThread() noexcept;

/** The kernel's id of the thread last recorded by noteAudioDeviceThread, or 0. */
int audioDeviceThread() noexcept;

/** Whether the thread (the kernel's id, in this process) sits in the JACK
    client's wait between its cycles: a futex wait on a word inside a mapping
    of a JACK semaphore's file, so it is in none of the device's or the
    program's code. A wait on any other lock is not that rest. A thread that
    is gone, or a system that does not tell, counts as resting. */
bool restsBetweenCycles (int thread) noexcept;

/** Whether a JACK semaphore's file is mapped in this process, as jackd2's
    library maps one for each client it wakes or waits for. */
bool jackSemaphoresMapped() noexcept;

/** Cancels of the recorded device thread since the start of the run, how
    many of them still found the thread away from its rest when they went on
    (its wait ran out), and how many went on without a wait, since no JACK
    semaphore was mapped. */
struct DeviceThreadCancels
{
    int seen = 0;
    int awayFromRest = 0;
    int straight = 0;
};
DeviceThreadCancels deviceThreadCancels() noexcept;

} // namespace kv::platform
