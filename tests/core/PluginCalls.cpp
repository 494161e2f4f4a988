// Every call the message thread makes into a plug-in is named while it
// lasts, with its slot and what it is for; a watching thread names one that
// does not come back in the "crashed-in" marker and the log within seconds,
// and takes both back when it returns.
#include "app/AppLog.h"
#include "app/PluginWatchdog.h"
#include "audio/Chain.h"
#include "audio/PluginCalls.h"
#include "support/FakeProcessors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using kv::test::FakeProcessor;

namespace
{
enum class Where
{
    setState,
    getState,
    prepare,
    release,
    reset,
    destructor
};

// Waits inside the chosen call until the test lets it go (or a deadline
// passes, so that a call nobody sees fails the test instead of hanging it).
class WaitingFake : public FakeProcessor
{
public:
    WaitingFake (Where where, std::atomic<bool>& letGo)
        : FakeProcessor (FakeProcessor::stereoBuses(), {}, "Waiting"), where (where), letGo (letGo)
    {
    }
    ~WaitingFake() override { waitIf (Where::destructor); }

    std::atomic<bool> armed{false};

    void prepareToPlay (double rate, int block) override
    {
        waitIf (Where::prepare);
        FakeProcessor::prepareToPlay (rate, block);
    }
    void releaseResources() override
    {
        waitIf (Where::release);
        FakeProcessor::releaseResources();
    }
    void reset() override { waitIf (Where::reset); }
    void getStateInformation (juce::MemoryBlock& destData) override
    {
        waitIf (Where::getState);
        FakeProcessor::getStateInformation (destData);
    }
    void setStateInformation (const void* data, int size) override
    {
        waitIf (Where::setState);
        FakeProcessor::setStateInformation (data, size);
    }

private:
    void waitIf (Where call)
    {
        if (call != where || !armed.load())
            return;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
        while (!letGo.load() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    Where where;
    std::atomic<bool>& letGo;
};

juce::PluginDescription describe (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.manufacturerName = "Tests";
    d.pluginFormatName = "Fake";
    d.fileOrIdentifier = name;
    return d;
}
} // namespace

TEST (PluginCalls, EveryMessageThreadCallIntoAPluginIsNamedWhileItLasts)
{
    struct Case
    {
        Where where;
        const char* doing;
    };
    const Case cases[] = {
        {Where::setState, "restoring its settings"},     {Where::getState, "saving its settings"},
        {Where::prepare, "getting ready to play"},       {Where::release, "getting ready to play"},
        {Where::reset, "resetting after invalid audio"}, {Where::destructor, "being removed"},
    };
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());

    for (const auto& c : cases)
        for (const int slot : {0, 2})
        {
            SCOPED_TRACE (juce::String (c.doing) + ", slot " + juce::String (slot + 1));
            std::atomic<bool> letGo{false};
            kv::Chain chain;
            const auto description = describe ("Waiting " + juce::String (slot));
            auto fake = std::make_unique<WaitingFake> (c.where, letGo);
            auto* raw = fake.get();
            juce::MemoryBlock state ("x", 1);
            if (c.where != Where::setState)
                chain.setPlugin (slot, std::move (fake), description, state);
            raw->armed = true;

            // What another thread sees while the call lasts; it lets the call
            // go once it has seen it named.
            std::optional<kv::plugincalls::Call> seen;
            std::thread watcher (
                [&]
                {
                    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
                    while (!seen.has_value() && std::chrono::steady_clock::now() < deadline)
                    {
                        if (auto call = kv::plugincalls::current();
                            call.has_value() && call->description.name == description.name &&
                            juce::String (call->doing) == c.doing)
                            seen = call;
                        std::this_thread::sleep_for (std::chrono::milliseconds (1));
                    }
                    letGo = true;
                });

            switch (c.where)
            {
            case Where::setState:
                chain.setPlugin (slot, std::move (fake), description, state);
                break;
            case Where::getState:
                (void)chain.getState (slot);
                break;
            case Where::prepare:
            case Where::release:
                chain.rebuild();
                break;
            case Where::reset:
                chain.guarded (slot, "resetting after invalid audio",
                               [] (juce::AudioProcessor& p) { p.reset(); });
                break;
            case Where::destructor:
            {
                auto removed = std::move (chain.slots[(size_t)slot].processor);
                chain.slots[(size_t)slot].description = {};
                chain.rebuild();
                chain.release (std::move (removed), description);
                break;
            }
            }
            watcher.join();

            ASSERT_TRUE (seen.has_value()) << "the call was never named";
            EXPECT_EQ (seen->slot, c.where == Where::destructor ? -1 : slot);
            EXPECT_EQ (seen->description.createIdentifierString(), description.createIdentifierString());
            EXPECT_FALSE (kv::plugincalls::current().has_value()) << "the call is named after it returned";
            if (c.where != Where::destructor)
                raw->armed = false;
        }
}

TEST (PluginCalls, AScopeOffTheMessageThreadNamesNothing)
{
    std::thread other (
        []
        {
            const kv::plugincalls::Scope call (describe ("Elsewhere"), 0, "rendering");
            EXPECT_FALSE (kv::plugincalls::current().has_value());
        });
    other.join();
}

class PluginWatchdogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::createTempFile ("pluginwatch");
        root.createDirectory();
        ::setenv ("XDG_STATE_HOME", root.getFullPathName().toRawUTF8(), 1);
        kv::applog::startRun();
        kv::pluginwatchdog::start();
    }

    void TearDown() override
    {
        kv::pluginwatchdog::stop();
        kv::applog::endRun();
        root.deleteRecursively();
    }

    juce::File root;
};

TEST_F (PluginWatchdogTest, ACallThatDoesNotReturnIsNamedWithinSecondsAndForgottenWhenItReturns)
{
    const auto marker = root.getChildFile ("Korvalint/crashed-in");
    const auto log = root.getChildFile ("Korvalint/Korvalint.log");
    const auto description = describe ("Slow");
    ASSERT_TRUE (juce::MessageManager::existsAndIsCurrentThread());
    {
        const auto began = juce::Time::getMillisecondCounterHiRes();
        const kv::plugincalls::Scope call (description, 0, "restoring its settings");
        // The wait ends on the marker itself; its bound is what a detection
        // ten times too late misses and a loaded machine still meets.
        while (!marker.existsAsFile() && juce::Time::getMillisecondCounterHiRes() - began < 60000.0)
            juce::Thread::sleep (20);
        const auto took = juce::Time::getMillisecondCounterHiRes() - began;
        ASSERT_TRUE (marker.existsAsFile());
        EXPECT_LT (took, 8000.0) << "named too late";
        EXPECT_GE (took, (double)kv::pluginwatchdog::stuckAfterMs - 50.0) << "named before it had a chance";
        EXPECT_EQ (marker.loadFileAsString(),
                   description.createIdentifierString() + "\tTests: Slow\trestoring its settings\n");
        // The marker comes first, the log line right after it.
        const juce::String line ("Slot 1: Slow stopped responding while restoring its settings");
        for (int waited = 0; waited < 60000 && !log.loadFileAsString().contains (line); waited += 20)
            juce::Thread::sleep (20);
        EXPECT_TRUE (log.loadFileAsString().contains (line)) << log.loadFileAsString();
    }
    for (int waited = 0; waited < 60000 && marker.existsAsFile(); waited += 20)
        juce::Thread::sleep (20);
    EXPECT_FALSE (marker.existsAsFile()) << "the marker stays after the call returned";
    for (int waited = 0; waited < 60000 && !log.loadFileAsString().contains ("Plugin Slow responds again");
         waited += 20)
        juce::Thread::sleep (20);
    EXPECT_TRUE (log.loadFileAsString().contains ("Plugin Slow responds again")) << log.loadFileAsString();
}

// Painting, mouse handling and an editor's timers run plug-in code on the
// message thread without any call the program makes: a message thread that
// stops answering while a plug-in window is open is put down to the plug-in
// whose window was shown last, and nothing is named without a window.
TEST_F (PluginWatchdogTest, AWindowThatStopsTheMessageThreadIsNamedAfterItsPlugin)
{
    const auto marker = root.getChildFile ("Korvalint/crashed-in");
    const auto log = root.getChildFile ("Korvalint/Korvalint.log");
    const auto painter = describe ("Painter"), other = describe ("Other");
    const int painterKey = 0, otherKey = 0;
    // The message thread stays away for longer than the watchdog's limit,
    // until the marker says it was seen, or a bound a loaded machine meets.
    const auto stopAnswering = [&marker] (bool untilNamed)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        const auto began = juce::Time::getMillisecondCounterHiRes();
        const double bound = untilNamed ? 60000.0 : kv::pluginwatchdog::stuckAfterMs * 2.0;
        while (!(untilNamed && marker.existsAsFile()) &&
               juce::Time::getMillisecondCounterHiRes() - began < bound)
            juce::Thread::sleep (20);
        return juce::Time::getMillisecondCounterHiRes() - began;
    };

    stopAnswering (false);
    EXPECT_FALSE (marker.existsAsFile()) << "a stall without a plug-in window was put down to a plug-in";

    kv::plugincalls::windowShown (&painterKey, painter, 1);
    kv::plugincalls::windowShown (&otherKey, other, 3);
    kv::plugincalls::windowShown (&painterKey, painter, 1); // brought to the front again
    kv::plugincalls::windowMoved (&painterKey, 2);
    const auto took = stopAnswering (true);
    ASSERT_TRUE (marker.existsAsFile());
    EXPECT_LT (took, 8000.0) << "named too late";
    EXPECT_EQ (marker.loadFileAsString(),
               painter.createIdentifierString() + "\tTests: Painter\tshowing its window\n");
    const juce::String line ("Slot 3: Painter stopped responding while showing its window");
    for (int waited = 0; waited < 60000 && !log.loadFileAsString().contains (line); waited += 20)
        juce::Thread::sleep (20);
    EXPECT_TRUE (log.loadFileAsString().contains (line)) << log.loadFileAsString();

    // Answering again, it is no longer named.
    for (int waited = 0; waited < 60000 && marker.existsAsFile(); waited += 100)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    EXPECT_FALSE (marker.existsAsFile());
    EXPECT_TRUE (log.loadFileAsString().contains ("Plugin Painter responds again")) << log.loadFileAsString();

    // Its window closed, the other one's plug-in is the one named.
    kv::plugincalls::windowGone (&painterKey);
    stopAnswering (true);
    EXPECT_TRUE (marker.loadFileAsString().startsWith (other.createIdentifierString() + "\t"));
    kv::plugincalls::windowGone (&otherKey);
    for (int waited = 0; waited < 60000 && marker.existsAsFile(); waited += 100)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
}

// The audio thread and the message thread stuck in one plug-in at once: the
// marker names it while either is, and its return is logged once.
TEST_F (PluginWatchdogTest, TwoStallsInOnePluginEndInOneLine)
{
    const auto marker = root.getChildFile ("Korvalint/crashed-in");
    const auto log = root.getChildFile ("Korvalint/Korvalint.log");
    const auto stuck = describe ("Stuck"), slow = describe ("Slow");
    kv::applog::markStuckIn (stuck, "processing audio");
    kv::applog::markStuckIn (slow, "saving its settings");
    kv::applog::markStuckIn (stuck, "getting ready to play");
    EXPECT_TRUE (marker.loadFileAsString().endsWith ("\tgetting ready to play\n"));

    kv::applog::clearStuckIn (stuck);
    EXPECT_FALSE (log.loadFileAsString().contains ("Plugin Stuck responds again"))
        << "one thread is still in it";
    EXPECT_TRUE (marker.loadFileAsString().startsWith (stuck.createIdentifierString() + "\t"));
    kv::applog::clearStuckIn (stuck);
    EXPECT_TRUE (marker.loadFileAsString().startsWith (slow.createIdentifierString() + "\t"))
        << "the marker names the plug-in still stuck";
    kv::applog::clearStuckIn (slow);
    kv::applog::clearStuckIn (stuck); // nothing left to clear
    EXPECT_FALSE (marker.existsAsFile());
    const auto text = log.loadFileAsString();
    EXPECT_EQ (text.indexOf ("Plugin Stuck responds again"), text.lastIndexOf ("Plugin Stuck responds again"))
        << text;
    EXPECT_TRUE (text.contains ("Plugin Stuck responds again")) << text;
    EXPECT_TRUE (text.contains ("Plugin Slow responds again")) << text;
}
