#pragma once

// The amplifier's editor: a dark header with the title, the instrument
// switch, the preset bar and the manual button, over the page of the current
// instrument. A 30 Hz timer keeps it in step with the processor (page,
// colours, meters, preset box) and every two seconds looks for preset files
// added or removed outside the editor.

#include "amp/KalmstakProcessor.h"
#include "amp/gui/IconButton.h"
#include "amp/gui/InstrumentPage.h"
#include "amp/gui/KalmstakLookAndFeel.h"
#include "amp/gui/PresetComboBox.h"
#include "amp/gui/PresetDialog.h"

#include <juce_audio_processors/juce_audio_processors.h>

/** The GUITAR | BASS switch of the header. Message thread. */
class InstrumentSwitch : public juce::Component
{
public:
    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

    /** Called with a clicked segment that is not the selected one (0 guitar, 1 bass). */
    std::function<void (int)> onChange;
    int selected = 0;
    juce::Colour accent{0xffb8662c};
};

/** See the file comment. Made by KalmstakProcessor::createEditor. Message thread. */
class KalmstakEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit KalmstakEditor (KalmstakProcessor& processor);
    ~KalmstakEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Brings page, switch, meters and preset box in line with the processor. */
    void refresh();

    // The preset bar.
    /** Lists the user presets again, refills the preset menu and shows the current preset. */
    void rebuildPresetMenu();
    /** Shows the current program or preset in the box and updates the delete entry. */
    void refreshPresetBox();
    /** Moves to the previous (-1) or next (+1) preset across programs and user presets. */
    void stepPreset (int delta);
    /** The preset box's change handler. */
    void presetBoxChanged();
    /** Opens the save prompt; its answer writes the preset file. */
    void showSavePresetDialog();
    /** Exports the embedded manual and opens it. */
    void openManual();

    /** The subtitle's version: "v" + version, a ".0" third part dropped. */
    static juce::String versionText (const juce::String& version);

    /** Menu ids of the preset box. */
    enum MenuId
    {
        noPresetsId = 999,
        firstUserPresetId = 1000,
        saveId = 3001,
        deleteId = 3002,
        showFolderId = 3003,
    };

    KalmstakProcessor& processor;
    KalmstakLookAndFeel lookAndFeel;
    juce::TooltipWindow tooltipWindow;
    InstrumentPage guitarPage, bassPage;
    InstrumentSwitch instrumentSwitch;
    PresetComboBox presetBox;
    IconButton prevButton, nextButton, manualButton;
    PresetDialog presetDialog;
    std::unique_ptr<juce::FileChooser> fileChooser;
    juce::Array<juce::File> userPresets;
    juce::String shownPresetName;
    int shownProgram = -2;
    int shownInstrument = -1;
    int ticks = 0;

    void timerCallback() override;

private:
    void switchInstrument (int index);
    void deletePreset (const juce::String& name);
    void programChosen (int index);
    void loadPreset (const juce::File& file);
};
