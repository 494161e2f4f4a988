#include "amp/gui/PresetDialog.h"

#include "amp/KalmstakProcessor.h"
#include "amp/gui/EditorKit.h"

namespace
{
constexpr int panelWidth = 380;
constexpr int savePanelHeight = 178;
constexpr int otherPanelHeight = 160;
constexpr int maxNameLength = 60;
const juce::Colour noteColour{0xffb8662c};
const juce::String replaceNote = "A preset with this name exists and will be replaced.";

bool withoutModifiers (const juce::KeyPress& key)
{
    const auto m = key.getModifiers();
    return !(m.isShiftDown() || m.isCtrlDown() || m.isAltDown() || m.isCommandDown());
}
} // namespace

PresetDialog::PresetDialog()
{
    nameEditor.setFont (uiFont (15.0f, false));
    nameEditor.setIndents (10, 6);
    nameEditor.setInputRestrictions (maxNameLength);
    nameEditor.setColour (juce::TextEditor::backgroundColourId, palette::cream);
    nameEditor.setColour (juce::TextEditor::textColourId, palette::ink);
    nameEditor.setColour (juce::TextEditor::outlineColourId, palette::inkSoft.withAlpha ((juce::uint8)0x80));
    nameEditor.setColour (juce::TextEditor::focusedOutlineColourId, palette::teal);
    nameEditor.onReturnKey = [this] { accept(); };
    nameEditor.onEscapeKey = [this] { close(); };
    nameEditor.onTextChange = [this] { updateNote(); };
    addChildComponent (nameEditor);

    actionButton.setColour (juce::TextButton::buttonColourId, palette::teal);
    actionButton.setColour (juce::TextButton::textColourOffId, palette::cream);
    actionButton.onClick = [this] { accept(); };
    addAndMakeVisible (actionButton);

    cancelButton.setButtonText ("Cancel");
    cancelButton.setColour (juce::TextButton::buttonColourId, palette::rule);
    cancelButton.setColour (juce::TextButton::textColourOffId, palette::ink);
    cancelButton.onClick = [this] { close(); };
    addAndMakeVisible (cancelButton);

    setWantsKeyboardFocus (true);
    setVisible (false);
}

PresetDialog::~PresetDialog() = default;

void PresetDialog::showSave (const juce::String& initialName, const juce::StringArray& names,
                             std::function<void (const juce::String&)> callback)
{
    title = "SAVE PRESET";
    message = "Name for your preset:";
    existingNames = names;
    saveMode = true;
    onSave = std::move (callback);
    onConfirm = nullptr;
    actionButton.setButtonText ("Save");
    cancelButton.setVisible (true);
    nameEditor.setVisible (true);
    nameEditor.setText (initialName, juce::dontSendNotification);
    nameEditor.selectAll();
    updateNote();
    setVisible (true);
    toFront (false);
    resized();
    nameEditor.grabKeyboardFocus();
}

void PresetDialog::showConfirm (const juce::String& newTitle, const juce::String& newMessage,
                                const juce::String& confirmText, std::function<void()> callback)
{
    title = newTitle;
    message = newMessage;
    note.clear();
    saveMode = false;
    onConfirm = std::move (callback);
    onSave = nullptr;
    actionButton.setButtonText (confirmText);
    actionButton.setEnabled (true);
    cancelButton.setVisible (true);
    nameEditor.setVisible (false);
    setVisible (true);
    toFront (false);
    resized();
    repaint();
    grabKeyboardFocus();
}

void PresetDialog::showMessage (const juce::String& newTitle, const juce::String& text)
{
    showConfirm (newTitle, text, "OK", nullptr);
    cancelButton.setVisible (false);
    resized();
}

void PresetDialog::close()
{
    setVisible (false);
    onSave = nullptr;
    onConfirm = nullptr;
}

void PresetDialog::accept()
{
    if (saveMode)
    {
        const auto name = nameEditor.getText().trim();
        if (KalmstakProcessor::cleanPresetName (name).isEmpty())
            return;
        auto callback = onSave;
        close();
        if (callback)
            callback (name);
        return;
    }
    auto callback = onConfirm;
    close();
    if (callback)
        callback();
}

void PresetDialog::updateNote()
{
    const auto cleaned = KalmstakProcessor::cleanPresetName (nameEditor.getText());
    note = existingNames.contains (cleaned, true) && cleaned.isNotEmpty() ? replaceNote : juce::String();
    actionButton.setEnabled (cleaned.isNotEmpty());
    repaint();
}

juce::Rectangle<int> PresetDialog::panelBounds() const
{
    const int height = saveMode ? savePanelHeight : otherPanelHeight;
    return {(getWidth() - panelWidth) / 2, (getHeight() - height) / 2, panelWidth, height};
}

void PresetDialog::mouseDown (const juce::MouseEvent& event)
{
    if (!panelBounds().contains (event.getPosition()))
        close();
}

bool PresetDialog::keyPressed (const juce::KeyPress& key)
{
    if (!withoutModifiers (key))
        return false;
    if (key.getKeyCode() == juce::KeyPress::returnKey)
    {
        accept();
        return true;
    }
    if (key.getKeyCode() == juce::KeyPress::escapeKey)
    {
        close();
        return true;
    }
    return false;
}

void PresetDialog::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black.withAlpha ((juce::uint8)0x8c));
    const auto panel = panelBounds();
    const auto p = panel.toFloat();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8)0x59));
    g.fillRoundedRectangle (p.translated (0.0f, 4.0f), 10.0f);
    const auto body = drawPanel (g, p, palette::teal, title, {}, true);

    const int messageHeight = std::min (saveMode ? 20 : 54, (int)body.getHeight() - 28);
    g.setColour (palette::ink);
    g.setFont (uiFont (13.0f, false));
    g.drawFittedText (message, panel.getX() + 20, panel.getY() + 50, 340, std::max (0, messageHeight),
                      juce::Justification::topLeft, 3);

    if (saveMode && note.isNotEmpty())
    {
        g.setColour (noteColour);
        g.setFont (uiFont (11.5f, false));
        g.drawText (note, panel.getX() + 20, panel.getY() + 112, 340, 18, juce::Justification::centredLeft,
                    true);
    }
}

void PresetDialog::resized()
{
    const auto panel = panelBounds();
    nameEditor.setBounds (panel.getX() + 20, panel.getY() + 74, 340, 32);
    actionButton.setBounds (panel.getX() + 260, panel.getBottom() - 41, 100, 30);
    cancelButton.setBounds (panel.getX() + 150, panel.getBottom() - 41, 100, 30);
}
