#pragma once
#include "ui/Overlay.h"
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
/** A modal dialog that asks for a name. Its OK button reads "REPLACE" while
    the trimmed name is taken (by `exists`), and an empty or blank name is never
    reported: the field takes the focus again. It never closes itself: the owner
    closes its overlay from onOk or onCancel. Message thread. */
class NameDialog : public DialogPanel
{
public:
    /** okText labels OK for a new name; exists may be empty (no name is taken). */
    NameDialog (const juce::String& title, const juce::String& initialText, const juce::String& hint,
                const juce::String& okText, std::function<bool (const juce::String&)> exists);
    ~NameDialog() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** Sets OK's label: "REPLACE" for a taken name, else okText. Repaints only on a change. */
    void updateOk();

    std::function<void (const juce::String&)> onOk;   ///< the trimmed, non-empty name
    std::function<void()> onCancel;                   ///< CANCEL was pressed
    juce::TextEditor editor;                          ///< the name field
    juce::Label hintLabel;                            ///< one hint line under the field
    juce::TextButton cancelButton;                    ///< "CANCEL"
    juce::TextButton okButton;                        ///< okText, or "REPLACE"
    juce::String okText;                              ///< OK's label for a new name
    std::function<bool (const juce::String&)> exists; ///< whether a name is taken; may be empty

private:
    void okPressed();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NameDialog)
};
} // namespace kv
