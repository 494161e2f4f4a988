#include "app/AppLog.h"
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv::applog
{
volatile int logFd = -1;
char crashedInPath[1024] = {};
namespace detail
{
char loadingText[1024] = {};
}
namespace
{
Previous prev;
juce::CriticalSection logLock;
juce::File logFolder;
} // namespace

void startRun() {}
void endRun() {}
void write(const juce::String&) {}
void writeLocked(const juce::String&) {}
void beginLoading(const juce::PluginDescription&) {}
void endLoading(const juce::PluginDescription&) {}
const Previous& previousRun() { return prev; }
juce::String readTail(const juce::File&, int) { return {}; }
juce::String logName(const juce::PluginDescription& d) { return d.manufacturerName + ": " + d.name; }
juce::File folder() { return logFolder; }
juce::CriticalSection& lock() { return logLock; }
} // namespace kv::applog
