#include "ProgramSupport.h"

// These tests start the real program. It runs with its data and log folders
// in a temporary folder (XDG_DATA_HOME, XDG_STATE_HOME) and, for the window
// tests, on the display the tests run on (xvfb-run without a window manager).
namespace
{
using namespace kv::programtest;

class ProgramTest : public ProgramFixture
{
protected:
    ProgramTest() : ProgramFixture ("program") {}
};

TEST_F (ProgramTest, OpensItsWindowAtTheSavedPlaceKeepsItsLogAndQuits)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const juce::Point<int> savedPos{20, 40};
    dataFolder.createDirectory();
    dataFolder.getChildFile ("Korvalint.settings")
        .replaceWithText ("<PROPERTIES><VALUE name=\"windowSize\" val=\"0.8\"/>"
                          "<VALUE name=\"windowPos\" val=\"20,40\"/></PROPERTIES>");

    CloseRequester closer;
    ASSERT_TRUE (closer.ready());

    // "--scan-vst3" with only one more argument is an ordinary start.
    Program program ({"--scan-vst3", "only-one"});
    ASSERT_TRUE (program.started());

    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value()) << "no Korvalint window appeared";

    // Without a window manager the frame is 0, so the window is the content.
    const auto screen = rootArea();
    const auto scale = wg::clampScale (wg::fittedScale (1.0, screen));
    const auto size = wg::contentSizeFor (scale);
    EXPECT_EQ (window->bounds.getWidth(), size.x);
    EXPECT_EQ (window->bounds.getHeight(), size.y);
    EXPECT_EQ (window->bounds.getPosition(), wg::placeWindow (savedPos, size, screen));

    const auto log = logFolder.getChildFile ("Korvalint.log");
    EXPECT_TRUE (logFolder.getChildFile ("running").existsAsFile());
    EXPECT_TRUE (log.loadFileAsString().startsWith ("Korvalint "));
    EXPECT_TRUE (log.loadFileAsString().contains (
        "  Window: saved 80 % at 20, 40, screen 0 0 " + juce::String (screen.getWidth()) + " " +
        juce::String (screen.getHeight()) + ", opened " + juce::String (wg::percentOf (scale)) + " % at "));

    ASSERT_TRUE (closer.requestClose (window->id));
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value()) << "the program did not quit";
    EXPECT_EQ (*status, 0);

    juce::StringArray lines;
    lines.addLines (log.loadFileAsString().trimEnd());
    ASSERT_FALSE (lines.isEmpty());
    EXPECT_TRUE (lines[lines.size() - 1].matchesWildcard ("??:??:??  Quit", false))
        << lines.joinIntoString ("\n");
    EXPECT_TRUE (lines[lines.size() - 2].contains (
        "  Window at quit: " + juce::String (wg::percentOf (scale)) + " % at "));
    EXPECT_FALSE (logFolder.getChildFile ("running").exists());
    EXPECT_FALSE (logFolder.getChildFile ("loading").exists());

    const auto settings = juce::parseXML (dataFolder.getChildFile ("Korvalint.settings"));
    ASSERT_NE (settings, nullptr);
    auto* pos = settings->getChildByAttribute ("name", "windowPos");
    ASSERT_NE (pos, nullptr);
    EXPECT_EQ (pos->getStringAttribute ("val"),
               juce::String (window->bounds.getX()) + "," + juce::String (window->bounds.getY()));
    EXPECT_NE (settings->getChildByAttribute ("name", "keys"), nullptr);
}

TEST_F (ProgramTest, SecondCopyLeavesTheFirstAloneAndSigtermQuits)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    Program first ({});
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (waitForWindow ("Korvalint", first.processId()).has_value());
    const auto log = logFolder.getChildFile ("Korvalint.log");
    const auto firstLog = log.loadFileAsString();

    // A second start with the same folders says so, touches neither log nor markers, and ends
    // when asked to (its message box waits for an answer).
    Program second ({});
    ASSERT_TRUE (second.started());
    ASSERT_TRUE (waitForNamedWindow ("KORVALINT IS ALREADY RUNNING", patienceMs).has_value());
    second.signal (SIGTERM);
    const auto secondStatus = second.waitForExit();
    ASSERT_TRUE (secondStatus.has_value());
    EXPECT_EQ (*secondStatus, 0);
    // The first copy may still be adding lines (its plug-in scan ends meanwhile); the second adds none.
    const auto logNow = log.loadFileAsString();
    EXPECT_TRUE (logNow.startsWith (firstLog)) << logNow;
    EXPECT_EQ (logNow.indexOf ("\nStarted "), logNow.lastIndexOf ("\nStarted ")) << logNow;
    EXPECT_FALSE (logFolder.getChildFile ("Korvalint-previous.log").exists());
    EXPECT_TRUE (logFolder.getChildFile ("running").existsAsFile());

    first.signal (SIGTERM);
    const auto status = first.waitForExit();
    ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program";
    EXPECT_EQ (*status, 0);
    EXPECT_TRUE (log.loadFileAsString().endsWith ("  Quit\n"));
    EXPECT_FALSE (logFolder.getChildFile ("running").exists());
}

TEST_F (ProgramTest, ScanChildWritesItsResultAndNoLog)
{
    const juce::File bundle ("/usr/lib/vst3/ZamComp.vst3");
    const auto output = root.getChildFile ("scan/result.xml");
    output.getParentDirectory().createDirectory();

    struct Case
    {
        juce::String bundlePath;
        bool expectPlugins;
    };
    std::vector<Case> cases{{root.getChildFile ("missing.vst3").getFullPathName(), false}};
    if (bundle.isDirectory())
        cases.push_back ({bundle.getFullPathName(), true});

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.bundlePath);
        output.deleteFile();
        Program program ({"--scan-vst3", c.bundlePath, output.getFullPathName()});
        ASSERT_TRUE (program.started());
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (*status, 0);

        const auto xml = juce::parseXML (output);
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasTagName ("SCAN"));
        if (c.expectPlugins)
        {
            ASSERT_GE (xml->getNumChildElements(), 1);
            juce::PluginDescription d;
            ASSERT_TRUE (d.loadFromXml (*xml->getChildElement (0)));
            EXPECT_EQ (d.pluginFormatName, "VST3");
            EXPECT_TRUE (d.name.containsIgnoreCase ("ZamComp"));
        }
        else
        {
            EXPECT_EQ (xml->getNumChildElements(), 0);
        }
        EXPECT_FALSE (output.getSiblingFile ("result.xml.part").exists());
    }

    EXPECT_FALSE (root.getChildFile ("state").exists());
    EXPECT_FALSE (root.getChildFile ("data").exists());
}
} // namespace
