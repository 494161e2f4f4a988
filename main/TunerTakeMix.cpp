// The tuner button, the take buttons and menu, the input mute and the two mix knobs.
#include "app/AppLog.h"
#include "audio/Tunings.h"
#include "main/MainComponent.h"
#include "panels/MessageDialog.h"
#include "panels/TunerPanel.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double lowestA4 = 430.0, highestA4 = 450.0;
const juce::Rectangle<int> tunerArea{240, 128, 440, 296};
const juce::Rectangle<int> takeQuestionArea{200, 150, 520, 190};
constexpr double mixHoldMs = 1200.0;
constexpr int inputPanelTop = 32;

juce::int64 songSamples (const std::shared_ptr<Song>& song)
{
    return song != nullptr ? song->audio.getNumSamples() : 0;
}

const char* modeName (int mode)
{
    return mode == 1 ? "REC" : (mode == 2 ? "TAKE" : "off");
}
} // namespace

void MainComponent::toggleTuner()
{
    if (tunerOpen)
    {
        closeOverlay();
        return;
    }
    if (engine.player.playRequested.load())
        engine.player.pause();
    applog::write ("Tuner opened");

    const int row = tuningIndexForId (settings->getValue ("tunerTuning", {}));
    auto panel = std::make_unique<TunerPanel> (engine, juce::jlimit (lowestA4, highestA4, tunerA4), tunerMute,
                                               clampTuningIndex (row));
    panel->onTuningChanged = [this] (const juce::String& id)
    {
        settings->setValue ("tunerTuning", id);
        applog::write ("Tuner: tuning " + id);
    };
    panel->onA4Changed = [this] (double hz)
    {
        tunerA4 = hz;
        settings->setValue ("tunerA4", hz);
    };
    panel->onMuteChanged = [this] (bool muted)
    {
        tunerMute = muted;
        settings->setValue ("tunerMute", muted);
    };
    panel->onClose = [this]
    {
        // The panel is destroyed by the close: after its click handler has returned.
        later ([this] { closeOverlay(); });
    };

    showOverlay (std::move (panel), tunerArea, false, true);
    tunerOpen = true;
    engine.tunerActive = true;
    tunerButton.setToggleState (true, juce::dontSendNotification);
    updateTransport();
}

void MainComponent::takeClicked()
{
    cycleTake();
}

void MainComponent::cycleTake()
{
    auto song = engine.player.song;
    if (song == nullptr)
        return;

    auto& take = engine.take;
    const int current = take.state.load();
    int next = current == 0 ? 1 : (current == 1 ? (take.hasRecording.load() ? 2 : 0) : 0);

    // A take begun while another song loads would go as soon as that song is in.
    if (next == 1 && songLoading)
        return;
    if (next == 1)
    {
        const auto length = songSamples (song);
        if (take.data == nullptr || take.data->length != length)
        {
            auto fresh = Take::makeData (length, engine.getInput().stereo ? 2 : 1);
            if (fresh == nullptr)
            {
                next = 0;
            }
            else
            {
                take.install (std::move (fresh)); // swapped under the take's lock, the old freed after it
            }
        }
        if (next == 1)
            take.resetRequest = true;
    }
    if (current == 1 && next != 1)
        ++take.passes;

    take.state = next;
    applog::write ("Take: " + juce::String (modeName (next)) + " (latency " +
                   juce::String (take.latency.load()) + " samples)");
    updateTake();
}

void MainComponent::clearTake()
{
    auto& take = engine.take;
    std::unique_ptr<Take::Data> fresh;
    if (take.state.load() == 1)
    {
        fresh = Take::makeData (songSamples (engine.player.song), engine.getInput().stereo ? 2 : 1);
        take.resetRequest = true;
    }
    else
    {
        take.state = 0;
    }

    take.install (std::move (fresh));
    updateTake();
}

void MainComponent::askBeforeSpeedKeyClearsTake()
{
    // Asked once the dialog or message up now is answered.
    if (overlayHoldsMessages())
    {
        speedKeyDue = true;
        return;
    }
    const double speed = wantedSpeed, semitones = wantedSemitones;
    // Until the user agrees nothing changes: a question closed any other way keeps the take.
    wantedSpeed = appliedSpeed;
    wantedSemitones = appliedSemitones;
    updateTransport();
    applog::write ("Speed & key: asked first, as the change would clear the take");

    juce::String change = juce::String (juce::roundToInt (speed * 100.0)) + " %";
    if (std::abs (semitones) >= 0.005)
        change << ", " << (semitones > 0.0 ? "+" : "") << juce::String (semitones, 2) << " semitones";
    auto dialog = std::make_unique<MessageDialog> (
        "CLEAR THE TAKE?",
        "The take was recorded at the song's present speed and key and can't follow a change. "
        "Changing to " +
            change + " clears it. Keep the take to export it or save it with a project first.",
        juce::StringArray{"CHANGE ANYWAY", "KEEP THE TAKE"});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), takeQuestionArea, true, false);
    dialogPtr->onButton = [this, serial = overlaySerial, speed, semitones,
                           song = std::weak_ptr<Song> (originalSong)] (int button)
    {
        later (
            [this, serial, button, speed, semitones, song]
            {
                closeOverlayIfStill (serial);
                if (button != 0 || originalSong == nullptr || song.lock() != originalSong)
                {
                    applog::write ("Speed & key: not changed, the take stays");
                    return;
                }
                speedKeyWanted (speed, semitones);
                speedKeyDueMs = 0.0;
                speedKeyClearsTake = true;
            });
    };
}

juce::PopupMenu MainComponent::takeMenu() const
{
    const bool recorded = engine.take.hasRecording.load();
    juce::PopupMenu menu;
    menu.addItem (1, "Clear take", recorded);
    menu.addItem (2, juce::String::fromUTF8 ("Export take\xe2\x80\xa6"), recorded && !exportBusy);
    return menu;
}

void MainComponent::showTakeMenu()
{
    std::weak_ptr<bool> weak = alive;
    takeMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&takeButton),
                              [this, weak] (int result)
                              {
                                  if (weak.lock() == nullptr)
                                      return;
                                  if (result == 1)
                                      clearTake();
                                  else if (result == 2)
                                      showSaveDialog (true);
                              });
}

void MainComponent::toggleMute()
{
    auto& flag = engine.inputMute;
    auto old = flag.load();
    while (!flag.compare_exchange_weak (old, !old))
    {
    }
    muteButton.setToggleState (!old, juce::dontSendNotification);
    updateTips();
    repaint (layout::inputPanel.withHeight (inputPanelTop).getIntersection (getLocalBounds()));
}

void MainComponent::blendChanged (float value)
{
    engine.blend = value;
    mixHoldUntilMs = juce::Time::getMillisecondCounterHiRes() + mixHoldMs;
    repaint (layout::mixPanel);
    sessionDirty = true;
}

void MainComponent::blendGesture (bool starting)
{
    mixDragging = starting;
    mixHoldUntilMs = juce::Time::getMillisecondCounterHiRes() + mixHoldMs;
    repaint (layout::mixPanel);
}

void MainComponent::levelChanged (float value)
{
    engine.out = value;
    sessionDirty = true;
}
} // namespace kv
