#include "panels/TempoPanel.h"
#include "ui/Look.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr double slowestTyped = 30.0, fastestTyped = 300.0;
constexpr double tapGapSeconds = 2.0;
constexpr size_t tapsKept = 8;
constexpr double lengthWithoutSong = 600.0;
constexpr double startMargin = 0.1;
constexpr double startStep = 0.05;
constexpr double downbeatSlack = 0.08; // a song start a hair after a downbeat still counts it
constexpr double steadyRange = 3.0;
constexpr int refreshHz = 5;
const juce::Colour amber{0xffe7c08a};
const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
const juce::String dashes = juce::String::fromUTF8 ("\xe2\x80\x93 \xe2\x80\x93 \xe2\x80\x93");
const juce::String noBeat =
    juce::String::fromUTF8 ("No steady beat found \xe2\x80\x93 type or tap the tempo.");
const int meterBeats[] = {4, 3, 6};
} // namespace

TempoPanel::TempoPanel (Player& p) : player (p)
{
    clockSeconds = [] { return juce::Time::getMillisecondCounterHiRes() / 1000.0; };

    const std::pair<juce::TextButton*, const char*> captions[] = {
        {&halfButton, "\xc2\xbd"},
        {&doubleButton, "2\xc3\x97"},
        {&tapButton, "TAP"},
        {&autoButton, "AUTO"},
        {&fixedButton, "FIXED"},
        {&barEarlierButton, "\xe2\x97\x80"},
        {&barLaterButton, "\xe2\x96\xb6"},
        {&startEarlierButton, "\xe2\x97\x80"},
        {&startLaterButton, "\xe2\x96\xb6"},
        {&startResetButton, "RESET"},
    };
    for (auto [button, caption] : captions)
    {
        button->setButtonText (juce::String::fromUTF8 (caption));
        styleButton (*button, "chip", juce::Colours::transparentBlack, 11.5f, true);
        addAndMakeVisible (*button);
    }

    styleLabel (tempoLabel, 30.0f, palette::cream, true, 0.0f);
    tempoLabel.setJustificationType (juce::Justification::centred);
    tempoLabel.setEditable (true, true, false);
    tempoLabel.setColour (juce::TextEditor::textColourId, palette::cream);
    tempoLabel.setColour (juce::TextEditor::backgroundColourId, palette::chip);
    tempoLabel.setColour (juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    tempoLabel.setColour (juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    tempoLabel.setTooltip ("Click to type a tempo (it stays steady: FIXED)");
    tempoLabel.onTextChange = [this] { typedTempo (tempoLabel.getText()); };
    tempoLabel.onEditorShow = [this] { repaint(); };
    tempoLabel.onEditorHide = [this] { repaint(); };
    tempoLabel.addMouseListener (this, false);
    addAndMakeVisible (tempoLabel);

    styleLabel (statusLabel, 11.0f, palette::headText, false, 0.0f);
    styleLabel (startLabel, 13.0f, palette::cream, false, 0.0f);
    addAndMakeVisible (statusLabel);
    addAndMakeVisible (startLabel);

    autoButton.setTooltip (
        juce::String::fromUTF8 ("Tempo from the song \xe2\x80\x93 follows the band. Click again to analyse "
                                "anew (also resets bar 1 and song start)"));
    fixedButton.setTooltip (
        juce::String::fromUTF8 ("Keep the tempo steady \xe2\x80\x93 the click doesn\xe2\x80\x99t drift"));
    halfButton.setTooltip ("Half the tempo");
    doubleButton.setTooltip ("Double the tempo");
    tapButton.setTooltip ("Click a few times in time with the song");

    tapButton.onClick = [this] { tap(); };
    halfButton.onClick = [this] { halve(); };
    doubleButton.onClick = [this] { doubleTempo(); };
    fixedButton.onClick = [this] { fixed(); };
    autoButton.onClick = [this] { autoGrid(); };
    barEarlierButton.onClick = [this] { moveBar (-1); };
    barLaterButton.onClick = [this] { moveBar (1); };
    startEarlierButton.onClick = [this] { setSongStart (player.songStart.load() - startStep); };
    startLaterButton.onClick = [this] { setSongStart (player.songStart.load() + startStep); };
    startResetButton.onClick = [this]
    {
        if (player.song != nullptr)
            setSongStart (player.song->start);
    };
    meterChoice.onChange = [this] (int i) { chooseMeter (i); };
    addAndMakeVisible (meterChoice);

    refresh();
    startTimerHz (refreshHz);
}

TempoPanel::~TempoPanel()
{
    stopTimer();
    tempoLabel.removeMouseListener (this);
}

bool TempoPanel::usableGrid() const
{
    return player.grid != nullptr && player.grid->beats.size() >= 2;
}

double TempoPanel::songLength() const
{
    if (player.song == nullptr || !(player.song->sampleRate > 0.0))
        return lengthWithoutSong;
    return player.song->audio.getNumSamples() / player.song->sampleRate;
}

double TempoPanel::playheadSeconds() const
{
    const double rate = player.sharedRate.load();
    return rate > 0.0 ? (double)player.shownPosition.load() / rate : 0.0;
}

double TempoPanel::tempoAtPlayhead() const
{
    return usableGrid() ? player.grid->bpmAt (playheadSeconds()) : 0.0;
}

juce::String TempoPanel::bpmText (double bpm)
{
    const double shown = std::round (bpm * 10.0) / 10.0;
    if (std::abs (shown - std::round (shown)) >= 0.05)
        return juce::String (shown, 1);
    return juce::String ((juce::int64)std::round (shown));
}

juce::String TempoPanel::startText (double seconds)
{
    // Round to the tenth first, so 59.96 s reads 1:00.0 and never 0:60.0.
    const double shown = std::round (seconds * 10.0) / 10.0;
    const auto minutes = (juce::int64)std::trunc (shown / 60.0);
    const double rest = std::abs (std::fmod (shown, 60.0));
    const auto sign = shown < 0.0 && minutes == 0 ? juce::String ("-") : juce::String();
    return sign + juce::String (minutes) + ":" + juce::String (rest, 1).paddedLeft ('0', 4);
}

juce::String TempoPanel::statusText() const
{
    if (!usableGrid())
    {
        if (isAnalysing && isAnalysing())
            return juce::String::fromUTF8 ("analysing the song\xe2\x80\xa6");
        return noBeat;
    }
    const auto& grid = *player.grid;
    if (grid.detected)
    {
        if (grid.maxBpm - grid.minBpm <= steadyRange)
            return "tempo here" + dot + "detected" + dot + "follows the band";
        return "tempo here" + dot + "song " + juce::String ((juce::int64)std::round (grid.minBpm)) +
               juce::String::fromUTF8 (" \xe2\x86\x92 ") +
               juce::String ((juce::int64)std::round (grid.maxBpm)) + dot + "follows the band";
    }
    return "steady " + bpmText (tempoAtPlayhead()) + " BPM" + dot + "set by hand";
}

void TempoPanel::refresh()
{
    const bool usable = usableGrid();
    if (!tempoLabel.isBeingEdited())
    {
        tempoLabel.setText (usable ? bpmText (tempoAtPlayhead()) : dashes, juce::dontSendNotification);
        tempoLabel.setColour (juce::Label::textColourId, usable ? palette::cream : palette::inkSoft);
    }

    const auto status = statusText();
    statusLabel.setText (status, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, status == noBeat ? amber : palette::headText);

    autoButton.setToggleState (usable && player.grid->detected, juce::dontSendNotification);
    fixedButton.setToggleState (usable && !player.grid->detected, juce::dontSendNotification);

    startLabel.setText (startText (player.songStart.load()), juce::dontSendNotification);

    for (auto* c : std::initializer_list<juce::Component*>{&halfButton, &doubleButton, &barEarlierButton,
                                                           &barLaterButton, &meterChoice})
        c->setEnabled (usable);
    autoButton.setEnabled (player.song != nullptr);
    fixedButton.setEnabled (player.song != nullptr);

    const int meter =
        usable && player.grid->beatsPerBar == 3 ? 1 : (usable && player.grid->beatsPerBar == 6 ? 2 : 0);
    meterChoice.setSelected (meter);
    repaint();
}

void TempoPanel::setGrid (const BeatGrid& grid)
{
    player.setGrid (std::make_shared<const BeatGrid> (grid));
    refresh();
    if (onChange)
        onChange();
}

void TempoPanel::typedTempo (const juce::String& text)
{
    const auto digits = text.retainCharacters ("0123456789.,").replaceCharacter (',', '.');
    const double bpm = digits.containsAnyOf ("0123456789") ? digits.getDoubleValue() : 0.0;
    if (bpm >= slowestTyped && bpm <= fastestTyped)
    {
        double anchor = player.songStart.load();
        int beatsPerBar = 4;
        if (player.grid != nullptr)
        {
            anchor = player.grid->beatTime (
                player.grid->firstDownbeatAtOrAfter (player.songStart.load() - downbeatSlack));
            beatsPerBar = player.grid->beatsPerBar;
        }
        setGrid (BeatGrid::uniform (bpm, anchor, songLength(), beatsPerBar));
    }
    refresh();
}

void TempoPanel::tap()
{
    const double now = clockSeconds ? clockSeconds() : juce::Time::getMillisecondCounterHiRes() / 1000.0;
    if (!taps.empty() && now - taps.back() > tapGapSeconds)
        taps.clear();
    taps.push_back (now);
    if (taps.size() > tapsKept)
        taps.erase (taps.begin());
    if (taps.size() < 2)
        return;

    const double interval = (taps.back() - taps.front()) / (double)(taps.size() - 1);
    if (!(interval > 0.0))
        return;
    const double bpm = std::round (600.0 / interval) / 10.0;
    // The typed range holds for taps as well: a double tap or a long pause is no tempo.
    if (bpm < slowestTyped || bpm > fastestTyped)
        return;

    const int beatsPerBar = player.grid != nullptr ? player.grid->beatsPerBar : 4;
    double anchor = player.songStart.load();
    if (player.isPlaying.load())
    {
        const double p = playheadSeconds();
        anchor = p - std::round ((p - anchor) / interval) * interval;
    }
    setGrid (BeatGrid::uniform (bpm, anchor, songLength(), beatsPerBar));
}

void TempoPanel::halve()
{
    if (player.grid != nullptr)
        setGrid (player.grid->halved());
}

void TempoPanel::doubleTempo()
{
    if (player.grid != nullptr)
        setGrid (player.grid->doubled());
}

void TempoPanel::fixed()
{
    if (!usableGrid())
    {
        tempoLabel.showEditor();
        return;
    }
    const auto& grid = *player.grid;
    if (!grid.detected)
        return;
    const double bpm = std::round (grid.bpmAt (playheadSeconds()) * 10.0) / 10.0;
    const double anchor =
        grid.beatTime (grid.firstDownbeatAtOrAfter (player.songStart.load() - downbeatSlack));
    setGrid (BeatGrid::uniform (bpm, anchor, songLength(), grid.beatsPerBar));
}

void TempoPanel::autoGrid()
{
    if (player.grid != nullptr && player.grid->detected)
    {
        if (onAnalyse)
            onAnalyse();
        return;
    }
    if (player.detectedGrid != nullptr && player.detectedFor != nullptr && player.detectedFor == player.song)
    {
        auto detected = player.detectedGrid;
        setGrid (*detected);
        return;
    }
    if (onAnalyse)
        onAnalyse();
}

void TempoPanel::moveBar (int beats)
{
    if (player.grid == nullptr)
        return;
    auto grid = *player.grid;
    grid.barOffset += beats;
    grid.barShift += beats;
    setGrid (grid);
}

void TempoPanel::setSongStart (double t)
{
    const double latest =
        player.song != nullptr ? songLength() - startMargin : lengthWithoutSong - startMargin;
    const double start = t < 0.0 ? 0.0 : juce::jmin (juce::jmax (latest, 0.0), t);
    player.songStart = start;
    if (player.grid != nullptr && !player.grid->detected)
    {
        const auto& grid = *player.grid;
        player.setGrid (std::make_shared<const BeatGrid> (
            BeatGrid::uniform (grid.bpmAt (start), start, songLength(), grid.beatsPerBar)));
    }
    refresh();
    if (onChange)
        onChange();
}

void TempoPanel::chooseMeter (int index)
{
    if (player.grid == nullptr || index < 0 || index > 2)
        return;
    auto grid = *player.grid;
    grid.beatsPerBar = meterBeats[index];
    grid.update();
    setGrid (grid);
}

void TempoPanel::timerCallback()
{
    if (!tempoLabel.isBeingEdited())
        refresh();
}

void TempoPanel::mouseEnter (const juce::MouseEvent& e)
{
    if (e.eventComponent != &tempoLabel)
        return;
    tempoHover = true;
    repaint (tempoLabel.getBounds().expanded (2));
}

void TempoPanel::mouseExit (const juce::MouseEvent& e)
{
    if (e.eventComponent != &tempoLabel)
        return;
    tempoHover = false;
    repaint (tempoLabel.getBounds().expanded (2));
}

void TempoPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth();
    g.setColour (juce::Colour (0x59000000));
    g.fillRoundedRectangle (bounds.translated (0.0f, 6.0f), 8.0f);
    g.setColour (palette::head);
    g.fillRoundedRectangle (bounds, 8.0f);

    g.setColour (palette::cream);
    g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.14f));
    g.drawText ("TEMPO", juce::Rectangle<float> (16, 10, 200, 18), juce::Justification::centredLeft, false);

    const bool editing = tempoLabel.isBeingEdited();
    const auto field = tempoLabel.getBounds().toFloat();
    const auto frame = juce::Rectangle<float> (field.getX() + 0.5f, field.getY() + 0.5f,
                                               juce::jmax (0.0f, field.getWidth() - 1.0f),
                                               juce::jmax (0.0f, field.getHeight() - 1.0f));
    if (editing || tempoHover)
    {
        g.setColour (juce::Colour (0x0affffff));
        g.fillRoundedRectangle (frame, 6.0f);
    }
    g.setColour (editing ? amber : (tempoHover ? juce::Colour (0xff8a7f6e) : palette::chipBorder));
    g.drawRoundedRectangle (frame, 6.0f, 1.0f);
    if (tempoHover && !editing)
    {
        const float r = frame.getRight(), t = frame.getY();
        g.setColour (palette::headText);
        g.drawLine (r - 12.0f, t + 11.0f, r - 5.0f, t + 4.0f, 1.6f);
        juce::Path tip;
        tip.addTriangle (r - 13.0f, t + 12.0f, r - 10.6f, t + 12.6f, r - 12.4f, t + 9.6f);
        g.fillPath (tip);
    }

    g.setColour (palette::headText);
    g.setFont (uiFont (11.0f, false));
    g.drawText ("BPM", juce::Rectangle<float> (field.getRight() + 6.0f, 46, 40, 16),
                juce::Justification::centredLeft, false);

    g.setColour (palette::menuLine);
    g.fillRect (juce::Rectangle<float> (16, 112, w - 32, 1));

    g.setColour (palette::headText);
    g.setFont (uiFont (10.0f, true).withExtraKerningFactor (0.14f));
    g.drawText ("FINE TUNE", juce::Rectangle<float> (16, 116, 200, 16), juce::Justification::centredLeft,
                false);
    g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.12f));
    g.drawText ("BAR 1", juce::Rectangle<float> (16, 136, 118, 32), juce::Justification::centredLeft, false);
    g.drawText ("SONG START", juce::Rectangle<float> (16, 168, 118, 32), juce::Justification::centredLeft,
                false);
    g.drawText ("TIME SIGNATURE", juce::Rectangle<float> (16, 200, 118, 32), juce::Justification::centredLeft,
                false);

    juce::String mainLine = "move the 1 in the song (pick-up)", secondLine;
    if (usableGrid())
    {
        mainLine = player.grid->startBeatText (player.songStart.load());
        secondLine = player.grid->shiftText();
    }
    g.setFont (uiFont (11.0f, false));
    g.setColour (palette::headText);
    if (secondLine.isEmpty())
    {
        g.drawText (mainLine, juce::Rectangle<float> (214, 136, w - 230, 32),
                    juce::Justification::centredLeft, false);
    }
    else
    {
        g.drawText (mainLine, juce::Rectangle<float> (214, 137, w - 230, 18), juce::Justification::bottomLeft,
                    false);
        g.setColour (amber);
        g.drawText (secondLine, juce::Rectangle<float> (214, 155, w - 230, 13), juce::Justification::topLeft,
                    false);
    }
    g.drawText ("first sound",
                juce::Rectangle<float> ((float)startResetButton.getRight() + 8.0f, 168, 90, 32),
                juce::Justification::centredLeft, false);
}

void TempoPanel::resized()
{
    const int w = getWidth();
    tempoLabel.setBounds (12, 35, 104, 36);
    statusLabel.setBounds (16, 74, w - 32, 16);
    tapButton.setBounds (w - 242, 40, 42, 26);
    halfButton.setBounds (w - 196, 40, 30, 26);
    doubleButton.setBounds (w - 162, 40, 30, 26);
    autoButton.setBounds (w - 128, 40, 50, 26);
    fixedButton.setBounds (w - 74, 40, 58, 26);

    auto barRow = juce::Rectangle<int> (136, 139, juce::jmax (0, w - 152), 26);
    barEarlierButton.setBounds (barRow.removeFromLeft (30));
    barRow.removeFromLeft (4);
    barLaterButton.setBounds (barRow.removeFromLeft (30));

    auto startRow = juce::Rectangle<int> (136, 171, juce::jmax (0, w - 152), 26);
    startLabel.setBounds (startRow.removeFromLeft (52));
    startEarlierButton.setBounds (startRow.removeFromLeft (30));
    startRow.removeFromLeft (4);
    startLaterButton.setBounds (startRow.removeFromLeft (30));
    startRow.removeFromLeft (4);
    startResetButton.setBounds (startRow.removeFromLeft (56));

    meterChoice.setBounds (136, 203, 150, 26);
}
} // namespace kv
