#include "main/MainComponent.h"
#include "audio/DeviceProbe.h"
#include "app/AppLog.h"
#include "app/PluginWatchdog.h"
#include "app/Settings.h"
#include "amp/gui/BuiltinEditors.h"
#include "app/WindowGeometry.h"
#include "platform/AtomicReplace.h"
#include "audio/AudioFormats.h"
#include "audio/DeviceRecovery.h"
#include "ui/Draw.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace kv
{
namespace
{
// The count-in button shows only its label: the bar's beats, narrow-spaced.
juce::String countInDigits()
{
    const auto gap = juce::String::charToString ((juce::juce_wchar)0x202F);
    return "1" + gap + "2" + gap + "3" + gap + "4";
}

} // namespace

MainComponent::MainComponent (Options opts)
    : options (std::move (opts)), gearButton (icons::gear(), {}, false),
      tipsButton (icons::speechBubble(), {}, false), countInButton (juce::Path(), countInDigits(), false),
      clickButton (icons::metronome(), {}, true), countInSettingsButton (icons::gear(), {}, false),
      tunerButton (icons::tuningFork(), "TUNER", true), toStartButton (icons::toStart(), {}, false),
      playButton (icons::play(), {}, false), stopButton (icons::stop(), {}, false),
      loopButton (icons::loop(), {}, true), returnButton (icons::returnArrow(), {}, true),
      clearTakeButton (icons::cross(), {}, true)
{
    // Step 4's widgets are made by the member initialisers; the rest follows.
    muteButton.setName ("mute");
    takeButton.setName ("take");
    speedKeyChip.setName ("speedkey");
    muteButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    takeButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    speedKeyChip.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    updateBadge.text = "1";
    tooltipWindow.setOpaque (false);

    setLookAndFeel (&look);
    juce::LookAndFeel::setDefaultLookAndFeel (&look);

    builtin::installEditors();
    pluginFormats.addDefaultFormats();
    registerAudioFormats (audioFormats);
    registerAudioFormats (*jobFormats);

    options.dataFolder.createDirectory();
    settings = Settings::open (options.dataFolder);

    const auto stored = Settings::read (*settings);
    keys = stored.keys;
    globalKeys = stored.globalKeys;
    tips = stored.tips;
    pickerPrefs = {stored.pluginList.favorites, stored.pluginList.recent, stored.pluginList.hidden,
                   stored.pluginList.open, stored.pluginList.crashes};
    tunerMute = stored.tunerMute;
    tunerA4 = stored.tunerA4;
    includePlayback = stored.includePlayback;
    includeTake = stored.includeTake;
    recentFiles = stored.recentFiles;

    wireWidgets();
    createCatalog();

    if (options.normalRun)
    {
        // With the message thread stuck in a plug-in, the values already
        // handed to the settings file can still reach the disk.
        pluginwatchdog::setBeforeEnd (
            [file = settings.get()]
            {
                if (file != nullptr)
                    file->saveIfNeeded();
            });
        openAudioDevice();
        refreshCatalog();
        keyMonitor = std::make_unique<KeyMonitor>();
        keyMonitor->onKey = [this] (const KeyStroke& stroke) { return handleKey (stroke); };
        if (globalKeys && !keyMonitor->setGlobal (true))
            applog::write ("Keys of other apps can't be watched on this display");
        logPlugins();
        updateCrashBookkeeping();

        const auto sessionFile = options.dataFolder.getChildFile ("session.korvalint");
        if (auto session = Project::load (sessionFile))
        {
            applog::write ("Restoring last session");
            applyProject (*session, stored.projectName, true);
        }

        const juce::File storedSet (stored.setFile.isNotEmpty() && juce::File::isAbsolutePath (stored.setFile)
                                        ? juce::File (stored.setFile)
                                        : juce::File());
        if (storedSet != juce::File() && storedSet.existsAsFile())
            openSet (storedSet);
        if (!setList.songs.empty())
            setCur = Settings::clampSetCur (stored.setCur, (int)setList.songs.size());
        setTab = stored.setTab;

        if (applog::previousRun().endedUnexpectedly)
            later ([this] { showReportDialog (true); });
    }
    else
    {
        engine.allocate (48000.0, 512);
        engine.chain.sampleRate = 48000.0;
        engine.chain.blockSize = 512;
        engine.chain.rebuild();
    }

    uiScale = stored.uiScale;
    windowPos = stored.windowPos;

    updateTips();
    setSize (windowgeometry::designWidth, windowgeometry::designHeight);
    updateInputPick();
    updateOutputPick();
    updateFooter();
    updateProjectButton();
    refreshCards();
    updateTransport();
    updatePlaybackMode();

    lastTickMs = juce::Time::getMillisecondCounterHiRes();
    startTimerHz (30);

    if (options.normalRun && stored.updateAuto)
        armUpdateCheck();
}

MainComponent::~MainComponent()
{
    stopTimer();

    songCancel->store (true);
    setCancel->store (true);
    speedKeyCancel->store (true);
    quitting->store (true);
    pluginwatchdog::quitting();

    // The user's last changes reach the disk before the wait for the jobs below,
    // which may take many seconds with the window frozen: someone who gives up
    // during it and kills the program loses nothing. A take keep job still
    // writing the session's take file must not be raced; its take is kept once
    // the take pool has drained, and the session saved again with it.
    const bool takeKeptAfterWait = options.normalRun && takeKeepPending;
    if (options.normalRun)
    {
        stopRecordingForQuit();
        syncSetFromPlayer();
        if (setSaveFailing)
            saveSet();
        if (!takeKeptAfterWait)
            keepTakeAtQuit();
        saveSession();
        saveSettings();
    }
    pluginwatchdog::setBeforeEnd ({});

    // The jobs run side by side, so one deadline for all bounds the wait. A
    // job is never killed: it may be inside a decoder or a plug-in. One still
    // running after the deadline is abandoned, and the process ends below
    // without tearing down what it uses.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + quitJobWaitMs;
    juce::StringArray abandoned;
    struct Pool
    {
        juce::ThreadPool* pool;
        const char* name;
        // Its jobs not begun yet run too: an export the user asked for a moment
        // before the quit is written, as one already running is.
        bool queuedRun;
    };
    for (const auto& [pool, name, queuedRun] :
         {Pool{&songPool, "song loading", false}, Pool{&speedKeyPool, "speed and key", false},
          Pool{&exportPool, "take export", true}, Pool{&setPool, "set", false},
          Pool{&takePool, "take keeping", false}})
    {
        while (queuedRun && pool->getNumJobs() > 0 && juce::Time::getMillisecondCounterHiRes() < deadline)
            juce::Thread::sleep (5);
        const int left = (int)juce::jmax (0.0, deadline - juce::Time::getMillisecondCounterHiRes());
        if (!pool->removeAllJobs (true, left))
            abandoned.add (name);
    }
    if (!abandoned.isEmpty())
        applog::write ("Quitting with background jobs still running (" + abandoned.joinIntoString (", ") +
                       "): abandoned");

    // A keep job abandoned while writing the take file must not be raced either:
    // the session then keeps the take it last kept.
    if (takeKeptAfterWait && !abandoned.contains ("take keeping"))
    {
        keepTakeAtQuit();
        saveSession();
    }
    for (const auto& what : unsavedWork())
        applog::write ("Not saved at quit: " + what);

    // The audio thread inside a plug-in that never returns holds the device's
    // callback lock and the chain's: closing the device or destroying the
    // plug-in would wait for ever. The plug-in is named for the next start and
    // the process ends, the settings and the session saved above.
    if (const auto* stuck = engine.chain.stuckAfter (quitStuckWaitMs))
    {
        juce::String name = stuckDescription.name;
        for (const auto& slot : engine.chain.slots)
            if (slot.processor.get() == stuck)
            {
                name = slot.description.name;
                applog::markStuckIn (slot.description, "processing audio");
            }
        applog::write ("Quitting while plugin " + (name.isEmpty() ? juce::String ("(removed)") : name) +
                       " is not responding: the audio device is left open");
        abandoned.add ("audio");
        pluginStuckAtQuit = true;
    }

    if (!abandoned.isEmpty())
    {
        if (endProcessAbandoningJobs)
            endProcessAbandoningJobs();
        else
        {
            applog::write ("Quit");
            applog::endRun (!pluginStuckAtQuit);
            std::fflush (nullptr);
            std::_Exit (0);
        }
    }

    keyMonitor.reset();
    overlay.reset();
    picker.reset();
    closeAllWindows();

    if (engine.deviceOpen)
    {
        // A device stopped inside a read or write is not closed under its thread.
        leaveDeviceStuckInIo (quitDeviceWaitMs);
        engine.deviceManager.removeChangeListener (&engine);
        engine.deviceManager.removeAudioCallback (&engine);
        engine.deviceManager.closeAudioDevice();
        engine.deviceOpen = false;
    }

    engine.chain.clearAll();

    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void MainComponent::later (std::function<void()> fn)
{
    juce::MessageManager::callAsync (
        [weak = std::weak_ptr<bool> (alive), fn = std::move (fn)]
        {
            if (weak.lock() != nullptr)
                fn();
        });
}

//==============================================================================
void MainComponent::wireWidgets()
{
    gearButton.onClick = [this] { showGearMenu(); };
    addChildComponent (updateBadge);

    styleButton (helpButton, "chip", {}, 14.0f, true);
    helpButton.onClick = [this] { openManual(); };
    tipsButton.onClick = [this] { toggleTips(); };
    addAndMakeVisible (tipsButton);
    addAndMakeVisible (helpButton);
    addAndMakeVisible (gearButton);

    tabs.onChange = [this] (int tab) { showSetTab (tab == 1); };
    addAndMakeVisible (tabs);

    styleButton (setMenuButton, "pick", {}, 12.0f, false);
    setMenuButton.onClick = [this] { showSetMenu(); };
    addChildComponent (setMenuButton);
    styleButton (backToSetButton, "pick", {}, 11.5f, false);
    backToSetButton.onClick = [this] { backToSet(); };
    addChildComponent (backToSetButton);
    addChildComponent (setView);

    setAutoNext = settings->getBoolValue ("setAutoNext", true);
    setView.bar.timeMode = juce::jlimit (0, 2, settings->getIntValue ("setTimeMode", 0));
    wireSetView();

    speedKeyChip.onClick = [this] { showSpeedKeyPanel(); };
    addAndMakeVisible (speedKeyChip);

    styleButton (fileButton, "pick", {}, 12.0f, false);
    fileButton.setButtonText ("No file");
    fileButton.onClick = [this] { showFileMenu(); };
    addAndMakeVisible (fileButton);

    addAndMakeVisible (waveform);
    waveform.onOpen = [this]
    { chooseAudioFile ([this] (const juce::File& file) { loadAudioFile (file, std::nullopt); }); };
    waveform.onSeek = [this] (double t) { seekTo (t); };
    waveform.onLoopChange = [this] (double start, double end) { loopChanged (start, end); };

    toStartButton.onClick = [this] { transportToStart(); };
    playButton.onClick = [this] { transportPlay(); };
    stopButton.onClick = [this] { transportStop(); };
    loopButton.onClick = [this] { toggleLoop(); };
    returnButton.onClick = [this] { toggleReturn(); };
    for (auto* b : {&toStartButton, &playButton, &stopButton, &loopButton, &returnButton})
        addAndMakeVisible (b);

    takeButton.onClick = [this] { takeClicked(); };
    takeButton.onContextMenu = [this] { showTakeMenu(); };
    clearTakeButton.onClick = [this] { clearTake(); };
    waveform.onContextMenu = [this] { showTakeMenu(); };
    addAndMakeVisible (takeButton);
    addChildComponent (clearTakeButton);

    styleButton (tempoButton, "chip", {}, 11.5f, true);
    tempoButton.onClick = [this] { showTempoPanel(); };
    addAndMakeVisible (tempoButton);

    countInButton.onClick = [this] { toggleCountIn(); };
    clickButton.onClick = [this] { toggleClick(); };
    countInSettingsButton.onClick = [this] { showCountInPanel(); };
    addAndMakeVisible (countInButton);
    addAndMakeVisible (clickButton);
    addAndMakeVisible (countInSettingsButton);

    auto& player = engine.player;
    player.clickOn = settings->getBoolValue ("clickOn", false);
    player.clickFromSongStart = settings->getBoolValue ("clickFromSongStart", false);
    player.clickOnlyOne = settings->getBoolValue ("clickOnlyOne", false);
    player.clickAccent = settings->getBoolValue ("clickAccent", true);

    styleButton (inputPick, "pick", {}, 12.0f, false);
    inputPick.onClick = [this] { showInputMenu(); };
    addAndMakeVisible (inputPick);

    tunerButton.translucent = true;
    tunerButton.onClick = [this] { toggleTuner(); };
    addAndMakeVisible (tunerButton);

    addAndMakeVisible (inputMeter);
    muteButton.onClick = [this] { toggleMute(); };
    addAndMakeVisible (muteButton);

    for (int slot = 0; slot < 4; ++slot)
    {
        auto card = std::make_unique<SlotCard> (slot);
        card->onAdd = [this, slot] { slotAdd (slot); };
        card->onOpen = [this, slot] { slotOpen (slot); };
        card->onRemove = [this, slot] { slotRemove (slot); };
        card->onMenu = [this, slot] { slotMenu (slot); };
        card->onPreset = [this, slot] { slotPreset (slot); };
        card->onChoose = [this, slot] { slotChoose (slot); };
        card->onBypass = [this, slot] (bool bypassed) { slotBypass (slot, bypassed); };
        card->onMove = [this] (int from, int to) { slotMove (from, to); };
        card->onChip = [this, slot] (int chip) { slotChip (slot, chip); };
        addAndMakeVisible (*card);
        slotCards[(size_t)slot] = std::move (card);
    }

    blendKnob.defaultValue = 0.0f;
    blendKnob.onChange = [this] (float v) { blendChanged (v); };
    blendKnob.onGesture = [this] (bool starting) { blendGesture (starting); };
    levelKnob.defaultValue = 0.75f;
    levelKnob.value = 0.75f;
    levelKnob.onChange = [this] (float v) { levelChanged (v); };

    styleButton (outputPick, "pick", {}, 12.0f, false);
    outputPick.onClick = [this] { showOutputMenu(); };
    addAndMakeVisible (outputPick);

    for (auto* label : {&footerLabel, &scanStatusLabel})
    {
        label->setFont (uiFont (12.0f, false));
        label->setColour (juce::Label::textColourId, palette::headText);
        label->setJustificationType (juce::Justification::centredRight);
    }
    addAndMakeVisible (footerLabel);
    addAndMakeVisible (loadLamp);
    scanStatusLabel.setMinimumHorizontalScale (1.0f);
    addAndMakeVisible (scanStatusLabel);

    addAndMakeVisible (blendKnob);
    addAndMakeVisible (levelKnob);
    addAndMakeVisible (outputMeterL);
    addAndMakeVisible (outputMeterR);

    for (auto* b : {&prevProjectButton, &nextProjectButton, &projectButton, &saveButton})
    {
        styleButton (*b, "chip", {}, 13.0f, false);
        addAndMakeVisible (b);
    }
    prevProjectButton.setButtonText (juce::String::fromUTF8 ("\xe2\x97\x80"));
    nextProjectButton.setButtonText (juce::String::fromUTF8 ("\xe2\x96\xb6"));
    saveButton.setButtonText ("Save");
    prevProjectButton.onClick = [this] { stepProject (-1); };
    nextProjectButton.onClick = [this] { stepProject (1); };
    projectButton.onClick = [this] { showProjectMenu(); };
    saveButton.onClick = [this] { showSaveDialog (false); };

    engine.onDeviceChanged = [this] { deviceChanged(); };
}

//==============================================================================
void MainComponent::openAudioDevice()
{
    auto& dm = engine.deviceManager;
    std::unique_ptr<juce::XmlElement> saved;
    const auto text = settings->getValue ("audioDevice");
    if (text.isNotEmpty())
        saved = juce::parseXML (text);

    dm.onOpenHangs = [this] (const juce::String& typeName, const juce::String& deviceName)
    { noteHangingDevice (typeName, deviceName); };

    juce::String error;
    bool missing = false;
    if (saved != nullptr && saved->getTagName().equalsIgnoreCase ("DEVICESETUP"))
    {
        // A saved device that is not there (its audio server not running, an
        // interface unplugged) keeps its type, and is opened when it appears:
        // the manager's own fallback would open another type's device instead.
        error = dm.initialise (2, 2, saved.get(), false);
        missing = dm.getCurrentAudioDevice() == nullptr;
    }
    else if (saved == nullptr)
    {
        juce::AudioDeviceManager::AudioDeviceSetup preferred;
        preferred.useDefaultInputChannels = false;
        preferred.inputChannels.clear();
        preferred.inputChannels.setBit (0);
        error = dm.initialise (2, 2, nullptr, true, {}, &preferred);
    }
    else
    {
        error = dm.initialise (2, 2, nullptr, true);
    }

    dm.addAudioCallback (&engine);
    dm.addChangeListener (&engine);
    engine.deviceOpen = true;

    if (saved == nullptr)
        engine.setInput ({0, false});

    engine.changeListenerCallback (&dm);

    if (error.isNotEmpty())
        juce::Logger::writeToLog ("Audio: " + error);
    if (missing)
    {
        const auto setup = devicerecovery::savedSetup (*saved);
        const auto name =
            setup.outputDeviceName.isNotEmpty() ? setup.outputDeviceName : setup.inputDeviceName;
        // A device left out because its open hangs is told of as such, and
        // looked for as a missing one is: it opens once its lock is cleared.
        const auto type = saved->getStringAttribute ("deviceType");
        if (dm.reportIfLeftOut (type, setup.outputDeviceName) ||
            dm.reportIfLeftOut (type, setup.inputDeviceName) || hangingDeviceTypes.contains (type))
            awaitLeftOutDevice (setup, dm.getCurrentAudioDeviceType(), name);
        else
            noteStoppedDevice (setup, dm.getCurrentAudioDeviceType(), name, true);
    }
}

void MainComponent::updateCrashBookkeeping()
{
    const auto& previous = applog::previousRun();
    if (previous.crashedInId.isNotEmpty())
    {
        pickerPrefs.recordCrash (previous.crashedInId, juce::Time::getCurrentTime());
        settings->setValue ("pluginList", pickerPrefs.toString());
    }
    // The markers are gone after this start: what they named is held back
    // from now on through the settings, until the user asks for it again.
    heldBack = HeldBackPlugins::fromString (settings->getValue (HeldBackPlugins::settingsKey));
    heldBack.addPreviousRun (previous.loadingIds, previous.crashedInId, previous.stuckDoing);
    storeHeldBack();
}

void MainComponent::storeHeldBack()
{
    if (settings == nullptr)
        return;
    if (heldBack.entries.empty())
        settings->removeValue (HeldBackPlugins::settingsKey);
    else
        settings->setValue (HeldBackPlugins::settingsKey, heldBack.toString());
    if (options.normalRun)
        settingsSaveDone (settings->saveIfNeeded());
}

void MainComponent::armUpdateCheck()
{
    const auto last = settings->getValue ("updateLastCheck", "0").getLargeIntValue();
    if (juce::Time::currentTimeMillis() - last > 72000000LL)
        juce::Timer::callAfterDelay (4000,
                                     [this, weak = std::weak_ptr<bool> (alive)]
                                     {
                                         if (weak.lock() != nullptr)
                                             startUpdateCheck (false);
                                     });
}

//==============================================================================
void MainComponent::saveSettings()
{
    if (settings == nullptr)
        return;

    Settings values;
    values.keys = keys;
    values.globalKeys = globalKeys;
    values.includePlayback = includePlayback;
    values.includeTake = includeTake;
    values.recentFiles = recentFiles;
    values.projectName = projectName;
    std::unique_ptr<juce::XmlElement> deviceState;
    if (engine.deviceOpen)
        deviceState = engine.deviceManager.createStateXml();
    values.writeSavedKeys (*settings, deviceState.get());
    settingsSaveDone (settings->saveIfNeeded());
}

void MainComponent::settingsSaveDone (bool saved)
{
    if (saved)
    {
        settingsSaveFailing = false;
        return;
    }
    // The changes stay marked unsaved, so the next save writes them again.
    if (!settingsSaveFailing)
    {
        applog::write ("Settings: couldn't save " + settings->getFile().getFullPathName() + ": " +
                       platform::failedWriteText (settings->getFile()));
        showAutoSaveFailure ("CAN'T SAVE THE SETTINGS", settings->getFile());
    }
    settingsSaveFailing = true;
}

void MainComponent::showAutoSaveFailure (const juce::String& title, const juce::File& file)
{
    // These files are saved by themselves, from a tick or in the middle of a
    // handler whose own panel must not go under it: the message comes after.
    if (quitting->load())
        return;
    const auto text = "Korvalint can't write " + platform::failedWriteText (file) +
                      ". Your changes are kept until the next try.";
    later ([this, title, text] { showMessage (title, text); });
}

//==============================================================================
void MainComponent::closeOverlay()
{
    tunerOpen = false;
    engine.tunerActive = false;
    tunerButton.setToggleState (false, juce::dontSendNotification);
    settingsDialog = nullptr;
    overlayPassesKeys = false;
    overlay.reset();
    picker.reset();
    updateTransport();
    updateFooter();
    // Later, as the close often comes before an overlay of the caller's own.
    if (!waitingMessages.empty())
        later ([this] { showWaitingMessage(); });
}

void MainComponent::answerInMessage (const juce::String& title, const juce::String& text)
{
    closeOverlay();
    showMessage (title, text);
}

bool MainComponent::overlayHoldsMessages() const
{
    // Panels that close on a click beside them (the tuner, the tempo panel) give way to a
    // message; a message or a dialog the user is filling in is never hidden by one.
    const auto* host = dynamic_cast<const Overlay*> (overlay.get());
    return host != nullptr && host->dim;
}

void MainComponent::showWaitingMessage()
{
    if (waitingMessages.empty() || overlayHoldsMessages())
        return;
    const auto [title, text] = waitingMessages.front();
    waitingMessages.erase (waitingMessages.begin());
    showMessage (title, text);
}

void MainComponent::closeOverlayIfStill (int serial)
{
    // A serial rather than the overlay's address: a new overlay may well be
    // allocated where the dismissed one was.
    if (overlay != nullptr && overlaySerial == serial)
        closeOverlay();
}

void MainComponent::showOverlay (std::unique_ptr<juce::Component> content, juce::Rectangle<int> area,
                                 bool dim, bool closeOnClickOutside)
{
    closeOverlay();
    overlayPassesKeys = closeOnClickOutside && !dim;

    auto* contentPtr = content.get();
    auto host = std::make_unique<Overlay> (std::move (content), dim, closeOnClickOutside);
    host->setWantsKeyboardFocus (true);
    auto* hostPtr = host.get();
    overlay = std::move (host);

    // The dismissal arrives inside the overlay's own event handler: close
    // after it returns, and only this overlay, not one opened meanwhile.
    const int serial = ++overlaySerial;
    hostPtr->onDismiss = [this, serial] { later ([this, serial] { closeOverlayIfStill (serial); }); };

    hostPtr->setVisible (true);
    addAndMakeVisible (*hostPtr);
    hostPtr->setBounds (getLocalBounds());
    contentPtr->setBounds (area);
    if (hostPtr->isShowing())
        hostPtr->grabKeyboardFocus();
}

void MainComponent::withdrawMessage (const juce::String& title)
{
    std::erase_if (waitingMessages, [&title] (const auto& message) { return message.first == title; });
    const auto* shown = shownMessage();
    if (shown != nullptr && shown->title == title)
        closeOverlay();
}

const MessageDialog* MainComponent::shownMessage() const
{
    const auto* host = dynamic_cast<const Overlay*> (overlay.get());
    return host != nullptr ? dynamic_cast<const MessageDialog*> (host->content.get()) : nullptr;
}

void MainComponent::showMessage (const juce::String& title, const juce::String& text)
{
    const auto* shown = shownMessage();
    if (shown != nullptr && shown->title == title && shown->message == text)
        return;
    if (overlayHoldsMessages())
    {
        const std::pair<juce::String, juce::String> message{title, text};
        if (std::find (waitingMessages.begin(), waitingMessages.end(), message) == waitingMessages.end())
            waitingMessages.push_back (message);
        return;
    }
    auto dialog = std::make_unique<MessageDialog> (title, text, juce::StringArray{"OK"});
    auto* dialogPtr = dialog.get();
    showOverlay (std::move (dialog), {230, 150, 460, 200}, true, false);
    dialogPtr->onButton = [this, serial = overlaySerial] (int)
    { later ([this, serial] { closeOverlayIfStill (serial); }); };
}
} // namespace kv
