#pragma once
#include "plugins/PickerPrefs.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <vector>

namespace kv
{
/** The panel in which the user chooses the plug-in for one slot: a title, a
    search field, the catalogue's plug-ins in groups (built-ins, favourites,
    recent, one per maker, hidden), a rescan button and a status line. It
    knows nothing of the main screen: it changes the preferences it was given
    in place and reports through four callbacks; its owner destroys it to
    close it. Message thread. */
class PluginPicker : public juce::Component,
                     public juce::ListBoxModel,
                     public juce::TextEditor::Listener,
                     public juce::KeyListener
{
public:
    /** One line of the list: a group header or a plug-in. */
    struct Row
    {
        bool isGroup = false;
        juce::String label;     ///< group title, or the plug-in's name
        juce::String key;       ///< open-list key of a collapsible group; empty otherwise
        int count = 0;          ///< plug-ins of a collapsible group
        int index = -1;         ///< the plug-in's index in `plugins`; -1 for groups
        bool showMaker = false; ///< the row shows the maker (a built-in's descriptive name)
        bool hidden = false;    ///< the plug-in is in the hidden list
        bool clearable = false; ///< the RECENT header, which shows "CLEAR"
    };

    /** Row height in units. */
    static constexpr int rowHeight = 24;

    /** A picker for slot (0..3) next to the card at cardArea (main screen
        coordinates); present is the slot's plug-in, null for an empty slot. */
    PluginPicker (const std::vector<juce::PluginDescription>& catalogue, int slot,
                  juce::Rectangle<int> cardArea, PickerPrefs& prefs, const juce::PluginDescription* present);
    ~PluginPicker() override;

    /** Rebuilds the rows from plugins, the search text and the preferences;
        selectFirst then selects the first plug-in row. */
    void rebuild (bool selectFirst);
    /** Reports the plug-in of a plug-in row through onChosen; anything else is ignored. */
    void choose (int row);
    /** Expands or collapses the group with this key, keeping its header in place. */
    void toggleGroup (juce::String key);
    /** The context menu of a plug-in row (favourite, hide, hide all of a maker, show again). */
    void showRowMenu (int row);
    /** Applies a row menu result to the preferences for one plug-in (and its maker). */
    void applyRowMenuResult (int result, const juce::String& identifier, const juce::String& maker);
    /** The crash mark of a plug-in ("crashed 3 Mar") when it crashed within 30 days of now; else empty. */
    static juce::String crashMark (const juce::StringArray& crashes, const juce::String& identifier,
                                   juce::Time now);

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void parentHierarchyChanged() override;
    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics&, int width, int height, bool selected) override;
    void listBoxItemClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int row) override;
    void textEditorTextChanged (juce::TextEditor&) override;
    void textEditorReturnKeyPressed (juce::TextEditor&) override;
    void textEditorEscapeKeyPressed (juce::TextEditor&) override;
    bool keyPressed (const juce::KeyPress&, juce::Component* origin) override;

    std::function<void (const juce::PluginDescription&)> onChosen; ///< a plug-in was chosen
    std::function<void()> onRescan;                                ///< the rescan button was clicked
    std::function<void()> onClose;                                 ///< the picker asks to be closed
    std::function<void()> onPrefsChanged;                          ///< the picker changed the preferences

    std::vector<juce::PluginDescription> plugins; ///< the catalogue's list, in its order
    std::vector<Row> rows;                        ///< the list's rows
    PickerPrefs& prefs;                           ///< the main screen's preferences
    const int slot;                               ///< slot index 0..3
    juce::String currentId;              ///< identifier of the slot's plug-in; empty for an empty slot
    juce::String currentName;            ///< the slot's plug-in's name; empty for an empty slot
    const juce::Rectangle<int> cardArea; ///< the slot card in the main screen's coordinates
    juce::Rectangle<int> panel;          ///< the panel, set by resized
    juce::TextEditor search;
    juce::ListBox list;
    juce::TextButton rescanButton{"Rescan plugins"};
    juce::String status; ///< scan status for the footer; set by the main screen
    int hoverRow = -1;   ///< row under the mouse, -1 for none

private:
    void buildBrowsing();
    void buildSearch (const juce::StringArray& tokens);
    void rebuildKeepingScroll();
    void selectPluginRow (int from, int step);
    int firstRowOf (const juce::String& identifier) const;
    bool isBuiltin (int pluginIndex) const;
    juce::String identifierOf (int pluginIndex) const;
    void paintGroupRow (const Row&, juce::Graphics&, int width, int height, bool hovered);
    void paintPluginRow (const Row&, juce::Graphics&, int width, int height, bool selected, bool hovered);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPicker)
};
} // namespace kv
