#include "ui/Overlay.h"
#include "ui/Look.h"
#include <cmath>

namespace kv
{
Overlay::Overlay (std::unique_ptr<juce::Component> hosted, bool shouldDim, bool closeOnOutside)
    : content (std::move (hosted)), dim (shouldDim), closeOnClickOutside (closeOnOutside)
{
    setWantsKeyboardFocus (true);
    if (content != nullptr)
        addAndMakeVisible (*content);
}

Overlay::~Overlay()
{
    content.reset();
}

void Overlay::paint (juce::Graphics& g)
{
    if (dim)
        g.fillAll (juce::Colour (0x9e141210));
}

void Overlay::mouseDown (const juce::MouseEvent& e)
{
    if (!closeOnClickOutside)
        return;
    if (content != nullptr && content->getBounds().toFloat().contains (e.position))
        return;
    if (onDismiss)
        onDismiss();
}

bool Overlay::keyPressed (const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = !(mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    if (key.getKeyCode() == juce::KeyPress::escapeKey && plain && onDismiss)
    {
        onDismiss();
        return true;
    }
    return false;
}

void Overlay::parentHierarchyChanged()
{
    if (auto* parent = getParentComponent())
        setBounds (parent->getLocalBounds());
}

//==============================================================================
void DialogPanel::paint (juce::Graphics& g)
{
    constexpr float radius = 10.0f;
    const float w = (float)getWidth(), h = (float)getHeight();
    g.setColour (palette::panel);
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, radius);

    const float band = juce::jmin (40.0f, h);
    juce::Path header;
    header.addRoundedRectangle (0.0f, 0.0f, w, band, radius, radius, true, true, false, false);
    g.setColour (palette::head);
    g.fillPath (header);

    g.setColour (palette::cream);
    g.setFont (uiFont (13.0f, true).withExtraKerningFactor (0.14f));
    g.drawText (title, juce::Rectangle<float> (18.0f, 0.0f, juce::jmax (0.0f, w - 36.0f), band),
                juce::Justification::centredLeft, true);
}

//==============================================================================
Segmented::Segmented (const juce::StringArray& items, bool light, const char* style)
    : equalWidths (style != nullptr)
{
    const juce::String styleName =
        style != nullptr ? juce::String (style) : juce::String (light ? "segLight" : "seg");
    for (int i = 0; i < items.size(); ++i)
    {
        auto* button = buttons.add (new juce::TextButton (items[i]));
        styleButton (*button, styleName, juce::Colour (0x00000000), equalWidths ? 11.0f : 12.0f, equalWidths);
        button->onClick = [this, i]
        {
            setSelected (i);
            if (onChange)
                onChange (i);
        };
        addAndMakeVisible (button);
    }
}

void Segmented::setSelected (int index)
{
    selected = index;
    for (int i = 0; i < buttons.size(); ++i)
        buttons[i]->setToggleState (i == index, juce::dontSendNotification);
}

void Segmented::resized()
{
    const int n = buttons.size();
    if (n == 0)
        return;
    const double W = getWidth();
    const int H = getHeight();

    if (equalWidths)
    {
        for (int i = 0; i < n; ++i)
        {
            const int x = juce::roundToInt (i * (W + 4.0) / n);
            const int right = juce::roundToInt ((i + 1) * (W + 4.0) / n) - 4;
            buttons[i]->setBounds (x, 0, right - x, H);
        }
        return;
    }

    std::vector<double> shares;
    double total = 0.0;
    for (auto* b : buttons)
    {
        shares.push_back (std::ceil (textWidth (uiFont (12.0f, false), b->getButtonText())) + 18.0);
        total += shares.back();
    }
    double s = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const int x = juce::roundToInt (s);
        s += W * shares[(size_t)i] / total;
        const int width = juce::roundToInt (s) - x + (i < n - 1 ? 1 : 0);
        buttons[i]->setBounds (x, 0, width, H);
    }
}

void styleLabel (juce::Label& label, float size, juce::Colour colour, bool bold, float kerning)
{
    label.setFont (uiFont (size, bold).withExtraKerningFactor (kerning));
    label.setColour (juce::Label::textColourId, colour);
    label.setJustificationType (juce::Justification::centredLeft);
    label.setBorderSize (juce::BorderSize<int> (0));
}
} // namespace kv
