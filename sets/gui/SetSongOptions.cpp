// The main screen's side of a set song's options panel: where it opens, and
// what each of its choices writes into the set (and into the player when the
// song is the one loaded).
#include "main/MainComponent.h"
#include "sets/gui/SetSongPanel.h"
#include "sets/gui/SetSoundMenu.h"
#include "sets/gui/SongStrip.h"

namespace kv
{
namespace
{
constexpr int panelWidth = 300;
constexpr int panelHeight = 366;
constexpr int panelInset = 4; // from the play panel's edges
constexpr int belowCard = 76; // panel top below the strip's top: four units under the card
} // namespace

juce::Point<int> setsongpanel::position (juce::Point<int> stripOrigin, int index, float scroll)
{
    const int cardLeft = stripOrigin.x + songstrip::cardX (index, scroll);
    const int x = juce::jlimit (layout::playPanel.getX() + panelInset,
                                layout::playPanel.getRight() - panelWidth - panelInset, cardLeft);
    return {x, stripOrigin.y + belowCard};
}

void MainComponent::showSetSongPanel (int index)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    const auto& song = setList.songs[(size_t)index];
    const bool soundMissing =
        song.sound.isNotEmpty() && !soundProjectFile (projectSaveFolder(), song.sound).existsAsFile();

    auto panel = std::make_unique<SetSongPanel> (setList, index, soundMissing);
    auto* p = panel.get();

    p->onCountIn = [this, index] (int bars)
    {
        if (index >= (int)setList.songs.size())
            return;
        auto& settings = setList.songs[(size_t)index].settings;
        settings.countInOn = bars > 0;
        if (bars > 0)
            settings.countInBars = bars;
        if (isSetSongLoaded (index))
        {
            engine.player.countInOn = settings.countInOn;
            engine.player.countInBars = settings.countInBars;
            updateTransport();
        }
        setSongChanged();
    };
    p->onStopAfter = [this, index] (bool stop)
    {
        if (index >= (int)setList.songs.size())
            return;
        setList.songs[(size_t)index].stopAfter = stop;
        setSongChanged();
    };
    p->onPause = [this, index] (int seconds)
    {
        if (index >= (int)setList.songs.size())
            return;
        setList.songs[(size_t)index].pauseAfter = seconds;
        setSongChanged();
    };
    p->onTempo = [this, index, p] (int direction)
    {
        editSetSongGrid (
            index, p, [direction] (const BeatGrid& g) { return direction < 0 ? g.halved() : g.doubled(); });
    };
    p->onMeter = [this, index, p] (int beatsPerBar)
    {
        editSetSongGrid (index, p,
                         [beatsPerBar] (const BeatGrid& g)
                         {
                             auto edited = g;
                             edited.beatsPerBar = juce::jlimit (2, 12, beatsPerBar);
                             edited.update();
                             return edited;
                         });
    };
    p->onShift = [this, index, p] (int beats)
    {
        editSetSongGrid (index, p,
                         [beats] (const BeatGrid& g)
                         {
                             auto edited = g;
                             edited.barOffset += beats;
                             edited.barShift += beats;
                             return edited;
                         });
    };
    p->onSound = [this, index] (juce::Component& anchor)
    { showSoundMenu (index, getLocalArea (&anchor, anchor.getLocalBounds())); };
    // Both close the overlay that holds the panel, so they run after the
    // panel's own click has returned.
    p->onPractise = [this, index]
    {
        later (
            [this, index]
            {
                closeOverlay();
                practiseSetSong (index);
            });
    };
    p->onRemove = [this, index] { later ([this, index] { removeSetSong (index); }); };

    const auto at = setsongpanel::position (setView.getPosition() + setView.strip.getPosition(), index,
                                            setView.strip.scroll);
    showOverlay (std::move (panel), {at.x, at.y, panelWidth, panelHeight}, false, true);
}

void MainComponent::editSetSongGrid (int index, SetSongPanel* panel,
                                     const std::function<BeatGrid (const BeatGrid&)>& edit)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    auto& song = setList.songs[(size_t)index];
    if (!song.hasUsableGrid())
        return;
    // A new grid object: whoever still holds the old one (the player, a job)
    // keeps it unchanged.
    song.settings.grid = std::make_shared<const BeatGrid> (edit (*song.settings.grid));
    if (isSetSongLoaded (index))
        applyGrid (toPlayerGrid (song.settings.grid));
    if (panel != nullptr)
        panel->setSong (song);
    setSongChanged();
}

void MainComponent::removeSetSong (int index)
{
    if (index < 0 || index >= (int)setList.songs.size())
        return;
    closeOverlay();
    if (setPending == index)
        setPending = -1;
    else if (setPending > index)
        --setPending;
    if (index == setCur)
    {
        if (setRunning)
        {
            engine.player.stop();
            setPending = -1;
            setRunning = false;
            updateSetView (true);
        }
        setCur = -1;
    }
    else if (index < setCur)
    {
        --setCur;
    }
    setList.songs.erase (setList.songs.begin() + index);
    setSongChanged();
    updatePlaybackMode();
}

void MainComponent::setSongChanged()
{
    ++setChangeCount;
    saveSet();
    updateSetView (true);
    repaintSetHeader();
}
} // namespace kv
