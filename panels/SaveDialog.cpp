#include "panels/SaveDialog.h"
#include "project/Project.h"
#include "ui/Look.h"
#include "ui/Palette.h"
#include "ui/TimeText.h"

#include <cmath>

namespace kv
{
namespace
{
const juce::String ellipsisText = juce::String::fromUTF8 ("\xe2\x80\xa6");
const juce::String dotText = juce::String::fromUTF8 (" \xc2\xb7 ");
constexpr float dimmedAlpha = 0.45f;

const char* const kindExplanations[] = {
    "Your take through your plugins as they are set now, with 1 s to ring out.",
    "Your take through your plugins, mixed with the song as the blend is set now.",
    "Your take straight from the input, without plugins \xe2\x80\x93 for reamping.",
};

juce::Font captionFont()
{
    return uiFont (11.0f, true).withExtraKerningFactor (0.12f);
}
} // namespace

juce::String SaveDialog::formatLength (double seconds)
{
    const auto s = (long long)std::nearbyint (std::max (seconds, 0.0)); // halves to even
    return juce::String (s / 60) + ":" + juce::String (s % 60).paddedLeft ('0', 2);
}

SaveDialog::SaveDialog (const juce::String& name, bool includePlayback, const juce::String& summary,
                        SaveTakeInfo info, bool takeTab)
    : hasSong (summary.isNotEmpty()), hasTake (info.takeSeconds >= 0.0)
{
    title = hasTake ? "SAVE" : "SAVE PROJECT";
    fileForName = [] (const juce::String& n) { return projectFileFor (n); };

    // The field is light on the cream body; set before the text so the text takes the colour.
    nameEditor.setColour (juce::TextEditor::backgroundColourId, palette::cream);
    nameEditor.setColour (juce::TextEditor::textColourId, palette::ink);
    nameEditor.setColour (juce::TextEditor::outlineColourId, palette::border);
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, palette::brass);
    nameEditor.setText (name, false);
    nameEditor.setFont (uiFont (14.0f, false));
    nameEditor.setIndents (10, 6);
    nameEditor.onTextChange = [this] { updateSaveButton(); };
    nameEditor.onReturnKey = [safe = juce::Component::SafePointer<SaveDialog> (this)]
    {
        juce::MessageManager::callAsync (
            [safe]
            {
                if (safe != nullptr)
                    safe->saveButton.triggerClick();
            });
    };
    addAndMakeVisible (nameEditor);

    includePlaybackToggle.setToggleState (includePlayback && hasSong, juce::dontSendNotification);
    includePlaybackToggle.setEnabled (hasSong);
    includePlaybackToggle.onClick = [this] { applyIncludeRule(); };
    addAndMakeVisible (includePlaybackToggle);

    for (auto* label : {&summaryLabel, &takeInfoLabel, &explainLabel, &kindInfoLabel})
        styleLabel (*label, 11.5f, palette::inkSoft, false, 0.0f);
    summaryLabel.setText (hasSong ? summary : juce::String ("No audio file loaded."),
                          juce::dontSendNotification);
    addAndMakeVisible (summaryLabel);

    includeTakeToggle.setToggleState (info.includeTake, juce::dontSendNotification);
    takeInfoLabel.setText (
        formatLength (info.takeSeconds) +
            juce::String::fromUTF8 (" recorded \xc2\xb7 saved next to the project (FLAC, lossless)"),
        juce::dontSendNotification);
    if (hasTake)
    {
        addAndMakeVisible (includeTakeToggle);
        addAndMakeVisible (takeInfoLabel);
    }
    applyIncludeRule();

    explainLabel.setJustificationType (juce::Justification::topLeft);
    explainLabel.setText (
        juce::String::fromUTF8 (
            "A project always keeps the sound: plugins and their settings, order, bypass, input and "
            "blend. Without playback, loading the project keeps the file that is loaded. The audio "
            "file is not copied \xe2\x80\x93 if you move it, Korvalint asks where it went."),
        juce::dontSendNotification);
    addAndMakeVisible (explainLabel);

    styleButton (cancelButton, "chip", {}, 12.0f, true);
    cancelButton.onClick = [this]
    {
        if (onClose)
            onClose();
    };
    addAndMakeVisible (cancelButton);
    styleButton (saveButton, "accent", palette::brass, 12.0f, true);
    saveButton.onClick = [this] { saveClicked(); };
    addAndMakeVisible (saveButton);
    updateSaveButton();

    if (hasTake)
    {
        tabs.dotIndex = 1;
        tabs.dotColour = palette::meterHot;
        tabs.onChange = [this] (int t) { showTab (t); };
        addAndMakeVisible (tabs);

        kindChoice.setSelected (juce::jlimit (0, 2, (int)info.exportKind));
        kindChoice.onChange = [this] (int) { updateTake(); };
        addChildComponent (kindChoice);

        rangeChoice.buttons[0]->setButtonText ("TAKE ONLY" + dotText + formatLength (info.takeSeconds));
        rangeChoice.buttons[1]->setButtonText ("WHOLE SONG" + dotText + lengthText (info.songSeconds));
        rangeChoice.resized();
        rangeChoice.setSelected (info.exportWhole ? 1 : 0);
        rangeChoice.onChange = [this] (int) { updateTake(); };
        addChildComponent (rangeChoice);

        kindInfoLabel.setJustificationType (juce::Justification::topLeft);
        addChildComponent (kindInfoLabel);

        exportButton.setButtonText ("EXPORT" + ellipsisText);
        styleButton (exportButton, "accent", palette::teal, 12.0f, true);
        exportButton.onClick = [this]
        {
            if (onExport)
                onExport (kindChoice.selected, rangeChoice.selected == 1);
        };
        addChildComponent (exportButton);
        updateTake();
    }

    showTab (takeTab && hasTake ? 1 : 0);
}

void SaveDialog::applyIncludeRule()
{
    const bool on = includePlaybackToggle.getToggleState();
    includeTakeToggle.setEnabled (on);
    takeInfoLabel.setAlpha (on ? 1.0f : dimmedAlpha);
}

void SaveDialog::updateSaveButton()
{
    const auto name = nameEditor.getText().trim();
    const auto text = name.isNotEmpty() && fileForName != nullptr && fileForName (name).existsAsFile()
                          ? juce::String ("REPLACE")
                          : juce::String ("SAVE");
    if (saveButton.getButtonText() != text)
    {
        saveButton.setButtonText (text);
        saveButton.repaint();
    }
}

void SaveDialog::saveClicked()
{
    const auto name = nameEditor.getText().trim();
    if (name.isEmpty())
    {
        if (nameEditor.isShowing())
            nameEditor.grabKeyboardFocus();
        return;
    }
    if (onSave)
    {
        const bool withPlayback = includePlaybackToggle.getToggleState();
        onSave (name, withPlayback, hasTake && withPlayback && includeTakeToggle.getToggleState());
    }
}

void SaveDialog::updateTake()
{
    const int kind = kindChoice.selected;
    const bool withPlayback = kind == (int)TakeExport::takePlusPlayback;
    rangeChoice.setEnabled (withPlayback);
    if (!withPlayback)
        rangeChoice.setSelected (0);
    kindInfoLabel.setText (juce::String::fromUTF8 (kindExplanations[juce::jlimit (0, 2, kind)]) +
                               " WAV 24 bit.",
                           juce::dontSendNotification);
}

void SaveDialog::showTab (int t)
{
    const int now = t > 0 && hasTake ? 1 : 0;
    if (now != tabs.selected)
    {
        tabs.selected = now;
        tabs.repaint();
    }
    tab = now;
    const bool project = tab == 0;
    for (auto* c : std::initializer_list<juce::Component*>{&nameEditor, &includePlaybackToggle, &summaryLabel,
                                                           &explainLabel, &saveButton})
        c->setVisible (project);
    includeTakeToggle.setVisible (project && hasTake);
    takeInfoLabel.setVisible (project && hasTake);
    for (auto* c :
         std::initializer_list<juce::Component*>{&kindChoice, &rangeChoice, &kindInfoLabel, &exportButton})
        c->setVisible (!project && hasTake);
    cancelButton.setVisible (true);
    repaint();
}

void SaveDialog::resized()
{
    const int w = getWidth(), h = getHeight();
    if (hasTake)
    {
        const auto titleFont = uiFont (13.0f, true).withExtraKerningFactor (0.14f);
        const int x = (int)std::ceil (titleFont.getStringWidthFloat (title)) + 34;
        tabs.setBounds (x, 8, tabs.getPreferredWidth(), 24);
    }
    nameEditor.setBounds (172, 58, w - 194, 30);
    includePlaybackToggle.setBounds (22, 104, w - 44, 22);
    summaryLabel.setBounds (48, 126, w - 70, 18);
    includeTakeToggle.setBounds (22, 150, 116, 22);
    takeInfoLabel.setBounds (138, 152, w - 160, 18);
    explainLabel.setBounds (48, hasTake ? 180 : 154, w - 70, 60);
    kindChoice.setBounds (22, 76, w - 44, 28);
    rangeChoice.setBounds (22, 136, (2 * w - 88) / 3, 28);
    kindInfoLabel.setBounds (22, 174, w - 44, 36);
    saveButton.setBounds (w - 122, h - 48, 100, 30);
    exportButton.setBounds (saveButton.getBounds());
    cancelButton.setBounds (saveButton.getX() - 108, h - 48, 100, 30);
}

void SaveDialog::paint (juce::Graphics& g)
{
    DialogPanel::paint (g);
    g.setColour (palette::inkSoft);
    g.setFont (captionFont());
    if (tab == 0)
    {
        g.drawText ("NAME", juce::Rectangle<int> (22, 64, 140, 30), juce::Justification::centredLeft);
    }
    else
    {
        g.drawText ("WHAT", juce::Rectangle<int> (22, 54, 140, 18), juce::Justification::centredLeft);
        g.drawText ("LENGTH", juce::Rectangle<int> (22, 114, 140, 18), juce::Justification::centredLeft);
    }
}
} // namespace kv
