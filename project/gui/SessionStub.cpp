// Stand-in for the session, projects and take keeping until their own work
// lands: a project applies its song and mix, the practice state can be read
// back for a speed or key re-render, and nothing is written yet. The session
// issue replaces this file.
#include "main/MainComponent.h"

namespace kv
{
void MainComponent::applyProject (const Project& project, const juce::String& name, bool quiet)
{
    projectName = name;
    engine.blend = project.blend;
    engine.out = project.out;
    blendKnob.value = project.blend;
    levelKnob.value = project.out;
    if (project.hasPlayback)
    {
        const juce::File song (project.playback.file);
        if (song.existsAsFile())
            loadAudioFile (song, project.playback);
        else if (!quiet && project.playback.file.isNotEmpty())
            showMessage ("WHERE IS THE AUDIO FILE?", song.getFileName() + " can't be found.");
    }
    updateProjectButton();
}

void MainComponent::saveSession()
{
    sessionDirty = false;
    lastSessionSaveMs = juce::Time::getMillisecondCounterHiRes();
}

void MainComponent::updateTake()
{
    const int mode = engine.take.state.load();
    if (takeButton.state != mode)
    {
        takeButton.state = mode;
        takeButton.repaint();
    }
}

void MainComponent::restoreTake (const TakeRef&, std::shared_ptr<Song>, int) {}

PlaybackSettings MainComponent::currentPlaybackSettings() const
{
    PlaybackSettings s;
    const auto& player = engine.player;
    if (player.song == nullptr)
        return s;
    const double speed = appliedSpeed;
    s.file = player.song->file.getFullPathName();
    s.loop = player.loop;
    s.loopStart = player.loopStart * speed;
    s.loopEnd = player.loopEnd * speed;
    s.songStart = player.songStart * speed;
    if (player.grid != nullptr)
        s.grid = std::abs (speed - 1.0) < 1e-9 ? player.grid
                                              : std::make_shared<const BeatGrid> (player.grid->timeScaled (speed));
    s.countInOn = player.countInOn;
    s.countInBars = player.countInBars;
    s.midSong = (MidSong) player.midSong.load();
    s.loopRestart = player.loopRestart;
    s.preRoll = player.preRoll;
    s.loopPause = player.loopPause;
    s.click = player.clickVolume;
    s.returnOnStop = player.returnOnStop;
    s.position = (double) player.shownPosition.load() / juce::jmax (1.0, player.sharedRate.load()) * speed;
    s.speed = appliedSpeed;
    s.pitch = appliedSemitones;
    return s;
}

void MainComponent::showSaveDialog (bool) {}
void MainComponent::stepProject (int) {}
void MainComponent::showProjectMenu() {}
} // namespace kv
