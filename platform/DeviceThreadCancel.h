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
// never leaves again, and then goes to the C library's pthread_cancel. Every
// other thread's cancel goes straight through.
namespace kv::platform
{
/** Records the calling thread as the audio device's. Called by the device's
    callback at every cycle: a compare with the last one recorded, no lock,
    no allocation. */
void noteAudioDeviceThread() noexcept;

/** Whether the thread (the kernel's id, in this process) sits in a plain
    futex wait, as an audio server's client thread does between its cycles,
    so it is in none of the device's or the program's code. A thread that is
    gone, or a system that does not tell, counts as resting. */
bool restsBetweenCycles (int thread) noexcept;

/** Cancels of the recorded device thread since the start of the run, and how
    many of them still found the thread away from its rest when they went on
    (its wait ran out). */
struct DeviceThreadCancels
{
    int seen = 0;
    int awayFromRest = 0;
};
DeviceThreadCancels deviceThreadCancels() noexcept;

} // namespace kv::platform
