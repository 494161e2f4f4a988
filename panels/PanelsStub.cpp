#include "panels/PanelsStub.h"
#include "ui/Look.h"
#include "ui/Palette.h"

namespace kv
{
MessageDialog::MessageDialog (const juce::String& titleText, const juce::String& messageText,
                              const juce::StringArray& buttonLabels)
    : message (messageText)
{
    title = titleText;
    for (int i = 0; i < buttonLabels.size(); ++i)
    {
        auto* b = buttons.add (new juce::TextButton (buttonLabels[i]));
        styleButton (*b, i == buttonLabels.size() - 1 ? "accent" : "outline", {}, 13.0f, true);
        b->onClick = [this, i] {
            if (onButton)
                onButton (i);
        };
        addAndMakeVisible (b);
    }
}

void MessageDialog::paint (juce::Graphics& g)
{
    DialogPanel::paint (g);
    g.setColour (palette::ink);
    g.setFont (uiFont (13.5f, false));
    g.drawFittedText (message, getLocalBounds().reduced (24, 0).withTrimmedTop (52).withTrimmedBottom (56),
                      juce::Justification::topLeft, 5);
}

void MessageDialog::resized()
{
    int x = getWidth() - 24;
    for (int i = buttons.size(); --i >= 0;)
    {
        const int w = juce::jmax (80, (int) std::ceil (uiFont (13.0f, true).getStringWidthFloat (buttons[i]->getButtonText())) + 32);
        x -= w;
        buttons[i]->setBounds (x, getHeight() - 48, w, 30);
        x -= 8;
    }
}
} // namespace kv
