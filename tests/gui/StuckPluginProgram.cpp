// The real program with a plug-in that never comes back from its processing:
// SIGTERM still ends it with the session saved, and the next start holds the
// plug-in back as one the last run crashed in. The sound card is a JACK
// server with its dummy back end; the plug-in is the test fixture built in
// the tree, told to hang by its trigger file.
#include "JackServer.h"
#include "ProgramSupport.h"
#include "project/Project.h"
#include "support/TempFolder.h"

namespace
{
using namespace kv::programtest;

class StuckPluginProgram : public ProgramFixture
{
protected:
    StuckPluginProgram() : ProgramFixture ("kv-stuckprog") {}
};
} // namespace

TEST_F (StuckPluginProgram, SigtermEndsTheProgramAndTheNextStartHoldsThePluginBack)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    JackServer jack ("kvhp" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ASSERT_TRUE (writeJackDeviceSettings (dataFolder.getChildFile ("Korvalint.settings")));

    // The program scans a folder holding the fixture alone.
    const auto folder = root.getChildFile ("vst3");
    ASSERT_TRUE (folder.createDirectory());
    const auto bundle = folder.getChildFile ("FaultyPass.vst3");
    ASSERT_TRUE (juce::File (KV_FAULTY_BUNDLE).createSymbolicLink (bundle, true));
    ::setenv ("KORVALINT_VST3_FOLDERS", folder.getFullPathName().toRawUTF8(), 1);
    const auto trigger = root.getChildFile ("trigger");
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
    ::setenv ("KV_FAULTY_TRIGGER", trigger.getFullPathName().toRawUTF8(), 1);

    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile (found, bundle.getFullPathName());
    ASSERT_FALSE (found.isEmpty());
    kv::Project session;
    session.slots[1].used = true;
    session.slots[1].description = *found[0];
    const auto sessionFile = dataFolder.getChildFile ("session.korvalint");
    ASSERT_TRUE (session.save (sessionFile));

    const auto log = logFolder.getChildFile ("Korvalint.log");
    const auto marker = logFolder.getChildFile ("crashed-in");
    {
        Program program ({});
        ASSERT_TRUE (program.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
        ASSERT_TRUE (waitForLogLine (log, "Audio device: JACK")) << log.loadFileAsString();
        ASSERT_TRUE (waitForLogLine (log, "Plugin loaded: FaultyPass")) << log.loadFileAsString();

        ASSERT_TRUE (trigger.replaceWithText ("hang"));
        ASSERT_TRUE (waitForLogLine (log, "Slot 2: FaultyPass stopped responding while processing audio"))
            << log.loadFileAsString();
        EXPECT_TRUE (marker.loadFileAsString().startsWith (found[0]->createIdentifierString() + "\t"))
            << "a kill now leaves the plug-in named for the next start";

        const auto quitAt = juce::Time::getCurrentTime() - juce::RelativeTime::seconds (1.0);
        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program\n" << log.loadFileAsString();
        EXPECT_EQ (*status, 0);
        const auto text = log.loadFileAsString();
        EXPECT_TRUE (text.contains ("Quitting while plugin FaultyPass is not responding")) << text;
        EXPECT_TRUE (text.contains ("Quit")) << text;
        EXPECT_GE (sessionFile.getLastModificationTime(), quitAt) << "the session was saved at quit";
    }
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
    const auto saved = kv::Project::load (sessionFile);
    ASSERT_TRUE (saved.has_value());
    EXPECT_TRUE (saved->slots[1].used);
    EXPECT_EQ (saved->slots[1].description.name, "FaultyPass");
    EXPECT_TRUE (marker.existsAsFile()) << "the quit left the plug-in named for the next start";
    EXPECT_TRUE (logFolder.getChildFile ("running").existsAsFile()) << "the run did not finish";

    {
        Program program ({});
        ASSERT_TRUE (program.started());
        ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
        ASSERT_TRUE (waitForLogLine (log, "Slot 2: not loading FaultyPass (last run crashed in it)"))
            << log.loadFileAsString();
        // The last run could not close its device: it did not end cleanly.
        EXPECT_TRUE (log.loadFileAsString().contains (
            "Last run ended unexpectedly, crash in plugin Korvalint Tests: FaultyPass"))
            << log.loadFileAsString();
        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value());
        EXPECT_EQ (*status, 0);
    }
    const auto settings = juce::parseXML (dataFolder.getChildFile ("Korvalint.settings"));
    ASSERT_NE (settings, nullptr);
    EXPECT_TRUE (settings->toString().contains ("crashes")) << "the plug-in is listed as crashed in";
    EXPECT_FALSE (marker.existsAsFile());

    ::unsetenv ("KORVALINT_VST3_FOLDERS");
    ::unsetenv ("KV_FAULTY_TRIGGER");
}
