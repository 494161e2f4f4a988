#include "plugins/HeldBackPlugins.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
using Why = HeldBackPlugins::Why;

const juce::String delay = "VST3-Delay-1a2b3c4d-5e6f7a8b";
const juce::String verb = "VST3-Verb-11111111-22222222";
const juce::String amp = "Built-in-Kalmstak-0-0";

// What one start does with the record: reads it from the settings, adds what
// the run before left behind, and stores it again.
juce::String start (const juce::String& stored, const juce::StringArray& loading,
                    const juce::String& crashedIn, const juce::String& doing, HeldBackPlugins* seen = nullptr)
{
    auto record = HeldBackPlugins::fromString (stored);
    record.addPreviousRun (loading, crashedIn, doing);
    if (seen != nullptr)
        *seen = record;
    return record.toString();
}
} // namespace

TEST (HeldBackPlugins, AHoldLastsThroughGoodStartsUntilThePluginIsAskedForAgain)
{
    struct Case
    {
        const char* name;
        juce::StringArray loading;
        juce::String crashedIn, doing;
        Why why;
        const char* lastRunReason;
        const char* earlierReason;
    };
    const Case cases[] = {
        {"ended while loading",
         {delay},
         {},
         {},
         Why::loading,
         "last run ended while loading it",
         "an earlier run ended while loading it"},
        {"crashed in", {}, delay, {}, Why::crashed, "last run crashed in it", "an earlier run crashed in it"},
        {"stopped responding",
         {},
         delay,
         "restoring its settings",
         Why::stuck,
         "last run: it stopped responding while restoring its settings",
         "an earlier run: it stopped responding while restoring its settings"},
        {"loading and crashed in",
         {delay},
         delay,
         {},
         Why::crashed,
         "last run crashed in it",
         "an earlier run crashed in it"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        HeldBackPlugins seen;
        // The start right after the bad run.
        auto stored = start ({}, c.loading, c.crashedIn, c.doing, &seen);
        ASSERT_EQ (seen.entries.size(), 1u);
        ASSERT_NE (seen.find (delay), nullptr);
        EXPECT_EQ (seen.find (delay)->why, c.why);
        EXPECT_TRUE (seen.find (delay)->lastRun);
        EXPECT_EQ (HeldBackPlugins::reason (*seen.find (delay)), c.lastRunReason);

        // Two good starts after it: still held back, as from an earlier run.
        for (int good = 0; good < 2; ++good)
        {
            stored = start (stored, {}, {}, {}, &seen);
            ASSERT_NE (seen.find (delay), nullptr);
            EXPECT_EQ (seen.find (delay)->why, c.why);
            EXPECT_EQ (seen.find (delay)->doing, c.doing);
            EXPECT_FALSE (seen.find (delay)->lastRun);
            EXPECT_EQ (HeldBackPlugins::reason (*seen.find (delay)), c.earlierReason);
        }

        // Asked for again: the next start loads it.
        auto record = HeldBackPlugins::fromString (stored);
        EXPECT_TRUE (record.forget (delay));
        EXPECT_FALSE (record.forget (delay));
        EXPECT_EQ (record.toString(), "");
        start (record.toString(), {}, {}, {}, &seen);
        EXPECT_EQ (seen.find (delay), nullptr);
    }
}

TEST (HeldBackPlugins, EachPluginIsHeldOnceAndTheProgramsOwnNever)
{
    HeldBackPlugins seen;
    // Two held back by one run; the amp the run was making is not.
    auto stored = start ({}, {delay, amp}, verb, "opening its window", &seen);
    ASSERT_EQ (seen.entries.size(), 2u);
    EXPECT_EQ (seen.find (delay)->why, Why::loading);
    EXPECT_EQ (seen.find (verb)->why, Why::stuck);
    EXPECT_EQ (seen.find (amp), nullptr);
    start (stored, {}, amp, {}, &seen);
    EXPECT_EQ (seen.find (amp), nullptr);

    // Held back again by a later run: the newer reason, one entry.
    stored = start (stored, {verb}, {}, {}, &seen);
    ASSERT_EQ (seen.entries.size(), 2u);
    EXPECT_EQ (seen.find (verb)->why, Why::loading);
    EXPECT_TRUE (seen.find (verb)->lastRun);
    EXPECT_FALSE (seen.find (delay)->lastRun);

    // A session may have stored another identifier than the catalogue gives now.
    EXPECT_EQ (seen.find ("VST3-Delay-moved", delay), seen.find (delay));
    EXPECT_EQ (seen.find ("VST3-Delay-moved"), nullptr);

    // Forgetting one keeps the other.
    auto record = HeldBackPlugins::fromString (stored);
    record.forget (delay);
    start (record.toString(), {}, {}, {}, &seen);
    EXPECT_EQ (seen.find (delay), nullptr);
    EXPECT_NE (seen.find (verb), nullptr);
}

TEST (HeldBackPlugins, StoredTextsReadAsWellAsTheyCan)
{
    struct Case
    {
        const char* name;
        juce::String text;
        juce::String readBack; // toString of what was read
    };
    const Case cases[] = {
        {"none stored (older settings)", {}, {}},
        {"one of each", delay + "\tloading\t\n" + verb + "\tstuck\tsaving its settings",
         delay + "\tloading\t\n" + verb + "\tstuck\tsaving its settings"},
        {"crashed", delay + "\tcrashed\t", delay + "\tcrashed\t"},
        {"an identifier alone", delay, delay + "\tloading\t"},
        {"an unknown reason is held back all the same", delay + "\tfroze\tx", delay + "\tloading\t"},
        {"stuck without what it did", delay + "\tstuck\t", delay + "\tcrashed\t"},
        {"blank lines and the same plug-in twice",
         "\n\n" + delay + "\tcrashed\t\n  \n" + delay + "\tloading\t", delay + "\tcrashed\t"},
        {"a built-in", amp + "\tloading\t\n" + verb + "\tcrashed\t", verb + "\tcrashed\t"},
        {"Windows line ends", delay + "\tloading\t\r\n" + verb + "\tcrashed\t\r\n",
         delay + "\tloading\t\n" + verb + "\tcrashed\t"},
    };
    for (const auto& c : cases)
    {
        const auto read = HeldBackPlugins::fromString (c.text);
        EXPECT_EQ (read.toString(), c.readBack) << c.name;
        for (const auto& entry : read.entries)
            EXPECT_FALSE (entry.lastRun) << c.name;
    }

    // What a plug-in was doing never breaks the stored form.
    HeldBackPlugins record;
    record.addPreviousRun ({}, delay, "reading\tits\nsettings");
    EXPECT_EQ (HeldBackPlugins::fromString (record.toString()).find (delay)->doing, "reading its settings");
}
} // namespace kv
