#pragma once
#include "app/KeyBindings.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv
{
/** The CONTROLS page of the settings dialog: a row per key action with its key and a LEARN
    button, the jump step of back and forward, and the switch for keys while another program is
    in front. It edits the main screen's bindings in place and reports through onChanged and
    onGlobal; it never reads a key itself: while a row learns, the main screen's key handler
    stores the next stroke (learnStroke) or cancels (cancelLearning).

    The dialog sizes it to its own bounds (its layout is in the dialog's units), shows it only on
    the CONTROLS tab, and keeps its DONE button in front of it; clicks outside the page's
    controls fall through to the dialog. Message thread only. */
class KeyPage : public juce::Component
{
public:
    /** Builds the rows; `globalKeys` is the switch's state (set without notification). */
    KeyPage (KeyBindings& keys, bool globalKeys);
    ~KeyPage() override;

    /** Refreshes every row's key text and look, and the learning highlight. */
    void updateKeys();

    /** The action the learning row edits, or -1 while no row learns. */
    int learningAction() const;

    /** Stops learning without changing a binding. */
    void cancelLearning();

    /** Stores a stroke for the learning row: the same key leaves every other action, the row's
        action gets it, learning ends, the rows refresh and onChanged runs. */
    void learnStroke (const KeyStroke& stroke);

    /** Shows whether this system can watch keys while another program is in front. */
    void setGlobalSupported (bool supported);

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The action of each row, in display order. */
    static const int rowActions[KeyBindings::numActions];

    /** One action's row: name, key and LEARN button; laid out by the page. */
    struct KeyRow : public juce::Component
    {
        ~KeyRow() override;
        juce::Label nameLabel, keyLabel;
        juce::TextButton learnButton{"LEARN"};
        int action = 0;
    };

    /** Parent of the rows: paints the learning highlight and the row separators. */
    struct KeyList : public juce::Component
    {
        explicit KeyList (KeyPage& page) : page (page) {}
        ~KeyList() override;
        void paint (juce::Graphics& g) override;
        KeyPage& page;
    };

    std::function<void()> onChanged;     ///< a binding or the jump step changed
    std::function<void (bool)> onGlobal; ///< the background switch was clicked, with its new state
    KeyBindings& keys;                   ///< the main screen's bindings (not owned)
    int learnRow = -1;                   ///< row waiting for a key, -1 = none
    juce::OwnedArray<KeyRow> rows;
    KeyList keyList{*this};
    juce::Viewport keyViewport;
    juce::ComboBox jumpBox;
    juce::ToggleButton globalToggle{"Also when another app is in front"};
    juce::ToggleButton instrumentToggle{
        juce::String::fromUTF8 ("Control by instrument \xe2\x80\x93 coming in version 2")};
    juce::Label globalNote, instrumentNote;

    /** Item id of a stored jump step that isn't one of the box's own steps (such as 2.5 s or
        30 s from an older version or an edited settings file); the other items' ids are their
        seconds. */
    static constexpr int keptStepId = 1000;

private:
    void learnClicked (int row);
    juce::Rectangle<int> jumpLabelArea;
    bool globalSupported = true;
    bool globalWanted = false; // the stored switch, shown only where it can run
    double keptStep = 0.0;     // the step behind keptStepId

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeyPage)
};
} // namespace kv
