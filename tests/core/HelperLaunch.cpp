// The launcher of the desktop's helper programs against stand-ins on the
// PATH: the outcome comes from the exit status whenever the program ends, a
// program still running has not failed, and every program is reaped.
#include "platform/MailLaunch.h"
#include "support/StandInPrograms.h"

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include <signal.h>

#include <optional>

namespace kv::platform
{
namespace
{
bool spinUntil (const std::function<bool()>& condition, int limitMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)limitMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    }
    return true;
}
} // namespace

TEST (HelperLaunch, OutcomeIsTheExitStatusWheneverItComes)
{
    test::StandInPrograms helpers;
    helpers.add ("kv-ends-well", "exit 0");
    helpers.add ("kv-fails-at-once", "exit 3");
    helpers.add ("kv-fails-late", "sleep 8\nexit 3");
    helpers.add ("kv-stays-open", "exec sleep 600");

    struct Case
    {
        const char* name;
        std::optional<bool> outcome; ///< what is reported once kv-fails-late has ended
    };
    const Case cases[] = {
        {"kv-ends-well", true},       {"kv-fails-at-once", false},
        {"kv-fails-late", false},     {"kv-stays-open", std::nullopt}, // an open program, not a failure
        {"kv-no-such-helper", false},
    };
    auto runner = makeDesktopRunner();
    std::map<juce::String, std::optional<bool>> reported;
    for (const auto& c : cases)
        runner->run ({c.name, "an argument"},
                     [&reported, name = juce::String (c.name)] (bool ok) { reported[name] = ok; });

    // Every helper that ends has been reported (kv-fails-late, the last, 8 s on).
    ASSERT_TRUE (spinUntil (
        [&]
        {
            for (const auto& c : cases)
                if (c.outcome.has_value() && reported.count (c.name) == 0)
                    return false;
            return true;
        }));
    for (const auto& c : cases)
    {
        EXPECT_EQ (reported[c.name], c.outcome) << c.name;
        if (c.outcome.has_value() && juce::String (c.name) != "kv-no-such-helper")
        {
            EXPECT_TRUE (test::StandInPrograms::reaped (helpers.pidOf (c.name))) << c.name;
        }
    }

    // The open program ends at last: then it is reported, as a failure (a signal ended it), and reaped.
    const auto open = helpers.pidOf ("kv-stays-open");
    ASSERT_GT (open, 0);
    EXPECT_FALSE (test::StandInPrograms::reaped (open));
    ::kill (open, SIGTERM);
    ASSERT_TRUE (spinUntil ([&] { return reported["kv-stays-open"].has_value(); }));
    EXPECT_FALSE (*reported["kv-stays-open"]);
    EXPECT_TRUE (test::StandInPrograms::reaped (open));
}

TEST (HelperLaunch, ProgramsOutlivingTheRunnerAreReapedAndAnswerNothing)
{
    test::StandInPrograms helpers;
    helpers.add ("kv-waits",
                 "while [ ! -e \"" + helpers["go"].getFullPathName() + "\" ]; do sleep 0.05; done");
    auto runner = makeDesktopRunner();
    bool called = false;
    runner->run ({"kv-waits"}, [&called] (bool) { called = true; });
    ASSERT_TRUE (spinUntil ([&] { return helpers.pidOf ("kv-waits") > 0; }));
    runner.reset();

    helpers["go"].create();
    ASSERT_TRUE (spinUntil ([&] { return test::StandInPrograms::reaped (helpers.pidOf ("kv-waits")); }));
    juce::MessageManager::getInstance()->runDispatchLoopUntil (200);
    EXPECT_FALSE (called);
}
} // namespace kv::platform
