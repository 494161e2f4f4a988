#pragma once

// The preset box of the built-in editors' preset bar: a combo box whose
// popup ticks the current entry, stays inside the editor's window, and lets
// the user choose the current entry again to reload it.

#include <juce_gui_basics/juce_gui_basics.h>

/** See the file comment. The owner fills the menu. Message thread. */
class PresetComboBox : public juce::ComboBox
{
public:
    PresetComboBox() = default;
    ~PresetComboBox() override;

    void showPopup() override;
};
