#pragma once
#include <juce_core/juce_core.h>

#include <optional>

// Opening an audio device can hang for good inside an audio library: the JACK
// library waits without limit for a lock in its shared metadata database
// (/dev/shm/jack_db-<uid>) that a JACK program killed while it connected can
// leave taken, and an ALSA device routed to JACK waits there the same way.
// Nothing gets a thread out of such a wait, and at start the program would
// never show its window. So an open that may hang (JACK's, and an ALSA PCM's
// routed to JACK) is tried first in a child process of its own, a small
// program beside the program's executable, with a time limit, and a device
// whose trial hangs is left out until the lock is cleared. As every one of
// these opens waits behind the same lock, one trial answers for all of them:
// "jack-lock", a client of a JACK server that is not there, which passes the
// lock (or waits behind it) without a real client's round trips.
//
// The trial is begun before the window is made, and an open then takes the
// answer that is already there: it is made once in a start; later (a change,
// a device looked for again) an answer older than a few seconds is tried again.
namespace kv::deviceprobe
{
enum class Outcome
{
    opened,
    failed,
    hung
};

/** The trial program ("korvalint-probe <pid> <what>", what: {"jack"} a client
    of the server, {"jack-lock"} the library's lock alone, {"alsa", <pcm id>}
    the PCM). Empty (tests that start
    no such program): no trial is made and every open is let through. */
extern juce::File probeExecutable;

/** The trial program beside this executable, as it is installed and built. */
juce::File probeBesideExecutable();

/** How long a trial may take before its open counts as hanging: a healthy one
    takes milliseconds, and seconds on a machine under heavy load. */
constexpr int hangMs = 10000;

/** The limit the opens here wait with: hangMs; a test that knows its trial
    hangs shortens it. */
inline int hangLimitMs = hangMs;

/** How long an answer stays good for an open after the start (see above). */
constexpr int reuseMs = 3000;

/** Whether opening `what` may hang behind JACK's lock, and so needs a trial:
    {"jack"} does; {"alsa", <pcm id>} when the PCM's definition leads to one
    of type jack (the ALSA JACK plug-in), through its slaves as well. */
bool mayHang (const juce::StringArray& what);

/** Begins the trial that answers for an open of `what` (one that mayHang) in
    the background unless one runs or answered (see above); returns at once.
    Message thread, or main before it. */
void begin (const juce::StringArray& what);

/** Begins the trial every open that may hang needs. */
void beginAll();

/** The answer for an open of `what` (one that mayHang): the one a trial of this
    start (or a recent one) gave, else the trial's, waiting for it up to
    limitMs after it began. Message thread. */
Outcome answerFor (const juce::StringArray& what, int limitMs = hangLimitMs);

/** A trial of `what` itself made now (joining one that runs). A child still inside its open at the limit is
   left to go on, not killed: a process killed inside the JACK library while it holds the database's lock is
   exactly what leaves that lock taken for everybody after. When the thread that started it ends, it goes on
   to its end for up to 10 s more; it also ends when stillHangs finds its wait can't end. Message thread. */
Outcome tryOpen (const juce::StringArray& what, int limitMs = hangLimitMs);

/** The answer for a close of a device of `what` that is open: whether the open
    would hang now, and so the close. During the start the start's answer;
    after it a trial made now (the lock may have been taken since the device
    opened), or one keepFresh began a moment ago. */
Outcome answerForClose (const juce::StringArray& what, int limitMs = hangLimitMs);

/** While a choice of device may come (the audio settings are shown): begins
    again in the background every trial whose answer is older than about a
    second, so that an open or a close then finds a recent answer and need
    not wait for one. Returns at once. Message thread. */
void keepFresh();

/** The start is over: from now on answers older than reuseMs are tried again.
    The trials the start made, each with its answer ("jack-lock opened"; "none"),
    for the run log; empty when the start was over already. */
juce::String settle();

/** Whether the trial of `what` that hung still waits behind the same lock. False
    once it has ended (slow, not stuck), and once the JACK database it waits in
    was removed (the lock cleared; the trial, which would wait for ever on the
    old one, is ended): the open may then be tried again. While JACK's own trial
    hangs, so does every ALSA PCM routed to JACK. Cheap: no trial. Message thread. */
bool stillHangs (const juce::StringArray& what);

/** The id of the ALSA PCM the framework lists under this name, for input or
    output, as it lists them; empty when it lists no such name. */
juce::String alsaIdOf (const juce::String& name, bool input);

/** alsaIdOf for each of these names, from one look at the list. */
juce::StringArray alsaIdsOf (const juce::StringArray& names, bool input);
} // namespace kv::deviceprobe
