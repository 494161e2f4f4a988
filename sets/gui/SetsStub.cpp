#include "sets/gui/SetsStub.h"
#include "main/MainComponent.h"
#include "ui/Draw.h"

namespace kv
{
SetView::SetView()
    : prevButton (icons::previousSong(), {}, false), playButton (icons::play(), {}, false),
      stopButton (icons::stop(), {}, false), nextButton (icons::nextSong(), {}, false)
{
    practiseButton.setButtonText (juce::String::fromUTF8 ("PRACTISE \xe2\x96\xb8"));
}

void MainComponent::showSetMenu() {}
void MainComponent::showSetSongPanel (int) {}
void MainComponent::showSoundMenu (int, juce::Rectangle<int>) {}
} // namespace kv
