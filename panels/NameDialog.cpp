#include "panels/NameDialog.h"
#include "ui/Look.h"
#include "ui/Palette.h"

namespace kv
{
namespace
{
constexpr float buttonFontSize = 12.0f;
constexpr int fieldX = 100;
constexpr int rightMargin = 22;
constexpr int buttonWidth = 100;
constexpr int buttonHeight = 30;
constexpr int buttonBottomGap = 48;
constexpr int buttonGap = 8;
} // namespace

NameDialog::NameDialog (const juce::String& titleText, const juce::String& initialText,
                        const juce::String& hint, const juce::String& okLabel,
                        std::function<bool (const juce::String&)> existsTest)
    : okText (okLabel), exists (std::move (existsTest))
{
    title = titleText;

    editor.setFont (uiFont (14.0f, false));
    editor.setIndents (10, 6);
    editor.setText (initialText, false);
    editor.onTextChange = [this] { updateOk(); };
    // As if the button were clicked: the click runs after the key handler returns.
    editor.onReturnKey = [this] { okButton.triggerClick(); };
    addAndMakeVisible (editor);

    styleLabel (hintLabel, 11.5f, palette::inkSoft, false, 0.0f);
    hintLabel.setJustificationType (juce::Justification::topLeft);
    hintLabel.setText (hint, juce::dontSendNotification);
    addAndMakeVisible (hintLabel);

    cancelButton.setButtonText ("CANCEL");
    styleButton (cancelButton, "chip", juce::Colour(), buttonFontSize, true);
    cancelButton.onClick = [this]
    {
        if (onCancel)
            onCancel();
    };
    addAndMakeVisible (cancelButton);

    styleButton (okButton, "accent", palette::brass, buttonFontSize, true);
    okButton.onClick = [this] { okPressed(); };
    addAndMakeVisible (okButton);

    updateOk();

    // The field can only take the focus once the dialog is on screen.
    juce::Component::SafePointer<juce::TextEditor> field (&editor);
    juce::MessageManager::callAsync (
        [field]
        {
            if (field != nullptr && field->isShowing())
            {
                field->grabKeyboardFocus();
                field->selectAll();
            }
        });
}

NameDialog::~NameDialog() = default;

void NameDialog::updateOk()
{
    const auto name = editor.getText().trim();
    const auto text = exists && name.isNotEmpty() && exists (name) ? juce::String ("REPLACE") : okText;
    if (okButton.getButtonText() != text)
        okButton.setButtonText (text);
}

void NameDialog::okPressed()
{
    const auto name = editor.getText().trim();
    if (name.isEmpty())
    {
        editor.grabKeyboardFocus();
        return;
    }
    if (onOk)
        onOk (name);
}

void NameDialog::paint (juce::Graphics& g)
{
    DialogPanel::paint (g);
    g.setColour (palette::inkSoft);
    g.setFont (uiFont (11.0f, true).withExtraKerningFactor (0.12f));
    g.drawText ("NAME", juce::Rectangle<int> (22, 64, 70, 30), juce::Justification::centredLeft, false);
}

void NameDialog::resized()
{
    const int w = getWidth(), h = getHeight();
    const int fieldWidth = juce::jmax (0, w - fieldX - rightMargin);
    editor.setBounds (fieldX, 58, fieldWidth, 30);
    hintLabel.setBounds (fieldX, 94, fieldWidth, 40);
    okButton.setBounds (w - rightMargin - buttonWidth, h - buttonBottomGap, buttonWidth, buttonHeight);
    cancelButton.setBounds (okButton.getX() - buttonGap - buttonWidth, h - buttonBottomGap, buttonWidth,
                            buttonHeight);
}
} // namespace kv
