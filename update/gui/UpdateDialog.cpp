#include "update/gui/UpdateDialog.h"
#include "app/AppLog.h"
#include "platform/AtomicReplace.h"
#include "platform/DesktopOpen.h"
#include "ui/Look.h"
#include "ui/Palette.h"

#include <cmath>
#include <system_error>

namespace kv
{
namespace
{
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

juce::String startFailedText()
{
    return utf8 (
        "Couldn\xe2\x80\x99t start the download. Please try again \xe2\x80\x93 or get it from the shop.");
}

juce::String checkFailedText()
{
    return utf8 ("The download didn\xe2\x80\x99t arrive complete (check failed). Please try again "
                 "\xe2\x80\x93 or get it "
                 "from the shop.");
}

// The server answered, but with an error instead of the file.
juce::String notDownloadedText (int status)
{
    return utf8 ("The file couldn\xe2\x80\x99t be downloaded (the server answered ") + juce::String (status) +
           utf8 ("). Please try again \xe2\x80\x93 or get it from the shop.");
}

juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double)bytes / 1000000.0, 1) + " MB";
}

// The folder as the user knows it: the home folder written as "~".
juce::String folderText (const juce::File& folder)
{
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory);
    if (folder == home)
        return "~";
    if (folder.isAChildOf (home))
        return "~/" + folder.getRelativePathFrom (home);
    return folder.getFullPathName();
}

// The shop page opens through the desktop's launcher, which reaps the opener.
void openShopPage()
{
    platform::openLinkWithDesktop (update::shopPage);
}
} // namespace

juce::TextLayout noteLayout (const juce::String& line)
{
    juce::AttributedString text;
    text.append (line, uiFont (12.5f, false), palette::ink);
    text.setJustification (juce::Justification::topLeft);
    text.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout layout;
    layout.createLayout (text, 402.0f);
    return layout;
}

int UpdateDialog::notesExtraHeight (const juce::StringArray& noteLines)
{
    int height = 0, shown = 0;
    for (int i = 0; i < juce::jmin (noteLines.size(), 8); ++i)
    {
        const int candidate = height + (int)std::ceil (noteLayout (noteLines[i]).getHeight()) + 4;
        if (candidate > 264)
            break;
        height = candidate;
        ++shown;
    }
    return shown < noteLines.size() ? height + 19 : height;
}

UpdateDialog::UpdateDialog (const update::Info& offer, const juce::String& currentShortVersion)
    : openFile ([] (const juce::File& f) { return platform::openWithDesktop (f); }), openShop (openShopPage),
      info (offer), runningVersion (currentShortVersion), lines (noteLines (offer))
{
    title = "UPDATE";
    styleButton (leftButton, "chip", {}, 12.0f, true);
    styleButton (rightButton, "accent", palette::brass, 12.0f, true);
    leftButton.onClick = [this] { leftClicked(); };
    rightButton.onClick = [this] { rightClicked(); };
    addAndMakeVisible (leftButton);
    addAndMakeVisible (rightButton);

    // A package of this offer already fetched, under its own or a numbered name.
    const auto downloaded = update::findDownloaded (info);
    target = downloaded != juce::File() ? downloaded : update::downloadTarget (info);
    part = platform::partFileFor (target);
    setStage (downloaded != juce::File() ? Stage::ready : Stage::offer);
}

UpdateDialog::~UpdateDialog()
{
    stopTimer();
    // Joins the download's thread; an unfinished download removes its own part file.
    task.reset();
}

void UpdateDialog::setStage (Stage newStage)
{
    stage = newStage;
    switch (stage)
    {
    case Stage::offer:
        leftButton.setButtonText ("LATER");
        rightButton.setButtonText ("DOWNLOAD");
        break;
    case Stage::downloading:
        leftButton.setButtonText ("CANCEL");
        rightButton.setButtonText ("OPEN");
        break;
    case Stage::ready:
        leftButton.setButtonText ("LATER");
        rightButton.setButtonText ("OPEN");
        break;
    case Stage::failed:
        leftButton.setButtonText ("SHOP");
        rightButton.setButtonText ("TRY AGAIN");
        break;
    }
    rightButton.setEnabled (stage != Stage::downloading);
    resized();
    repaint();
}

void UpdateDialog::resized()
{
    const auto font = uiFont (12.0f, true);
    auto widthFor = [&font] (const juce::TextButton& b)
    { return juce::jmax ((int)std::ceil (textWidth (font, b.getButtonText())), 60) + 30; };
    const int top = getHeight() - 48;
    const int rightWidth = widthFor (rightButton), leftWidth = widthFor (leftButton);
    const int rightX = getWidth() - 22 - rightWidth;
    rightButton.setBounds (rightX, top, rightWidth, 30);
    leftButton.setBounds (rightX - 8 - leftWidth, top, leftWidth, 30);
}

void UpdateDialog::startDownload()
{
    target = update::downloadTarget (info);
    message.clear();

    // The download makes its own part file before a thread and a connection
    // are spent on it; nothing already in the folder is touched.
    try
    {
        task = std::make_unique<update::Download> (info, target);
    }
    catch (const std::system_error&)
    {
        task.reset();
    }
    if (task != nullptr && !task->started())
        task.reset();

    if (task == nullptr)
    {
        applog::write ("Update download not started: " + target.getFullPathName());
        message = startFailedText();
        setStage (Stage::failed);
        return;
    }
    part = task->part;
    setStage (Stage::downloading);
    startTimerHz (10);
}

void UpdateDialog::timerCallback()
{
    if (task == nullptr)
    {
        stopTimer();
        return;
    }
    repaint();
    if (task->hasFinished())
    {
        stopTimer();
        finishDownload();
    }
}

// Nothing is deleted here: the download already removed its own part file,
// and a file at the target is either the user's or was changed meanwhile.
void UpdateDialog::failCheck()
{
    message = checkFailedText();
    setStage (Stage::failed);
}

void UpdateDialog::finishDownload()
{
    bool placed = false, answered = false;
    int status = 0;
    juce::File placedFile;
    if (task != nullptr)
    {
        placed = task->succeeded();
        placedFile = task->placed();
        status = task->statusCode();
        // No answer at all (no network, no server): the download never began.
        answered = status != 0 || task->bytesDone() > 0;
        if (!placed)
            applog::write ("Update download failed: " + task->failure());
        task.reset();
    }

    if (placed && status <= 399 && update::verify (placedFile, info))
    {
        target = placedFile;
        setStage (Stage::ready);
    }
    else if (!placed && !answered)
    {
        message = startFailedText();
        setStage (Stage::failed);
    }
    else if (status > 399)
    {
        message = notDownloadedText (status);
        setStage (Stage::failed);
    }
    else
        failCheck();
}

void UpdateDialog::openOrInstall()
{
    if (!update::verify (target, info))
    {
        failCheck();
        return;
    }
    if (openFile)
        openFile (target);
    if (onClose)
        onClose();
}

void UpdateDialog::leftClicked()
{
    if (stage == Stage::downloading)
    {
        stopTimer();
        task.reset(); // its part file goes with it
        if (onClose)
            onClose();
    }
    else if (stage == Stage::failed)
    {
        if (openShop)
            openShop();
    }
    else if (onClose)
        onClose();
}

void UpdateDialog::rightClicked()
{
    if (stage == Stage::offer || stage == Stage::failed)
        startDownload();
    else if (stage == Stage::ready)
        openOrInstall();
}

void UpdateDialog::paint (juce::Graphics& g)
{
    DialogPanel::paint (g);

    const int w = getWidth(), h = getHeight();
    const int x = 22, contentWidth = juce::jmax (w - 44, 0);
    int y = 54;
    int left = h - 116;
    auto block = [&] (int wanted)
    {
        const int height = juce::jlimit (0, juce::jmax (left, 0), wanted);
        const juce::Rectangle<int> area (x, y, contentWidth, height);
        y += height;
        left -= height;
        return area;
    };
    auto fitted = [&g] (const juce::String& text, juce::Rectangle<int> area)
    { g.drawFittedText (text, area, juce::Justification::topLeft, 3, 1.0f); };
    auto bottomRow = [&] (const juce::String& text, int width)
    {
        g.setColour (palette::inkSoft);
        g.setFont (uiFont (11.5f, false));
        g.drawText (text, juce::Rectangle<int> (22, h - 48, juce::jmax (width, 0), 30),
                    juce::Justification::centredLeft, true);
    };

    g.setColour (palette::ink);
    g.setFont (uiFont (13.0f, false));

    switch (stage)
    {
    case Stage::offer:
    {
        g.setFont (uiFont (13.0f, true));
        fitted ("Korvalint " + info.version + utf8 (" is available \xe2\x80\x93 you have ") + runningVersion +
                    ".",
                block (24));
        if (!lines.isEmpty())
        {
            g.setColour (palette::inkSoft);
            g.setFont (uiFont (10.5f, true).withExtraKerningFactor (0.12f));
            fitted (utf8 ("WHAT\xe2\x80\x99S NEW"), block (18));

            int notesHeight = 0, shown = 0;
            for (int i = 0; i < juce::jmin (lines.size(), 8); ++i)
            {
                const auto layout = noteLayout (lines[i]);
                const int lineHeight = (int)std::ceil (layout.getHeight()) + 4;
                if (notesHeight + lineHeight > 264 || lineHeight > left)
                    break;
                const float firstLine = layout.getNumLines() > 0
                                            ? std::ceil (layout.getLine (0).getLineBoundsY().getLength())
                                            : 14.0f;
                g.setColour (palette::ink);
                g.setFont (uiFont (12.5f, false));
                g.drawText (utf8 ("\xe2\x80\xa2"), juce::Rectangle<float> (22.0f, (float)y, 14.0f, firstLine),
                            juce::Justification::centredLeft, false);
                layout.draw (g, juce::Rectangle<float> (36.0f, (float)y, (float)juce::jmax (w - 58, 0),
                                                        layout.getHeight()));
                y += lineHeight;
                left -= lineHeight;
                notesHeight += lineHeight;
                ++shown;
            }
            if (shown < lines.size())
            {
                g.setColour (palette::inkSoft);
                g.setFont (uiFont (12.5f, false));
                g.drawText (utf8 ("\xe2\x80\xa6"),
                            juce::Rectangle<int> (36, y, juce::jmax (w - 58, 0), juce::jlimit (0, 19, left)),
                            juce::Justification::topLeft, false);
            }
        }
        bottomRow (megabytes (info.size) + utf8 (" \xc2\xb7 ") + "Linux", 180);
        break;
    }
    case Stage::downloading:
    {
        fitted ("Downloading Korvalint " + info.version + " to " + folderText (target.getParentDirectory()) +
                    " " + utf8 ("\xe2\x80\xa6"),
                block (26));
        const juce::int64 done = task != nullptr ? task->bytesDone() : 0;
        const juce::int64 announced = task != nullptr ? task->bytesAnnounced() : -1;
        const juce::int64 total = announced > 0 ? announced : info.size;
        const float barWidth = (float)contentWidth;
        const float fraction =
            juce::jlimit (0.0f, 1.0f, (float)((double)done / (double)juce::jmax<juce::int64> (total, 1)));
        g.setColour (palette::panelDark);
        g.fillRoundedRectangle (22.0f, (float)y, barWidth, 8.0f, 4.0f);
        g.setColour (palette::teal);
        g.fillRoundedRectangle (22.0f, (float)y, barWidth * fraction, 8.0f, 4.0f);
        bottomRow (megabytes (done) + " of " + megabytes (total), 200);
        break;
    }
    case Stage::ready:
    {
        juce::Path tick;
        tick.startNewSubPath (23.0f, 63.0f);
        tick.lineTo (27.0f, 67.0f);
        tick.lineTo (34.0f, 58.0f);
        g.setColour (palette::teal);
        g.strokePath (
            tick, juce::PathStrokeType (2.0f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
        g.setFont (uiFont (13.0f, true));
        g.drawText ("Checked.", juce::Rectangle<int> (40, 54, juce::jmax (w - 62, 0), 20),
                    juce::Justification::topLeft, true);
        block (20);
        g.setColour (palette::ink);
        g.setFont (uiFont (13.0f, false));
        fitted ("Open the package and install it (it replaces the old version). Quit Korvalint first.",
                block (60));
        bottomRow (target.getParentDirectory().getFileName() + utf8 (" \xe2\x80\xba ") + target.getFileName(),
                   leftButton.getX() - 30);
        break;
    }
    case Stage::failed:
        fitted (message, block (60));
        break;
    }
}
} // namespace kv
