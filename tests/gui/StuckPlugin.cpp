// A plug-in that never comes back from its processing, on a real audio
// thread: the engine plays through a JACK server with its dummy back end,
// and the plug-in is the test fixture built in the tree, loaded through the
// real VST3 host, told to hang by its trigger file. The main screen keeps
// answering, says which plug-in stopped responding and finishes the user's
// changes once the plug-in returns.
#include "main/MainComponent.h"
#include "main/MainLayout.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <atomic>
#include <thread>
#include <unistd.h>

// Last: it brings in X11, whose macros clash with names in the headers above.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace kv
{
using programtest::runTool;

namespace
{
constexpr int faultySlot = 3;
// A change that can't get the chain's lock is held after lockWaitMs (300 ms);
// this leaves room for a busy machine without waiting as long as a hang.
constexpr double removeBoundMs = 1500.0;
// Past this, the plug-in is let go by the test's own watchdog, so that a
// main screen that waits for the audio thread fails the test instead of
// hanging it.
constexpr int watchdogMs = 6000;

void spin (int ms = 20)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        spin();
    }
    return true;
}

juce::PluginDescription faultyPass()
{
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, KV_FAULTY_BUNDLE);
    return found.isEmpty() ? juce::PluginDescription() : *found[0];
}

/** Writes "pass" into the trigger file when it fires, unless cancelled first. */
class Watchdog
{
public:
    explicit Watchdog (juce::File triggerFile) : trigger (std::move (triggerFile))
    {
        thread = std::thread (
            [this]
            {
                for (int waited = 0; waited < watchdogMs && !cancelled.load(); waited += 10)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                if (!cancelled.load())
                {
                    fired = true;
                    trigger.replaceWithText ("pass");
                }
            });
    }

    ~Watchdog()
    {
        cancelled = true;
        thread.join();
    }

    std::atomic<bool> fired{false};

private:
    juce::File trigger;
    std::atomic<bool> cancelled{false};
    std::thread thread;
};
} // namespace

TEST (StuckPlugin, TheScreenAnswersWhileAPluginHangsAndFinishesTheChangeWhenItReturns)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    test::TempFolder root ("kv-stuck");
    const auto trigger = root["trigger"];
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
    ::setenv ("KV_FAULTY_TRIGGER", trigger.getFullPathName().toRawUTF8(), 1);
    const auto description = faultyPass();
    ASSERT_EQ (description.name, "FaultyPass") << KV_FAULTY_BUNDLE;

    programtest::JackServer jack ("kvh" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, root["data"]});
    main->setSize (920, 552);
    auto& engine = main->engine;
    auto& chain = engine.chain;
    auto& dm = engine.deviceManager;
    dm.initialise (2, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);
    dm.addAudioCallback (&engine);
    engine.deviceOpen = true;

    struct Case
    {
        const char* name;
        bool removeWhileStuck;
    };
    for (const auto& c : {Case{"the plug-in returns by itself", false}, Case{"removed while it hangs", true}})
    {
        SCOPED_TRACE (c.name);
        ASSERT_TRUE (trigger.replaceWithText ("pass"));
        main->addPlugin (faultySlot, description, {}, false);
        ASSERT_TRUE (waitFor ([&] { return !chain.slots[faultySlot].pending; }));
        auto* processor = chain.slots[faultySlot].processor.get();
        ASSERT_NE (processor, nullptr) << chain.slots[faultySlot].notice;
        ASSERT_EQ (chain.stages[faultySlot].processor, processor) << "the audio thread runs the plug-in";

        ASSERT_TRUE (trigger.replaceWithText ("hang"));
        auto& card = *main->slotCards[faultySlot];
        ASSERT_TRUE (waitFor ([&] { return card.state.notice == stuckNotice(); }, 20000))
            << "the card says the plug-in stopped responding: " << card.state.notice;
        EXPECT_TRUE (card.state.failed);
        EXPECT_EQ (main->stuckProcessor, processor);
        juce::uint32 since = 0;
        EXPECT_EQ (chain.processingNow (since), processor) << "the plug-in still hangs";

        if (c.removeWhileStuck)
        {
            Watchdog watchdog (trigger);
            const auto before = juce::Time::getMillisecondCounterHiRes();
            main->removePlugin (faultySlot);
            const auto took = juce::Time::getMillisecondCounterHiRes() - before;
            EXPECT_LT (took, removeBoundMs) << "the removal waited for the audio thread";
            EXPECT_FALSE (watchdog.fired.load())
                << "the removal waited until the watchdog let the plug-in go";
            EXPECT_TRUE (card.state.empty);
            EXPECT_EQ (chain.slots[faultySlot].processor, nullptr);
            EXPECT_TRUE (chain.hasHeldChange()) << "the stage list still names the plug-in";
            spin (200);
            EXPECT_TRUE (chain.hasHeldChange()) << "applied while the plug-in still hangs";
            EXPECT_EQ (chain.processingNow (since), processor);
        }

        ASSERT_TRUE (trigger.replaceWithText ("pass"));
        ASSERT_TRUE (waitFor ([&] { return !chain.hasHeldChange() && main->stuckProcessor == nullptr; }))
            << "the held change is applied once the plug-in returns";
        // The callback that hung for seconds is no load: over the second in
        // which the load readings would show it, none comes near it.
        float peak = 0.0f;
        for (int waited = 0; waited < 1500; waited += 20)
        {
            peak = std::max (peak, main->loadWatch.recentPeak());
            spin();
        }
        EXPECT_LT (peak, 100.0f) << "the hang was read as a load of " << juce::roundToInt (peak * 100.0f)
                                 << " %";
        EXPECT_NE (card.state.notice, stuckNotice());
        EXPECT_FALSE (chain.slots[faultySlot].stuck);
        if (c.removeWhileStuck)
        {
            EXPECT_EQ (chain.stages[faultySlot].processor, nullptr);
            EXPECT_TRUE (card.state.empty);
        }
        else
        {
            EXPECT_FALSE (card.state.failed) << "a plug-in that came back plays on";
            EXPECT_EQ (chain.stages[faultySlot].processor, processor);
            main->removePlugin (faultySlot);
            EXPECT_FALSE (chain.hasHeldChange());
        }
    }

    dm.removeAudioCallback (&engine);
    dm.closeAudioDevice();
    engine.deviceOpen = false;
    main.reset();
    ::unsetenv ("KV_FAULTY_TRIGGER");
}
} // namespace kv
