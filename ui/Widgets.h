#pragma once
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

/** The main screen's small widgets. Each paints itself with the palette and
    kv::uiFont; its owner sets its state, wires its callbacks and repaints it.
    All message thread only. */
namespace kv
{
/** A button showing an icon, a label, or both, in the dark chip look or the
    translucent look. */
class IconButton : public juce::Button
{
public:
    /** Takes the icon path over; the label is also the button's name. */
    IconButton (juce::Path icon, const juce::String& label, bool stroked);

    juce::Path icon;          ///< unit-square icon; empty for a text-only button
    juce::String label;       ///< text beside the icon, or alone when the icon is empty
    bool stroked;             ///< the icon is stroked rather than filled
    bool translucent = false; ///< the see-through look (cream when on)

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** A row of tabs of which one is selected (SONG / SET). */
class TabSwitch : public juce::Component, public juce::SettableTooltipClient
{
public:
    /** A switch with these tab labels; the first is selected. */
    explicit TabSwitch (const juce::StringArray& tabs);

    juce::StringArray tabs;             ///< the labels, left to right
    int selected = 0;                   ///< selected tab; the owner may set it directly
    int hover = -1;                     ///< tab under the mouse, -1 none
    int dotIndex = -1;                  ///< tab marked with a dot, -1 none
    juce::Colour dotColour;             ///< colour of that dot
    std::function<void (int)> onChange; ///< the user picked another tab

    /** Width in units that fits every label. */
    int getPreferredWidth() const;
    /** Rectangle of tab i in the switch's coordinates. */
    juce::Rectangle<float> tabArea (int i) const;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

private:
    int tabAt (juce::Point<float> p) const;
    int tabWidth (int i) const;
};

/** A small on/off slide switch. */
class ChipSwitch : public juce::Button
{
public:
    ChipSwitch();
    juce::Colour onColour{0xff1e4644}; ///< track colour when on
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The chip that shows the playback speed and key shift. */
class SpeedKeyChip : public juce::Button
{
public:
    SpeedKeyChip();
    double speed = 1.0;     ///< playback speed factor, 1 = the song's own
    double semitones = 0.0; ///< key shift; the fraction is cents
    bool preparing = false; ///< a re-stretched version is being made

    /** Text of a key shift: "0", "+2", "−2 +50 ct" (minus is U+2212). */
    static juce::String keyText (double semitones);

    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** The record / take button with its own context menu on a right or Ctrl click. */
class TakeButton : public juce::Button
{
public:
    TakeButton();
    std::function<void()> onContextMenu; ///< right or Ctrl press
    int state = 0;                       ///< 0 no take, 1 recording, 2 a take exists
    bool lit = true;                     ///< the record mark is lit (blinks while recording)

    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;

private:
    bool menuPress = false; // the current press opened the menu; its drag and release are not a click
};

/** The input mute button; its toggle state means muted. */
class MuteButton : public juce::Button
{
public:
    MuteButton();
    void paintButton (juce::Graphics&, bool highlighted, bool down) override;
};

/** A small round rust badge with a short text. */
class CountBadge : public juce::Component
{
public:
    juce::String text; ///< the text shown
    void paint (juce::Graphics&) override;
};

/** A vertical level meter that fills from the bottom over -60..0 dB. */
class Meter : public juce::Component
{
public:
    float level = -90.0f; ///< level in decibels
    void paint (juce::Graphics&) override;
};

/** The processing-load lamp with its "LOAD" label and a trailing separator. */
class LoadLamp : public juce::Component, public juce::SettableTooltipClient
{
public:
    int state = 0; ///< 0 normal, 1 high load, 2 overload

    /** The lamp's width: dot, label and separator, so footer text can follow it. */
    static int preferredWidth();
    void paint (juce::Graphics&) override;
};
} // namespace kv
