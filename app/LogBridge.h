#pragma once
#include <juce_core/juce_core.h>

namespace kv
{
/** Sends the framework's own log messages into the run log as time-stamped lines. */
class LogBridge : public juce::Logger
{
public:
    /** Any thread; see kv::applog::write. */
    void logMessage (const juce::String& message) override;
};
} // namespace kv
