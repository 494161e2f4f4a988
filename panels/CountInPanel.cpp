#include "panels/CountInPanel.h"
#include "ui/Look.h"

namespace kv
{
namespace
{
const juce::Colour amber{0xffe7c08a};
const juce::Colour selectedFill{0x2e2f6e6a};
constexpr float dimmed = 0.45f;
constexpr float barWidth = 64.0f, beatWidth = 16.0f;

struct Row
{
    const char* title;
    const char* subtitle;
};
const Row rows[] = {{"Back to the bar start", "count in, replay the bar"},
                    {"On to the next 1", "count in, skip the rest"},
                    {"No count-in", "just play on"}};

void caption (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, float size,
              float kerning)
{
    g.setFont (uiFont (size, true).withExtraKerningFactor (kerning));
    g.drawText (text, area, juce::Justification::centredLeft, false);
}
} // namespace

void CountInPanel::Option::mouseUp (const juce::MouseEvent&)
{
    if (onClick)
        onClick();
}

void CountInPanel::Option::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    if (selected)
    {
        const auto r = getLocalBounds().toFloat().reduced (0.5f);
        g.setColour (selectedFill);
        g.fillRoundedRectangle (r, 6.0f);
        g.setColour (palette::teal);
        g.drawRoundedRectangle (r, 6.0f, 1.0f);
    }
    g.setColour (selected ? palette::cream : palette::headText);
    g.drawEllipse (10.75f, h / 2.0f - 6.25f, 12.0f, 12.0f, 1.5f);
    if (selected)
        g.fillEllipse (14.0f, h / 2.0f - 3.0f, 6.0f, 6.0f);

    g.setColour (palette::cream);
    g.setFont (uiFont (12.5f, false));
    g.drawText (title, juce::Rectangle<float> (32, 4, 160, 18), juce::Justification::centredLeft, false);
    g.setColour (palette::headText);
    g.setFont (uiFont (10.5f, false));
    g.drawText (subtitle, juce::Rectangle<float> (32, 21, 160, 16), juce::Justification::centredLeft, false);

    // The timeline: three bars, the start inside the second, what is counted in and what plays.
    const float x0 = w - 208.0f, b = h - 14.0f, m = (h - 8.0f) / 2.0f;
    g.setFont (uiFont (8.0f, false));
    for (int bar = 0; bar < 4; ++bar)
    {
        const float x = x0 + barWidth * bar;
        g.setColour (palette::headText);
        g.fillRect (juce::Rectangle<float> (x, 6.0f, 1.2f, h - 20.0f));
        if (bar < 3)
        {
            g.drawText (juce::String (36 + bar), juce::Rectangle<float> (x + 2.0f, b, 20.0f, 10.0f),
                        juce::Justification::centredLeft, false);
            g.setColour (palette::chipBorder);
            for (int j = 1; j <= 3; ++j)
                g.fillRect (juce::Rectangle<float> (x + beatWidth * j, m - 5.0f, 1.0f, 10.0f));
        }
    }
    const float startX = x0 + 88.0f;
    juce::Path dash;
    dash.startNewSubPath (startX, 4.0f);
    dash.lineTo (startX, b + 2.0f);
    juce::Path dashed;
    const float pattern[] = {2.0f, 2.0f};
    juce::PathStrokeType (1.5f).createDashedStroke (dashed, dash, pattern, 2);
    g.setColour (amber);
    g.fillPath (dashed);

    if (index == 0 || index == 1)
    {
        const float barX = index == 0 ? x0 : x0 + barWidth;
        for (int j = 0; j < 4; ++j)
        {
            g.setColour (j == 0 ? amber : palette::cream);
            g.fillEllipse (barX + beatWidth * j + 1.0f, m - 3.2f, 6.4f, 6.4f);
        }
    }
    const float playFrom = index == 0 ? x0 + barWidth : (index == 1 ? x0 + 2.0f * barWidth : startX);
    g.setColour (palette::teal);
    g.fillRoundedRectangle (playFrom, m - 2.0f, x0 + 3.0f * barWidth - playFrom, 4.0f, 2.0f);
}

CountInPanel::Switch::Switch() : juce::Button ("on")
{
    setClickingTogglesState (true);
}

void CountInPanel::Switch::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    const float W = juce::jmax (0.0f, r.getWidth()), H = juce::jmax (0.0f, r.getHeight());
    const bool on = getToggleState();
    auto track = on ? palette::teal : palette::chip;
    if (highlighted)
        track =
            juce::Colour::fromRGBA ((juce::uint8) (255 - (255 - track.getRed()) / 1.1f),
                                    (juce::uint8) (255 - (255 - track.getGreen()) / 1.1f),
                                    (juce::uint8) (255 - (255 - track.getBlue()) / 1.1f), track.getAlpha());
    g.setColour (track);
    g.fillRoundedRectangle (r, H / 2.0f);
    if (!on)
    {
        g.setColour (palette::chipBorder);
        g.drawRoundedRectangle (r, H / 2.0f, 1.0f);
    }
    g.setColour (palette::cream);
    g.fillEllipse (on ? W - H + 3.0f : 3.0f, 3.0f, H - 4.0f, H - 4.0f);
}

CountInPanel::CountInPanel (Player& p, int initialTab) : player (p)
{
    tabs.onChange = [this] (int i) { showTab (i); };
    addAndMakeVisible (tabs);

    barsChoice.onChange = [this] (int i) { chooseBars (i); };
    addAndMakeVisible (barsChoice);

    volumeSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    volumeSlider.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    volumeSlider.setRange (0.0, 1.0, 0.0);
    volumeSlider.onValueChange = [this] { player.clickVolume = (float)volumeSlider.getValue(); };
    volumeSlider.onDragEnd = [this] { changed(); };
    addAndMakeVisible (volumeSlider);

    for (int k = 0; k < 3; ++k)
    {
        auto* option = midSongOptions.add (new Option());
        option->index = k;
        option->title = rows[k].title;
        option->subtitle = rows[k].subtitle;
        option->onClick = [this, k] { chooseMidSong (k); };
        option->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        addAndMakeVisible (option);
    }

    loopChoice.onChange = [this] (int i) { chooseLoopRestart (i); };
    leadInChoice.onChange = [this] (int i) { chooseLeadIn (i); };
    clickFromChoice.onChange = [this] (int i) { chooseClickFrom (i); };
    clickBeatsChoice.onChange = [this] (int i) { chooseClickBeats (i); };
    accentSwitch.onClick = [this] { toggleAccent(); };
    for (auto* c : std::initializer_list<juce::Component*>{&loopChoice, &leadInChoice, &clickFromChoice,
                                                           &clickBeatsChoice, &accentSwitch})
        addAndMakeVisible (c);

    clickInfo.setFont (uiFont (11.0f, false));
    clickInfo.setColour (juce::Label::textColourId, palette::headText);
    clickInfo.setJustificationType (juce::Justification::topLeft);
    clickInfo.setBorderSize ({});
    addAndMakeVisible (clickInfo);

    showTab (initialTab);
}

CountInPanel::~CountInPanel() = default;

bool CountInPanel::usableGrid() const
{
    return player.grid != nullptr && player.grid->beats.size() >= 2;
}

void CountInPanel::changed()
{
    if (onChange)
        onChange();
}

void CountInPanel::showTab (int index)
{
    tab = index > 0 ? 1 : 0;
    if (tabs.selected != tab)
    {
        tabs.selected = tab;
        tabs.repaint();
    }
    const bool countIn = tab == 0;
    barsChoice.setVisible (countIn);
    loopChoice.setVisible (countIn);
    for (auto* option : midSongOptions)
        option->setVisible (countIn);
    for (auto* c : std::initializer_list<juce::Component*>{&clickFromChoice, &clickBeatsChoice, &accentSwitch,
                                                           &clickInfo})
        c->setVisible (!countIn);
    refresh();
    resized();
    repaint();
}

void CountInPanel::refresh()
{
    const bool countInOn = player.countInOn.load();
    const bool usable = usableGrid();

    barsChoice.setSelected (player.countInBars.load() >= 2 ? 1 : 0);
    volumeSlider.setValue (player.clickVolume.load(), juce::dontSendNotification);
    for (auto* option : midSongOptions)
    {
        option->selected = option->index == player.midSong.load();
        option->setAlpha (countInOn ? 1.0f : dimmed);
        option->repaint();
    }
    loopChoice.setSelected (juce::jlimit (0, 2, player.loopRestart.load()));
    const float preRoll = player.preRoll.load();
    leadInChoice.setSelected (preRoll >= 3.0f ? 2 : (preRoll >= 1.0f ? 1 : 0));
    leadInChoice.setVisible (tab == 0 && !usable);

    barsChoice.setAlpha (countInOn ? 1.0f : dimmed);
    leadInChoice.setAlpha (countInOn ? 1.0f : dimmed);
    volumeSlider.setAlpha (tab == 0 && !countInOn ? dimmed : 1.0f);

    clickFromChoice.setSelected (player.clickFromSongStart.load() ? 1 : 0);
    clickBeatsChoice.setSelected (player.clickOnlyOne.load() ? 1 : 0);
    accentSwitch.setToggleState (player.clickAccent.load(), juce::dontSendNotification);

    const auto dash = juce::String::fromUTF8 (" \xe2\x80\x93 ");
    if (usable)
        clickInfo.setText (
            "The click follows the bars Korvalint found" + dash + "like the count-in. " +
                (player.clickFromSongStart.load()
                     ? juce::String ("It clicks from the start of the song, also through an intro.")
                     : juce::String (
                           "It starts at bar 1, so a free intro stays without click (set bar 1 in TEMPO).")) +
                " Sounds off somewhere? Fix the tempo in TEMPO.",
            juce::dontSendNotification);
    else
        clickInfo.setText (
            "No tempo yet" + dash +
                "tap it or let Korvalint detect it in TEMPO first. Then the click follows the bars.",
            juce::dontSendNotification);
}

void CountInPanel::chooseBars (int index)
{
    player.countInBars = index + 1;
    changed();
}

void CountInPanel::chooseMidSong (int index)
{
    player.midSong = index;
    refresh();
    changed();
}

void CountInPanel::chooseLoopRestart (int index)
{
    player.loopRestart = index;
    changed();
}

void CountInPanel::chooseLeadIn (int index)
{
    player.preRoll = 2.0f * (float)index;
    changed();
}

void CountInPanel::chooseClickFrom (int index)
{
    player.clickFromSongStart = index == 1;
    refresh();
    changed();
}

void CountInPanel::chooseClickBeats (int index)
{
    player.clickOnlyOne = index == 1;
    changed();
}

void CountInPanel::toggleAccent()
{
    player.clickAccent = accentSwitch.getToggleState();
    changed();
}

void CountInPanel::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float w = bounds.getWidth();
    g.setColour (juce::Colour (0x59000000));
    g.fillRoundedRectangle (bounds.translated (0.0f, 6.0f), 8.0f);
    g.setColour (palette::head);
    g.fillRoundedRectangle (bounds, 8.0f);

    auto rule = [&] (float y)
    {
        g.setColour (palette::menuLine);
        g.fillRect (juce::Rectangle<float> (16.0f, y, w - 32.0f, 1.0f));
    };
    g.setColour (palette::headText);
    if (tab == 1)
    {
        caption (g, "LEVEL", {16, 40, 118, 26}, 10.5f, 0.12f);
        caption (g, "STARTS AT", {16, 82, 118, 26}, 10.5f, 0.12f);
        caption (g, "BEATS", {16, 118, 118, 26}, 10.5f, 0.12f);
        caption (g, "ACCENT ON THE 1", {16, 154, 118, 26}, 10.5f, 0.12f);
        rule (188.0f);
        return;
    }
    caption (g, "LENGTH", {16, 40, 60, 26}, 10.5f, 0.12f);
    caption (g, "CLICK", {214, 40, 46, 26}, 10.5f, 0.12f);
    rule (78.0f);
    rule (244.0f);
    g.setColour (palette::headText);
    caption (g, "STARTING MID-SONG", {16, 82, 300, 16}, 10.0f, 0.14f);
    caption (g, "LOOP", {16, 248, 200, 16}, 10.0f, 0.14f);
    caption (g, "BETWEEN LOOPS", {16, 270, 118, 26}, 10.5f, 0.12f);
    if (leadInChoice.isVisible())
        caption (g, "WITHOUT TEMPO", {16, 304, 118, 26}, 10.5f, 0.12f);
}

void CountInPanel::resized()
{
    const int w = getWidth();
    tabs.setBounds (14, 7, tabs.getPreferredWidth(), 24);
    barsChoice.setBounds (80, 40, 120, 26);
    if (tab == 0)
        volumeSlider.setBounds (262, 40, w - 278, 26);
    else
        volumeSlider.setBounds (136, 40, w - 152, 26);
    clickFromChoice.setBounds (136, 82, w - 152, 26);
    clickBeatsChoice.setBounds (136, 118, w - 152, 26);
    accentSwitch.setBounds (136, 157, 38, 20);
    clickInfo.setBounds (16, 196, w - 32, 60);
    for (int k = 0; k < midSongOptions.size(); ++k)
        midSongOptions[k]->setBounds (12, 102 + 46 * k, w - 24, 42);
    loopChoice.setBounds (136, 270, 250, 26);
    leadInChoice.setBounds (136, 304, 250, 26);
}
} // namespace kv
