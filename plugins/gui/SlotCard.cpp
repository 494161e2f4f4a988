#include "plugins/gui/SlotCard.h"

#include "ui/Draw.h"
#include "ui/Look.h"
#include "ui/Palette.h"

#include <cmath>

namespace kv
{
namespace
{
const juce::String dragPrefix{"slot:"};
constexpr int clickSlop = 4; // a release this close to the press is a click
constexpr int dragStart = 6; // a drag starts this far from the press
constexpr int chipTop = 70;
constexpr int chipHeight = 27;
constexpr float maxChipWidth = 28.0f;
constexpr float wrapFactor = 0.75f; // names wider than the line by this much wrap to two lines
constexpr float snapshotAlpha = 0.8f;
} // namespace

SlotCard::BypassButton::BypassButton() : juce::Button ("bypass")
{
    setClickingTogglesState (false);
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void SlotCard::BypassButton::paintButton (juce::Graphics& g, bool highlighted, bool)
{
    const auto r = getLocalBounds().toFloat().reduced (0.5f);
    if (highlighted)
    {
        g.setColour (palette::ink.withAlpha ((juce::uint8)0x0d));
        g.fillRoundedRectangle (r, 5.0f);
    }
    g.setColour (palette::line);
    g.drawRoundedRectangle (r, 5.0f, 1.0f);

    const bool bypassed = getToggleState();
    const auto text = bypassed ? juce::String ("BYPASSED") : juce::String ("ON");
    const auto font = uiFont (11.5f, false).withExtraKerningFactor (0.06f);
    const float tw = std::ceil (textWidth (font, text));
    constexpr float ledSize = 8.0f, ledGap = 14.0f, glowGrow = 3.0f;
    const float ledX = r.getWidth() / 2.0f + 0.5f - (ledGap + tw) / 2.0f;
    const float ledY = r.getHeight() / 2.0f + 0.5f - ledSize / 2.0f;
    const juce::Rectangle<float> led (ledX, ledY, ledSize, ledSize);
    if (!bypassed)
    {
        g.setColour (juce::Colour (0x59ff6a3a));
        g.fillEllipse (led.expanded (glowGrow));
        g.setColour (palette::ledOn);
    }
    else
    {
        g.setColour (palette::ledOff);
    }
    g.fillEllipse (led);

    g.setColour (palette::inkSoft);
    g.setFont (font);
    g.drawText (text, juce::Rectangle<float> (ledX + ledGap, 0.5f, tw + 4.0f, r.getHeight()),
                juce::Justification::centredLeft, false);
}

//==============================================================================
SlotCard::SlotCard (int slotIndex) : index (slotIndex)
{
    addChildComponent (openButton);
    addChildComponent (bypassButton);
    addChildComponent (presetButton);

    styleButton (openButton, "accent", palette::rust, 12.0f, true);
    openButton.onClick = [this]
    {
        if (onOpen)
            onOpen();
    };
    styleButton (presetButton, "outline", juce::Colours::transparentBlack, 11.5f, false);
    presetButton.onClick = [this]
    {
        if (onPreset)
            onPreset();
    };
    bypassButton.onClick = [this]
    {
        if (onBypass)
            onBypass (!state.bypassed);
    };
}

SlotCard::~SlotCard() = default;

void SlotCard::resized()
{
    const int w = getWidth();
    presetButton.setBounds (10, 50, w - 20, 22);
    openButton.setBounds (10, 120, w - 20, 26);
    bypassButton.setBounds (10, 152, w - 20, 24);
    removeArea = {w - 26, 2, 24, 24};
}

bool SlotCard::isHovered() const
{
    return isMouseOver (true);
}

bool SlotCard::isDim() const
{
    return state.bypassed || state.missing || state.notice.isNotEmpty();
}

bool SlotCard::showsChips() const
{
    return !state.empty && !state.loading && !state.chips.isEmpty();
}

bool SlotCard::nameWraps() const
{
    if (presetButton.isVisible())
        return false;
    const float width = std::ceil (textWidth (uiFont (15.0f, true), state.name));
    return width > (float)(getWidth() - 20) / wrapFactor;
}

juce::Rectangle<int> SlotCard::nameArea() const
{
    if (state.empty)
        return {};
    return {5, 24, getWidth() - 10, nameWraps() ? 48 : 24};
}

float SlotCard::chipWidth() const
{
    const int n = state.chips.size();
    return n > 0 ? juce::jmin ((float)(getWidth() - 20) / (float)n, maxChipWidth) : 0.0f;
}

juce::Rectangle<int> SlotCard::chipArea (int chip) const
{
    if (!showsChips() || chip < 0 || chip >= state.chips.size())
        return {};
    const float cw = chipWidth();
    return {juce::roundToInt (10.0f + (float)chip * cw), chipTop, juce::roundToInt (cw), chipHeight};
}

int SlotCard::chipAt (juce::Point<int> position) const
{
    for (int i = 0; i < state.chips.size(); ++i)
        if (chipArea (i).contains (position))
            return i;
    return -1;
}

//==============================================================================
void SlotCard::mouseEnter (const juce::MouseEvent&)
{
    repaint();
}

void SlotCard::mouseExit (const juce::MouseEvent&)
{
    repaint();
}

void SlotCard::mouseMove (const juce::MouseEvent& e)
{
    const auto at = e.getEventRelativeTo (this).getPosition();
    bool pointing = state.empty;
    if (!state.empty && !state.loading)
        pointing = nameArea().contains (at) || chipAt (at) >= 0;
    setMouseCursor (pointing ? juce::MouseCursor::PointingHandCursor : juce::MouseCursor::NormalCursor);
    repaint();
}

void SlotCard::mouseDown (const juce::MouseEvent& e)
{
    dragging = false;
    if ((e.mods.isRightButtonDown() || e.mods.isCtrlDown()) && !state.empty && onMenu)
        onMenu();
}

void SlotCard::mouseDrag (const juce::MouseEvent& e)
{
    if (state.empty || state.loading || e.mods.isRightButtonDown() || e.mods.isCtrlDown() || dragging)
        return;
    if (e.getDistanceFromDragStart() < dragStart)
        return;
    auto* container = juce::DragAndDropContainer::findParentDragContainerFor (this);
    if (container == nullptr)
        return;
    dragging = true;
    repaint();
    auto snapshot = createComponentSnapshot (getLocalBounds(), true, 1.0f);
    snapshot.multiplyAllAlphas (snapshotAlpha);
    container->startDragging (dragPrefix + juce::String (index), this, juce::ScaledImage (snapshot, 1.0),
                              false);
}

void SlotCard::mouseUp (const juce::MouseEvent& e)
{
    const bool wasDragging = dragging;
    dragging = false;
    repaint();
    if (wasDragging || e.mods.isRightButtonDown() || e.mods.isCtrlDown() ||
        e.getDistanceFromDragStart() > clickSlop)
        return;

    const auto at = e.getEventRelativeTo (this).getPosition();
    if (state.empty)
    {
        if (onAdd)
            onAdd();
        return;
    }
    if (removeArea.contains (at))
    {
        if (onRemove)
            onRemove();
        return;
    }
    if (state.loading)
        return;
    if (const int chip = chipAt (at); chip >= 0)
    {
        if (onChip)
            onChip (chip);
        return;
    }
    if (nameArea().contains (at) && onChoose)
        onChoose();
}

//==============================================================================
int SlotCard::sourceSlot (const SourceDetails& details)
{
    const auto text = details.description.toString();
    if (!text.startsWith (dragPrefix))
        return -1;
    return text.fromFirstOccurrenceOf (":", false, false).getIntValue();
}

bool SlotCard::isInterestedInDragSource (const SourceDetails& details)
{
    return details.description.toString().startsWith (dragPrefix) && sourceSlot (details) != index;
}

void SlotCard::itemDragEnter (const SourceDetails&)
{
    dragOver = true;
    repaint();
}

void SlotCard::itemDragExit (const SourceDetails&)
{
    dragOver = false;
    repaint();
}

void SlotCard::itemDropped (const SourceDetails& details)
{
    dragOver = false;
    repaint();
    const int from = details.description.toString().fromFirstOccurrenceOf (":", false, false).getIntValue();
    if (onMove)
        onMove (from, index);
}

juce::String SlotCard::getTooltip()
{
    if (!showTips || state.empty)
        return {};
    const auto at = getMouseXYRelative();
    if (nameArea().contains (at))
        return "Click to choose another plugin";
    if (!state.loading && chipAt (at) >= 0)
        return "Click to switch this pedal on or off";
    return juce::String::fromUTF8 ("Right-click for more \xc2\xb7 open, bypass, replace, move, remove");
}
} // namespace kv
