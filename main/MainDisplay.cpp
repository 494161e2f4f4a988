#include "amp/Builtin.h"
#include "main/MainComponent.h"
#include "ui/Draw.h"

#include <cmath>

// The refreshers bring the screen into line with the engine's state. They run
// many times a second, so each writes a widget only when its value changed.
namespace kv
{
namespace
{
// Two chip values closer than this are the same value on the screen.
constexpr double chipTolerance = 0.000001;

juce::Path playTriangle()
{
    juce::Path p;
    p.addTriangle (0.2f, 0.0f, 0.2f, 1.0f, 1.0f, 0.5f);
    return p;
}

void setTextIfChanged (juce::Button& button, const juce::String& text)
{
    if (button.getButtonText() != text)
    {
        button.setButtonText (text);
        button.repaint();
    }
}

bool hasBeats (const BeatGrid* grid)
{
    return grid != nullptr && grid->beats.size() >= 2;
}
} // namespace

void MainComponent::updateTransport()
{
    auto& player = engine.player;
    const bool loaded = player.song != nullptr;
    const bool playing = player.playRequested.load();

    playButton.icon = playing ? icons::pause() : playTriangle();
    playButton.repaint();
    playButton.setToggleState (playing, juce::dontSendNotification);
    loopButton.setToggleState (player.loop.load(), juce::dontSendNotification);
    returnButton.setToggleState (player.returnOnStop.load(), juce::dontSendNotification);
    for (auto* b : {&toStartButton, &playButton, &stopButton, &loopButton, &returnButton})
        b->setEnabled (loaded);

    const bool loopOn = player.loop.load();
    const double loopStart = player.loopStart.load(), loopEnd = player.loopEnd.load();
    if (loopOn != waveform.loopOn || loopStart != waveform.loopStart || loopEnd != waveform.loopEnd)
    {
        const bool edgesMoved = loopStart != waveform.loopStart || loopEnd != waveform.loopEnd;
        waveform.loopOn = loopOn;
        waveform.loopStart = loopStart;
        waveform.loopEnd = loopEnd;
        // Only a moved loop re-fits a view that follows it, and never under the user's drag.
        if (waveform.fitToLoop && edgesMoved && waveform.dragging == Waveform::Drag::idle)
        {
            if (loopEnd > loopStart)
                waveform.fitViewToLoop();
            else if (waveform.song != nullptr)
            {
                waveform.fitToLoop = false;
                waveform.followPlayhead = true;
                waveform.setView (0.0, waveform.songLength());
            }
        }
        waveform.repaint();
    }

    const auto* grid = player.grid.get();
    const double rate = player.sharedRate.load();
    const double seconds = rate > 0.0 ? (double)player.shownPosition.load() / rate : 0.0;
    const auto tempoText = tempoChipText (tempoAnalysing, loaded, grid, seconds);
    setTextIfChanged (tempoButton, tempoText);

    countInButton.setToggleState (player.countInOn.load(), juce::dontSendNotification);
    clickButton.setToggleState (player.clickOn.load(), juce::dontSendNotification);
    clickButton.setEnabled (hasBeats (grid));
    tempoButton.setEnabled (loaded);

    speedKeyChip.setEnabled (loaded && !songLoading);
    const bool preparing = speedKeyBusy || speedKeyDue;
    const bool valuesChanged = std::abs (speedKeyChip.speed - wantedSpeed) >= chipTolerance ||
                               std::abs (speedKeyChip.semitones - wantedSemitones) >= chipTolerance;
    if (valuesChanged || speedKeyChip.preparing != preparing)
    {
        speedKeyChip.speed = wantedSpeed;
        speedKeyChip.semitones = wantedSemitones;
        speedKeyChip.preparing = preparing;
        speedKeyChip.repaint();
        // The chip's width follows its text, and the song button may have to make room.
        if (valuesChanged)
            resized();
    }
}

juce::String MainComponent::timeText() const
{
    const auto& player = engine.player;
    const auto song = player.song;
    if (song == nullptr)
        return {};
    const double rate = player.sharedRate.load();
    const double seconds = rate > 0.0 ? (double)player.shownPosition.load() / rate : 0.0;
    const double length = song->sampleRate > 0.0 ? song->audio.getNumSamples() / song->sampleRate : 0.0;
    return transportTimeText (player.grid.get(), seconds, player.songStart.load(), length);
}

void MainComponent::updateFooter()
{
    DeviceLatency device;
    if (auto* current = engine.deviceManager.getCurrentAudioDevice())
        device = deviceLatency (current->getCurrentSampleRate(), current->getInputLatencyInSamples(),
                                current->getOutputLatencyInSamples(), unreportedBufferLatency (*current));

    int latencySamples = 0;
    juce::StringArray latentPlugins;
    if (engine.sampleRate > 0.0)
    {
        for (int i = 0; i < Chain::numSlots; ++i)
        {
            const auto& slot = engine.chain.slots[(size_t)i];
            if (slot.processor == nullptr || slot.bypass.load())
                continue;
            int latency = 0;
            engine.chain.guarded (i, "reporting its latency",
                                  [&latency] (juce::AudioProcessor& p) { latency = p.getLatencySamples(); });
            if (latency > 0)
            {
                latencySamples += latency;
                latentPlugins.add (slot.description.name);
            }
        }
    }
    const double pluginMs = pluginLatencyMs (engine.sampleRate, latencySamples);

    const auto text = footerText (device, pluginMs, shortVersion());
    footerLabel.setText (text, juce::dontSendNotification);

    const auto footer = footerLabel.getBounds();
    const int w = layout::ceilWidth (footerLabel.getFont(), text);
    const int z = layout::ceilWidth (uiFont (10.0f, true).withExtraKerningFactor (0.12f), "LOAD") +
                  layout::ceilWidth (uiFont (12.0f, false), dot) + 16;
    loadLamp.setBounds (footer.getRight() - footerLabel.getBorderSize().getRight() - w - z, footer.getY(), z,
                        footer.getHeight());
    const int saveRight = saveButton.getRight();
    scanStatusLabel.setBounds (saveRight + 16, footer.getY(), loadLamp.getX() - saveRight - 30,
                               footer.getHeight());

    footerLabel.setTooltip (footerTooltip (device, pluginMs, latentPlugins));
    loadLamp.setTooltip (loadLampTooltip (loadLamp.state));
}

juce::String programNameShown (juce::AudioProcessor& processor, int current)
{
    juce::String name;
    if (builtin::presetNameShown (&processor, name))
        return name;
    return processor.getProgramName (current);
}

juce::String pedalFingerprint (juce::AudioProcessor* processor, juce::StringArray& chips, int& chipsOn)
{
    if (!builtin::pedalStates (processor, chips, chipsOn))
        return {};
    return ":" + juce::String (chipsOn) + chips.joinIntoString ({});
}

void MainComponent::refreshCards()
{
    for (int i = 0; i < Chain::numSlots; ++i)
    {
        const auto& slot = engine.chain.slots[(size_t)i];
        SlotCard::State state;
        state.empty = slot.processor == nullptr && !slot.missing && !slot.pending && slot.notice.isEmpty();
        state.loading = slot.pending;
        state.missing = slot.missing;
        state.bypassed = slot.bypass.load();
        state.notice = slot.notice;
        state.name = slot.description.name;
        state.maker = slot.description.manufacturerName;

        if (slot.processor != nullptr)
        {
            int programs = 0, current = 0;
            juce::String program;
            // A failed plug-in keeps the reason it failed with: it is not asked again.
            if (!slot.failed.load())
                engine.chain.guarded (i, "reading its presets",
                                      [&] (juce::AudioProcessor& p)
                                      {
                                          programs = p.getNumPrograms();
                                          current = p.getCurrentProgram();
                                          if (programs > 1)
                                              program = programNameShown (p, current);
                                      });

            state.detail = formatTag (slot.description.pluginFormatName) + dot +
                           channelTag (slot.inChannels, slot.outChannels);
            state.hasPrograms = programs > 1;
            state.program = program;
            slotProgramText[(size_t)i] = juce::String (current) + ":" + program;
            // The built-in pedal board's pedals join the fingerprint, so the
            // timer notices a pedal switched in the board's own window.
            slotProgramText[(size_t)i] << pedalFingerprint (slot.processor.get(), state.chips, state.chipsOn);

            // A failure (also one just met while asking for the presets) outranks the rest.
            if (slot.failed.load())
            {
                state.failed = true;
                state.notice = failedNotice (slot.failReason);
            }
            else if (slot.stuck)
            {
                state.failed = true;
                state.notice = stuckNotice();
            }
        }
        else
        {
            slotProgramText[(size_t)i] = {};
        }

        auto& card = *slotCards[(size_t)i];
        card.state = state;
        const bool usable = !state.empty && !state.loading && !state.missing && state.notice.isEmpty();
        card.openButton.setVisible (usable);
        card.bypassButton.setVisible (usable);
        card.bypassButton.setToggleState (state.bypassed, juce::dontSendNotification);
        card.presetButton.setVisible (usable && state.hasPrograms);
        setTextIfChanged (card.presetButton,
                          (state.program.isEmpty() ? juce::String ("Preset") : state.program) +
                              juce::String::fromUTF8 (" \xe2\x96\xbe"));
        card.setMouseCursor (state.empty ? juce::MouseCursor::PointingHandCursor
                                         : juce::MouseCursor::NormalCursor);
        card.repaint();
    }
}

void MainComponent::updateProjectButton()
{
    setTextIfChanged (projectButton, projectName.isEmpty() ? juce::String ("Untitled") : projectName);
    const bool any = !listProjects().isEmpty();
    prevProjectButton.setEnabled (any);
    nextProjectButton.setEnabled (any);
}

void MainComponent::updateInputPick()
{
    const auto* device = engine.deviceManager.getCurrentAudioDevice();
    const auto input = engine.getInput();
    setTextIfChanged (inputPick,
                      inputPickText (device != nullptr, options.normalRun, input.first, input.stereo));
    resized();
}

void MainComponent::updateOutputPick()
{
    const auto* device = engine.deviceManager.getCurrentAudioDevice();
    const auto output = engine.getOutput();
    setTextIfChanged (outputPick,
                      outputPickText (device != nullptr, options.normalRun, output.first, output.stereo));
    resized();
}
} // namespace kv
