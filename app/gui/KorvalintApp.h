#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/LogBridge.h"
#include "app/gui/MainWindow.h"
#include "platform/InstanceLock.h"

#include <memory>

namespace kv
{
/** The application object: starts the run log, opens the main window, and at
    the end closes the window, logs "Quit" and ends the log. Message thread. */
class KorvalintApp : public juce::JUCEApplication
{
public:
    KorvalintApp();
    ~KorvalintApp() override;

    /** "Korvalint". */
    const juce::String getApplicationName() override;
    /** The program's version, such as "1.1.1". */
    const juce::String getApplicationVersion() override;
    /** The framework's own check is replaced by a per-user lock in the data folder (see initialise). */
    bool moreThanOneInstanceAllowed() override;
    /** Starts the run; the command line is not used. */
    void initialise (const juce::String& commandLine) override;
    /** Ends the run: window (saving its geometry), logger, "Quit", run log. */
    void shutdown() override;
    /** The window's quit (close button, the window manager's close): quits at once unless
        something can't be saved, which the main screen then names first. */
    void systemRequestedQuit() override;

    LogBridge logBridge;
    std::unique_ptr<MainWindow> mainWindow;

private:
    std::unique_ptr<platform::InstanceLock> instanceLock;
    bool runStarted = false;
};
} // namespace kv
