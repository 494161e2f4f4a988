#include "sets/gui/SetSongPanel.h"
#include "sets/SetDisplay.h"
#include "ui/Look.h"

namespace kv
{
namespace
{
const juce::String downArrow = juce::String::fromUTF8 ("  \xe2\x96\xbe");
constexpr int pauseSeconds[] = {-1, 0, 5, 10};
constexpr int meters[] = {4, 3, 6};

juce::Font captionFont()
{
    return uiFont (10.0f, true).withExtraKerningFactor (0.14f);
}
} // namespace

juce::StringArray setsongpanel::pauseItems (int setPause)
{
    return {"SET " + juce::String (setPause) + " S", "0 S", "5 S", "10 S"};
}

int setsongpanel::pauseSelection (int pauseAfter)
{
    for (int k = 1; k < 4; ++k)
        if (pauseSeconds[k] == pauseAfter)
            return k;
    return 0;
}

int setsongpanel::pauseOfSelection (int selection)
{
    return pauseSeconds[juce::jlimit (0, 3, selection)];
}

int setsongpanel::countInSelection (const PlaybackSettings& settings)
{
    if (!settings.countInOn)
        return 0;
    return settings.countInBars <= 1 ? 1 : 2;
}

int setsongpanel::meterSelection (int beatsPerBar)
{
    return beatsPerBar == 3 ? 1 : (beatsPerBar == 6 ? 2 : 0);
}

int setsongpanel::meterOfSelection (int selection)
{
    return meters[juce::jlimit (0, 2, selection)];
}

juce::String setsongpanel::titleFor (int index, const SetSong& song)
{
    return "SONG " + juce::String (index + 1) + setSeparator +
           juce::File (song.settings.file).getFileNameWithoutExtension().toUpperCase();
}

juce::String setsongpanel::soundText (const juce::String& name, bool missing)
{
    if (name.isEmpty())
        return "Keep sound" + downArrow;
    return name + (missing ? " (missing)" : "") + downArrow;
}

//==============================================================================
SetSongPanel::SetSongPanel (const SetList& set, int index, bool soundMissing)
    : shiftEarlierButton (juce::String::fromUTF8 ("\xe2\x97\x80")),
      shiftLaterButton (juce::String::fromUTF8 ("\xe2\x96\xb6")),
      halfButton (juce::String::fromUTF8 ("\xc2\xbd")), doubleButton (juce::String::fromUTF8 ("2\xc3\x97")),
      pauseChoice (setsongpanel::pauseItems (set.pause), false, "seg")
{
    jassert (index >= 0 && index < (int)set.songs.size());
    const auto& song = set.songs[(size_t)juce::jlimit (0, juce::jmax (0, (int)set.songs.size() - 1), index)];
    title = setsongpanel::titleFor (index, song);

    styleButton (halfButton, "chip", {}, 12.0f, true);
    styleButton (doubleButton, "chip", {}, 12.0f, true);
    halfButton.setTooltip ("Half the tempo");
    doubleButton.setTooltip ("Double the tempo");
    styleButton (shiftEarlierButton, "chip", {}, 11.0f, true);
    styleButton (shiftLaterButton, "chip", {}, 11.0f, true);
    const bool grid = song.hasUsableGrid();
    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &halfButton, &doubleButton, &shiftEarlierButton, &shiftLaterButton, &meterChoice})
        c->setEnabled (grid);

    setSong (song);
    countInChoice.setSelected (setsongpanel::countInSelection (song.settings));
    afterChoice.setSelected (song.stopAfter ? 1 : 0);
    pauseChoice.setSelected (setsongpanel::pauseSelection (song.pauseAfter));

    styleButton (soundButton, "chip", {}, 12.0f, true);
    setSound (song.sound, soundMissing);
    styleButton (practiseButton, "accent", palette::teal, 11.5f, true);
    styleButton (removeButton, "chip", {}, 11.5f, true);

    halfButton.onClick = [this]
    {
        if (onTempo)
            onTempo (-1);
    };
    doubleButton.onClick = [this]
    {
        if (onTempo)
            onTempo (1);
    };
    meterChoice.onChange = [this] (int k)
    {
        if (onMeter)
            onMeter (setsongpanel::meterOfSelection (k));
    };
    shiftEarlierButton.onClick = [this]
    {
        if (onShift)
            onShift (-1);
    };
    shiftLaterButton.onClick = [this]
    {
        if (onShift)
            onShift (1);
    };
    countInChoice.onChange = [this] (int k)
    {
        if (onCountIn)
            onCountIn (k);
    };
    afterChoice.onChange = [this] (int k)
    {
        if (onStopAfter)
            onStopAfter (k == 1);
    };
    pauseChoice.onChange = [this] (int k)
    {
        if (onPause)
            onPause (setsongpanel::pauseOfSelection (k));
    };
    soundButton.onClick = [this]
    {
        if (onSound)
            onSound (soundButton);
    };
    practiseButton.onClick = [this]
    {
        if (onPractise)
            onPractise();
    };
    removeButton.onClick = [this]
    {
        if (onRemove)
            onRemove();
    };

    for (juce::Component* c : std::initializer_list<juce::Component*>{
             &countInChoice, &halfButton, &doubleButton, &meterChoice, &shiftEarlierButton, &shiftLaterButton,
             &afterChoice, &pauseChoice, &soundButton, &practiseButton, &removeButton})
        addAndMakeVisible (c);
}

SetSongPanel::~SetSongPanel() = default;

void SetSongPanel::setSong (const SetSong& song)
{
    if (song.hasUsableGrid())
    {
        const auto& grid = *song.settings.grid;
        barText = grid.startBeatText (juce::jmax (song.settings.songStart, 0.0));
        const auto shift = grid.shiftText();
        if (shift.isNotEmpty())
            barText << setSeparator << shift;
        tempoText = juce::String (juce::roundToInt (song.bpm() * song.settings.speed)) + " BPM";
        meterChoice.setSelected (setsongpanel::meterSelection (grid.beatsPerBar));
    }
    else
    {
        barText = "no tempo yet";
        tempoText = "no tempo";
        meterChoice.setSelected (0);
    }
    repaint();
}

void SetSongPanel::setSound (const juce::String& name, bool missing)
{
    const auto text = setsongpanel::soundText (name, missing);
    if (soundButton.getButtonText() != text)
    {
        soundButton.setButtonText (text);
        soundButton.repaint();
    }
}

void SetSongPanel::resized()
{
    const int W = getWidth(), H = getHeight();
    countInChoice.setBounds (16, 48, W - 32, 24);
    halfButton.setBounds (16, 96, 30, 24);
    doubleButton.setBounds (116, 96, 30, 24);
    meterChoice.setBounds (158, 96, W - 174, 24);
    shiftEarlierButton.setBounds (16, 144, 30, 24);
    shiftLaterButton.setBounds (50, 144, 30, 24);
    afterChoice.setBounds (16, 192, W - 32, 24);
    pauseChoice.setBounds (16, 240, W - 32, 24);
    soundButton.setBounds (16, 288, W - 32, 24);
    practiseButton.setBounds (16, H - 42, (2 * W - 80) / 3, 30);
    const int right = practiseButton.getRight();
    removeButton.setBounds (right + 8, H - 42, W - right - 24, 30);
}

void SetSongPanel::paint (juce::Graphics& g)
{
    const int W = getWidth(), H = getHeight();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x59));
    g.fillRoundedRectangle (juce::Rectangle<float> (0.0f, 6.0f, (float)W, (float)H), 8.0f);
    g.setColour (palette::head);
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 8.0f);

    g.setColour (palette::cream);
    g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.14f));
    g.drawText (title, juce::Rectangle<int> (16, 10, W - 32, 18), juce::Justification::centredLeft, true);

    g.setColour (palette::headText);
    g.setFont (captionFont());
    const std::pair<const char*, int> captions[] = {{"COUNT-IN", 30},
                                                    {"TEMPO", 78},
                                                    {"BAR 1", 126},
                                                    {"AFTER THE SONG", 174},
                                                    {"PAUSE BEFORE THE NEXT", 222},
                                                    {"SOUND", 270}};
    for (size_t i = 0; i < std::size (captions); ++i)
        g.drawText (captions[i].first, juce::Rectangle<int> (16, captions[i].second, i == 4 ? 240 : 200, 16),
                    juce::Justification::centredLeft, true);

    g.setColour (palette::cream);
    g.setFont (uiFont (12.5f, true));
    g.drawText (
        tempoText,
        juce::Rectangle<int> (halfButton.getRight(), 96, doubleButton.getX() - halfButton.getRight(), 24),
        juce::Justification::centred, true);

    g.setColour (palette::cream.withAlpha ((juce::uint8)0xd9));
    g.setFont (uiFont (11.0f, false));
    const int barX = shiftLaterButton.getRight() + 10;
    g.drawText (barText,
                juce::Rectangle<int> (barX, 144, juce::jmax (0, W - shiftLaterButton.getRight() - 26), 24),
                juce::Justification::centredLeft, true);
}
} // namespace kv
