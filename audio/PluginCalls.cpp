#include "audio/PluginCalls.h"

#include <algorithm>
#include <vector>

namespace kv::plugincalls
{
namespace
{
juce::SpinLock callLock;
std::optional<Call> now;
std::uint64_t serials = 0;

struct Window
{
    const void* key;
    Call call;
};
// Open plug-in windows, the one shown last at the end.
std::vector<Window> windows;
} // namespace

Scope::Scope (const juce::PluginDescription& description, int slot, const char* doing)
    : watched (juce::MessageManager::existsAndIsCurrentThread())
{
    if (!watched)
        return;
    Call call;
    call.description = description;
    call.slot = slot;
    call.doing = doing;
    call.sinceMs = juce::Time::getMillisecondCounter();
    const juce::SpinLock::ScopedLockType sl (callLock);
    call.serial = ++serials;
    outer = std::move (now);
    now = std::move (call);
}

Scope::~Scope()
{
    if (!watched)
        return;
    std::optional<Call> done;
    {
        const juce::SpinLock::ScopedLockType sl (callLock);
        done = std::move (now);
        now = std::move (outer);
    }
    // The description's strings are freed outside the lock.
}

std::optional<Call> current()
{
    const juce::SpinLock::ScopedLockType sl (callLock);
    return now;
}

namespace
{
// Puts `added` (when given) in the place of `key`'s window. Only the message
// thread changes the list; the vector's growth and the strings' copies (and
// the old list's release) are made outside the lock as far as they can be, as
// the watcher only ever holds it for a copy.
void replaceWindow (const void* key, std::optional<Window> added)
{
    std::vector<Window> others;
    {
        const juce::SpinLock::ScopedLockType sl (callLock);
        others = windows;
    }
    others.erase (
        std::remove_if (others.begin(), others.end(), [key] (const Window& w) { return w.key == key; }),
        others.end());
    if (added.has_value())
        others.push_back (std::move (*added));
    const juce::SpinLock::ScopedLockType sl (callLock);
    std::swap (windows, others);
}
} // namespace

void windowShown (const void* key, const juce::PluginDescription& description, int slot)
{
    Window window{key, {}};
    window.call.description = description;
    window.call.slot = slot;
    window.call.doing = "showing its window";
    replaceWindow (key, std::move (window));
}

void windowMoved (const void* key, int slot)
{
    const juce::SpinLock::ScopedLockType sl (callLock);
    for (auto& window : windows)
        if (window.key == key)
            window.call.slot = slot;
}

void windowGone (const void* key)
{
    replaceWindow (key, std::nullopt);
}

std::optional<Call> lastWindow (juce::uint32 sinceMs)
{
    std::optional<Call> call;
    {
        const juce::SpinLock::ScopedLockType sl (callLock);
        if (windows.empty())
            return std::nullopt;
        call = windows.back().call;
    }
    call->sinceMs = sinceMs;
    return call;
}
} // namespace kv::plugincalls
