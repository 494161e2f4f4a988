#pragma once
#include "project/TakeExport.h"
#include "ui/Overlay.h"
#include "ui/Widgets.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv
{
/** The save dialog: a PROJECT tab (name, whether the playback settings and the
    take go with the project) and, when a take exists, a TAKE tab (what to
    render and over which range). It only collects choices and reports them
    through its callbacks; it never closes itself. Message thread. */
class SaveDialog : public DialogPanel
{
public:
    SaveDialog (const juce::String& name, bool includePlayback, const juce::String& summary,
                SaveTakeInfo info, bool takeTab);
    ~SaveDialog() override = default;

    void paint (juce::Graphics&) override;
    void resized() override;

    /** "SAVE", or "REPLACE" while a project of the trimmed name exists. */
    void updateSaveButton();
    /** The take tab's dependent state: the range choice and the kind's explanation. */
    void updateTake();
    /** Shows tab t (1 only with a take). */
    void showTab (int t);

    /** A number of seconds as minutes and two-digit seconds ("1:05"). */
    static juce::String formatLength (double seconds);

    std::function<void (const juce::String&, bool, bool)> onSave; ///< trimmed name, with playback, with take
    std::function<void()> onClose;                                ///< CANCEL was pressed
    std::function<void (int, bool)> onExport;                     ///< export kind, whole song
    /** Where a project of a name would be saved; the projects folder unless the owner says otherwise. */
    std::function<juce::File (const juce::String&)> fileForName;

    juce::TextEditor nameEditor;
    juce::ToggleButton includePlaybackToggle{"Include playback"};
    juce::ToggleButton includeTakeToggle{"Include take"};
    juce::Label summaryLabel, takeInfoLabel, explainLabel, kindInfoLabel;
    juce::TextButton cancelButton{"CANCEL"}, saveButton{"SAVE"}, exportButton;
    TabSwitch tabs{juce::StringArray{"PROJECT", "TAKE"}};
    Segmented kindChoice{juce::StringArray{"TAKE", "TAKE + PLAYBACK", "DRY (DI)"}, true, "chip"};
    Segmented rangeChoice{juce::StringArray{"TAKE ONLY", "WHOLE SONG"}, true, "chip"};
    bool hasSong = false;
    bool hasTake = false;
    int tab = 0;

private:
    void applyIncludeRule();
    void saveClicked();
};
} // namespace kv
