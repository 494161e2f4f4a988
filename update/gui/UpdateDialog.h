#pragma once
#include "ui/Overlay.h"
#include "update/UpdateDownload.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>

namespace kv
{
/** The offer of a newer version: what it is, its notes and size; on request
    the download with its progress, the check of the finished file and the
    hand-over of the package to the desktop. The download runs on its own
    thread and is polled by a 10 Hz timer, so no callback crosses threads.
    Message thread only. */
class UpdateDialog : public DialogPanel, private juce::Timer
{
public:
    enum class Stage
    {
        offer = 0,
        downloading = 1,
        ready = 2,
        failed = 3
    };

    UpdateDialog (const update::Info& info, const juce::String& currentShortVersion);
    /** Cancels a download still running; its part file goes with it. */
    ~UpdateDialog() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** Sets the stage, the captions and the right button's state. */
    void setStage (Stage newStage);
    /** Evaluates the ended download. */
    void finishDownload();
    /** Checks the file again, hands it to the desktop and closes. */
    void openOrInstall();
    /** Starts (or restarts) the download. */
    void startDownload();

    /** Extra height the notes need beyond the dialog's base height of 168. */
    static int notesExtraHeight (const juce::StringArray& lines);

    std::function<void()> onClose; ///< asks the owner to close the dialog
    /** Hands the verified package to the desktop (replaceable in tests). */
    std::function<bool (const juce::File&)> openFile;
    /** Opens the shop page in the browser (replaceable in tests). */
    std::function<void()> openShop;

    update::Info info;
    juce::String runningVersion;
    juce::StringArray lines;
    Stage stage = Stage::offer;
    juce::String message;
    std::unique_ptr<update::Download> task;
    juce::File target;
    juce::File part;
    juce::TextButton leftButton, rightButton;

private:
    void timerCallback() override;
    void leftClicked();
    void rightClicked();
    void failCheck();
};

/** The note lines' layout: regular 12.5 in ink, wrapped at 402 units. */
juce::TextLayout noteLayout (const juce::String& line);
} // namespace kv
