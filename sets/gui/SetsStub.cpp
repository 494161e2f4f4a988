#include "sets/gui/SetsStub.h"
#include "main/MainComponent.h"
#include "ui/Draw.h"

namespace kv
{
double SetList::startOf (int i) const
{
    double t = 0.0;
    for (int k = 0; k < juce::jmin (i, (int)songs.size()); ++k)
    {
        const auto& s = songs[(size_t)k];
        const double speed = juce::jmax (0.5, s.settings.speed);
        t += (s.length - juce::jmax (s.settings.songStart, 0.0)) / speed + (s.pause >= 0 ? s.pause : pause);
    }
    return t;
}

SetView::SetView()
    : prevButton (icons::previousSong(), {}, false), playButton (icons::play(), {}, false),
      stopButton (icons::stop(), {}, false), nextButton (icons::nextSong(), {}, false)
{
    practiseButton.setButtonText (juce::String::fromUTF8 ("PRACTISE \xe2\x96\xb8"));
}

//==============================================================================
// The main screen's set hooks: without sets there is only the song tab.
void MainComponent::openSet (const juce::File&) {}
void MainComponent::showSetTab (bool)
{
    // Nothing to show yet: the switch goes back to SONG.
    updatePlaybackMode();
}
void MainComponent::addSongsToSet (const juce::Array<juce::File>&) {}
void MainComponent::syncSetFromPlayer() {}
void MainComponent::serviceSet() {}
void MainComponent::showSetMenu() {}
void MainComponent::backToSet() {}
void MainComponent::setPlayPause() {}
void MainComponent::playSetSong (int, bool, double, bool) {}

void MainComponent::updatePlaybackMode()
{
    tabs.selected = 0;
    tabs.setVisible (true);
    setView.setVisible (false);
    setMenuButton.setVisible (false);
    backToSetButton.setVisible (false);
    repaint();
}
} // namespace kv
