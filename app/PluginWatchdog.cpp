#include "app/PluginWatchdog.h"
#include "app/AppLog.h"
#include "audio/PluginCalls.h"
#include "platform/QuitSignal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace kv::pluginwatchdog
{
namespace
{
constexpr int pollMs = 50;

std::atomic<bool> quitUnderWay{false};
std::mutex beforeEndLock;
std::function<void()> beforeEnd;

juce::String callText (const plugincalls::Call& call)
{
    juce::String text;
    if (call.slot >= 0)
        text << "Slot " << (call.slot + 1) << ": ";
    return text + call.description.name;
}

class Watcher : public juce::Thread
{
public:
    Watcher() : juce::Thread ("plugin watch") {}
    ~Watcher() override { stopThread (2000); }

    void run() override
    {
        std::uint64_t reported = 0;
        juce::String reportedName;
        while (!threadShouldExit())
        {
            wait (pollMs);
            const auto call = plugincalls::current();
            if (reported != 0 && (!call.has_value() || call->serial != reported))
            {
                applog::write ("Plugin " + reportedName + " responds again");
                applog::clearStuckIn();
                reported = 0;
            }
            if (!call.has_value() ||
                (int)(juce::Time::getMillisecondCounter() - call->sinceMs) < stuckAfterMs)
                continue;

            if (reported != call->serial)
            {
                // The marker goes first: whoever reads the log line (or kills
                // the program on seeing it) finds it there.
                applog::markStuckIn (call->description, call->doing);
                applog::write (callText (*call) + " stopped responding while " + call->doing);
                reported = call->serial;
                reportedName = call->description.name;
            }
            if (platform::terminationRequested() || quitUnderWay.load())
                endNow (*call);
        }
    }

private:
    // The message thread is inside the plug-in for good: nothing it owns is
    // touched, the run stays unfinished (the marker names the plug-in) and
    // the process ends as a quit does.
    [[noreturn]] static void endNow (const plugincalls::Call& call)
    {
        applog::write ("Quitting while plugin " + call.description.name + " is not responding (" +
                       call.doing + "): the program ends without it");
        {
            const std::lock_guard<std::mutex> sl (beforeEndLock);
            if (beforeEnd)
                beforeEnd();
        }
        applog::write ("Quit");
        applog::endRun (false);
        std::fflush (nullptr);
        std::_Exit (0);
    }
};

std::unique_ptr<Watcher> watcher;
} // namespace

void start()
{
    if (watcher != nullptr)
        return;
    watcher = std::make_unique<Watcher>();
    watcher->startThread();
}

void stop()
{
    watcher.reset();
}

void quitting()
{
    quitUnderWay = true;
}

void setBeforeEnd (std::function<void()> fn)
{
    const std::lock_guard<std::mutex> sl (beforeEndLock);
    beforeEnd = std::move (fn);
}
} // namespace kv::pluginwatchdog
