#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/KeyBindings.h"

#include <functional>
#include <memory>
#include <optional>

namespace kv
{
/** The main window's content and the program's controller: it owns the
    working set and the settings file. Message thread only. */
class MainComponent : public juce::Component
{
public:
    /** How the main screen is run. */
    struct Options
    {
        bool normalRun = true; ///< the application's own run (restores and saves state)
        juce::File dataFolder; ///< settings file, caches and session; created when missing
    };

    /** Builds the main screen: creates the data folder, opens and reads the settings. */
    explicit MainComponent(Options options);

    /** In a normal run, writes the settings before the file closes. */
    ~MainComponent() override;

    /** Fills the screen with the window colour. */
    void paint(juce::Graphics& g) override;

    /** Writes the keys that are not written where they change, then saves the file at once if anything
     * changed. */
    void saveSettings();

    /** Set by the main window; called with a new UI scale that is already stored. */
    std::function<void(double)> onScaleChanged;

    Options options;
    std::unique_ptr<juce::PropertiesFile> settings; ///< "Korvalint.settings" in the data folder

    KeyBindings keys;        ///< read from "keys"; twelve unassigned strokes until then
    bool globalKeys = false; ///< keys also act while another program is in front
    bool tips = true;        ///< tooltips on
    bool tunerOpen = false;
    bool tunerMute = false;
    double tunerA4 = 440.0; ///< tuner reference pitch, Hz

    bool includeTake = true;       ///< a saved project includes the take
    juce::String projectName;      ///< current project, empty for untitled
    bool includePlayback = true;   ///< a saved project includes the playback settings
    juce::StringArray recentFiles; ///< recent song files, newest first

    double uiScale = 1.25;                     ///< design units to window pixels, 0.75 … 2.0
    std::optional<juce::Point<int>> windowPos; ///< saved top-left corner of the window

    /** Liveness token: callbacks that may run later hold a weak pointer to it. */
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainComponent)
};
} // namespace kv
