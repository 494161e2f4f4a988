#include "main/MainComponent.h"
#include "ui/Draw.h"
#include "ui/Palette.h"

namespace kv
{
namespace
{
const juce::String title = "KORVALINT";
const juce::String subtitle = juce::String::fromUTF8 ("BRAMMOCK GUITARS \xc2\xb7 KORVALINT");

juce::Font labelFont()
{
    return uiFont (10.5f, true).withExtraKerningFactor (0.12f);
}

juce::Path chainArrow()
{
    juce::Path p;
    p.startNewSubPath (0.0f, 0.5f);
    p.lineTo (1.0f, 0.5f);
    p.startNewSubPath (0.62f, 0.15f);
    p.lineTo (1.0f, 0.5f);
    p.lineTo (0.62f, 0.85f);
    return p;
}

juce::Colour darkened (juce::Colour c, float factor)
{
    return juce::Colour ((juce::uint8) (c.getRed() * factor), (juce::uint8) (c.getGreen() * factor),
                         (juce::uint8) (c.getBlue() * factor), c.getAlpha());
}

// The pill that says why the input is not heard: muted, or the take plays instead.
void paintStatusPill (juce::Graphics& g, juce::Rectangle<int> tuner, bool muted, bool takeInstead)
{
    if (!muted && !takeInstead)
        return;

    const auto font = uiFont (10.5f, true).withExtraKerningFactor (0.1f);
    const juce::String text = muted ? "INPUT MUTED" : "PLAYING YOUR TAKE";
    const auto pill = layout::statusPill (tuner, layout::ceilWidth (font, text)).toFloat();
    const float x = pill.getX(), y = pill.getY();

    g.setColour (muted ? palette::cream : darkened (palette::rust, 0.8f));
    g.fillRoundedRectangle (pill, 11.0f);
    if (muted)
    {
        g.setColour (palette::meterHot);
        g.fillEllipse (x + 11.0f, y + 7.5f, 7.0f, 7.0f);
    }
    else
    {
        juce::Path triangle;
        triangle.addTriangle (x + 11.0f, y + 7.0f, x + 11.0f, y + 15.0f, x + 18.0f, y + 11.0f);
        g.setColour (palette::cream);
        g.fillPath (triangle);
    }
    g.setColour (muted ? palette::meterHot : palette::cream);
    g.setFont (font);
    g.drawText (text,
                juce::Rectangle<float> (x + 24.0f, y, juce::jmax (0.0f, pill.getWidth() - 24.0f), 22.0f),
                juce::Justification::centredLeft, true);
}
} // namespace

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (palette::page);

    g.setColour (palette::head);
    g.fillRect (layout::headerBand);
    g.setColour (juce::Colours::black);
    g.fillRect (0, 51, 920, 1);

    g.setColour (palette::cream);
    g.setFont (uiFont (22.0f, true).withExtraKerningFactor (0.22f));
    g.drawText (title, juce::Rectangle<int> (22, 0, 220, 52), juce::Justification::centredLeft, true);
    g.setColour (palette::headText);
    g.setFont (uiFont (11.0f, false).withExtraKerningFactor (0.14f));
    g.drawText (subtitle, juce::Rectangle<int> (236, 0, 300, 52), juce::Justification::centredLeft, true);

    drawPanel (g, layout::playPanel.toFloat(), palette::teal, "PLAYBACK");
    drawPanel (g, layout::inputPanel.toFloat(), palette::rust, "INPUT");
    drawPanel (g, layout::mixPanel.toFloat(), palette::brass, "MIX");

    if (setTab)
    {
        // The set view covers the rest of the play panel's body.
        if (!setList.songs.empty())
        {
            const int n = (int)setList.songs.size();
            g.setColour (palette::cream.withAlpha ((juce::uint8)0xcc));
            g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.06f));
            g.drawText (setSummaryText (n, setList.startOf (n)),
                        juce::Rectangle<int> (setMenuButton.getX() - 230, 64, 220, 32),
                        juce::Justification::centredRight, true);
        }
    }
    else
    {
        const auto clearTake =
            clearTakeButton.isVisible() ? std::optional (clearTakeButton.getBounds()) : std::nullopt;
        const auto take = takeButton.isVisible() ? std::optional (takeButton.getBounds()) : std::nullopt;
        const int x = layout::timeStartX (clearTake, take, returnButton.getBounds());
        paintTime (g, {x, layout::transportRowY, juce::jmax (0, tempoButton.getX() - x),
                       layout::transportRowHeight});
    }

    paintStatusPill (g, tunerButton.getBounds(), engine.inputMute.load(), takeInsteadShown);

    g.setColour (palette::inkSoft);
    g.setFont (labelFont());
    g.drawText ("IN", juce::Rectangle<int> (28, 266, 34, 16), juce::Justification::centred, true);
    const auto arrow = chainArrow();
    for (const int x : {60, 212, 364, 516})
        drawIcon (g, arrow, juce::Rectangle<float> ((float)x, 365.0f, 10.0f, 8.0f), palette::inkFaint, 1.3f);

    g.setColour (palette::inkSoft);
    g.setFont (labelFont());
    g.drawText ("BLEND", juce::Rectangle<int> (710, 268, 190, 14), juce::Justification::centred, true);
    g.drawText ("INPUT", juce::Rectangle<int> (718, 400, 84, 14), juce::Justification::centred, true);
    g.drawText ("PLAYBACK", juce::Rectangle<int> (808, 400, 84, 14), juce::Justification::centred, true);
    g.drawText ("OUT", juce::Rectangle<int> (792, 450, 50, 16), juce::Justification::centredLeft, true);

    const double opacity = mixOpacity (mixDragging, mixHoldUntilMs, juce::Time::getMillisecondCounterHiRes());
    if (opacity > 0.0)
    {
        const auto [inputGain, playbackGain] = mixGains (engine.blend.load());
        const auto alpha = opacity >= 1.0 ? 255 : (int)std::lround (opacity * 255.0);
        g.setColour (palette::ink.withAlpha ((juce::uint8)alpha));
        g.setFont (uiFont (11.0f, false));
        g.drawText (gainText (inputGain), juce::Rectangle<int> (718, 414, 84, 14),
                    juce::Justification::centred, true);
        g.drawText (gainText (playbackGain), juce::Rectangle<int> (808, 414, 84, 14),
                    juce::Justification::centred, true);
    }

    g.setColour (palette::head);
    g.fillRect (layout::footerBand);
    g.setColour (palette::headText);
    g.setFont (uiFont (12.0f, false));
    g.drawText ("PROJECT", juce::Rectangle<int> (22, 506, 60, 46), juce::Justification::centredLeft, true);
}

void MainComponent::paintTime (juce::Graphics& g, juce::Rectangle<int> area) const
{
    const auto text = timeText();
    if (text.isEmpty())
        return;
    const auto fields = juce::StringArray::fromTokens (text, "|", {});

    const auto row = area.toFloat();
    const auto small = uiFont (13.0f, false);
    float x = row.getX();
    g.setColour (palette::ink);

    const bool withBars = fields.size() >= 3;
    if (withBars)
    {
        const auto big = uiFont (14.0f, true);
        const float w = layout::fixedDigitWidth (big, "888.8");
        layout::drawFixedDigits (g, big, fields[0], x + w, row);
        g.setColour (palette::inkFaint);
        g.setFont (small);
        g.drawText (juce::String::fromUTF8 ("\xc2\xb7"),
                    juce::Rectangle<float> (x + w, row.getY(), 18.0f, row.getHeight()),
                    juce::Justification::centred, false);
        g.setColour (palette::ink);
        x += w + 18.0f;
    }

    const auto& position = fields[withBars ? 1 : 0];
    const float p = layout::fixedDigitWidth (small, position);
    layout::drawFixedDigits (g, small, position, x + p, row);

    const auto length = fields[withBars ? 2 : 1];
    if (length.isNotEmpty())
    {
        const auto lengthText = " / " + length;
        g.setFont (small);
        g.drawText (
            lengthText,
            juce::Rectangle<float> (x + p, row.getY(), textWidth (small, lengthText) + 4.0f, row.getHeight()),
            juce::Justification::centredLeft, false);
    }
}

void MainComponent::resized()
{
    if (slotCards[0] == nullptr)
        return;

    const auto pickFont = uiFont (12.0f, false);
    layout::Measures m;
    m.fileText = layout::ceilWidth (pickFont, fileButton.getButtonText());
    m.setMenuText = layout::ceilWidth (pickFont, setMenuButton.getButtonText());
    m.backToSetText = layout::ceilWidth (uiFont (11.5f, false), backToSetButton.getButtonText());
    m.inputText = layout::ceilWidth (pickFont, inputPick.getButtonText());
    m.outputText = layout::ceilWidth (pickFont, outputPick.getButtonText());
    m.playbackTitle = layout::ceilWidth (uiFont (13.0f, true).withExtraKerningFactor (0.14f), "PLAYBACK");
    m.tabsPreferred = tabs.getPreferredWidth();
    m.speedKeyLabels = layout::ceilWidth (uiFont (11.0f, true).withExtraKerningFactor (0.1f), "SPEED KEY ");
    const auto speedText = juce::String (std::lround (speedKeyChip.speed * 100.0)) + " %";
    m.speedKeyValues =
        layout::ceilWidth (uiFont (11.5f, false), speedText + SpeedKeyChip::keyText (speedKeyChip.semitones) +
                                                      juce::String::fromUTF8 ("  \xc2\xb7  "));
    m.backToSetVisible = backToSetButton.isVisible();

    const auto p = layout::place (m);
    gearButton.setBounds (p.gear);
    updateBadge.setBounds (p.updateBadge);
    helpButton.setBounds (p.help);
    tipsButton.setBounds (p.tips);
    tabs.setBounds (p.tabs);
    if (m.backToSetVisible)
        backToSetButton.setBounds (p.backToSet);
    speedKeyChip.setBounds (p.speedKey);
    fileButton.setBounds (p.file);
    setMenuButton.setBounds (p.setMenu);
    setView.setBounds (p.setView);
    waveform.setBounds (p.waveform);
    toStartButton.setBounds (p.toStart);
    playButton.setBounds (p.play);
    stopButton.setBounds (p.stop);
    loopButton.setBounds (p.loop);
    returnButton.setBounds (p.returnButton);
    takeButton.setBounds (p.take);
    clearTakeButton.setBounds (p.clearTake);
    countInSettingsButton.setBounds (p.countInSettings);
    clickButton.setBounds (p.click);
    countInButton.setBounds (p.countIn);
    tempoButton.setBounds (p.tempo);
    inputPick.setBounds (p.inputPick);
    tunerButton.setBounds (p.tuner);
    inputMeter.setBounds (p.inputMeter);
    muteButton.setBounds (p.mute);
    for (size_t i = 0; i < slotCards.size(); ++i)
        slotCards[i]->setBounds (p.slots[i]);
    blendKnob.setBounds (p.blend);
    levelKnob.setBounds (p.level);
    outputPick.setBounds (p.outputPick);
    footerLabel.setBounds (p.footer);
    outputMeterL.setBounds (p.outputMeterL);
    outputMeterR.setBounds (p.outputMeterR);
    prevProjectButton.setBounds (p.prevProject);
    nextProjectButton.setBounds (p.nextProject);
    projectButton.setBounds (p.project);
    saveButton.setBounds (p.save);

    if (overlay != nullptr)
        overlay->setBounds (getLocalBounds());
    if (picker != nullptr)
        picker->setBounds (getLocalBounds());
}
} // namespace kv
