#include "app/LogBridge.h"
#include "app/AppLog.h"

namespace kv
{
void LogBridge::logMessage (const juce::String& message)
{
    applog::write (message);
}
} // namespace kv
