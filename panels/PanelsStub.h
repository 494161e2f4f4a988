#pragma once
// Stand-in for the panels and dialogs until their own work lands: only the
// message dialog the main screen needs today. The panels' issue replaces this file.
#include "ui/Overlay.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** A message box: title band, message, one button per label; the last is the accent. */
class MessageDialog : public DialogPanel
{
public:
    MessageDialog (const juce::String& title, const juce::String& message, const juce::StringArray& buttonLabels);

    juce::String message;
    juce::OwnedArray<juce::TextButton> buttons;
    std::function<void (int)> onButton; ///< index of the clicked button

    void paint (juce::Graphics&) override;
    void resized() override;
};
} // namespace kv
