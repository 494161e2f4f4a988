#include "audio/Chain.h"
#include "support/FakeProcessors.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

using kv::test::FakeProcessor;

namespace
{
constexpr int blockSize = 64;

juce::PluginDescription describe (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "Fake";
    return d;
}

// The chain works in place on a 16-channel buffer, as the engine's is.
juce::AudioBuffer<float> makeSignal (float left, float right)
{
    juce::AudioBuffer<float> b (kv::Chain::maxChannels, blockSize);
    b.clear();
    for (int i = 0; i < blockSize; ++i)
    {
        b.setSample (0, i, left * (float)(i + 1) / blockSize);
        b.setSample (1, i, right * (float)(i + 1) / blockSize);
    }
    return b;
}

FakeProcessor* install (kv::Chain& chain, int slot, std::unique_ptr<FakeProcessor> p,
                        const juce::MemoryBlock& state = {})
{
    auto* raw = p.get();
    chain.setPlugin (slot, std::move (p), describe (raw->getName()), state);
    return raw;
}

std::unique_ptr<FakeProcessor> makeFake (FakeProcessor::LayoutRule rule, juce::String name = "Fake")
{
    return std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses(), std::move (rule), std::move (name));
}
} // namespace

TEST (Chain, NewChainIsEmptyAndPassesTheSignal)
{
    kv::Chain chain;
    EXPECT_FALSE (chain.stereoInput);
    EXPECT_EQ (chain.sampleRate, 48000.0);
    EXPECT_EQ (chain.blockSize, 512);
    EXPECT_EQ (chain.playHead, nullptr);
    for (const auto& stage : chain.stages)
    {
        EXPECT_EQ (stage.processor, nullptr);
        EXPECT_EQ (stage.channels, 2);
    }

    auto b = makeSignal (0.5f, -0.25f);
    const auto before = b;
    EXPECT_EQ (chain.process (b, 2, blockSize), 2);
    EXPECT_EQ (b.getSample (1, 10), before.getSample (1, 10));
}

TEST (Chain, BusNegotiationFollowsTheInput)
{
    struct Case
    {
        const char* what;
        bool stereoInput;
        int acceptIn, acceptOut; // 0 = accept any mono/stereo pair
        int expectIn, expectOut;
    };
    const Case cases[] = {
        {"mono input, flexible plug-in", false, 0, 0, 1, 2},
        {"mono input, stereo-only plug-in", false, 2, 2, 2, 2},
        {"mono input, mono-only plug-in", false, 1, 1, 1, 1},
        {"stereo input, flexible plug-in", true, 0, 0, 2, 2},
        {"stereo input, mono-only plug-in", true, 1, 1, 1, 1},
        {"stereo input, mono-to-stereo plug-in", true, 1, 2, 1, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kv::Chain chain;
        chain.stereoInput = c.stereoInput;
        chain.sampleRate = 44100.0;
        chain.blockSize = 256;
        auto* p = install (chain, 0,
                           makeFake (c.acceptIn == 0 ? FakeProcessor::LayoutRule{}
                                                     : kv::test::onlyMain (c.acceptIn, c.acceptOut)));
        EXPECT_EQ (chain.slots[0].inChannels, c.expectIn);
        EXPECT_EQ (chain.slots[0].outChannels, c.expectOut);
        EXPECT_EQ (chain.stages[0].processor, p);
        EXPECT_EQ (p->getMainBusNumInputChannels(), c.expectIn);
        EXPECT_EQ (p->getMainBusNumOutputChannels(), c.expectOut);
        EXPECT_EQ (p->preparedRate, 44100.0);
        EXPECT_EQ (p->preparedBlock, 256);
    }
}

TEST (Chain, OnlyTheFirstPreparedSlotPrefersMono)
{
    kv::Chain chain;
    install (chain, 1, makeFake ({}));
    install (chain, 3, makeFake ({}));
    EXPECT_EQ (chain.slots[1].inChannels, 1);
    EXPECT_EQ (chain.slots[3].inChannels, 2);
    EXPECT_EQ (chain.slots[3].outChannels, 2);

    // In the same rebuild, a plug-in that fails before its buses are looked
    // at leaves the mono preference to the next one; one that fails while
    // preparing keeps it.
    for (const bool failEarly : {true, false})
    {
        SCOPED_TRACE (failEarly ? "fails releasing" : "fails preparing");
        kv::Chain c;
        install (c, 1, makeFake ({}));
        auto bad = makeFake ({});
        (failEarly ? bad->throwInRelease : bad->throwInPrepare) = true;
        install (c, 0, std::move (bad));
        EXPECT_TRUE (c.slots[0].failed);
        EXPECT_EQ (c.slots[0].failReason, failEarly ? "getting ready to play (cannot release)"
                                                    : "getting ready to play (cannot prepare)");
        EXPECT_EQ (c.stages[0].processor, nullptr);
        EXPECT_EQ (c.slots[1].inChannels, failEarly ? 1 : 2);
    }
}

TEST (Chain, MonoToStereoPluginGivesDifferentSides)
{
    kv::Chain chain;
    auto p = makeFake (kv::test::onlyMain (1, 2));
    p->onProcess = kv::test::splitToInvertedRight();
    install (chain, 0, std::move (p));

    auto b = makeSignal (0.5f, 0.0f);
    ASSERT_EQ (chain.process (b, 1, blockSize), 2);
    EXPECT_FLOAT_EQ (b.getSample (0, 31), 0.25f);
    EXPECT_FLOAT_EQ (b.getSample (1, 31), -0.25f);
}

TEST (Chain, ChannelAdaptation)
{
    // A stereo-only plug-in receives a mono input on both channels.
    {
        kv::Chain chain;
        auto* p = install (chain, 0, makeFake (kv::test::onlyMain (2, 2)));
        auto b = makeSignal (0.5f, 0.9f); // channel 1 is stale and must be overwritten
        EXPECT_EQ (chain.process (b, 1, blockSize), 2);
        EXPECT_EQ (p->lastInput.getSample (0, 20), p->lastInput.getSample (1, 20));
    }
    // A stereo signal entering a mono-input plug-in is summed as (L + R) / 2.
    {
        kv::Chain chain;
        chain.stereoInput = true;
        auto* p = install (chain, 0, makeFake (kv::test::onlyMain (1, 1)));
        auto b = makeSignal (0.5f, 0.25f);
        const float expected = (b.getSample (0, 20) + b.getSample (1, 20)) * 0.5f;
        EXPECT_EQ (chain.process (b, 2, blockSize), 1);
        EXPECT_FLOAT_EQ (p->lastInput.getSample (0, 20), expected);
        EXPECT_EQ (p->lastInput.getSample (1, 20), 0.0f); // beyond its input: cleared
    }
}

TEST (Chain, SidechainIsDisabledWhenPossibleElseItsChannelsAreCleared)
{
    const auto sidechainBuses = FakeProcessor::Buses()
                                    .withInput ("Input", juce::AudioChannelSet::stereo())
                                    .withInput ("Sidechain", juce::AudioChannelSet::stereo())
                                    .withOutput ("Output", juce::AudioChannelSet::stereo());

    // Accepts anything mono or stereo on the main buses.
    {
        kv::Chain chain;
        chain.stereoInput = true;
        auto* p = install (chain, 0, std::make_unique<FakeProcessor> (sidechainBuses));
        EXPECT_EQ (p->getChannelCountOfBus (true, 1), 0);
        EXPECT_EQ (chain.stages[0].channels, 2);
    }
    // Insists on a stereo side-chain: it keeps it, and its channels carry silence.
    {
        kv::Chain chain;
        chain.stereoInput = true;
        auto rule = [] (const juce::AudioProcessor::BusesLayout& l)
        {
            return l.getMainInputChannels() == 2 && l.getMainOutputChannels() == 2 &&
                   l.getNumChannels (true, 1) == 2;
        };
        auto* p = install (chain, 0, std::make_unique<FakeProcessor> (sidechainBuses, rule));
        EXPECT_EQ (p->getChannelCountOfBus (true, 1), 2);
        EXPECT_EQ (chain.stages[0].channels, 4);

        auto b = makeSignal (0.5f, 0.5f);
        b.applyGain (2, 0, blockSize, 0.0f);
        for (int c = 2; c < 4; ++c)
            for (int i = 0; i < blockSize; ++i)
                b.setSample (c, i, 0.7f);
        EXPECT_EQ (chain.process (b, 2, blockSize), 2);
        EXPECT_EQ (p->blockChannels, 4);
        EXPECT_EQ (p->lastInput.getMagnitude (2, 0, blockSize), 0.0f);
        EXPECT_EQ (p->lastInput.getMagnitude (3, 0, blockSize), 0.0f);
    }
}

TEST (Chain, RefusedLayoutsKeepThePluginsOwn)
{
    const auto refuseAll = [] (const juce::AudioProcessor::BusesLayout&) { return false; };
    const struct
    {
        const char* what;
        FakeProcessor::Buses buses;
        FakeProcessor::LayoutRule rule;
        int expectIn, expectOut, expectChannels;
    } cases[] = {
        {"5.1 in, refuses mono and stereo",
         FakeProcessor::Buses()
             .withInput ("Input", juce::AudioChannelSet::create5point1())
             .withOutput ("Output", juce::AudioChannelSet::stereo()),
         refuseAll, 2, 2, 6},
        // Without an input bus every candidate is rejected before the plug-in is asked.
        {"no input bus",
         FakeProcessor::Buses().withOutput ("Output", juce::AudioChannelSet::stereo()),
         {},
         1,
         2,
         2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        kv::Chain chain;
        chain.stereoInput = true;
        auto* p = install (chain, 0, std::make_unique<FakeProcessor> (c.buses, c.rule));
        EXPECT_EQ (chain.slots[0].inChannels, c.expectIn);
        EXPECT_EQ (chain.slots[0].outChannels, c.expectOut);
        EXPECT_EQ (chain.stages[0].channels, c.expectChannels);
        EXPECT_EQ (chain.stages[0].processor, p);

        // The signal is adapted to what the plug-in kept, and it still runs.
        auto b = makeSignal (0.5f, 0.5f);
        EXPECT_EQ (chain.process (b, 2, blockSize), c.expectOut);
        EXPECT_EQ (p->processCount, 1);
        EXPECT_EQ (p->blockChannels, c.expectChannels);
    }
}

TEST (Chain, StagesRunInSlotOrderAndBypassPassesTheSignal)
{
    kv::Chain chain;
    chain.stereoInput = true;
    install (chain, 0, kv::test::makeGain (0.5f));
    install (chain, 2, kv::test::makeGain (0.25f));

    auto b = makeSignal (1.0f, 1.0f);
    chain.process (b, 2, blockSize);
    EXPECT_FLOAT_EQ (b.getSample (1, blockSize - 1), 0.125f);

    chain.slots[2].bypass = true;
    b = makeSignal (1.0f, 1.0f);
    chain.process (b, 2, blockSize);
    EXPECT_FLOAT_EQ (b.getSample (1, blockSize - 1), 0.5f);

    chain.slots[0].bypass = true;
    b = makeSignal (1.0f, 1.0f);
    EXPECT_EQ (chain.process (b, 2, blockSize), 2);
    EXPECT_FLOAT_EQ (b.getSample (1, blockSize - 1), 1.0f);
}

TEST (Chain, AFailingPluginIsTakenOutWhileTheRestKeepsSounding)
{
    for (const bool otherException : {false, true})
    {
        SCOPED_TRACE (otherException ? "non-standard exception" : "std::exception");
        kv::Chain chain;
        chain.stereoInput = true;
        auto* bad = install (chain, 0, kv::test::makeGain (0.5f));
        install (chain, 1, kv::test::makeGain (0.5f));
        (otherException ? bad->throwSomethingElse : bad->throwInProcess) = true;

        auto b = makeSignal (1.0f, 1.0f);
        EXPECT_EQ (chain.process (b, 2, blockSize), 2);
        EXPECT_TRUE (chain.slots[0].failed);
        EXPECT_TRUE (chain.slots[0].failReason.isEmpty()); // the timer fills in its words
        EXPECT_EQ (b.getMagnitude (0, blockSize), 0.0f);   // that block is silenced

        // Saving still asks the plug-in: nothing was kept in its place.
        const char bytes[] = {4, 0, 2};
        bad->state = juce::MemoryBlock (bytes, sizeof (bytes));
        EXPECT_EQ (chain.getState (0), bad->state);

        b = makeSignal (1.0f, 1.0f);
        chain.process (b, 2, blockSize);
        EXPECT_EQ (bad->processCount, 1);
        EXPECT_FLOAT_EQ (b.getSample (0, blockSize - 1), 0.5f);

        // A failed slot stays out after moving, and is skipped by a rebuild.
        chain.move (0, 2);
        EXPECT_TRUE (chain.slots[2].failed);
        EXPECT_EQ (chain.stages[2].processor, nullptr);
        b = makeSignal (1.0f, 1.0f);
        chain.process (b, 2, blockSize);
        EXPECT_EQ (bad->processCount, 1);
        EXPECT_FLOAT_EQ (b.getSample (0, blockSize - 1), 0.5f);
    }
}

TEST (Chain, NonFiniteOutputSilencesTheBlockAndAsksForAReset)
{
    kv::Chain chain;
    chain.stereoInput = true;
    auto p = kv::test::makeGain (1.0f);
    p->onProcess = kv::test::emitNaN();
    auto* raw = install (chain, 0, std::move (p));

    auto b = makeSignal (1.0f, 1.0f);
    chain.process (b, 2, blockSize);
    EXPECT_TRUE (chain.slots[0].nanReset);
    EXPECT_FALSE (chain.slots[0].failed);
    EXPECT_EQ (b.getMagnitude (0, blockSize), 0.0f);
    EXPECT_EQ (chain.stages[0].processor, raw);

    raw->onProcess = {};
    b = makeSignal (1.0f, 1.0f);
    chain.process (b, 2, blockSize);
    EXPECT_FLOAT_EQ (b.getSample (0, blockSize - 1), 1.0f);
    EXPECT_EQ (raw->processCount, 2);
}

TEST (Chain, SuspendedPluginIsSkipped)
{
    kv::Chain chain;
    auto* p = install (chain, 0, kv::test::makeGain (0.0f));
    p->suspendProcessing (true);
    auto b = makeSignal (0.5f, 0.0f);
    // The stage adapts the mono input to its stereo input before it sees it is suspended.
    EXPECT_EQ (chain.process (b, 1, blockSize), 1);
    EXPECT_EQ (p->processCount, 0);
    EXPECT_FLOAT_EQ (b.getSample (0, 31), 0.25f);
}

// suspendProcessing and a plug-in's own message-thread work hold its
// callback lock; the audio thread must not run the plug-in meanwhile.
TEST (Chain, PluginWhoseCallbackLockIsHeldElsewhereSitsTheBlockOut)
{
    kv::Chain chain;
    chain.stereoInput = true;
    auto* p = install (chain, 0, kv::test::makeGain (0.0f));

    std::promise<void> locked, release;
    std::thread holder (
        [&]
        {
            const juce::ScopedLock sl (p->getCallbackLock());
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();

    auto b = makeSignal (1.0f, 1.0f);
    EXPECT_EQ (chain.process (b, 2, blockSize), 2);
    EXPECT_EQ (p->processCount, 0);
    EXPECT_FLOAT_EQ (b.getSample (0, blockSize - 1), 1.0f);

    release.set_value();
    holder.join();
    chain.process (b, 2, blockSize);
    EXPECT_EQ (p->processCount, 1);
    EXPECT_EQ (b.getMagnitude (0, blockSize), 0.0f);
}

// A mono-input plug-in that sits a block out leaves the stereo signal as it
// came: no half-done summing of the two sides.
TEST (Chain, BusyMonoPluginLeavesBothSidesAlone)
{
    kv::Chain chain;
    chain.stereoInput = true;
    auto* p = install (chain, 0, makeFake (kv::test::onlyMain (1, 1)));

    std::promise<void> locked, release;
    std::thread holder (
        [&]
        {
            const juce::ScopedLock sl (p->getCallbackLock());
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();

    auto b = makeSignal (0.5f, -0.25f);
    const auto before = b;
    EXPECT_EQ (chain.process (b, 2, blockSize), 2);
    release.set_value();
    holder.join();

    EXPECT_EQ (p->processCount, 0);
    for (int c = 0; c < 2; ++c)
        EXPECT_EQ (b.getSample (c, 20), before.getSample (c, 20)) << "channel " << c;
}

TEST (Chain, StateThatCannotBeRestoredIsKeptByteForByte)
{
    kv::Chain chain;
    auto p = kv::test::makeGain (1.0f);
    p->throwInSetState = true;
    const char bytes[] = {1, 2, 3, 0, 5};
    const juce::MemoryBlock state (bytes, sizeof (bytes));
    install (chain, 1, std::move (p), state);

    EXPECT_TRUE (chain.slots[1].failed);
    EXPECT_EQ (chain.slots[1].failReason, "restoring its settings (bad state)");
    EXPECT_EQ (chain.stages[1].processor, nullptr);
    EXPECT_EQ (chain.getState (1), state);

    // Reloading through setPlugin clears the failure, but the bypass and the
    // count of resets belong to the place, not to the plug-in.
    chain.slots[1].bypass = true;
    chain.slots[1].nanResets = 3;
    chain.slots[1].failReported = true;
    chain.slots[1].notice = "held back";
    auto* again = install (chain, 1, kv::test::makeGain (1.0f), state);
    EXPECT_FALSE (chain.slots[1].failed);
    EXPECT_TRUE (chain.slots[1].failReason.isEmpty());
    EXPECT_FALSE (chain.slots[1].failReported);
    EXPECT_TRUE (chain.slots[1].notice.isEmpty());
    EXPECT_EQ (chain.getState (1), state);
    EXPECT_EQ (again->state, state);
    EXPECT_TRUE (chain.slots[1].savedState.isEmpty());
    EXPECT_TRUE (chain.slots[1].bypass);
    EXPECT_EQ (chain.slots[1].nanResets, 3);
    EXPECT_EQ (chain.stages[1].processor, again);
}

TEST (Chain, GuardedOperationsAndSavingMarkTheSlot)
{
    kv::Chain chain;
    auto* p = install (chain, 2, kv::test::makeGain (1.0f));

    chain.guarded (2, "changing its preset",
                   [] (juce::AudioProcessor&) { throw std::runtime_error ("no such preset"); });
    EXPECT_TRUE (chain.slots[2].failed);
    EXPECT_EQ (chain.slots[2].failReason, "changing its preset (no such preset)");
    EXPECT_EQ (chain.stages[2].processor, nullptr);

    install (chain, 2, kv::test::makeGain (1.0f));
    chain.guarded (2, "opening its window", [] (juce::AudioProcessor&) { throw 7; });
    EXPECT_EQ (chain.slots[2].failReason, "opening its window (unknown exception)");

    install (chain, 2, kv::test::makeGain (1.0f));
    p = dynamic_cast<FakeProcessor*> (chain.slots[2].processor.get());
    p->throwInGetState = true;
    EXPECT_EQ (chain.getState (2).getSize(), 0u);
    EXPECT_TRUE (chain.slots[2].failed);
    EXPECT_EQ (chain.slots[2].failReason, "saving its settings (no state)");

    // An empty slot: nothing runs, no state.
    bool ran = false;
    chain.guarded (0, "opening its window", [&ran] (juce::AudioProcessor&) { ran = true; });
    EXPECT_FALSE (ran);
    EXPECT_EQ (chain.getState (0).getSize(), 0u);
}

TEST (Chain, PreparationFailureMarksTheSlot)
{
    kv::Chain chain;
    auto p = kv::test::makeGain (1.0f);
    p->throwInPrepare = true;
    install (chain, 0, std::move (p));
    EXPECT_TRUE (chain.slots[0].failed);
    EXPECT_EQ (chain.slots[0].failReason, "getting ready to play (cannot prepare)");
    EXPECT_EQ (chain.stages[0].processor, nullptr);
}

TEST (Chain, MoveShiftsSlotsAndKeepsPerPositionFields)
{
    kv::Chain chain;
    const char* names[] = {"A", "B", "C", "D"};
    for (int i = 0; i < 4; ++i)
    {
        install (chain, i, kv::test::makeGain (1.0f, names[i]));
        chain.slots[(size_t)i].nanResets = i;
    }
    chain.slots[0].bypass = true;
    chain.slots[0].notice = "note A";

    const auto order = [&chain]
    {
        juce::String s;
        for (const auto& slot : chain.slots)
            s << (slot.processor != nullptr ? slot.processor->getName() : juce::String ("-"));
        return s;
    };

    chain.move (0, 3);
    EXPECT_EQ (order(), "BCDA");
    // The bypass travels with its plug-in and with nothing else.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (chain.slots[(size_t)i].bypass.load(), i == 3) << i;
    EXPECT_EQ (chain.slots[3].notice, "note A");
    EXPECT_EQ (chain.slots[3].description.name, "A");
    EXPECT_EQ (chain.slots[0].nanResets, 0); // stays with the position
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (chain.stages[(size_t)i].processor, chain.slots[(size_t)i].processor.get());

    chain.move (5, -1);
    EXPECT_EQ (order(), "ABCD");
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ (chain.slots[(size_t)i].bypass.load(), i == 0) << i;
    chain.move (2, 2);
    EXPECT_EQ (order(), "ABCD");
}

TEST (Chain, MissingAndClearedSlots)
{
    kv::Chain chain;
    install (chain, 0, kv::test::makeGain (1.0f));
    chain.slots[0].notice = "not loaded";
    chain.slots[0].pending = true;
    chain.guarded (0, "opening its window", [] (juce::AudioProcessor&) { throw std::runtime_error ("x"); });
    chain.slots[0].failReported = true;
    const char bytes[] = {9, 8, 7};
    const juce::MemoryBlock state (bytes, sizeof (bytes));
    chain.setMissing (0, describe ("Gone"), state);

    EXPECT_EQ (chain.slots[0].processor, nullptr);
    EXPECT_TRUE (chain.slots[0].missing);
    EXPECT_FALSE (chain.slots[0].pending);
    EXPECT_FALSE (chain.slots[0].failed);
    EXPECT_TRUE (chain.slots[0].failReason.isEmpty());
    EXPECT_FALSE (chain.slots[0].failReported);
    EXPECT_EQ (chain.slots[0].notice, "not loaded");
    EXPECT_EQ (chain.slots[0].description.name, "Gone");
    EXPECT_EQ (chain.getState (0), state);
    EXPECT_EQ (chain.stages[0].processor, nullptr);

    install (chain, 2, kv::test::makeGain (1.0f));
    chain.slots[2].bypass = true;
    chain.guarded (2, "changing its preset", [] (juce::AudioProcessor&) { throw std::runtime_error ("x"); });
    chain.slots[2].failReported = true;
    chain.slots[3].pending = true;
    chain.clearAll();
    for (int i = 0; i < kv::Chain::numSlots; ++i)
    {
        SCOPED_TRACE (i);
        const auto& slot = chain.slots[(size_t)i];
        EXPECT_EQ (slot.processor, nullptr);
        EXPECT_FALSE (slot.missing);
        EXPECT_FALSE (slot.pending);
        EXPECT_FALSE (slot.bypass);
        EXPECT_FALSE (slot.failed);
        EXPECT_FALSE (slot.failReported);
        EXPECT_TRUE (slot.failReason.isEmpty());
        EXPECT_TRUE (slot.notice.isEmpty());
        EXPECT_TRUE (slot.description.name.isEmpty());
        EXPECT_TRUE (chain.getState (i).isEmpty());
    }
    for (const auto& stage : chain.stages)
        EXPECT_EQ (stage.processor, nullptr);
}

TEST (Chain, BusyLockLetsTheDrySignalPass)
{
    kv::Chain chain;
    chain.stereoInput = true;
    install (chain, 0, kv::test::makeGain (0.0f));

    std::promise<void> locked, release;
    std::thread holder (
        [&]
        {
            const juce::ScopedLock sl (chain.lock);
            locked.set_value();
            release.get_future().wait();
        });
    locked.get_future().wait();

    auto b = makeSignal (1.0f, 1.0f);
    const auto before = b;
    EXPECT_EQ (chain.process (b, 1, blockSize), 1);
    EXPECT_EQ (b.getSample (0, 40), before.getSample (0, 40));
    EXPECT_EQ (b.getSample (1, 40), before.getSample (1, 40));

    release.set_value();
    holder.join();
    EXPECT_EQ (chain.process (b, 2, blockSize), 2);
    EXPECT_EQ (b.getMagnitude (0, blockSize), 0.0f);
}

namespace
{
/** A fake that counts its own destruction. */
class CountedFake : public FakeProcessor
{
public:
    explicit CountedFake (std::atomic<int>& destroyedCount)
        : FakeProcessor (FakeProcessor::stereoBuses(), {}, "Hanging"), destroyed (destroyedCount)
    {
    }
    ~CountedFake() override { ++destroyed; }

private:
    std::atomic<int>& destroyed;
};
} // namespace

TEST (Chain, APluginThatNeverReturnsHoldsChangesInsteadOfWaitingForIt)
{
    kv::Chain chain;
    chain.stereoInput = true;
    chain.lockWaitMs = 100;
    std::atomic<int> destroyed{0};
    auto hanging = std::make_unique<CountedFake> (destroyed);
    auto* hangingRaw = hanging.get();
    std::promise<void> entered, letGo;
    auto letGoFuture = letGo.get_future().share();
    std::atomic<bool> first{true};
    hanging->onProcess = [&] (juce::AudioBuffer<float>&)
    {
        if (first.exchange (false))
        {
            entered.set_value();
            letGoFuture.wait();
        }
    };
    chain.setPlugin (0, std::move (hanging), describe ("Hanging"), {});
    auto* after = install (chain, 1, kv::test::makeGain (0.0f));

    // The audio thread goes into the plug-in and stays there.
    std::thread audio (
        [&]
        {
            auto b = makeSignal (1.0f, 1.0f);
            chain.process (b, 2, blockSize);
        });
    entered.get_future().wait();
    juce::uint32 since = 0;
    EXPECT_EQ (chain.processingNow (since), hangingRaw);
    EXPECT_EQ (chain.stuckAfter (50), hangingRaw);

    // A watchdog lets the plug-in go in the end, so that a chain that waits
    // for it fails this test instead of hanging it.
    std::atomic<bool> watchdogFired{false};
    std::thread watchdog (
        [&]
        {
            if (letGoFuture.wait_for (std::chrono::seconds (60)) == std::future_status::timeout &&
                !watchdogFired.exchange (true))
                letGo.set_value();
        });

    const auto start = juce::Time::getMillisecondCounterHiRes();
    std::unique_ptr<juce::AudioProcessor> removed = std::move (chain.slots[0].processor);
    chain.slots[0].description = {};
    chain.rebuild();
    chain.release (std::move (removed), {});
    chain.move (1, 3);
    const auto took = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_FALSE (watchdogFired.load()) << "the changes waited until the watchdog let the plug-in go";
    EXPECT_LT (took, 30000.0) << "the changes waited for the audio thread";
    EXPECT_TRUE (chain.hasHeldChange());
    EXPECT_EQ (destroyed.load(), 0) << "destroyed while the audio thread is inside it";
    EXPECT_FALSE (chain.applyHeld());
    EXPECT_EQ (chain.slots[3].processor.get(), after) << "the slots take the change at once";

    const int afterCalls = after->processCount;
    if (!watchdogFired.exchange (true))
        letGo.set_value();
    audio.join();
    watchdog.join();
    EXPECT_EQ (after->processCount, afterCalls) << "the stages after it were stale";
    EXPECT_EQ (chain.processingNow (since), nullptr);
    EXPECT_EQ (chain.stuckAfter (50), nullptr);

    // Until the held change is finished, the dry signal passes.
    auto b = makeSignal (1.0f, 1.0f);
    const auto before = b;
    EXPECT_EQ (chain.process (b, 2, blockSize), 2);
    EXPECT_EQ (b.getSample (0, 40), before.getSample (0, 40));
    EXPECT_EQ (destroyed.load(), 0);

    EXPECT_TRUE (chain.applyHeld());
    EXPECT_FALSE (chain.hasHeldChange());
    EXPECT_EQ (destroyed.load(), 1) << "the plug-in let go of is destroyed once the change is done";
    EXPECT_EQ (chain.stages[3].processor, after);
    chain.process (b, 2, blockSize);
    EXPECT_EQ (b.getMagnitude (0, blockSize), 0.0f) << "the moved plug-in plays in its new place";
}
