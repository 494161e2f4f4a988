#include "audio/PluginCalls.h"

namespace kv::plugincalls
{
namespace
{
juce::SpinLock callLock;
std::optional<Call> now;
std::uint64_t serials = 0;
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
} // namespace kv::plugincalls
