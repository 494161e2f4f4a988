#include "panels/MessageDialog.h"
#include "ui/Look.h"
#include "ui/Palette.h"

#include <cmath>

namespace kv
{
namespace
{
constexpr float buttonFontSize = 12.0f;
constexpr int margin = 22;
constexpr int buttonHeight = 30;
constexpr int buttonBottomGap = 48; // from the button's top to the dialog's bottom
constexpr int buttonPadding = 30;   // added to the text width
constexpr int minimumTextWidth = 60;
constexpr int buttonGap = 8;
constexpr int textTop = 56;
constexpr int textBottomReserve = 120; // text height = dialog height minus this
constexpr int maximumLines = 8;
} // namespace

MessageDialog::MessageDialog (const juce::String& titleText, const juce::String& messageText,
                              const juce::StringArray& buttonLabels)
    : message (messageText)
{
    title = titleText;
    for (int i = 0; i < buttonLabels.size(); ++i)
    {
        auto* button = buttons.add (new juce::TextButton (buttonLabels[i]));
        const bool last = i == buttonLabels.size() - 1;
        styleButton (*button, last ? "accent" : "chip", last ? palette::brass : juce::Colour(),
                     buttonFontSize, true);
        button->onClick = [this, i]
        {
            if (onButton)
                onButton (i);
        };
        addAndMakeVisible (button);
    }
}

MessageDialog::~MessageDialog() = default;

void MessageDialog::paint (juce::Graphics& g)
{
    DialogPanel::paint (g);
    g.setColour (palette::ink);
    g.setFont (uiFont (13.0f, false));
    g.drawFittedText (message,
                      juce::Rectangle<int> (margin, textTop, juce::jmax (0, getWidth() - 2 * margin),
                                            juce::jmax (0, getHeight() - textBottomReserve)),
                      juce::Justification::topLeft, maximumLines, 1.0f);
}

void MessageDialog::resized()
{
    int right = getWidth() - margin;
    const auto font = uiFont (buttonFontSize, true);
    for (int i = buttons.size(); --i >= 0;)
    {
        const int textW =
            juce::jmax (minimumTextWidth, (int)std::ceil (textWidth (font, buttons[i]->getButtonText())));
        const int w = textW + buttonPadding;
        buttons[i]->setBounds (right - w, getHeight() - buttonBottomGap, w, buttonHeight);
        right -= w + buttonGap;
    }
}
} // namespace kv
