// The tempo, count-in and click, and speed and key panels: where they open and
// what their reports do on the main screen.
#include "main/MainComponent.h"
#include "panels/CountInPanel.h"
#include "panels/SpeedKeyPanel.h"
#include "panels/TempoPanel.h"

namespace kv
{
namespace
{
constexpr int tempoPanelWidth = 420, tempoPanelHeight = 238;
constexpr int countInPanelWidth = 432, countInPanelHeightWithGrid = 318, countInPanelHeightWithout = 352;
constexpr int panelTop = 214;
constexpr int speedKeyWidth = 330, speedKeyHeight = 300, speedKeyGap = 6;
constexpr int speedKeyLeftmost = 8, speedKeyRightmost = 582;
constexpr double slowest = 0.5, fastest = 1.5, widestKey = 12.5;
constexpr double renderDelayMs = 350.0;

bool hasUsableGrid (const Player& player)
{
    return player.grid != nullptr && player.grid->beats.size() >= 2;
}
} // namespace

void MainComponent::showTempoPanel()
{
    auto panel = std::make_unique<TempoPanel> (engine.player);
    panel->onChange = [this]
    {
        waveform.grid = engine.player.grid;
        waveform.repaint();
        updateTransport();
        sessionDirty = true;
    };
    panel->isAnalysing = [this] { return tempoAnalysing; };
    panel->onAnalyse = [this]
    {
        if (engine.player.song != nullptr)
            engine.player.songStart = engine.player.song->start;
        applyGrid (nullptr);
        startTempoDetection();
        sessionDirty = true;
    };
    const int right = countInSettingsButton.getRight();
    showOverlay (std::move (panel), {right - tempoPanelWidth, panelTop, tempoPanelWidth, tempoPanelHeight},
                 false, true);
}

void MainComponent::showCountInPanel()
{
    auto panel = std::make_unique<CountInPanel> (engine.player, 0);
    panel->onChange = [this]
    {
        updateTransport();
        sessionDirty = true;
        saveClickSettings();
    };
    const int right = countInSettingsButton.getRight();
    const int height = hasUsableGrid (engine.player) ? countInPanelHeightWithGrid : countInPanelHeightWithout;
    showOverlay (std::move (panel), {right - countInPanelWidth, panelTop, countInPanelWidth, height}, false,
                 true);
}

void MainComponent::showSpeedKeyPanel()
{
    const auto& player = engine.player;
    if (player.song == nullptr)
        return;

    // The grid follows the stretched song; the panel shows the song's own tempo.
    double songBpm = 0.0;
    if (hasUsableGrid (player) && appliedSpeed > 0.0)
        songBpm = player.grid->bpmAt (player.songStart.load() + 1.0) / appliedSpeed;

    auto panel = std::make_unique<SpeedKeyPanel> (wantedSpeed, wantedSemitones, songBpm);
    panel->set (wantedSpeed, wantedSemitones, false);
    panel->onChange = [this] (double speed, double semitones) { speedKeyWanted (speed, semitones); };
    const auto chip = speedKeyChip.getBounds();
    showOverlay (std::move (panel),
                 {juce::jlimit (speedKeyLeftmost, speedKeyRightmost, chip.getX()),
                  chip.getBottom() + speedKeyGap, speedKeyWidth, speedKeyHeight},
                 false, true);
}

void MainComponent::speedKeyWanted (double speed, double semitones)
{
    wantedSpeed = juce::jlimit (slowest, fastest, speed);
    wantedSemitones = juce::jlimit (-widestKey, widestKey, semitones);
    speedKeyDue = true;
    speedKeyDueMs = juce::Time::getMillisecondCounterHiRes() + renderDelayMs;
    updateTransport();
}
} // namespace kv
