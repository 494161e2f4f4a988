#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace kv
{
/** The window that shows one loaded plug-in's editor beside the main window:
    the plug-in's own editor, or the generic parameter editor when it has none
    (or its editor is open elsewhere). The main screen keeps one per processor
    and destroys it through its closeWindow. Message thread. */
class PluginWindow : public juce::DocumentWindow
{
public:
    /** Builds the window titled title with the processor's editor as content,
        sized to the editor, resizable when the editor is; not yet visible. */
    PluginWindow (const juce::String& title, juce::AudioProcessor& processor);

    /** Tells the processor its editor goes, then deletes the editor. */
    ~PluginWindow() override;

    /** Calls onClose when set. */
    void closeButtonPressed() override;

    /** Where the window of a slot opens, from the main window's top-left corner on screen. */
    static juce::Point<int> placement (juce::Point<int> mainWindowTopLeft, int slot);

    juce::AudioProcessor& processor; ///< the plug-in whose editor is shown
    std::function<void()> onClose;   ///< called by the close button

private:
    static juce::AudioProcessorEditor* makeEditor (juce::AudioProcessor& processor);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
} // namespace kv
