#include "plugins/gui/PluginWindow.h"

#include "ui/Palette.h"

namespace kv
{
namespace
{
constexpr int offsetX = 40, offsetY = 60, slotStep = 30, minimumY = 40;
}

juce::AudioProcessorEditor* PluginWindow::makeEditor (juce::AudioProcessor& p)
{
    // An editor that is already open elsewhere is never handed out twice:
    // this window then shows the generic parameter editor instead.
    if (p.getActiveEditor() == nullptr && p.hasEditor())
        if (auto* editor = p.createEditorIfNeeded())
            return editor;
    return new juce::GenericAudioProcessorEditor (p);
}

PluginWindow::PluginWindow (const juce::String& title, juce::AudioProcessor& p)
    : juce::DocumentWindow (title, palette::page,
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      processor (p)
{
    setUsingNativeTitleBar (true);
    auto* editor = makeEditor (p);
    setContentOwned (editor, true);
    setResizable (editor->isResizable(), false);
}

PluginWindow::~PluginWindow()
{
    if (auto* editor = dynamic_cast<juce::AudioProcessorEditor*> (getContentComponent()))
        processor.editorBeingDeleted (editor);
    clearContentComponent();
}

void PluginWindow::closeButtonPressed()
{
    if (onClose)
        onClose();
}

juce::Point<int> PluginWindow::placement (juce::Point<int> mainWindowTopLeft, int slot)
{
    return {juce::jmax (0, mainWindowTopLeft.x + offsetX + slotStep * slot),
            juce::jmax (minimumY, mainWindowTopLeft.y + offsetY + slotStep * slot)};
}
} // namespace kv
