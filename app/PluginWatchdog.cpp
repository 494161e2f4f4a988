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
constexpr int beatMs = 100;

std::atomic<bool> quitUnderWay{false};
// When the message thread last ran its beat; 0 before the first.
std::atomic<juce::uint32> lastBeatMs{0};
// Stalls seen through the beat get serials of their own, apart from the calls'.
constexpr std::uint64_t windowStallSerials = std::uint64_t (1) << 63;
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
        juce::PluginDescription reportedPlugin;
        while (!threadShouldExit())
        {
            wait (pollMs);
            const auto call = stall();
            if (reported != 0 && (!call.has_value() || call->serial != reported))
            {
                applog::clearStuckIn (reportedPlugin);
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
                reportedPlugin = call->description;
            }
            if (platform::terminationRequested() || quitUnderWay.load())
                endNow (*call);
        }
    }

private:
    // The call the message thread is inside; else, once it has missed its
    // beat for stuckAfterMs, the plug-in whose window is open (whose editor
    // code it runs outside any call: painting, mouse, the editor's timers).
    static std::optional<plugincalls::Call> stall()
    {
        if (auto call = plugincalls::current())
            return call;
        // A quit under way keeps the message thread on its own work (waiting
        // for jobs, closing the device) with the windows still open.
        const auto beat = lastBeatMs.load();
        if (beat == 0 || quitUnderWay.load() ||
            (int)(juce::Time::getMillisecondCounter() - beat) < stuckAfterMs)
            return std::nullopt;
        auto window = plugincalls::lastWindow (beat);
        if (window.has_value())
            window->serial = windowStallSerials | beat;
        return window;
    }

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

// The message thread's sign of life, from its own timer.
class Beat : public juce::Timer
{
public:
    Beat()
    {
        timerCallback();
        startTimer (beatMs);
    }
    ~Beat() override
    {
        stopTimer();
        lastBeatMs = 0;
    }
    void timerCallback() override
    {
        lastBeatMs = juce::jmax ((juce::uint32)1, juce::Time::getMillisecondCounter());
    }
};

std::unique_ptr<Watcher> watcher;
std::unique_ptr<Beat> beat;
} // namespace

void start()
{
    if (watcher != nullptr)
        return;
    beat = std::make_unique<Beat>();
    watcher = std::make_unique<Watcher>();
    watcher->startThread();
}

void stop()
{
    watcher.reset();
    beat.reset();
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
