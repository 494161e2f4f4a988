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
    EXPECT_TRUE (log.loadFileAsString().contains ("Plugin Slow responds again")) << log.loadFileAsString();
}
