#include "app/gui/KorvalintApp.h"
#include "app/AppLog.h"
#include "audio/DeviceProbe.h"
#include "main/MainComponent.h"
#include "app/PluginWatchdog.h"
#include "platform/AtomicReplace.h"
#include "platform/Folders.h"

#include <cstdio>

namespace kv
{
KorvalintApp::KorvalintApp() = default;
KorvalintApp::~KorvalintApp() = default;

const juce::String KorvalintApp::getApplicationName()
{
    return "Korvalint";
}

const juce::String KorvalintApp::getApplicationVersion()
{
    return KV_VERSION;
}

// Only one copy may run per user, but the framework's lock on Linux is one
// file in /var/tmp for the whole machine; initialise takes a lock in the
// user's data folder instead. (The framework would hand a second start's
// command line to the running copy, which ignores it anyway.)
bool KorvalintApp::moreThanOneInstanceAllowed()
{
    return true;
}

void KorvalintApp::initialise (const juce::String&)
{
    const auto dataFolder = platform::dataFolder();
    instanceLock = std::make_unique<platform::InstanceLock> (dataFolder.getChildFile (".instance-lock"));
    if (instanceLock->heldElsewhere())
    {
        // Another copy owns the log and its markers: touch neither. It may
        // have no window to show (one that hangs while quitting), so this
        // start says why it ends, on screen and on its error output.
        const auto text =
            "Korvalint is already running for this user (another copy holds " +
            dataFolder.getChildFile (".instance-lock").getFullPathName() +
            "). If no window shows, that copy is not responding: end it, then start Korvalint again.";
        std::fprintf (stderr, "%s\n", text.toRawUTF8());
        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon,
                                                "KORVALINT IS ALREADY RUNNING", text, "OK", nullptr,
                                                juce::ModalCallbackFunction::create ([] (int) { quit(); }));
        return;
    }

    applog::startRun();
    runStarted = true;
    pluginwatchdog::start();
    juce::Logger::setCurrentLogger (&logBridge);

    // A write cut short by a kill leaves its part file; the lock above says no
    // other copy is writing here, so what is left is nobody's.
    if (const int leftovers = platform::removeLeftoverParts (dataFolder); leftovers > 0)
        applog::write ("Removed " + juce::String (leftovers) + " part file(s) a killed run left");

    mainWindow = std::make_unique<MainWindow> (dataFolder);
    // What the start queued (a device set up again) still takes the start's
    // answers; device opens and closes after it take recent ones.
    juce::MessageManager::callAsync (
        []
        {
            if (const auto made = deviceprobe::settle(); made.isNotEmpty())
                applog::write ("Audio device trials in the start: " + made);
        });
}

void KorvalintApp::shutdown()
{
    mainWindow.reset();
    if (!runStarted)
        return;
    pluginwatchdog::stop();

    juce::Logger::setCurrentLogger (nullptr);
    applog::write ("Quit");
    applog::endRun();
    runStarted = false;
}

void KorvalintApp::systemRequestedQuit()
{
    // The window's quit: what can't be saved is named first, and the user may go back to
    // make room. A signal quits through quit() itself, so nothing shown here holds it up.
    auto* main = mainWindow != nullptr ? mainWindow->mainComponent() : nullptr;
    if (main == nullptr)
    {
        quit();
        return;
    }
    main->askToQuit ([] { quit(); });
}
} // namespace kv
