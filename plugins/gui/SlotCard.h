#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv
{
/** The card of one plug-in slot on the main screen. It only shows and
    reports: the main screen writes `state`, the buttons' visibility, the
    bypass toggle, the preset text and the cursor, then repaints; the card
    answers through its nine callbacks (each called only when set). Cards
    are dragged onto each other to reorder the chain. Message thread. */
class SlotCard : public juce::Component, public juce::DragAndDropTarget, public juce::TooltipClient
{
public:
    /** What the card shows; filled by the main screen. A new value is an empty card. */
    struct State
    {
        bool empty = true;        ///< no plug-in, not loading, not missing, no notice
        bool loading = false;     ///< the plug-in is being instantiated
        bool missing = false;     ///< a plug-in that is not installed (description and settings kept)
        bool bypassed = false;    ///< the slot is bypassed
        bool failed = false;      ///< the plug-in threw; comes with a notice
        juce::String name;        ///< plug-in name
        juce::String maker;       ///< manufacturer name
        juce::String detail;      ///< format tag + " · " + channel tag; empty without a plug-in
        juce::String notice;      ///< error or not-loaded text for the lower half
        bool hasPrograms = false; ///< the plug-in has more than one program
        juce::String program;     ///< name of the current program
        juce::StringArray chips;  ///< pedal chip labels (built-in pedal board only)
        int chipsOn = 0;          ///< bit i set when chip i is on
    };

    /** Whether a notice shows whole on a card this wide; a longer one is cut short with "...",
        and what it says to do may be lost. */
    static bool noticeFits (const juce::String& text, int cardWidth);

    /** The bypass button: an LED and "ON" or "BYPASSED"; its toggle state is the slot's bypass. */
    class BypassButton : public juce::Button
    {
    public:
        BypassButton();
        void paintButton (juce::Graphics&, bool highlighted, bool down) override;
    };

    /** A card for slot index (0..3); buttons are added invisible. */
    explicit SlotCard (int index);
    ~SlotCard() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseEnter (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;
    juce::String getTooltip() override;
    bool isInterestedInDragSource (const SourceDetails&) override;
    void itemDragEnter (const SourceDetails&) override;
    void itemDragExit (const SourceDetails&) override;
    void itemDropped (const SourceDetails&) override;

    /** The clickable name rectangle in card units; empty for an empty card. */
    juce::Rectangle<int> nameArea() const;

    /** Chip i's hit rectangle (chip row 70..97); empty when the card shows no chips. */
    juce::Rectangle<int> chipArea (int chip) const;

    std::function<void()> onAdd;           ///< click on an empty card
    std::function<void()> onOpen;          ///< OPEN button
    std::function<void()> onRemove;        ///< click in the remove square
    std::function<void()> onMenu;          ///< right-click or ctrl-click on a non-empty card
    std::function<void()> onPreset;        ///< preset button
    std::function<void()> onChoose;        ///< click on the plug-in name
    std::function<void (bool)> onBypass;   ///< bypass button; the new bypassed state
    std::function<void (int, int)> onMove; ///< a card was dropped on this one: (from slot, to slot)
    std::function<void (int)> onChip;      ///< click on chip i

    const int index;       ///< slot index 0..3
    State state;           ///< what the card shows; written by the main screen
    bool dragOver = false; ///< another card is being dragged over this one
    bool dragging = false; ///< this card is being dragged
    bool showTips = true;  ///< tooltips on (the main screen's tips setting)

    juce::TextButton openButton{"OPEN"};
    juce::TextButton presetButton;
    BypassButton bypassButton;
    juce::Rectangle<int> removeArea;

private:
    bool isHovered() const;
    bool isDim() const;
    bool showsChips() const;
    bool nameWraps() const;
    int chipAt (juce::Point<int> position) const;
    float chipWidth() const;
    void paintEmpty (juce::Graphics&);
    void paintChips (juce::Graphics&, bool hovered, bool dim);
    void paintBadgeAndNotice (juce::Graphics&);
    static int sourceSlot (const SourceDetails&);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SlotCard)
};
} // namespace kv
