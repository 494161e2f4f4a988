#include "main/MainComponent.h"
#include "app/AppLog.h"
#include "audio/StartPlan.h"

#include <cmath>
#include <vector>

namespace kv
{
namespace
{
// A tick after a stall (sleep, a blocked message thread) counts as this long,
// so a meter never drops by more than a few decibels at once.
constexpr double maxTickSeconds = 0.2;
constexpr float meterFloorDecibels = -90.0f;
constexpr float meterFallDecibelsPerSecond = 24.0f;
// The program poll runs on every eighth tick: about four times a second.
constexpr int programPollEvery = 8;
// Below this the playhead has not moved.
constexpr double playheadEpsilon = 0.0001;
// The view counts as narrower than the song only beyond rounding.
constexpr double viewEpsilon = 0.000001;
// When the view jumps to the playhead, it lands this far into the new view.
constexpr double followLead = 0.05;
// A count-in planned this close before a bar line leads into that bar.
constexpr double barLineTolerance = 0.08;
// No start marker right at the song start or right at the loop start.
constexpr double markerAfterStart = 0.05;
constexpr double markerLoopTolerance = 0.02;
// The time row's strip between the take controls and the tempo chip.
constexpr int timeRowTop = 180, timeRowBottom = 208, timeRowGap = 8;
// The mix values fade over 400 ms after their hold; repaint a little beyond.
constexpr double mixFadeRepaintMs = 500.0;
constexpr double onceASecondMs = 1000.0;
// The settings file's own save comes 3 s after the last change.
constexpr double settingsOverdueMs = 5000.0;

const juce::String playGlyph = juce::String::fromUTF8 ("\xe2\x96\xb6");

float peakDecibels (float peak) noexcept
{
    if (!(peak > 0.0f))
        return meterFloorDecibels;
    return juce::jmax (meterFloorDecibels, 20.0f * std::log10 (peak));
}

// Rises at once, falls at a fixed rate.
float meterLevel (float shown, float fresh, double dt) noexcept
{
    if (fresh >= shown)
        return fresh;
    return juce::jmax (shown - meterFallDecibelsPerSecond * (float)dt, fresh);
}

// Bars counted from the first downbeat at or after the song start; rounds
// towards minus infinity, so a downbeat before bar 1 gives 0 or less.
juce::int64 barOfDownbeat (const BeatGrid& grid, juce::int64 downbeat, double songStart) noexcept
{
    const juce::int64 perBar = juce::jmax (1, grid.beatsPerBar);
    const auto offset = downbeat - grid.firstDownbeatAtOrAfter (songStart - barLineTolerance);
    auto bars = offset / perBar;
    if (offset % perBar != 0 && offset < 0)
        --bars;
    return bars + 1;
}

// The slot's program as "index:name" when its plug-in has more than one
// program, else empty. The calls go through the chain's guard: a plug-in that
// throws here is marked failed and reported by the fault step of the same tick.
juce::String programText (Chain& chain, int slot)
{
    juce::String text;
    chain.guarded (slot, "reporting its programs",
                   [&text] (juce::AudioProcessor& processor)
                   {
                       if (processor.getNumPrograms() <= 1)
                           return;
                       const int current = processor.getCurrentProgram();
                       text = juce::String (current) + ":" + programNameShown (processor, current);
                   });
    if (text.isNotEmpty())
    {
        juce::StringArray chips;
        int chipsOn = 0;
        text << pedalFingerprint (chain.slots[(size_t)slot].processor.get(), chips, chipsOn);
    }
    return text;
}
} // namespace

void MainComponent::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const double dt = juce::jlimit (0.0, maxTickSeconds, (now - lastTickMs) / 1000.0);
    lastTickMs = now;
    updateTake();
    if (noticeUntilMs > 0.0 && now >= noticeUntilMs)
    {
        noticeUntilMs = 0.0;
        if (waveform.banner == noticeText)
        {
            waveform.banner = {};
            waveform.repaint();
        }
        noticeText = {};
    }

    // Meters: exchanging with zero keeps a peak that came between two ticks.
    const std::pair<std::atomic<float>*, Meter*> meters[] = {{&engine.inputPeak, &inputMeter},
                                                             {&engine.outputPeakLeft, &outputMeterL},
                                                             {&engine.outputPeakRight, &outputMeterR}};
    for (auto [peak, meter] : meters)
    {
        meter->level = meterLevel (meter->level, peakDecibels (peak->exchange (0.0f)), dt);
        meter->repaint();
    }

    // Program changes made in a plug-in's own window reach the cards and the session.
    if (programPollTick++ >= programPollEvery - 1)
    {
        programPollTick = 0;
        for (int slot = 0; slot < Chain::numSlots; ++slot)
        {
            const auto& s = engine.chain.slots[(size_t)slot];
            // A failed plug-in keeps the reason it failed with; it is not asked again.
            if (s.processor == nullptr || s.failed)
                continue;
            const auto text = programText (engine.chain, slot);
            if (text.isNotEmpty() && text != slotProgramText[(size_t)slot])
            {
                refreshCards();
                sessionDirty = true;
                break;
            }
        }
    }

    auto& player = engine.player;
    const bool playing = player.isPlaying.load();
    if (playing && !wasPlaying)
        waveform.followPlayhead = true;
    wasPlaying = playing;

    const double pos = (double)player.shownPosition.load() / player.sharedRate.load();
    if (std::abs (pos - waveform.playhead) >= playheadEpsilon)
    {
        waveform.playhead = pos;
        const double width = waveform.viewEnd - waveform.viewStart;
        if (waveform.song != nullptr && waveform.songLength() - viewEpsilon > width &&
            waveform.dragging == Waveform::Drag::idle)
        {
            const bool inView = waveform.viewStart <= pos && pos <= waveform.viewEnd;
            if (inView && !waveform.followPlayhead)
                waveform.followPlayhead = true;
            else if (!inView && waveform.followPlayhead)
                waveform.setView (pos - followLead * width, width);
        }
        waveform.repaint();
    }

    const auto grid = player.grid;
    const bool usableGrid = grid != nullptr && grid->beats.size() >= 2;
    const double songStart = player.songStart.load();
    const bool countingIn = player.countingIn.load();
    const int beatsPerBar = grid != nullptr ? grid->beatsPerBar : 4;
    juce::String thenBarText;
    if (usableGrid && countingIn)
        thenBarText =
            "THEN BAR " + juce::String (barOfDownbeat (*grid, player.plannedDownbeat.load(), songStart));
    const int beat = player.countInBeatShown.load();
    const bool pickUp = player.countInOverSong.load();
    if (beat != waveform.countInBeat || beatsPerBar != waveform.beatsPerBar ||
        countingIn != waveform.countingIn || pickUp != waveform.pickUpPlaying ||
        thenBarText != waveform.thenBarText)
    {
        waveform.countInBeat = beat;
        waveform.beatsPerBar = beatsPerBar;
        waveform.countingIn = countingIn;
        waveform.pickUpPlaying = pickUp;
        waveform.thenBarText = thenBarText;
        waveform.repaint();
    }

    double markTime = -1.0;
    juce::String markText;
    if (usableGrid && player.song != nullptr && !playing && pos > songStart + markerAfterStart &&
        !(player.loop.load() && std::abs (pos - player.loopStart.load()) < markerLoopTolerance))
    {
        const auto plan = planStart (grid.get(), pos, songStart, false, player.countInOn.load(),
                                     player.countInBars.load(), player.midSong.load(), player.preRoll.load());
        if (plan.countIn)
        {
            markTime = plan.playFrom;
            markText = playGlyph + " BAR " + juce::String (barOfDownbeat (*grid, plan.downbeat, songStart));
        }
    }
    if (markTime != waveform.startMarkTime || markText != waveform.startMarkText)
    {
        waveform.startMarkTime = markTime;
        waveform.startMarkText = markText;
        waveform.repaint();
    }
    if (songStart != waveform.startTime)
    {
        waveform.startTime = songStart;
        waveform.repaint();
    }

    updateTransport();

    const auto time = timeText();
    if (time != lastTimeText)
    {
        lastTimeText = time;
        int left = 0;
        for (auto* c : std::initializer_list<juce::Component*>{&clearTakeButton, &takeButton, &returnButton})
            if (c->isVisible())
            {
                left = c->getRight();
                break;
            }
        left = juce::jmax (0, left + timeRowGap);
        const int right = juce::jmin (getWidth(), tempoButton.getX());
        const int bottom = juce::jmin (getHeight(), timeRowBottom);
        if (right > left && bottom > timeRowTop)
            repaint (left, timeRowTop, right - left, bottom - timeRowTop);
    }

    if (!mixDragging && mixHoldUntilMs > now - mixFadeRepaintMs)
        repaint (layout::mixPanel.getIntersection (getLocalBounds()));

    if (loadWatch.isDue (now))
    {
        LoadWatch::Reading reading;
        reading.load = engine.load.exchange (0.0f);
        auto* device = engine.deviceManager.getCurrentAudioDevice();
        const int deviceXruns = device != nullptr ? device->getXRunCount() : -1;
        reading.xruns = deviceXruns >= 0 ? deviceXruns : engine.deviceManager.getXRunCount();
        reading.deviceStarts = engine.deviceStarts.load();
        reading.stalled = stuckProcessor != nullptr;
        reading.blockSize = engine.maxBlock;
        reading.sampleRate = engine.sampleRate;

        const auto outcome = loadWatch.sample (now, reading);
        if (outcome.logLine.isNotEmpty())
            applog::write (outcome.logLine);

        const auto status = scanStatus();
        if (status != scanStatusLabel.getText())
            scanStatusLabel.setText (status, juce::dontSendNotification);

        if (outcome.lampChanged)
        {
            loadLamp.state = outcome.lamp;
            loadLamp.repaint();
            updateFooter();
        }
    }

    // A server's buffer change reaches the engine only through its callback.
    if (engine.followDevice())
        deviceChanged();

    if (now - lastSecondMs > onceASecondMs)
    {
        lastSecondMs = now;
        watchDevice (now);
        updateFooter();
        if (picker != nullptr)
        {
            picker->status = scanStatus();
            picker->repaint();
        }
        // The settings file saves itself a few seconds after a change but keeps
        // quiet when that fails, and then waits for the next change: a save
        // still due well after that is tried here, where a failure is shown.
        if (settings != nullptr && settings->needsToBeSaved())
        {
            if (settingsDueSinceMs <= 0.0)
                settingsDueSinceMs = now;
            else if (now - settingsDueSinceMs >= settingsOverdueMs)
            {
                settingsDueSinceMs = now;
                saveSettings();
            }
        }
        else
        {
            settingsDueSinceMs = 0.0;
        }
    }

    serviceSet();

    if (speedKeyDue && speedKeyDueMs <= now)
        flushSpeedKey();

    watchForStuckPlugin();

    // Plug-in faults raised by the audio thread. The reset holds the chain's
    // lock so that the audio thread, which only tries it, never runs a
    // processor while it is being reset.
    auto& chain = engine.chain;
    bool anyReset = false;
    for (int slot = 0; slot < Chain::numSlots; ++slot)
    {
        auto& s = chain.slots[(size_t)slot];
        if (!s.nanReset.load() || s.processor == nullptr)
            continue;
        {
            // Only tried: a plug-in stuck in its processing keeps the lock, and
            // the reset waits for a later tick.
            const juce::ScopedTryLock sl (chain.lock);
            if (!sl.isLocked())
                continue;
            chain.guarded (slot, "resetting after invalid audio",
                           [] (juce::AudioProcessor& processor) { processor.reset(); });
            s.nanReset = false;
        }
        ++s.nanResets;
        anyReset = true;
    }
    if (anyReset)
        juce::Logger::writeToLog ("Korvalint: plugin returned invalid audio (NaN/Inf) and was reset");

    std::vector<int> failedSlots;
    for (int slot = 0; slot < Chain::numSlots; ++slot)
    {
        auto& s = chain.slots[(size_t)slot];
        if (!s.failed.load() || s.failReported || s.processor == nullptr)
            continue;
        s.failReported = true;
        if (s.failReason.isEmpty())
            s.failReason = "processing audio";
        failedSlots.push_back (slot);
    }
    for (const int slot : failedSlots)
    {
        auto& s = chain.slots[(size_t)slot];
        applog::write ("Plugin error in slot " + juce::String (slot + 1) + ": " + s.description.name +
                       " threw an exception while " + s.failReason + " - bypassed");
        closeWindow (s.processor.get());
    }
    if (!failedSlots.empty())
        refreshCards();

    if (options.normalRun)
        autoSave (now);
}

void MainComponent::watchForStuckPlugin()
{
    auto& chain = engine.chain;
    if (chain.hasHeldChange() && chain.applyHeld())
    {
        applog::write ("Held plugin changes applied");
        refreshCards();
    }

    juce::uint32 sinceMs = 0;
    const auto* busy = chain.processingNow (sinceMs);
    const bool stuck =
        busy != nullptr && (int)(juce::Time::getMillisecondCounter() - sinceMs) >= stuckAfterMs;
    const auto* nowStuck = stuck ? busy : nullptr;
    if (nowStuck == stuckProcessor)
    {
        showNoSound();
        return;
    }

    if (stuckProcessor != nullptr)
    {
        applog::clearStuckIn (stuckDescription);
    }
    else if (nowStuck != nullptr)
    {
        // Frozen where it was, the song would sound again by itself when the plug-in returns.
        transportStop();
    }
    stuckProcessor = nowStuck;
    stuckDescription = {};
    int stuckSlot = -1;
    for (int slot = 0; slot < Chain::numSlots; ++slot)
    {
        auto& s = chain.slots[(size_t)slot];
        s.stuck = nowStuck != nullptr && s.processor.get() == nowStuck;
        if (s.stuck)
        {
            stuckDescription = s.description;
            stuckSlot = slot;
        }
    }
    // A plug-in the slots have already let go of is not named, but the
    // audio thread is still stuck in it. The marker goes first: whoever reads
    // the log line (or kills the program on seeing it) finds it there.
    if (nowStuck != nullptr && stuckDescription.name.isNotEmpty())
        applog::markStuckIn (stuckDescription, "processing audio");
    if (stuckSlot >= 0)
        applog::write ("Slot " + juce::String (stuckSlot + 1) + ": " + stuckDescription.name +
                       " stopped responding while processing audio");
    showNoSound();
    refreshCards();
}

bool MainComponent::stuckPluginRemoved() const
{
    if (stuckProcessor == nullptr)
        return false;
    for (const auto& s : engine.chain.slots)
        if (s.processor.get() == stuckProcessor)
            return false;
    return true;
}

void MainComponent::showNoSound()
{
    const auto text = stuckProcessor != nullptr ? noSoundBanner (stuckDescription.name, stuckPluginRemoved())
                                                : juce::String();
    if (text == shownNoSound)
        return;
    if (waveform.banner == shownNoSound)
    {
        waveform.banner = text;
        waveform.repaint();
    }
    shownNoSound = text;
}
} // namespace kv
