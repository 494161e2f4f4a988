// The real program killed outright, then started again: it offers the crash
// report, and SEND EMAIL hands the written report to the desktop's mail
// program. Stand-ins for xdg-email and xdg-open early on the PATH record the
// arguments they get, one NUL-terminated argument after another.
// The program's own headers come before the X11 ones, whose macros (KeyPress) clash with them.
#include "app/ProblemReport.h"
#include "panels/MessageDialog.h"
#include "support/TempFolder.h"
#include "ui/Look.h"

#include "ProgramSupport.h"

namespace
{
using namespace kv::programtest;

// Records its arguments into a file named after itself in the folder (whole:
// written beside it, then renamed), then ends with the given exit code.
void writeStandIn (const juce::File& bin, const juce::String& name, int exitCode)
{
    const auto script = bin.getChildFile (name);
    const auto record = bin.getChildFile (name + ".args");
    const auto part = "'" + record.getFullPathName() + ".part'";
    ASSERT_TRUE (script.replaceWithText ("#!/bin/sh\nprintf '%s\\0' \"$@\" > " + part + "\nmv " + part +
                                             " '" + record.getFullPathName() + "'\nexit " +
                                             juce::String (exitCode) + "\n",
                                         false, false, nullptr));
    ASSERT_TRUE (script.setExecutePermission (true));
}

juce::StringArray recordedArguments (const juce::File& record)
{
    juce::MemoryBlock bytes;
    if (!record.loadFileAsData (bytes))
        return {};
    juce::StringArray arguments;
    const auto* data = static_cast<const char*> (bytes.getData());
    size_t start = 0;
    for (size_t i = 0; i < bytes.getSize(); ++i)
        if (data[i] == 0)
        {
            arguments.add (juce::String::fromUTF8 (data + start, (int)(i - start)));
            start = i + 1;
        }
    return arguments;
}

// Where a button of the crash dialog sits on the main screen, in design
// units: the dialog is laid out as the program lays it out, with its fonts.
juce::Point<int> crashDialogButton (int index)
{
    auto [regular, bold] = kv::Look::readUiFonts ({});
    kv::Look::setUiFonts (regular, bold);
    kv::MessageDialog dialog ("KORVALINT QUIT UNEXPECTEDLY", {},
                              juce::StringArray{"NOT NOW", "SHOW FILE", "SEND EMAIL"});
    dialog.setBounds (230, 130, 460, 230);
    return dialog.buttons[index]->getBounds().getCentre() + dialog.getPosition();
}

class ProblemReportProgram : public ::testing::Test
{
protected:
    void SetUp() override
    {
        oldPath = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::setenv (name, root[name].getFullPathName().toRawUTF8(), 1);
        ASSERT_TRUE (bin.createDirectory());
        ::setenv ("PATH", (bin.getFullPathName() + ":" + oldPath).toRawUTF8(), 1);
        logFolder = root["XDG_STATE_HOME/Korvalint"];
        log = logFolder.getChildFile ("Korvalint.log");
    }

    void TearDown() override
    {
        ::setenv ("PATH", oldPath.toRawUTF8(), 1);
        for (const char* name : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            ::unsetenv (name);
    }

    kv::test::TempFolder root{"kv-report-program"};
    juce::File bin = root["bin"];
    juce::File logFolder, log;
    juce::String oldPath;
};
} // namespace

TEST_F (ProblemReportProgram, AfterAKillTheNextStartOffersTheReportAndMailsIt)
{
    // Before the private display: what this process opens of the display
    // must not be on a server that goes away before the process ends.
    const auto send = crashDialogButton (2);
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());
    writeStandIn (bin, "xdg-email", 0);
    writeStandIn (bin, "xdg-open", 0);

    {
        Program first ({});
        ASSERT_TRUE (first.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", first.processId()).has_value());
        EXPECT_FALSE (log.loadFileAsString().contains ("Offering crash report"));
        first.signal (SIGKILL);
        ASSERT_TRUE (first.waitForExit().has_value());
    }

    Program again ({});
    ASSERT_TRUE (again.started());
    const auto window = waitForWindow ("Korvalint", again.processId());
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (waitForLogLine (log, "  Offering crash report\n")) << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains ("\nLast run ended unexpectedly\n"));
    // The dialog is in place once that line is written (the click reaches it whenever the
    // program reads it); the picture waits for the painting to settle.
    waitForStillPicture (*window);
    writeWindowPicture (*window, "ProblemReportProgram.png");

    click (toScreen (*window, send.x, send.y));
    ASSERT_TRUE (waitForLogLine (log, "  Sending report by mail\n")) << log.loadFileAsString();
    const auto record = bin.getChildFile ("xdg-email.args");
    ASSERT_TRUE (waitForFile (record));

    const auto reports = logFolder.findChildFiles (juce::File::findFiles, false, "Korvalint-Report-*");
    ASSERT_EQ (reports.size(), 1);
    const auto report = reports[0];
    EXPECT_TRUE (report.loadFileAsString().startsWith ("KORVALINT CRASH REPORT\r\n"));
    EXPECT_TRUE (report.loadFileAsString().contains ("No crash details in the log"));

    const auto arguments = recordedArguments (record);
    ASSERT_EQ (arguments.size(), 8) << arguments.joinIntoString ("|");
    EXPECT_EQ (arguments[0], "--utf8");
    EXPECT_EQ (arguments[1], "--subject");
    EXPECT_EQ (arguments[2], juce::String ("Korvalint ") + KV_VERSION + " crash report");
    EXPECT_EQ (arguments[3], "--body");
    EXPECT_TRUE (arguments[4].startsWith ("Hi Ferol,\n\nKorvalint quit unexpectedly. What were you doing"));
    EXPECT_TRUE (arguments[4].endsWith ("The report is attached (" + report.getFileName() + ").\n"));
    EXPECT_EQ (arguments[5], "--attach");
    EXPECT_EQ (arguments[6], report.getFullPathName());
    EXPECT_EQ (arguments[7], juce::String (kv::applog::supportAddress));
    EXPECT_FALSE (bin.getChildFile ("xdg-open.args").exists()) << "the mail program took it";
    EXPECT_FALSE (log.loadFileAsString().contains ("using mailto"));

    again.signal (SIGTERM);
    const auto status = again.waitForExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (*status, 0);
}
