#pragma once

// The built-in editors' look: dark combo boxes, knobs with a tick ring and a
// value arc, cream text boxes, and popup menus kept inside the editor's window.

#include <juce_gui_basics/juce_gui_basics.h>

/** Each built-in editor owns one and sets it on itself for its lifetime. Message thread. */
class KalmstakLookAndFeel : public juce::LookAndFeel_V4
{
public:
    KalmstakLookAndFeel();
    ~KalmstakLookAndFeel() override;

    juce::Font getPopupMenuFont() override;
    juce::Component* getParentComponentForMenuOptions (const juce::PopupMenu::Options& options) override;
    void drawComboBox (juce::Graphics& g, int width, int height, bool isButtonDown, int buttonX, int buttonY,
                       int buttonW, int buttonH, juce::ComboBox& box) override;
    juce::Font getComboBoxFont (juce::ComboBox& box) override;
    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                           float startAngle, float endAngle, juce::Slider& slider) override;
    juce::Label* createSliderTextBox (juce::Slider& slider) override;
};
