#pragma once
// Stand-in for the plug-in hosting pieces the main screen holds until their own
// work lands: the slot card, the picker preferences, the picker and the plug-in
// window, reduced to what the main screen touches. The plug-in hosting issue
// replaces this file (and PluginHostingStub.cpp).
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>
#include <functional>

namespace kv
{
class PluginCatalog;

/** The card of one plug-in slot. */
class SlotCard : public juce::Component
{
public:
    struct State
    {
        bool empty = true;
        bool loading = false, missing = false, bypassed = false, failed = false;
        juce::String name, maker, detail, notice, program;
        bool hasPrograms = false;
        juce::StringArray chips;
        int chipsOn = 0;
    };

    explicit SlotCard (int slotIndex);

    int slot;
    State state;
    bool showTips = true;
    juce::TextButton openButton { "OPEN" };
    juce::ToggleButton bypassButton;
    juce::TextButton presetButton;

    std::function<void()> onAdd, onOpen, onRemove, onMenu, onPreset, onChoose;
    std::function<void (bool)> onBypass;
    std::function<void (int, int)> onMove;
    std::function<void (int)> onChip;

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseUp (const juce::MouseEvent&) override;
};

/** The plug-in picker's five remembered lists. */
struct PickerPrefs
{
    juce::StringArray favorites, recent, hidden, open, crashes;

    /** One PICKER element with the five lists joined by "\n", as XML text. */
    juce::String toString() const;
    /** Reads a "pluginList" value back; empty lists when it is no PICKER XML. */
    static PickerPrefs fromString (const juce::String& text);
};

/** The full-screen plug-in picker (not built yet). */
class PluginPicker : public juce::Component
{
public:
    juce::String status;
};

/** A plug-in's own editor window (not built yet). */
class PluginWindow : public juce::Component
{
};
} // namespace kv
