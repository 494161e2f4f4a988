#include "audio/Chain.h"
#include "audio/PluginCalls.h"

#include <cmath>
#include <exception>
#include <optional>

namespace kv
{
namespace
{
constexpr int midiBytesReserved = 392;

struct ChannelPair
{
    int in;
    int out;
};

juce::AudioChannelSet setFor (int channels)
{
    return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
}

bool tryLayout (juce::AudioProcessor& processor, const juce::AudioProcessor::BusesLayout& layout)
{
    return processor.checkBusesLayoutSupported (layout) && processor.setBusesLayout (layout);
}

// Attempt A asks for the two main buses alone (side-chains and aux buses
// off); attempt B leaves the other buses as the plug-in has them.
bool tryCandidate (juce::AudioProcessor& processor, ChannelPair candidate)
{
    const auto current = processor.getBusesLayout();
    if (current.inputBuses.isEmpty() || current.outputBuses.isEmpty())
        return false;

    auto onlyMain = current;
    for (auto& set : onlyMain.inputBuses)
        set = juce::AudioChannelSet::disabled();
    for (auto& set : onlyMain.outputBuses)
        set = juce::AudioChannelSet::disabled();
    onlyMain.inputBuses.getReference (0) = setFor (candidate.in);
    onlyMain.outputBuses.getReference (0) = setFor (candidate.out);
    if (tryLayout (processor, onlyMain))
        return true;

    auto mainChanged = current;
    mainChanged.inputBuses.getReference (0) = setFor (candidate.in);
    mainChanged.outputBuses.getReference (0) = setFor (candidate.out);
    return tryLayout (processor, mainChanged);
}

bool allFinite (const juce::AudioBuffer<float>& buffer, int channels, int numSamples) noexcept
{
    for (int c = 0; c < channels; ++c)
    {
        const float* data = buffer.getReadPointer (c);
        for (int i = 0; i < numSamples; ++i)
            if (!std::isfinite (data[i]))
                return false;
    }
    return true;
}

void swapSlotContents (Slot& a, Slot& b)
{
    std::swap (a.processor, b.processor);
    std::swap (a.description, b.description);
    std::swap (a.savedState, b.savedState);
    std::swap (a.missing, b.missing);
    std::swap (a.pending, b.pending);
    std::swap (a.notice, b.notice);
    std::swap (a.failReason, b.failReason);
    std::swap (a.failReported, b.failReported);
    const bool failedA = a.failed.load();
    a.failed = b.failed.load();
    b.failed = failedA;
    const bool bypassA = a.bypass.load();
    a.bypass = b.bypass.load();
    b.bypass = bypassA;
}

// Runs one call into a plug-in: the words of what it threw, or nothing when
// it returned normally.
template<typename Call> std::optional<juce::String> failureOf (Call&& call)
{
    try
    {
        call();
        return std::nullopt;
    }
    catch (const std::exception& e)
    {
        return juce::String (e.what());
    }
    catch (...)
    {
        return juce::String ("unknown exception");
    }
}
} // namespace

Chain::Chain()
{
    midi.ensureSize (midiBytesReserved);
}

Chain::~Chain()
{
    if (!takeLock())
    {
        // The audio thread is still inside one of these plug-ins: destroying
        // it under the thread would crash, so they are left as they are.
        for (auto& s : slots)
            (void)s.processor.release();
        for (auto& p : released)
            (void)p.processor.release();
        return;
    }
    for (auto& stage : stages)
        stage = Stage{};
    midi.clear();
    lock.exit();
    for (int i = numSlots - 1; i >= 0; --i)
        destroy (slots[(size_t)i].processor, slots[(size_t)i].description, i);
    destroyReleased();
}

bool Chain::takeLock()
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + lockWaitMs;
    while (!lock.tryEnter())
    {
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
            return false;
        juce::Thread::sleep (1);
    }
    return true;
}

void Chain::holdChange() noexcept
{
    stagesStale = true;
    changeHeld = true;
}

void Chain::clearStages()
{
    if (!takeLock())
    {
        holdChange();
        return;
    }
    for (auto& stage : stages)
        stage = Stage{};
    lock.exit();
}

void Chain::emptyStagesOf (const juce::AudioProcessor* processor)
{
    if (processor == nullptr)
        return;
    if (!takeLock())
    {
        holdChange();
        return;
    }
    for (auto& stage : stages)
        if (stage.processor == processor)
            stage = Stage{};
    lock.exit();
}

void Chain::destroy (std::unique_ptr<juce::AudioProcessor>& processor,
                     const juce::PluginDescription& description, int slot)
{
    if (processor == nullptr)
        return;
    const plugincalls::Scope call (description, slot, "being removed");
    processor.reset();
}

void Chain::release (std::unique_ptr<juce::AudioProcessor> processor,
                     const juce::PluginDescription& description, int slot)
{
    if (processor == nullptr)
        return;
    if (changeHeld.load())
        released.push_back ({std::move (processor), description});
    else
        destroy (processor, description, slot);
}

void Chain::destroyReleased()
{
    auto gone = std::move (released);
    released.clear();
    for (auto it = gone.rbegin(); it != gone.rend(); ++it)
        destroy (it->processor, it->description, -1);
}

bool Chain::applyHeld()
{
    if (!changeHeld.load())
        return true;
    if (!lock.tryEnter())
        return false;
    rebuildLocked();
    lock.exit();
    destroyReleased();
    return true;
}

const juce::AudioProcessor* Chain::processingNow (juce::uint32& sinceMs) const noexcept
{
    const auto* p = processing.load();
    sinceMs = processingSinceMs.load();
    return p;
}

const juce::AudioProcessor* Chain::stuckAfter (int waitMs) const
{
    constexpr int pollMs = 5;
    for (;;)
    {
        juce::uint32 since = 0;
        const auto* p = processingNow (since);
        if (p == nullptr)
            return nullptr;
        if ((int)(juce::Time::getMillisecondCounter() - since) >= waitMs)
            return p;
        juce::Thread::sleep (pollMs);
    }
}

void Chain::markFailed (const Slot& slot, const char* words, const juce::String& reason)
{
    juce::String text (words);
    if (reason.isNotEmpty())
        text << " (" << reason << ")";
    slot.failReason = text;
    slot.failed = true;
}

void Chain::guarded (int slot, const char* words,
                     const std::function<void (juce::AudioProcessor&)>& operation)
{
    if (slot < 0 || slot >= numSlots)
        return;
    auto& s = slots[(size_t)slot];
    if (s.processor == nullptr || !operation)
        return;

    const plugincalls::Scope call (s.description, slot, words);
    if (const auto reason = failureOf ([&] { operation (*s.processor); }))
    {
        markFailed (s, words, *reason);
        emptyStagesOf (s.processor.get());
    }
}

void Chain::setPlugin (int slot, std::unique_ptr<juce::AudioProcessor> processor,
                       const juce::PluginDescription& description, const juce::MemoryBlock& state)
{
    if (slot < 0 || slot >= numSlots)
        return;
    auto& s = slots[(size_t)slot];

    // The old plug-in may still be running in a stage; take it out of the
    // path before its failure flag is cleared for the newcomer.
    emptyStagesOf (s.processor.get());

    auto old = std::move (s.processor);
    const auto oldDescription = s.description;
    s.processor = std::move (processor);
    s.description = description;
    s.missing = false;
    s.pending = false;
    s.notice = {};
    s.failReason = {};
    s.failed = false;
    s.failReported = false;
    s.savedState.reset();

    if (s.processor != nullptr && state.getSize() > 0)
    {
        guarded (slot, "restoring its settings",
                 [&state] (juce::AudioProcessor& p)
                 { p.setStateInformation (state.getData(), (int)state.getSize()); });
        if (s.failed)
            s.savedState = state;
    }

    rebuild();
    release (std::move (old), oldDescription, slot);
}

void Chain::setMissing (int slot, const juce::PluginDescription& description, const juce::MemoryBlock& state)
{
    if (slot < 0 || slot >= numSlots)
        return;
    auto& s = slots[(size_t)slot];
    emptyStagesOf (s.processor.get());

    auto old = std::move (s.processor);
    const auto oldDescription = s.description;
    s.description = description;
    s.savedState = state;
    s.missing = true;
    s.pending = false;
    s.failed = false;
    s.failReason = {};
    s.failReported = false;

    rebuild();
    release (std::move (old), oldDescription, slot);
}

void Chain::clearAll()
{
    std::array<std::unique_ptr<juce::AudioProcessor>, numSlots> old;
    std::array<juce::PluginDescription, numSlots> oldDescriptions;
    clearStages();
    for (size_t i = 0; i < slots.size(); ++i)
    {
        auto& s = slots[i];
        old[i] = std::move (s.processor);
        oldDescriptions[i] = s.description;
        s.description = {};
        s.savedState.reset();
        s.missing = false;
        s.pending = false;
        s.bypass = false;
        s.failed = false;
        s.notice = {};
        s.failReason = {};
        s.failReported = false;
    }

    rebuild();
    for (int i = numSlots - 1; i >= 0; --i)
        release (std::move (old[(size_t)i]), oldDescriptions[(size_t)i], i);
}

void Chain::move (int from, int to)
{
    from = juce::jlimit (0, numSlots - 1, from);
    to = juce::jlimit (0, numSlots - 1, to);
    if (from == to)
        return;

    clearStages();
    const int step = to > from ? 1 : -1;
    for (int i = from; i != to; i += step)
        swapSlotContents (slots[(size_t)i], slots[(size_t)(i + step)]);

    rebuild();
}

juce::MemoryBlock Chain::getState (int slot) const
{
    if (slot < 0 || slot >= numSlots)
        return {};
    const auto& s = slots[(size_t)slot];

    if (s.processor != nullptr && (!s.failed || s.savedState.isEmpty()))
    {
        juce::MemoryBlock state;
        const plugincalls::Scope call (s.description, slot, "saving its settings");
        const auto reason = failureOf ([&] { s.processor->getStateInformation (state); });
        if (!reason)
            return state;
        markFailed (s, "saving its settings", *reason);
    }
    return s.savedState;
}

void Chain::prepareSlot (int index, bool& firstPending)
{
    auto& s = slots[(size_t)index];
    auto& p = *s.processor;

    p.releaseResources();

    // The first plug-in that gets this far takes the mono preference, even
    // if its preparation fails later on.
    const bool first = firstPending;
    firstPending = false;

    static constexpr ChannelPair monoFirst[] = {{1, 2}, {1, 1}, {2, 2}};
    static constexpr ChannelPair stereoFirst[] = {{2, 2}, {1, 2}, {1, 1}};
    const auto* candidates = (first && !stereoInput) ? monoFirst : stereoFirst;

    bool taken = false;
    for (int c = 0; c < 3 && !taken; ++c)
    {
        if (tryCandidate (p, candidates[c]))
        {
            s.inChannels = candidates[c].in;
            s.outChannels = candidates[c].out;
            taken = true;
        }
    }

    if (!taken)
    {
        // A plug-in that refuses mono and stereo keeps its own layout;
        // process() adapts the signal to it.
        s.inChannels = juce::jlimit (1, 2, p.getChannelCountOfBus (true, 0));
        s.outChannels = juce::jlimit (1, 2, p.getChannelCountOfBus (false, 0));
    }

    p.setPlayHead (playHead);
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);

    auto& stage = stages[(size_t)index];
    stage.processor = &p;
    stage.bypass = &s.bypass;
    stage.nanReset = &s.nanReset;
    stage.failed = &s.failed;
    stage.inChannels = s.inChannels;
    stage.outChannels = s.outChannels;
    stage.channels = juce::jlimit (2, maxChannels,
                                   juce::jmax (p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()));
}

void Chain::rebuild()
{
    if (!takeLock())
    {
        holdChange();
        return;
    }
    rebuildLocked();
    lock.exit();
    destroyReleased();
}

void Chain::rebuildLocked()
{
    stagesStale = false;
    changeHeld = false;
    for (auto& stage : stages)
        stage = Stage{};

    bool firstPending = true;
    for (int i = 0; i < numSlots; ++i)
    {
        auto& s = slots[(size_t)i];
        if (s.processor == nullptr || s.failed)
            continue;

        const plugincalls::Scope call (s.description, i, "getting ready to play");
        if (const auto reason = failureOf ([&] { prepareSlot (i, firstPending); }))
        {
            markFailed (s, "getting ready to play", *reason);
            stages[(size_t)i] = Stage{};
        }
    }
}

int Chain::process (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const juce::ScopedTryLock sl (lock);
    if (!sl.isLocked() || numSamples <= 0 || stagesStale.load())
        return numChannels;

    int n = numChannels;
    float* const* channelData = buffer.getArrayOfWritePointers();

    for (auto& stage : stages)
    {
        if (stage.processor == nullptr || stage.bypass->load() || stage.failed->load())
            continue;
        if (stage.channels > buffer.getNumChannels() || numSamples > buffer.getNumSamples())
            continue;

        // The plug-in's own callback lock is what suspendProcessing and a
        // plug-in's message-thread work rely on: a busy or suspended plug-in
        // sits this block out instead of racing them (and the signal
        // passes it unchanged, so the check comes before any channel mixing).
        const juce::ScopedTryLock processorLock (stage.processor->getCallbackLock());
        if (!processorLock.isLocked() || stage.processor->isSuspended())
            continue;

        if (stage.inChannels == 1 && n == 2)
        {
            juce::FloatVectorOperations::add (channelData[0], channelData[1], numSamples);
            juce::FloatVectorOperations::multiply (channelData[0], 0.5f, numSamples);
        }
        else if (stage.inChannels == 2 && n == 1)
            juce::FloatVectorOperations::copy (channelData[1], channelData[0], numSamples);

        for (int c = stage.inChannels; c < stage.channels; ++c)
            juce::FloatVectorOperations::clear (channelData[c], numSamples);

        // Refers to the engine's channels; fits the buffer's built-in pointer
        // space, so nothing is allocated.
        juce::AudioBuffer<float> view (channelData, stage.channels, numSamples);
        bool threw = false;
        processingSinceMs.store (juce::Time::getMillisecondCounter());
        processing.store (stage.processor);
        try
        {
            stage.processor->processBlock (view, midi);
        }
        catch (...)
        {
            threw = true;
        }
        processing.store (nullptr);
        midi.clear();

        if (threw)
        {
            for (int c = 0; c < stage.channels; ++c)
                juce::FloatVectorOperations::clear (channelData[c], numSamples);
            stage.failed->store (true);
            continue;
        }

        n = stage.outChannels;
        if (!allFinite (buffer, n, numSamples))
        {
            for (int c = 0; c < stage.channels; ++c)
                juce::FloatVectorOperations::clear (channelData[c], numSamples);
            stage.nanReset->store (true);
        }

        // A change was held while this plug-in kept the lock: the stages
        // after it may name plug-ins the slots have let go of.
        if (stagesStale.load())
            break;
    }
    return n;
}
} // namespace kv
