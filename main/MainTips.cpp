#include "main/MainComponent.h"

namespace kv
{
void MainComponent::updateTips()
{
    tipsButton.setToggleState (tips, juce::dontSendNotification);
    tipsButton.setTooltip (tips ? "Tips on / off" : "Tips are off. Click to show tips with keys.");
    waveform.showTips = tips;

    auto key = [this] (KeyBindings::Action action)
    {
        const auto& stroke = keys.strokes[(size_t)action];
        return keyPiece (stroke.keyCode, stroke.label);
    };
    auto set = [this] (juce::SettableTooltipClient& widget, const juce::String& text)
    { widget.setTooltip (tips ? text : juce::String()); };

    const auto jump = jumpPiece (key (KeyBindings::back), key (KeyBindings::forward), keys.jumpSeconds);
    set (toStartButton, "To the start (loop start)" + key (KeyBindings::toStart) + jump);
    set (playButton, "Play / pause" + key (KeyBindings::playPause));
    set (stopButton, "Stop and go to the start");
    set (loopButton, "Loop on / off" + key (KeyBindings::loop) + dot + "drag in the waveform to set it");
    set (returnButton, "On pause, return to where you started");

    const auto record = key (KeyBindings::record);
    switch (engine.take.state.load())
    {
    case 1:
        set (takeButton,
             "Recording your input while the song plays" + record + dot + "click: play your take");
        break;
    case 2:
        set (takeButton, "Your take plays instead of your input" + record + dot + "click: off" + dot +
                             "right-click: clear or export");
        break;
    default:
        set (takeButton, "Record your input while the song plays" + record);
        break;
    }
    set (clearTakeButton, "Clear take");

    set (tempoButton, juce::String::fromUTF8 ("Tempo \xe2\x80\x93 tap, \xc2\xbd, 2\xc3\x97, detect, bar 1"));
    set (countInButton, "Count-in on / off" + key (KeyBindings::countIn));
    set (clickButton,
         "Click on / off" + key (KeyBindings::click) + dot + "follows the bars like the count-in");
    set (countInSettingsButton, "Count-in and click settings");

    const auto mute = key (KeyBindings::mute);
    set (muteButton, (engine.inputMute.load() ? "Your instrument is muted" : "Mute your instrument") + mute +
                         dot + "the song keeps playing");
    set (tunerButton,
         "Tuner" + key (KeyBindings::tuner) + dot + "playback pauses, you hear your instrument clean");

    if (const auto song = engine.player.song)
        set (fileButton, songLevelTip (song->gainDb, song->loudness));
    else
        set (fileButton, "Load a song (or drop a file onto the window)");

    set (helpButton, "Manual");
    set (gearButton, "Audio, keys, window size");
    set (tabs, "SONG: practise one song" + dot + "SET: play a whole set");
    set (setMenuButton, "Your set: new, open, rename, add songs, pause between songs");
    set (backToSetButton, "Back to the set");

    set (setView.prevButton, "Previous song" + key (KeyBindings::previousSong));
    set (setView.nextButton, "Next song" + key (KeyBindings::nextSong));
    set (setView.playButton, "Play / pause the set" + key (KeyBindings::playPause));
    set (setView.stopButton, "Stop and go to the start of the song");
    const juce::String autoNext = "After each song, go on to the next (after the pause)";
    set (setView.autoNextButton, autoNext);
    set (setView.autoNextChip, autoNext);
    set (setView.practiseButton, "Practise this song: waveform, loop, tempo");
    set (speedKeyChip, "Speed and key: play the song slower or faster, or in another key");

    for (auto& card : slotCards)
        if (card != nullptr)
            card->showTips = tips;
}
} // namespace kv
