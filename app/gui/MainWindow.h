#pragma once
#include <juce_gui_basics/juce_gui_basics.h>

#include "app/gui/WindowConstrainer.h"

namespace kv
{
class MainComponent;

/** The program's one window: hosts the scaled main screen, opens on the display
    and at the scale where it was last closed, keeps the design's aspect ratio
    while resized, and stores its place and size at quit. Message thread. */
class MainWindow : public juce::DocumentWindow
{
public:
    /** Builds the main screen for dataFolder, places the window and shows it. */
    explicit MainWindow (const juce::File& dataFolder);

    /** Stores the window's place (and its size when it changed), then destroys the main screen. */
    ~MainWindow() override;

    /** Asks the application to quit. */
    void closeButtonPressed() override;

    /** The main screen, or null once the content is gone. */
    MainComponent* mainComponent() const;

    /** Keeps the size rules with the window manager and enforces them on resizes it made. */
    void resized() override;
    void moved() override;

    WindowConstrainer constrainer;
    double openedScale = 1.0; ///< the main screen's UI scale right after placement
    double storedScale = 1.0; ///< the UI scale "windowSize" holds now

private:
    /** Chooses the display, fits the scale and positions the window; returns the
        chosen display's user area, or nothing when no display is known. */
    std::optional<juce::Rectangle<int>> place();

    /** Resizes the window, keeping its top-left, so its content is the design size at this scale. */
    void resizeForScale (double scale);

    void resizedByHand();

    /** Writes the limits and aspect into the window manager's hints again (the framework
        drops them whenever it moves the window). */
    void applySizeHints();

    /** After a resize the window manager (or anyone outside) made: back to the aspect and
        the width limits, then store the size once the resizing has settled. */
    void checkOutsideResize();

    /** Runs a function once after a quiet spell; each restart pushes it back. */
    struct Settle : juce::Timer
    {
        std::function<void()> fn;
        void timerCallback() override
        {
            stopTimer();
            if (fn)
                fn();
        }
    };
    void writeSizeHints();

    Settle settle, hintsTimer;
    bool placed = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};
} // namespace kv
