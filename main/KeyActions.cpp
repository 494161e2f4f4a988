#include "app/AppLog.h"
#include "main/MainComponent.h"
#include "panels/KeyPage.h"
#include "platform/KeyCodes.h"

namespace kv
{
KeyPage* MainComponent::openKeyPage() const
{
    if (settingsDialog == nullptr)
        return nullptr;
    if (auto* page = dynamic_cast<KeyPage*> (settingsDialog))
        return page;
    for (auto* child : settingsDialog->getChildren())
        if (auto* page = dynamic_cast<KeyPage*> (child))
            return page;
    return nullptr;
}

bool MainComponent::handleKey (const KeyStroke& stroke)
{
    using Action = KeyBindings::Action;

    // A row of the settings dialog learning a key takes every stroke.
    if (auto* page = openKeyPage(); page != nullptr && page->learningAction() >= 0)
    {
        if (stroke.repeat)
            return true;
        // Plain Escape cancels; being consumed, it doesn't also close the dialog.
        if (stroke.keyCode == keycodes::escapeCode && stroke.modifiers == 0)
            page->cancelLearning();
        else
            page->learnStroke (stroke);
        return true;
    }

    const auto& tunerStroke = keys.strokes[(size_t)KeyBindings::tuner];
    if (tunerOpen && tunerStroke.sameKey (stroke))
    {
        if (!stroke.repeat)
            toggleTuner();
        return true;
    }

    if (picker != nullptr)
        return false;
    if (dynamic_cast<juce::TextEditor*> (juce::Component::getCurrentlyFocusedComponent()) != nullptr)
        return false;

    const int action = keys.actionFor (stroke);
    if (action < 0)
        return false;
    // A message may come up by itself (a save failing one second into a take) while the
    // player's hands are on the instrument and a foot is on a pedal sending keys: the
    // transport goes on behind it, and the message stays until OK. The tuner key would put
    // the tuner in the message's place, unread, so that one waits.
    const bool behindMessage = shownMessage() != nullptr && action != KeyBindings::tuner;
    if (overlay != nullptr && (tunerOpen || !overlayPassesKeys) && !behindMessage)
        return false;

    auto& player = engine.player;
    if (action == KeyBindings::back || action == KeyBindings::forward)
    {
        // Held arrows keep jumping.
        player.jumpBy (action == KeyBindings::back ? -keys.jumpSeconds : keys.jumpSeconds);
        updateTransport();
        return true;
    }
    if (stroke.repeat)
        return true;

    const int songs = (int)setList.songs.size();
    const bool startSetSong = player.playRequested.load() || setPending >= 0;
    switch ((Action)action)
    {
    case KeyBindings::playPause:
        if (setTab)
            setPlayPause();
        else
            player.togglePlay();
        break;
    case KeyBindings::toStart:
        player.toStart();
        break;
    case KeyBindings::loop:
        toggleLoop();
        break;
    case KeyBindings::countIn:
        toggleCountIn();
        break;
    case KeyBindings::tuner:
        toggleTuner();
        break;
    case KeyBindings::nextSong:
        if (songs > 0)
            playSetSong (juce::jmin (setCur < 0 ? 0 : setCur + 1, songs - 1), startSetSong, 0.0, false);
        break;
    case KeyBindings::previousSong:
        if (songs > 0)
            playSetSong (juce::jmin (setCur <= 0 ? 0 : setCur - 1, songs - 1), startSetSong, 0.0, false);
        break;
    case KeyBindings::click:
        toggleClick();
        break;
    case KeyBindings::mute:
        toggleMute();
        break;
    case KeyBindings::record:
        if (!setTab)
            cycleTake();
        break;
    case KeyBindings::back:
    case KeyBindings::forward:
    case KeyBindings::numActions:
        break;
    }
    updateTransport();
    return true;
}

bool MainComponent::setGlobalKeys (bool on)
{
    bool running = false;
    if (keyMonitor != nullptr)
        running = keyMonitor->setGlobal (on) && on;
    else
        running = on && KeyMonitor::globalSupported();
    if (on && !running)
        applog::write ("Keys of other apps can't be watched on this display");
    globalKeys = running;
    saveSettings();
    return running == on;
}
} // namespace kv
