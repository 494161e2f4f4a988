#pragma once
#include <juce_data_structures/juce_data_structures.h>
#include <juce_graphics/juce_graphics.h>

#include "app/KeyBindings.h"

#include <memory>
#include <optional>

namespace kv
{
/** "Korvalint.settings" as the program keeps it: a juce::PropertiesFile whose
    every save (the one 3000 ms after the last change, save, saveIfNeeded and
    the last one when it is destroyed) goes through platform::replaceFileAtomically,
    so a save the disk cuts short leaves the old file whole and the changes
    unsaved. The framework's own save and saveIfNeeded, which take a write that
    stored part of its data for a whole one, are hidden here: call these.
    Message thread (saves take the file's lock). */
class SettingsFile final : public juce::PropertiesFile
{
public:
    /** Reads `file` when it exists, after bringing it into the exact form
        the framework reads safely. */
    explicit SettingsFile (const juce::File& file);
    ~SettingsFile() override;

    /** Writes every key now in the framework's XML form; false when the file
        could not be written whole, and the changes then stay unsaved. */
    bool save();

    /** save() when anything changed since the last save; true when nothing had to be written. */
    bool saveIfNeeded();

    /** True from a change until the save 3000 ms later has been tried (or a save came first). */
    bool savePending() const { return saveTimer.isTimerRunning(); }

    const juce::File target;

protected:
    void propertyChanged() override;

private:
    struct SaveTimer final : juce::Timer
    {
        explicit SaveTimer (SettingsFile& f) : owner (f) {}
        void timerCallback() override;
        SettingsFile& owner;
    };

    SettingsFile (const juce::File& file, std::optional<juce::String> readInstead);

    SaveTimer saveTimer{*this};
};

/** The program's preferences as read from "Korvalint.settings", with every
    default, range and older key form applied. Plain values: readers and
    writers below go through a juce::PropertiesFile; nothing here needs a display. */
struct Settings
{
    static constexpr double defaultUiScale = 1.25; ///< the 100 % scale
    static constexpr double minUiScale = 0.75;
    static constexpr double maxUiScale = 2.0;
    static constexpr int maxRecentFiles = 8;

    /** The five lists of the plug-in picker, as stored under "pluginList". */
    struct PickerLists
    {
        juce::StringArray favorites, recent, hidden, open, crashes;
    };

    KeyBindings keys = KeyBindings::defaults();
    bool globalKeys = false;
    bool tips = true;
    PickerLists pluginList;
    bool tunerMute = false;
    double tunerA4 = 440.0; ///< Hz, 430 … 450
    juce::String tunerTuning;
    bool includePlayback = true;
    bool includeTake = true;
    juce::StringArray recentFiles; ///< newest first
    juce::String projectName;
    bool clickOn = false;
    bool clickFromSongStart = false;
    bool clickOnlyOne = false;
    bool clickAccent = true;
    bool setAutoNext = true;
    int setTimeMode = 0; ///< 0 … 2
    juce::String setFile;
    int setCur = -1; ///< raw; clamp with clampSetCur once the set is known
    bool setTab = false;
    double uiScale = defaultUiScale; ///< 0.75 … 2.0
    std::optional<juce::Point<int>> windowPos;
    bool updateAuto = true;
    juce::int64 updateLastCheck = 0; ///< ms since 1970
    juce::String updateSeen;
    int takeExport = 0; ///< 0 take through the plug-ins, 1 with the playback, 2 dry
    bool takeExportWhole = false;
    juce::String takeExportDir;
    std::unique_ptr<juce::XmlElement> audioDevice; ///< null when absent or not XML

    /** Reads every key with its default, range and older forms. Message thread. */
    static Settings read (const juce::PropertySet& file);

    /** The properties-file options of "Korvalint.settings" (XML, saved 3000 ms after a change). */
    static juce::PropertiesFile::Options fileOptions();

    /** Opens "Korvalint.settings" directly in dataFolder, reading it when it exists. */
    static std::unique_ptr<SettingsFile> open (const juce::File& dataFolder);

    /** The UI scale from "windowSize", else "size", else "scale", clamped to 0.75 … 2.0. */
    static double readUiScale (const juce::PropertySet& file);

    /** "windowPos" when it has exactly two ","-separated parts (each read like atoi). */
    static std::optional<juce::Point<int>> readWindowPos (const juce::PropertySet& file);

    /** A text's lines without those that hold no non-blank character. */
    static juce::StringArray nonBlankLines (const juce::String& text);

    /** The picker lists of a "pluginList" value; all empty when it is no PICKER-like XML. */
    static PickerLists readPickerLists (const juce::String& xmlText);

    /** "setCur" clamped to -1 … numSongs - 1 (kept raw when the set is empty). */
    static int clampSetCur (int setCur, int numSongs);

    /** The folder for the next take export: "takeExportDir" when it is an existing folder, else musicFolder.
     */
    static juce::File takeExportFolder (const juce::String& stored, const juce::File& musicFolder);

    /** Clamps a UI scale to 0.75 … 2.0. */
    static double clampUiScale (double scale) { return juce::jlimit (minUiScale, maxUiScale, scale); }

    /** Writes "windowSize" = scale / 1.25. */
    static void writeWindowSize (juce::PropertySet& file, double uiScale);

    /** Writes "windowPos" as "x,y". */
    static void writeWindowPos (juce::PropertySet& file, juce::Point<int> position);

    /** Writes the keys that only a full save stores: "keys", "keysClick", "globalKeys",
        "includePlayback", "includeTake", "recentFiles", "projectName" (and "audioDevice"
        when deviceState is given). Does not save the file. */
    void writeSavedKeys (juce::PropertySet& file, const juce::XmlElement* deviceState) const;
};
} // namespace kv
