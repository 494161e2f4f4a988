#pragma once
#include "ui/Overlay.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** A modal message: the title in the band, the text, and one button per label
    in a row at the bottom right; the last button is the accented one. It never
    closes itself: the owner closes its overlay from onButton. Message thread. */
class MessageDialog : public DialogPanel
{
public:
    /** One button per label, in the order given. */
    MessageDialog (const juce::String& title, const juce::String& message,
                   const juce::StringArray& buttonLabels);
    ~MessageDialog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    std::function<void (int)> onButton;         ///< index of the pressed button, counted from 0
    juce::String message;                       ///< the text
    juce::OwnedArray<juce::TextButton> buttons; ///< one per label, in the order given

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MessageDialog)
};
} // namespace kv
