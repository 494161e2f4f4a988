#pragma once
#include <juce_core/juce_core.h>

// Opening an audio device can hang for good inside an audio library: the JACK
// library waits without limit for a lock in its shared metadata database
// (/dev/shm/jack_db-<uid>) that a JACK program killed while it connected can
// leave taken, and an ALSA device routed to JACK waits there the same way.
// Nothing gets a thread out of such a wait, and at start the program would
// never show its window. So an open that may hang is tried first in a child
// process with a time limit, and a device whose trial hangs is left out for
// the rest of the run.
namespace kv::deviceprobe
{
enum class Outcome
{
    opened,
    failed,
    hung
};

/** The executable a trial starts ("--probe-audio <pid> <what>"). Empty (tests
    that start no such program): no trial is made and every open is let through. */
extern juce::File probeExecutable;

/** How long a trial may take before its open counts as hanging: a healthy one
    takes milliseconds, and seconds on a machine under heavy load. */
constexpr int hangMs = 10000;

/** The trial's own part, in the child: what = {"jack"} (a client of the JACK
    server, not starting one) or {"alsa", <pcm id>} (the PCM for playback and
    for capture, not blocking). The exit status: 0 opened, 1 failed, 2 what
    was not understood. */
int runProbe (int argc, char* argv[]);

/** Tries the open in a child and waits for it, up to limitMs. A child still
    inside its open at the limit is left to go on, not killed: a process killed
    inside the JACK library while it holds the database's lock is exactly what
    leaves that lock taken for everybody after. It ends with the thread that
    started it, or when stillHangs finds its wait can't end. Message thread. */
Outcome tryOpen (const juce::StringArray& what, int limitMs = hangMs);

/** Whether the trial of `what` that hung still waits behind the same lock. False
    once it has ended (slow, not stuck), and once the JACK database it waits in
    was removed (the lock cleared; the trial, which would wait for ever on the
    old one, is ended): the open may then be tried again. Message thread. */
bool stillHangs (const juce::StringArray& what);

/** The id of the ALSA PCM the framework lists under this name, for input or
    output, as it lists them; empty when it lists no such name. */
juce::String alsaIdOf (const juce::String& name, bool input);
} // namespace kv::deviceprobe
