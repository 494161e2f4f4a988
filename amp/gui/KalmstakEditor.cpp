#include "amp/gui/KalmstakEditor.h"

#include "amp/gui/EditorKit.h"

namespace
{
constexpr int editorWidth = 760;
constexpr int editorHeight = 438;
constexpr int headerHeight = 64;
constexpr int controlHeight = 32;
constexpr int rightInset = 18;
constexpr int timerHz = 30;
constexpr int presetListTicks = 60;
constexpr float refreshSeconds = 1.0f / (float)timerHz;
const juce::Colour switchBody{0xff1f1d1a};
const juce::Colour selectedLabel{0xfff6efdf};

const juce::String dot = juce::String::fromUTF8 ("  \xc2\xb7  ");
} // namespace

//==============================================================================
void InstrumentSwitch::paint (juce::Graphics& g)
{
    const float w = (float)getWidth(), h = (float)getHeight();
    const juce::Rectangle<float> body (0.5f, 0.5f, w - 1.0f, h - 1.0f);
    g.setColour (switchBody);
    g.fillRoundedRectangle (body, 7.0f);
    g.setColour (palette::chipEdge);
    g.drawRoundedRectangle (body, 7.0f, 1.0f);

    const float iw = std::max (w - 7.0f, 0.0f), ih = std::max (h - 7.0f, 0.0f), half = iw / 2.0f;
    const juce::Rectangle<float> segments[] = {{3.5f, 3.5f, half, ih}, {3.5f + half, 3.5f, iw - half, ih}};
    const auto& thumb = segments[selected == 1 ? 1 : 0];
    g.setColour (accent);
    g.fillRoundedRectangle (thumb.getX() + 1.0f, thumb.getY(), std::max (thumb.getWidth() - 2.0f, 0.0f),
                            thumb.getHeight(), 5.0f);

    g.setFont (uiFont (12.0f, true).withExtraKerningFactor (0.14f));
    const char* labels[] = {"GUITAR", "BASS"};
    for (int i = 0; i < 2; ++i)
    {
        g.setColour (i == selected ? selectedLabel : palette::headText);
        g.drawText (labels[i], segments[i], juce::Justification::centred, false);
    }
}

void InstrumentSwitch::mouseDown (const juce::MouseEvent& event)
{
    const int index = event.position.x >= (float)getWidth() / 2.0f ? 1 : 0;
    if (index != selected && onChange)
        onChange (index);
}

//==============================================================================
juce::String KalmstakEditor::versionText (const juce::String& version)
{
    auto v = version;
    if (v.endsWith (".0") && v.retainCharacters (".").length() == 2)
        v = v.dropLastCharacters (2);
    return "v" + v;
}

KalmstakEditor::KalmstakEditor (KalmstakProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), tooltipWindow (this, 600), guitarPage (p, 0),
      bassPage (p, 1), prevButton (IconButton::previous, "Previous preset"),
      nextButton (IconButton::next, "Next preset"),
      manualButton (IconButton::help, "Open the Kalmstak manual (PDF)")
{
    addChildComponent (guitarPage);
    addChildComponent (bassPage);

    instrumentSwitch.onChange = [this] (int index) { switchInstrument (index); };
    addAndMakeVisible (instrumentSwitch);

    presetBox.setTextWhenNothingSelected ("(custom)");
    presetBox.onChange = [this] { presetBoxChanged(); };
    addAndMakeVisible (presetBox);

    prevButton.onClick = [this] { stepPreset (-1); };
    nextButton.onClick = [this] { stepPreset (1); };
    manualButton.onClick = [this] { openManual(); };
    addAndMakeVisible (prevButton);
    addAndMakeVisible (nextButton);
    addAndMakeVisible (manualButton);

    addChildComponent (presetDialog);

    rebuildPresetMenu();

    setLookAndFeel (&lookAndFeel);
    setSize (editorWidth, editorHeight);
    refresh();
    startTimerHz (timerHz);
}

KalmstakEditor::~KalmstakEditor()
{
    stopTimer();
    setLookAndFeel (nullptr);
}

void KalmstakEditor::resized()
{
    const int w = getWidth(), h = getHeight();
    const int band = std::min (h, headerHeight);
    const int y = (band - controlHeight) / 2;
    int right = w - rightInset;
    const auto place = [&] (juce::Component& c, int width, int gap)
    {
        c.setBounds (right - width, y, width, controlHeight);
        right -= width + gap;
    };
    place (manualButton, 32, 8);
    place (nextButton, 32, 4);
    place (presetBox, 196, 4);
    place (prevButton, 32, 12);
    place (instrumentSwitch, 170, 0);

    guitarPage.setBounds (0, headerHeight, w, std::max (h - headerHeight, 0));
    bassPage.setBounds (0, headerHeight, w, std::max (h - headerHeight, 0));
    presetDialog.setBounds (0, 0, w, h);
}

void KalmstakEditor::paint (juce::Graphics& g)
{
    const int w = getWidth();
    g.fillAll (palette::page);
    g.setColour (palette::header);
    g.fillRect (0, 0, w, std::min (getHeight(), headerHeight));
    g.setColour (juce::Colours::black);
    g.fillRect (0, headerHeight - 1, w, 1);

    g.setColour (palette::cream);
    g.setFont (uiFont (24.0f, true).withExtraKerningFactor (0.26f));
    g.drawText ("KALMSTAK", 22, 12, w - 44, 26, juce::Justification::bottomLeft, false);
    g.setColour (palette::headText);
    g.setFont (uiFont (10.0f, false).withExtraKerningFactor (0.16f));
    g.drawText ("BRAMMOCK GUITARS" + dot + "AMP" + dot + versionText (KalmstakProcessor::version), 22, 42,
                w - 44, 14, juce::Justification::topLeft, false);
}

void KalmstakEditor::switchInstrument (int index)
{
    if (auto* p = processor.apvts.getParameter ("instrument"))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (index == 1 ? 1.0f : 0.0f));
        p->endChangeGesture();
    }
    refresh();
}

void KalmstakEditor::refresh()
{
    const int instrument = processor.currentInstrument();
    const bool bass = instrument == 1;
    if (instrument != shownInstrument)
    {
        shownInstrument = instrument;
        guitarPage.setVisible (!bass);
        bassPage.setVisible (bass);
    }

    const auto modelValue =
        processor.paramValues[bass ? KalmstakProcessor::bassModel : KalmstakProcessor::guitarModel]->load();
    const juce::Colour colour (models::of (instrument, (int)std::lround (modelValue)).colour);
    if (instrumentSwitch.selected != instrument || instrumentSwitch.accent != colour)
    {
        instrumentSwitch.selected = instrument;
        instrumentSwitch.accent = colour;
        instrumentSwitch.repaint();
    }

    (bass ? bassPage : guitarPage).refresh (refreshSeconds);

    if (processor.program[instrument] == shownProgram && processor.presetName[instrument] == shownPresetName)
        return;
    rebuildPresetMenu();
}

void KalmstakEditor::timerCallback()
{
    refresh();
    if (++ticks % presetListTicks != 0)
        return;
    if (presetBox.isPopupActive())
        return;
    const auto files = KalmstakProcessor::getUserPresets();
    if (files.size() == userPresets.size())
    {
        bool same = true;
        for (int i = 0; i < files.size() && same; ++i)
            same = files[i].getFullPathName().equalsIgnoreCase (userPresets[i].getFullPathName());
        if (same)
            return;
    }
    rebuildPresetMenu();
}
