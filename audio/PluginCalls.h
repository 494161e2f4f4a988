#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <optional>

// Which plug-in the message thread is inside now, and since when: a plug-in
// that never comes back from a call made there freezes the whole program,
// and only another thread can then tell which plug-in did it (the watchdog
// in app/PluginWatchdog.h reads it).
namespace kv::plugincalls
{
/** One call into a plug-in on the message thread. */
struct Call
{
    juce::PluginDescription description;
    int slot = -1;            ///< 0..3, or -1 for a plug-in no slot holds any more
    const char* doing = "";   ///< what the call is for, such as "restoring its settings"
    juce::uint32 sinceMs = 0; ///< juce::Time::getMillisecondCounter() when it began
    std::uint64_t serial = 0; ///< tells one call from the next
};

/** Marks a call into a plug-in for as long as it lives, when made on the
    message thread (elsewhere it does nothing); a call made inside another
    one is the one shown until it returns. `doing` must outlive the scope. */
class Scope
{
public:
    Scope (const juce::PluginDescription& description, int slot, const char* doing);
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

private:
    bool watched = false;
    std::optional<Call> outer;
};

/** The call the message thread is inside now, if any. Any thread. */
std::optional<Call> current();

/** A plug-in's window is shown (or brought to the front): its editor runs
    plug-in code on the message thread outside any call the program makes
    (painting, mouse, its own timers), so a message thread that stops
    answering while it is open is put down to it. `key` tells one window from
    another (the plug-in instance); showing it again updates its slot. Message thread. */
void windowShown (const void* key, const juce::PluginDescription& description, int slot);

/** The window of `key` now stands for `slot` (its plug-in was moved); its place
    among the windows stays. Message thread. */
void windowMoved (const void* key, int slot);

/** The window of `key` is gone. Message thread. */
void windowGone (const void* key);

/** The plug-in whose window was shown last among those still open, as a call
    "showing its window" that began at `sinceMs`; nothing when none is open. Any thread. */
std::optional<Call> lastWindow (juce::uint32 sinceMs);
} // namespace kv::plugincalls
