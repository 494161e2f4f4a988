#pragma once
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/KeyBindings.h"
#include "app/KeyMonitor.h"
#include "app/Settings.h"
#include "audio/AudioEngine.h"
#include "main/LoadWatch.h"
#include "main/MainLayout.h"
#include "panels/MessageDialog.h"
#include "panels/NameDialog.h"
#include "panels/SettingsDialog.h"
#include "plugins/HeldBackPlugins.h"
#include "plugins/PluginCatalog.h"
#include "plugins/PickerPrefs.h"
#include "plugins/gui/PluginPicker.h"
#include "plugins/gui/PluginWindow.h"
#include "plugins/gui/SlotCard.h"
#include "platform/MailLaunch.h"
#include "project/PlaybackSettings.h"
#include "project/Project.h"
#include "project/TakeExport.h"
#include "sets/gui/SetView.h"
#include "ui/Knob.h"
#include "ui/Look.h"
#include "ui/Waveform.h"
#include "ui/Widgets.h"
#include "update/UpdateCheck.h"

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kv
{
class KeyPage;
class SetSongPanel;

/** The main window's content and the program's controller in one object. It
    owns the whole working set: look, audio engine, plug-in catalogue, format
    managers, settings file, key bindings, every widget of the main screen, the
    open overlay, five one-thread job pools and the state of the song, project,
    take, speed and key change and set.

    Its methods are spread over several files by subject (construction and
    overlays here, layout and painting, display refreshers, the timer, the song
    road, and the neighbouring subsystems). Message thread only; jobs get copies
    and hand results back through asynchronous calls guarded by `alive` and a
    generation counter. */
class MainComponent : public juce::Component,
                      public juce::DragAndDropContainer,
                      public juce::FileDragAndDropTarget,
                      public juce::Timer
{
public:
    /** How the main screen is run. */
    struct Options
    {
        bool normalRun = true; ///< the application's own run (device, session, set, update check)
        juce::File dataFolder; ///< settings file, caches and session; created when missing
    };

    /** A cancel flag: jobs copy the pointer and test the flag between their steps. */
    using CancelFlag = std::shared_ptr<std::atomic<bool>>;

    explicit MainComponent (Options options);
    ~MainComponent() override;

    //==============================================================================
    // Framework overrides
    void paint (juce::Graphics& g) override;
    void resized() override;
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;
    void timerCallback() override;

    //==============================================================================
    // Settings (Settings.cpp holds the file's rules)
    /** Writes the keys that are not written where they change, then saves at once if anything changed. */
    void saveSettings();

    //==============================================================================
    // Layout, painting and tooltips
    void paintTime (juce::Graphics& g, juce::Rectangle<int> area) const;
    void updateTips();

    //==============================================================================
    // Display refreshers
    void updateTransport();
    juce::String timeText() const;
    void updateFooter();
    void refreshCards();
    void updateProjectButton();
    void updateInputPick();
    void updateOutputPick();

    //==============================================================================
    // Overlays and messages
    void showOverlay (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area, bool dim,
                      bool closeOnClickOutside);
    void closeOverlay();
    /** The message box "OK": at once, unless a message or another dimmed dialog is shown; then it
        waits behind it and comes when it is closed, in the order asked. A message that is shown or
        waiting already is not queued again. */
    void showMessage (const juce::String& title, const juce::String& text);
    /** Closes the shown message of this title, or drops it from the waiting ones. */
    void withdrawMessage (const juce::String& title);
    /** A failure that answers the dialog shown now (its save failed): the message takes the
        dialog's place at once instead of waiting behind it. */
    void answerInMessage (const juce::String& title, const juce::String& text);

    //==============================================================================
    // Quitting from the window (project/gui/QuitCheck.cpp)
    /** A quit asked for from the window: tries once more every save that is due or failed, and
        calls `quit` at once when everything is on disk; otherwise "QUIT WITHOUT SAVING?" names
        what can't be saved, and the user goes back or quits anyway. A quit by signal never
        comes here: it ends the run, which logs what it could not save. */
    void askToQuit (std::function<void()> quit);
    /** What could not be written at its last try, each with its file and folder
        ("the take (session.take.flac in /…)"); empty when nothing is waiting to be saved. */
    juce::StringArray unsavedWork() const;

    //==============================================================================
    // The song road
    /** Starts loading a song. The song loaded now stays, with its take, settings and session
        entry, until the new one has loaded; then `onLoaded` runs. A load that fails changes
        nothing but the message, which ends with `failNote`. Message thread. */
    void loadAudioFile (const juce::File& file, std::optional<PlaybackSettings> settings = std::nullopt,
                        std::function<void()> onLoaded = {}, const juce::String& failNote = {});
    /** Loads a song the user picked (drop, chooser, recent list) with `settings` unless its
        header already says it can't be read: then a message says why, and the song, its
        settings and the session stay as they were. Message thread. */
    void loadPickedSong (const juce::File& file, std::optional<PlaybackSettings> settings = std::nullopt);
    void applySong (std::shared_ptr<Song> song, const juce::String& error,
                    std::optional<PlaybackSettings> settings, int generation, std::shared_ptr<Song> source);
    void applyGrid (std::shared_ptr<const BeatGrid> grid);
    void startTempoDetection();
    void flushSpeedKey();
    void chooseAudioFile (std::function<void (const juce::File&)> callback);
    void loadProjectFile (const juce::File& file);
    void showFileMenu();
    /** Carries out the song file menu's item `result` (0 does nothing). Message thread. */
    void fileMenuChosen (int result);
    void closeSong();
    bool isAudioFile (const juce::File& file) const;
    /** The take is in REC: a new song would throw away what is being recorded. */
    bool takeRecording() const;
    /** While the take is in REC, says that `what` is not loaded and returns true. */
    bool refusedWhileRecording (const juce::String& what);
    /** A short note over the waveform that goes by itself (it never takes the keys). */
    void showNotice (const juce::String& text);

    //==============================================================================
    // Projects, session and takes (their own issue fills these in)
    void applyProject (const Project& project, const juce::String& name, bool quiet);
    /** Writes the session file; false when it could not be written. */
    bool saveSession();
    void updateTake();
    void restoreTake (const TakeRef& take, std::shared_ptr<Song> song, int generation);
    PlaybackSettings currentPlaybackSettings() const;
    void showSaveDialog (bool takeTab);
    void stepProject (int direction);
    void showProjectMenu();

    //==============================================================================
    // Plug-in hosting (its own issue fills these in)
    void logPlugins();
    void closeWindow (juce::AudioProcessor* processor);
    /** Closes every plug-in window, one at a time through closeWindow. */
    void closeAllWindows();
    void catalogChanged();
    void slotAdd (int slot);
    void slotOpen (int slot);
    void slotRemove (int slot);
    void slotMenu (int slot);
    void slotPreset (int slot);
    void slotChoose (int slot);
    void slotBypass (int slot, bool bypassed);
    void slotMove (int from, int to);
    void slotChip (int slot, int chip);
    void createCatalog();
    void refreshCatalog();
    juce::String scanStatus() const; ///< the catalogue's scan status, empty without a catalogue
    /** Opens the plug-in picker for a slot over the whole main screen. */
    void showPicker (int slot);
    /** The picker's choice: loads, asks before replacing, or reloads a failed or missing plug-in. */
    void pluginChosen (int slot, bool occupied, const juce::PluginDescription& chosen);
    /** Asks "REPLACE PLUGIN" before a slot's plug-in gives way to the chosen one. */
    void confirmReplace (int slot, const juce::PluginDescription& chosen);
    /** Shows (creating when needed) the window of a slot's plug-in. */
    void openWindow (int slot);
    /** Empties a slot; a load still under way for it is discarded when it arrives. */
    void removePlugin (int slot);
    /** Loads a plug-in into a slot: built-ins at once, others asynchronously. Every load into a
        slot comes here: a held-back plug-in is not loaded (holdBack). `storedId` is the
        identifier a project stored for it, when that may differ from the description's. */
    void addPlugin (int slot, const juce::PluginDescription& description, const juce::MemoryBlock& state,
                    bool bypass, const juce::String& storedId = {});
    /** Makes an instance of a plug-in (created from `toLoad`) for a slot of the chain or of a
        take export, named in the loading marker and as a call into it while it is made; the
        caller ends the loading (applog::endLoading) once it has its settings. Null with
        `error` set when it failed, and without trying when the plug-in is held back. */
    std::unique_ptr<juce::AudioPluginInstance> makePluginInstance (const juce::PluginDescription& description,
                                                                   const juce::PluginDescription& toLoad,
                                                                   int slot, double sampleRate, int blockSize,
                                                                   juce::String& error);
    /** Whether the plug-in's format says its file is no longer there (a bundle removed since
        the catalogue listed it); false for a format this screen does not host. */
    bool pluginUninstalled (const juce::PluginDescription& description);
    /** The slot's menu: open, bypass, replace, move, remove. */
    void showSlotMenu (int slot);
    /** The slot plug-in's programs as a menu, grouped when there are many. */
    void showPresetMenu (int slot);
    /** Moves a slot unless a load is under way in any slot. */
    void moveSlot (int from, int to);
    /** In a normal run and outside a project's application: saves the session before plug-in code runs. */
    void saveSessionBeforeRisk (const char* what);
    /** When `found` is held back: logs why, leaves the slot without a processor, with
        its description, state and bypass and the notice that says why; true then.
        `storedId` is the identifier the project stored (it may differ from found's). */
    bool holdBack (int slot, const juce::PluginDescription& found, const juce::String& storedId,
                   const juce::MemoryBlock& state, bool bypass);
    /** The user asked for the plug-in again (chose it for a slot): it is no longer held back. */
    void askedFor (const juce::PluginDescription& description);
    /** After a slot let go of the plug-in: when no other slot holds it back, it is no longer held back. */
    void letGoOfHeldBack (const juce::PluginDescription& description);
    /** Writes heldBack to the settings and saves them at once (a start that freezes
        right after must find it). */
    void storeHeldBack();

    //==============================================================================
    // Sets: the set controller (sets/gui/SetController.cpp, SetPlayback.cpp)
    /** Writes the open set to `setFile`, choosing a new file in the folder in use when there is
        none. A failed write is logged and shown; the set stays in memory. False on failure. */
    bool saveSet();
    /** Reads a set file and makes it the open set (no current song, not running); a file that
        is no set gives "CAN'T OPEN THE SET" and changes nothing. */
    void openSet (const juce::File& file);
    /** `name` when its set file is free in the folder in use, else the first free "name k";
        empty when no name is free. */
    std::optional<juce::String> uniqueSetName (const juce::String& name) const;
    /** Replaces the open set by an empty one named `name` (or "New set"), saved at once. */
    void newSet (const juce::String& name);
    /** The file chooser "Add songs to the set". */
    void chooseSongsForSet();
    /** Appends the audio files among `files` to the open set. */
    void addSongsToSet (const juce::Array<juce::File>& files);
    /** Queues the tempo analysis of a song file on the set pool (once per file at a time). */
    void analyseSetSong (const juce::File& file);
    /** Ends a pending start of a set song whose load failed (its start can never come). */
    void setSongLoadFailed();
    /** Plays the loaded current set song, with the loop off: a set song never loops. */
    void playLoadedSetSong();
    /** Stops the set and moves its file to the Trash, then opens another set (never the one that
        could not be moved) or makes a new one. A failed move is shown. */
    void deleteOpenSet();
    /** Renames the open set and its file; "NAME IN USE" when another set has that file. */
    void renameSet (const juce::String& name);
    /** Where set files are kept: the sets folder in a normal run, else data/Sets. */
    juce::File setsFolderInUse() const;

    /** True when set song `index` is the song the player holds and no load is running. */
    bool isSetSongLoaded (int index) const;
    /** A set song's grid in player time (scaled by 1 / appliedSpeed when stretched). */
    std::shared_ptr<const BeatGrid> toPlayerGrid (const std::shared_ptr<const BeatGrid>& grid) const;
    /** Stops the run and opens song `index` on the song tab for practice. */
    void practiseSetSong (int index);
    /** Stores the player's settings and length in the current set song when they changed. */
    void syncSetFromPlayer();
    /** Loads a saved project's plug-ins into the four slots (not its mix or playback). */
    void applySound (const juce::String& name);
    /** The set controls: seek inside the current song, move a song, previous, next, stop,
        auto-next. */
    void seekSetSong (int index, double fraction);
    void moveSetSong (int from, int to);
    void previousSetSong();
    void nextSetSong();
    void stopSet();
    void toggleSetAutoNext();
    /** The set counts as playing: the player plays or a start is pending. */
    bool setIsPlaying() const;

    /** The snapshot of the set's play state as it is now. */
    SetDisplay currentSetDisplay() const;
    /** Pushes the snapshot to the set views when it moved, or always when `force`. */
    void updateSetView (bool force);
    /** Switches between the song tab (false) and the set tab (true). */
    void showSetTab (bool show);
    /** Shows the widgets of the tab in use and refreshes the set-related buttons. */
    void updatePlaybackMode();
    /** The timer's set work: auto-next, pending start, preload, the once-a-second sync. */
    void serviceSet();
    /** Repaints the play panel's header line (song count and set time) on the set tab. */
    void repaintSetHeader();
    /** Wires the set view's callbacks to the set controller (construction). */
    void wireSetView();
    void backToSet();

    //==============================================================================
    // The set views' menus and song panel (sets/gui/SetMenu.cpp, SetSoundMenu.cpp,
    // SetSongOptions.cpp)
    /** Builds and shows the set menu under its button. */
    void showSetMenu();
    /** The set menu's result with the set files it listed; 0 (dismissed) and unknown ids do nothing. */
    void setMenuChosen (int id, const juce::Array<juce::File>& files);
    /** Asks for a set name in the overlay; the action gets the name after the dialog has closed. */
    void showSetNamePrompt (const juce::String& title, const juce::String& initialName,
                            std::function<void (const juce::String&)> action);
    /** "DELETE SET": the open set goes to the Trash only after DELETE. */
    void confirmDeleteSet();
    /** Opens the options panel of set song `index` under its card. */
    void showSetSongPanel (int index);
    /** Replaces set song `index`'s grid by an edited copy (nothing without a usable grid) and
        shows it on the panel. */
    void editSetSongGrid (int index, SetSongPanel* panel,
                          const std::function<BeatGrid (const BeatGrid&)>& edit);
    /** Takes song `index` out of the set; the current and pending songs stay on theirs. */
    void removeSetSong (int index);
    /** After a change of a set song: counted, saved and shown. */
    void setSongChanged();
    /** The sound menu of set song `index` at `area` (main screen coordinates). */
    void showSoundMenu (int index, juce::Rectangle<int> area);
    /** The sound menu's result for set song `index` with the projects it listed. */
    void soundMenuChosen (int index, int id, const juce::Array<juce::File>& projects);
    /** "SAVE SOUND": saves the plug-ins as a project that becomes song `index`'s sound. */
    void showSaveSoundDialog (int index);
    /** The save dialog's OK: writes the project, then closes the dialog and gives the sound. */
    void saveSetSongSound (int dialogSerial, const juce::File& folder, int index, const juce::String& name);
    /** Gives set song `index` a sound (empty: keep the loaded one); applied at once when the
        song is the loaded current one. */
    void setSetSongSound (int index, const juce::String& name);

    //==============================================================================
    // Update check (the update folder's gui/UpdateMain.cpp)
    void startUpdateCheck (bool manual);
    void showUpdateDialog();
    void refreshUpdateBadge();

    //==============================================================================
    // Controls whose handlers come with the controls' issue
    void showGearMenu();
    void openManual();
    void toggleTips();
    void showSpeedKeyPanel();
    void showTempoPanel();
    void showCountInPanel();
    void toggleTuner();
    void showInputMenu();
    void showOutputMenu();
    void toggleMute();
    void takeClicked();
    void showTakeMenu();
    void clearTake();
    void transportToStart();
    void transportPlay();
    void transportStop();
    void toggleLoop();
    void toggleReturn();
    void toggleCountIn();
    void toggleClick();
    void saveClickSettings();
    void seekTo (double seconds);
    void loopChanged (double start, double end);
    void blendChanged (float value);
    void blendGesture (bool starting);
    void levelChanged (float value);
    void deviceChanged();
    /** Puts the take recorded on the song before its reload at the device's new rate
        (sample numbers counting in takeRate) onto the song just loaded. Message thread. */
    void carryTake (std::shared_ptr<const Take::Snapshot> take, double takeRate);
    void showReportDialog (bool crash);

    //==============================================================================
    // Members, in construction order
    std::function<void (double)> onScaleChanged; ///< set by the main window; gets the new UI scale
    Options options;
    Look look;
    juce::AudioPluginFormatManager pluginFormats;
    juce::AudioFormatManager audioFormats;
    std::unique_ptr<SettingsFile> settings; ///< "Korvalint.settings" in the data folder
    AudioEngine engine;
    std::unique_ptr<PluginCatalog> catalog;
    KeyBindings keys;
    PickerPrefs pickerPrefs;
    bool globalKeys = false;
    bool tips = true;
    bool wasPlaying = false;
    bool tunerOpen = false;
    bool tunerMute = false;
    double tunerA4 = 440.0;

    juce::TextButton fileButton, inputPick, outputPick, tempoButton, prevProjectButton, nextProjectButton,
        projectButton, saveButton;
    IconButton gearButton;
    juce::TextButton helpButton{"?"};
    IconButton tipsButton, countInButton, clickButton, countInSettingsButton, tunerButton;
    juce::Label footerLabel;
    MuteButton muteButton;
    CountBadge updateBadge;
    std::optional<update::Info> availableUpdate;
    bool updateChecking = false;
    juce::String feedbackGuardDevices; ///< "input / output" of the built-in pair last warned about, or empty
    LoadLamp loadLamp;
    juce::Label scanStatusLabel;
    IconButton toStartButton, playButton, stopButton, loopButton, returnButton;
    Waveform waveform;
    TakeButton takeButton;
    IconButton clearTakeButton;
    int drawnTakeVersion = -1;
    int shownTakeMode = -1;

    bool exportBusy = false;
    juce::String exportError;
    juce::ThreadPool exportPool{1};
    std::optional<TakeRef> sessionTake;
    juce::int64 keptTakeVersion = -1;
    /** The take's `installs` when sessionTake was kept: while it holds, the take in
        memory is the kept one with more recorded over it. */
    int keptTakeInstalls = -1;
    juce::int64 seenTakeVersion = -1;
    double takeChangedMs = 0.0;
    bool takeKeepPending = false;
    int takeRestoresPending = 0;
    bool includeTake = true;
    bool keepTakeAlways = false;
    juce::ThreadPool takePool{1};
    bool clearTakeShown = false;
    bool takeInsteadShown = false;

    std::array<std::unique_ptr<SlotCard>, 4> slotCards;
    Knob blendKnob{true, true};
    Knob levelKnob{false, false};
    Meter inputMeter, outputMeterL, outputMeterR;
    juce::TooltipWindow tooltipWindow{this};

    std::unique_ptr<juce::Component> overlay;
    bool overlayPassesKeys = false;
    int overlaySerial =
        0; ///< raised for every overlay shown, so a late dismissal can tell which one it was for
    /** Messages (title, text) waiting behind the message or dialog shown, oldest first. */
    std::vector<std::pair<juce::String, juce::String>> waitingMessages;
    std::unique_ptr<PluginPicker> picker;
    juce::Component* settingsDialog = nullptr; ///< the settings dialog inside the overlay (not owned)
    std::unique_ptr<juce::FileChooser> fileChooser;
    std::map<juce::AudioProcessor*, std::unique_ptr<PluginWindow>> pluginWindows;
    juce::ThreadPool songPool{1};

    SpeedKeyChip speedKeyChip;
    std::shared_ptr<Song> originalSong;
    double appliedSpeed = 1.0, appliedSemitones = 0.0;
    double wantedSpeed = 1.0, wantedSemitones = 0.0;
    double speedKeyDueMs = 0.0;
    bool speedKeyDue = false;
    bool speedKeyBusy = false;
    int speedKeyGeneration = 0;
    /** The cancel flag of the newest render; each render has its own. */
    CancelFlag speedKeyCancel = std::make_shared<std::atomic<bool>> (false);
    /** Renders whose result came back to the message thread: whole, or ended
        early because a newer speed or key was wanted. */
    int speedKeyRendersFinished = 0, speedKeyRendersCancelled = 0;
    /** The user agreed that the due speed and key change clears the take; used up by the next render. */
    bool speedKeyClearsTake = false;
    juce::ThreadPool speedKeyPool{1};

    CancelFlag songCancel = std::make_shared<std::atomic<bool>> (false);
    int songGeneration = 0;
    bool songLoading = false;
    /** The song being loaded with the settings it is loaded with; the session's song while
        songLoading when no song was loaded before it. */
    PlaybackSettings loadingSettings;
    /** What the load in progress does once its song is in, and what its failure message adds. */
    std::function<void()> loadThen;
    juce::String loadFailNote;
    /** The device rate the load in progress decodes at. */
    double loadingRate = 0.0;
    /** The banner this load put over the song still shown, empty when it put none. */
    juce::String loadingBanner;
    /** The waveform's notice and when it goes (0: none shown). */
    juce::String noticeText;
    double noticeUntilMs = 0.0;
    bool tempoAnalysing = false;
    std::array<int, 4> slotGeneration{};

    juce::String projectName;
    bool includePlayback = true;
    juce::StringArray recentFiles; ///< full paths, newest first, at most 8

    double mixHoldUntilMs = 0.0;
    bool mixDragging = false;
    bool sessionDirty = false;
    /** The input choice of the last device open or of the project applied last; the
        session and projects store it while no device is open. */
    std::optional<Project::Input> keptInput;
    double uiScale = 1.25;                     ///< design units to window pixels, 0.75 … 2.0
    std::optional<juce::Point<int>> windowPos; ///< saved top-left corner of the window

    double lastTickMs = 0.0, lastSessionSaveMs = 0.0, lastSecondMs = 0.0;
    LoadWatch loadWatch; ///< load samples, dropouts and the lamp state
    juce::String lastTimeText;
    std::array<juce::String, 4> slotProgramText;
    int programPollTick = 0;
    int applyingProject = 0;
    /** The plug-ins not loaded at start, kept across starts in the settings (read by
        updateCrashBookkeeping with what the run before left behind). */
    HeldBackPlugins heldBack;
    juce::StringArray heldBackNames;
    juce::String lastDeviceLine;
    juce::int64 loggedPluginListHash = 0;

    // The set tab's widgets (the views draw the set state below, never own it)
    TabSwitch tabs{juce::StringArray{"SONG", "SET"}};
    juce::TextButton setMenuButton, backToSetButton;
    SetView setView;

    // The set state
    SetList setList;
    juce::File setFile;
    bool setTab = false;
    bool setRunning = false;
    bool setAutoNext = true;
    bool setOverridesReturn = false;
    int setCur = -1;
    int setPending = -1;
    double setPendingAtMs = 0.0;
    int setEndCountSeen = 0;
    int setChangeCount = 0;
    int setDrawnCount = -1;
    juce::StringArray setAnalysing;
    CancelFlag setCancel = std::make_shared<std::atomic<bool>> (false);
    juce::ThreadPool setPool{1};
    std::shared_ptr<Song> preloadSong;
    juce::String preloadPath;
    double preloadRate = 0.0;
    bool preloadBusy = false;
    SetDisplay lastSetDisplay;
    double lastSetSyncMs = 0.0;
    bool setSaveFailing = false; ///< the last save of the set failed (shown once until one works)
    double lastSetSaveMs = 0.0;  ///< when the set was last written or tried
    /** The set's clock in milliseconds (pauses, the once-a-second sync); tests replace it. */
    std::function<double()> setClockMs = [] { return juce::Time::getMillisecondCounterHiRes(); };

    /** Set at tear-down only: stops a stretch in the load path, which has no cancel of its own. */
    CancelFlag quitting = std::make_shared<std::atomic<bool>> (false);
    /** How long tear-down waits, in all, for the background jobs to end; a job still running
        after it is abandoned. With the plug-in scan's (10 s) and the update check's (3 s) bounds
        after it, quitting ends within 25 s. */
    int quitJobWaitMs = 12000;
    /** Called at tear-down, after the settings and the session are saved, when a job was
        abandoned: ends the run's log and the process at once, so that nothing the job still
        uses (a decoder, a plug-in, this screen) is torn down under it. Tests replace it. */
    std::function<void()> endProcessAbandoningJobs;
    /** How long the audio thread may stay in one plug-in's processBlock before the plug-in
        counts as not responding, in ms. */
    int stuckAfterMs = 1500;
    /** At tear-down, how long to wait for the audio thread to come back from a plug-in
        before the process ends without closing the device, in ms. */
    int quitStuckWaitMs = 1000;
    /** The plug-in the audio thread is stuck in (null when none) and its identity. */
    const juce::AudioProcessor* stuckProcessor = nullptr;
    juce::PluginDescription stuckDescription;
    /** The stuck plug-in is no longer in any slot (it was removed while stuck). */
    bool stuckPluginRemoved() const;
    /** Shows over the waveform that there is no sound while the audio thread is stuck in a
        plug-in, and takes the banner away once it returns. */
    void showNoSound();
    /** The banner showNoSound put up; empty when none. */
    juce::String shownNoSound;
    /** Tear-down found the audio thread stuck in a plug-in: the run ends unfinished. */
    bool pluginStuckAtQuit = false;
    /** Marks the slot holding the plug-in the audio thread is stuck in, logs it and leaves the
        crashed-in marker for it; clears all that once it returns. Message thread (the timer). */
    void watchForStuckPlugin();
    /** Formats for the song jobs, shared so that a job still decoding at tear-down keeps them. */
    std::shared_ptr<juce::AudioFormatManager> jobFormats = std::make_shared<juce::AudioFormatManager>();

    /** Liveness token: callbacks that may run later hold a weak pointer to it. */
    std::shared_ptr<bool> alive = std::make_shared<bool> (true);

    /** Posts fn to the message thread; it runs only while this main screen lives. */
    void later (std::function<void()> fn);

    //==============================================================================
    // Transport, panel, tuner and take controls (added with those controls)
    /** Steps the take through off, REC and TAKE; nothing without a song. The key action calls it too. */
    void cycleTake();
    /** A speed and key asked for by the panel: stored limited, rendered 350 ms after the last ask. */
    void speedKeyWanted (double speed, double semitones);
    /** The due speed and key change would clear the recorded take: it is taken back and the
        user asked, the change made again only when the user agrees. */
    void askBeforeSpeedKeyClearsTake();
    /** The take menu's items as they stand ("Clear take", "Export take…"). */
    juce::PopupMenu takeMenu() const;

    //==============================================================================
    // Audio devices, the settings dialog, the gear menu and the manual
    // (DeviceControls.cpp, GearMenu.cpp)
    /** Opens the settings dialog on page `tab` (0 audio, 1 keys) in the overlay. */
    void showSettings (int tab);
    /** Mutes the input and warns once per pair when the built-in microphone and speakers are both in use. */
    void checkFeedbackRisk();
    /** Notes a device that stopped by itself (its audio server ended): logs it, tells the user once;
        withdraws that message once a device runs. */
    void checkDeviceStopped();
    /** Stops the transport, keeps `setup` to try again, logs it and tells the user (waiting behind a
        dialog): a device that stopped, or one saved from last time that is missing at start. */
    void noteStoppedDevice (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                            const juce::String& typeName, const juce::String& deviceName, bool missing);
    /** Logs a device whose trial open hung, left out until the lock behind it is cleared (a whole
        type when deviceName is empty), and tells the user why and how that lock is cleared. */
    void noteHangingDevice (const juce::String& typeName, const juce::String& deviceName);
    /** Looks for a saved device left out at the start (its open hangs) as for a
        missing one, without telling of it again: it opens once its lock is cleared. */
    void awaitLeftOutDevice (const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                             const juce::String& typeName, const juce::String& deviceName);
    /** The device types whose devices (or the type itself) were left out so far. */
    juce::StringArray hangingDeviceTypes;
    /** The timer's look at the device, once a second: retries a stopped device when due and lets
        the settings dialog offer changes again once no plug-in keeps the audio thread. */
    void watchDevice (double nowMs);
    /** Tries the stopped device again when it is due (every few seconds). */
    void retryStoppedDevice (double nowMs);
    /** Runs a change of the audio device through the engine's changeDevice; when a plug-in keeps
        the audio thread and the change is refused, logs it and returns why (else empty). */
    juce::String changeDevice (const std::function<void()>& change);
    /** Logs a refused device change and returns the reason to show. */
    juce::String deviceChangeRefused();
    /** Whether the device stopped by itself: closed under the program, or open but no longer
        calling back (as watchCallbacks found). */
    bool deviceStopped();
    /** Notes an open device that called back since its start but no longer does, for a time of
        many of its buffers; a callback that is inside a plug-in is not such a stop. */
    void watchCallbacks (double nowMs);
    /** Leaves the current device (see LeavableDevice) when it has not called back within waitMs
        and its thread is inside the device's reads or writes, not in a plug-in: closing it would
        pull its handles from under that thread. Message thread. */
    void leaveDeviceStuckInIo (int waitMs);
    /** Whether closing the device now is safe: it is closed, calls back within waitMs, or its
        thread is out of the device's reads and writes. Waits at most waitMs. Message thread. */
    bool deviceClosesSafely (int waitMs) const;
    /** At tear-down, how long a device that no longer calls back may take to show it runs or
        that its thread is out of its reads and writes, in ms. */
    int quitDeviceWaitMs = 1000;
    /** The engine's callback count and device starts as last seen, and when the count last moved
        as a running device's should. */
    juce::uint32 seenCallbacks = 0;
    int seenStarts = -1;
    double callbacksMovedMs = 0.0;
    double callbacksWatchedMs = 0.0;
    /** The device start (engine.deviceStarts) after which the callbacks stopped, or -1. */
    int silentSinceStart = -1;
    /** The setup of a device that stopped by itself and is tried again, until one runs. */
    std::optional<juce::AudioDeviceManager::AudioDeviceSetup> stoppedDevice;
    /** Its device type's name. */
    juce::String stoppedDeviceType;
    /** When the stopped device was last tried, milliseconds of the timer's clock. */
    double stoppedDeviceTriedMs = 0.0;
    /** The input chip menu's result: a channel choice, the settings, or 0 for a dismissed menu. */
    void inputMenuChosen (int id);
    /** The output chip menu's result, as for the input. */
    void outputMenuChosen (int id);
    /** The gear menu as it is now: the update offer, settings, sizes, rescan, report and update checks. */
    juce::PopupMenu gearMenu() const;
    /** The gear menu's result; 0 (dismissed) does nothing. */
    void gearMenuChosen (int id);
    /** Where the manual is written before it is opened: a private folder of the user's. */
    juce::File manualFile() const;
    /** Hands a file to the desktop's viewer; true when it started. Tests replace it. */
    std::function<bool (const juce::File&)> openDocument;

    //==============================================================================
    // Session, projects and takes: their helpers and the members they add
    /** The sound of the main screen and, when asked and a song is loaded, its playback settings. */
    Project captureProject (bool withPlayback) const;
    /** session.take.flac beside the session file. */
    juce::File sessionTakeFile() const;
    /** The take stamp: (version << 32) | passes. */
    juce::int64 takeStamp() const;
    /** Starts the job that writes the session take file from a fresh snapshot. */
    void keepSessionTake (double songRate);
    /** At tear-down, after the take pool has drained: adopts a finished keep job's file or
        writes the take once more when it changed since. */
    void keepTakeAtQuit();
    /** At tear-down, first: a take still recording stops (it plays on as TAKE), and once the
        audio callback running now has returned, the take no longer changes, so the take kept
        at quit is the one the session names. */
    void stopRecordingForQuit();
    /** The timer's saving in a normal run (`nowMs` from the high-resolution counter): the session
        15 s after its last save when it changed, and a set or session take whose save failed,
        tried again at the same pace until it works. */
    void autoSave (double nowMs);
    /** Starts writing the session take again when its last keep failed and a take is there to keep. */
    void retryTakeKeep();
    /** After each save of the settings file: a failure is logged and shown, once until a save
        works again. */
    void settingsSaveDone (bool saved);
    /** Shows "CAN'T SAVE …" for a file that saves by itself (settings, session) on a later turn
        of the message loop, never while quitting. */
    void showAutoSaveFailure (const juce::String& title, const juce::File& file);
    /** "WHERE IS THE AUDIO FILE?" for a project song that is gone; LOCATE loads the chosen file. */
    void showMissingSong (const PlaybackSettings& settings);
    /** The folder projects are saved into: the projects folder in a normal run, else data/Projects. */
    juce::File projectSaveFolder() const;
    /** The save dialog's summary of the loaded song; empty without one. */
    juce::String songSummary() const;
    /** What the save dialog is told about the take. */
    SaveTakeInfo saveTakeInfo() const;
    /** The save dialog's save: writes the project (and its take) under the name. */
    void saveProject (const juce::String& name, bool withPlayback, bool withTake);
    /** The project menu's answer, with the list the menu was built from. */
    void projectMenuChosen (int result, const juce::Array<juce::File>& projects);
    /** The save dialog's export: asks for the file, then exports. */
    void startTakeExport (int kind, bool whole);
    /** Prepares the render job for the chosen file and has the plug-ins instantiated. */
    void exportTake (TakeExport kind, const juce::File& file, bool whole);
    /** Queues the render job on the export pool. */
    void finishTakeExport (std::shared_ptr<TakeRenderJob> job, const juce::File& file);

    /** What a keep job left behind, readable after the take pool has drained. */
    struct KeepOutcome
    {
        std::atomic<bool> done{false};
        bool ok = false;
        juce::int64 stamp = 0;
        TakeRef ref;
    };
    std::shared_ptr<KeepOutcome> lastKeep; ///< the latest keep job's outcome
    /** The session's song whose file was missing or failed to load at start, with its settings
        as the session held them: saved with the session until another song has loaded or the
        user opens or closes something else, so they are there again once the file is back. */
    std::optional<PlaybackSettings> missingSessionSong;
    bool sessionSaveFailing = false; ///< the last session save failed (shown once until one works)
    bool takeKeepFailing = false; ///< the last keep of the session take failed (shown once until one works)
    bool settingsSaveFailing = false; ///< the last settings save failed (shown once until one works)
    double settingsDueSinceMs = 0.0;  ///< when the settings file was first seen unsaved, 0 when saved

    //==============================================================================
    // Update check: the result handler, the gear menu's automatic-check switch
    // and the running check. The check's worker belongs to the main screen and
    // is told to stop and joined (within its bound) when the main screen goes,
    // which is before `alive` and everything the result handler uses.
    /** Takes a check's result on the message thread; empty when no valid answer came. */
    void updateCheckDone (std::optional<update::Info> result, bool manual);
    /** "updateAuto" (default on): the gear menu's "Check automatically" tick. */
    bool autoUpdateCheck() const;
    /** Stores the opposite of "updateAuto"; a running check, the badge and the offer stay. */
    void toggleAutoUpdateCheck();
    /** Download addresses of an offer must start with this. */
    juce::String updateSite{update::siteAddress};
    /** Time-outs of the check's request (tests shorten them). */
    update::HttpOptions updateCheckOptions;
    /** The running or last check; null before the first. */
    std::unique_ptr<update::Check> updateCheck;

    //==============================================================================
    // Keys: the key monitor and the key actions (main/KeyActions.cpp)
    /** The key monitor of a normal run (null otherwise); its callback is handleKey. */
    std::unique_ptr<KeyMonitor> keyMonitor;
    /** Every key-down of the program (and of other programs while globalKeys is on): feeds a
        learning row of the settings dialog, lets the tuner key close the tuner, runs the key
        actions. Returns true when the key is consumed. Message thread. */
    bool handleKey (const KeyStroke& stroke);
    /** The settings dialog's switch for keys while another program is in front; false when it
        was asked for and this display can't do it (the switch then stays off). */
    bool setGlobalKeys (bool on);
    /** The key page of the open settings dialog, or null. */
    KeyPage* openKeyPage() const;
    /** Play or pause of the set on the set tab. */
    void setPlayPause();
    /** Makes set song `index` current (loaded or reused with its settings, its sound applied),
        starting it `pauseSeconds` later when `start`. */
    void playSetSong (int index, bool start, double pauseSeconds, bool practise);

    //==============================================================================
    // Problem report (main/ProblemReportDialog.cpp)
    /** A button of the report dialog, once the dialog is closed: SHOW FILE (1) and SEND EMAIL (2)
        write the report, then show it or hand it to the mail program; NOT NOW (0) does nothing. */
    void reportButtonChosen (int index, bool crash);
    /** Starts the file manager and the mail programs; tests put a recording fake here. */
    std::unique_ptr<platform::ProgramRunner> reportRunner = platform::makeDesktopRunner();
    /** The report written by the last SHOW FILE or SEND EMAIL; juce::File() before. */
    juce::File lastReport;

    /** Opens the device saved in the settings (or the defaults) for the engine, as a normal run
        does at start; a saved device that is missing is looked for as one that stopped. */
    void openAudioDevice();

private:
    void wireWidgets();
    void updateCrashBookkeeping();
    void armUpdateCheck();
    /** Closes the overlay, but only when it is still the one with this serial (a dismissal
        posted for an overlay that has since been replaced closes nothing). */
    void closeOverlayIfStill (int serial);
    /** True while a message box or another dimmed dialog is shown: messages then wait. */
    bool overlayHoldsMessages() const;
    /** Shows the oldest waiting message once nothing holds messages any more. */
    void showWaitingMessage();
    /** The message box shown now, or null. */
    const MessageDialog* shownMessage() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};

/** For the built-in pedal board: ":" + its on-mask + its pedals' short names,
    the part of a slot's program fingerprint that changes when a pedal is
    switched (chips and chipsOn are filled too). Empty for any other processor. */
juce::String pedalFingerprint (juce::AudioProcessor* processor, juce::StringArray& chips, int& chipsOn);

/** The name a slot card shows for a plug-in's current program: for the
    built-in plug-ins the name their editor shows (a user preset's too), for
    any other the program name. Call through the chain's guard. */
juce::String programNameShown (juce::AudioProcessor& processor, int current);
} // namespace kv
