// The real program with a plug-in that never comes back from a call: from
// its processing on the audio thread, or from any call the message thread
// makes into it (its settings at start, its window, getting ready after a
// device restart, a reset, saving it or destroying it at quit), or from
// painting its window, which stops the window without any such call. In each case
// the plug-in is named for the next start within seconds, SIGTERM still ends
// the program, and the next start holds that plug-in back, says why, and
// loads the plug-in of the slot after it. The start after a good one still
// holds it back, until the user chooses it again in its slot. The sound card is a JACK server
// with its dummy back end; the plug-in is the test fixture built in the tree,
// told what to do by its trigger file.
#include "JackServer.h"
#include "ProgramSupport.h"
#include "project/Project.h"
#include "sets/SetList.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

namespace
{
using namespace kv::programtest;

// Detection comes 1.5 s (processing) or 3 s (any other call) after the hang
// begins; a bound far above both that a detection ten times too late misses.
constexpr juce::int64 detectionBoundMs = 8000;

enum class Action
{
    none,       // the hang comes at start
    openWindow, // OPEN on the slot's card
    bufferSize, // the server's buffer size changes: the device restarts
    wait,       // the program's own timer gets there
    quit        // SIGTERM
};

struct Case
{
    const char* word; // the fixture's trigger
    int slot;         // where the fixture stands; ZamComp stands after it
    Action action;
    const char* doing; // as the log says it
};

const Case cases[] = {
    {"hang", 0, Action::wait, "processing audio"},
    {"hang-set-state", 0, Action::none, "restoring its settings"},
    {"hang-editor", 0, Action::openWindow, "opening its window"},
    // Painting is no call the program makes: the window stops answering.
    {"hang-paint", 0, Action::openWindow, "showing its window"},
    {"hang-prepare", 1, Action::bufferSize, "getting ready to play"},
    {"hang-release", 2, Action::bufferSize, "getting ready to play"},
    {"hang-reset", 1, Action::wait, "resetting after invalid audio"},
    {"hang-get-state", 2, Action::quit, "saving its settings"},
    {"hang-destructor", 1, Action::quit, "being removed"},
};

// Rows are named by their trigger in the test's output.
void PrintTo (const Case& c, std::ostream* out)
{
    *out << c.word;
}

class StuckPluginProgram : public ProgramFixture
{
protected:
    StuckPluginProgram() : ProgramFixture ("kv-stuckprog") {}

    // The program scans a folder holding the fixture and ZamComp alone;
    // their descriptions as the program finds them.
    void SetUp() override
    {
        ProgramFixture::SetUp();
        const auto folder = root.getChildFile ("vst3");
        ASSERT_TRUE (folder.createDirectory());
        const auto bundle = folder.getChildFile ("FaultyPass.vst3");
        ASSERT_TRUE (juce::File (KV_FAULTY_BUNDLE).createSymbolicLink (bundle, true));
        const auto zam = folder.getChildFile ("ZamComp.vst3");
        ASSERT_TRUE (juce::File ("/usr/lib/vst3/ZamComp.vst3").createSymbolicLink (zam, true));
        ::setenv ("KORVALINT_VST3_FOLDERS", folder.getFullPathName().toRawUTF8(), 1);
        ::setenv ("KV_FAULTY_TRIGGER", trigger.getFullPathName().toRawUTF8(), 1);

        juce::VST3PluginFormat vst3;
        juce::OwnedArray<juce::PluginDescription> found;
        vst3.findAllTypesForFile (found, bundle.getFullPathName());
        ASSERT_FALSE (found.isEmpty());
        faulty = *found[0];
        found.clear();
        vst3.findAllTypesForFile (found, zam.getFullPathName());
        ASSERT_FALSE (found.isEmpty());
        zamComp = *found[0];

        ASSERT_TRUE (trigger.replaceWithText ("pass"));
        // The host hands the plug-in only a state in its own form.
        juce::String error;
        const auto instance = vst3.createInstanceFromDescription (faulty, 48000.0, 512, error);
        ASSERT_NE (instance, nullptr) << error;
        instance->getStateInformation (faultyState);
        ASSERT_GT (faultyState.getSize(), 0u);
    }

    void TearDown() override
    {
        ::unsetenv ("KORVALINT_VST3_FOLDERS");
        ::unsetenv ("KV_FAULTY_TRIGGER");
        ProgramFixture::TearDown();
    }

    const juce::File trigger = juce::File::getSpecialLocation (juce::File::tempDirectory)
                                   .getChildFile ("kv-faulty-trigger-" + juce::String (::getpid()));
    juce::PluginDescription faulty, zamComp;
    juce::MemoryBlock faultyState;
};

juce::String slotText (int slot)
{
    return "Slot " + juce::String (slot + 1) + ": ";
}

// The held-back plug-ins as the settings file stores them; empty when none.
juce::String storedHeldBack (const juce::File& settingsFile)
{
    const auto xml = juce::parseXML (settingsFile);
    if (xml == nullptr)
        return {};
    for (auto* value : xml->getChildIterator())
        if (value->getStringAttribute ("name") == "heldBack")
            return value->getStringAttribute ("val");
    return {};
}
} // namespace

// One row per call the plug-in never returns from.
class StuckPluginProgramRow : public StuckPluginProgram, public ::testing::WithParamInterface<Case>
{
};

TEST_P (StuckPluginProgramRow, APluginThatNeverReturnsIsHeldBackAtEveryStartUntilChosenAgain)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    const auto log = logFolder.getChildFile ("Korvalint.log");
    const auto marker = logFolder.getChildFile ("crashed-in");
    const auto loadingMarker = logFolder.getChildFile ("loading");
    const auto since = trigger.getSiblingFile (trigger.getFileName() + ".since");
    const auto seen = trigger.getSiblingFile (trigger.getFileName() + ".seen");
    const auto sessionFile = dataFolder.getChildFile ("session.korvalint");
    const auto settingsFile = dataFolder.getChildFile ("Korvalint.settings");
    const auto& c = GetParam();
    {
        dataFolder.deleteRecursively();
        logFolder.deleteRecursively();
        since.deleteFile();
        JackServer jack ("kvhp" + juce::String (::getpid()));
        ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
        ASSERT_TRUE (writeJackDeviceSettings (dataFolder.getChildFile ("Korvalint.settings")));

        kv::Project session;
        session.slots[(size_t)c.slot].used = true;
        session.slots[(size_t)c.slot].description = faulty;
        session.slots[(size_t)c.slot].state = faultyState;
        session.slots[(size_t)c.slot + 1].used = true;
        session.slots[(size_t)c.slot + 1].description = zamComp;
        ASSERT_TRUE (session.save (sessionFile));
        ASSERT_TRUE (trigger.replaceWithText (c.action == Action::none ? c.word : "pass"));

        const auto stuckLine = slotText (c.slot) + "FaultyPass stopped responding while " + c.doing;
        {
            Program program ({});
            ASSERT_TRUE (program.started());
            ASSERT_TRUE (waitForWindow ("Korvalint", program.processId()).has_value());
            ASSERT_TRUE (waitForLogLine (log, "Audio device: JACK")) << log.loadFileAsString();
            if (c.action != Action::none)
            {
                ASSERT_TRUE (waitForLogLine (log, "Plugin loaded: FaultyPass")) << log.loadFileAsString();
                ASSERT_TRUE (waitForLogLine (log, "Plugin loaded: ZamComp")) << log.loadFileAsString();
                ASSERT_TRUE (trigger.replaceWithText (c.word));
                for (int waited = 0; waited < patienceMs && seen.loadFileAsString() != c.word; waited += 20)
                    juce::Thread::sleep (20);
                ASSERT_EQ (seen.loadFileAsString(), c.word) << "the plug-in never read its trigger";
            }
            switch (c.action)
            {
            case Action::openWindow:
            {
                const auto window = waitForWindow ("Korvalint", program.processId());
                ASSERT_TRUE (window.has_value());
                // The card's OPEN button, in design units.
                click (toScreen (*window, 74 + 152 * c.slot + 66, 276 + 133));
                break;
            }
            case Action::bufferSize:
                runTool ({"jack_bufsize", "512"});
                break;
            case Action::quit:
                program.signal (SIGTERM);
                break;
            case Action::none:
            case Action::wait:
                break;
            }

            ASSERT_TRUE (waitForLogLine (log, stuckLine)) << log.loadFileAsString();
            const auto seenMs = juce::Time::currentTimeMillis();
            ASSERT_TRUE (waitForFile (since));
            EXPECT_LT (seenMs - since.loadFileAsString().getLargeIntValue(), detectionBoundMs)
                << "the plug-in was named too late";
            EXPECT_TRUE (marker.loadFileAsString().startsWith (faulty.createIdentifierString() + "\t"))
                << "a kill now leaves the plug-in named for the next start";
            if (c.action == Action::none)
            {
                // Made and given its settings one at a time: only the plug-in
                // inside the call is named, not those waiting their turn.
                const auto loading = loadingMarker.loadFileAsString();
                EXPECT_TRUE (loading.contains (faulty.createIdentifierString())) << loading;
                EXPECT_FALSE (loading.contains (zamComp.createIdentifierString())) << loading;
            }

            if (c.action != Action::quit)
                program.signal (SIGTERM);
            const auto status = program.waitForExit();
            ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program\n" << log.loadFileAsString();
            EXPECT_EQ (*status, 0);
            const auto text = log.loadFileAsString();
            EXPECT_TRUE (text.contains ("Quitting while plugin FaultyPass is not responding")) << text;
            EXPECT_TRUE (text.contains ("Quit\n")) << text;
        }
        ASSERT_TRUE (trigger.replaceWithText ("pass"));
        const auto saved = kv::Project::load (sessionFile);
        ASSERT_TRUE (saved.has_value());
        EXPECT_EQ (saved->slots[(size_t)c.slot].description.name, "FaultyPass");
        EXPECT_TRUE (marker.existsAsFile()) << "the quit left the plug-in named for the next start";
        EXPECT_TRUE (logFolder.getChildFile ("running").existsAsFile()) << "the run did not finish";

        {
            Program program ({});
            ASSERT_TRUE (program.started());
            const auto window = waitForWindow ("Korvalint", program.processId());
            ASSERT_TRUE (window.has_value());
            ASSERT_TRUE (waitForLogLine (log, slotText (c.slot) +
                                                  "not loading FaultyPass (last run: it stopped "
                                                  "responding while " +
                                                  c.doing + ")"))
                << log.loadFileAsString();
            EXPECT_TRUE (log.loadFileAsString().contains (
                "Last run ended unexpectedly, plugin Korvalint Tests: FaultyPass stopped responding while " +
                juce::String (c.doing)))
                << log.loadFileAsString();
            ASSERT_TRUE (waitForLogLine (log, "Plugin loaded: ZamComp")) << log.loadFileAsString();
            writeWindowPicture (*window, "StuckPluginProgram-held-back-" + juce::String (c.word) + ".png");
            program.signal (SIGTERM);
            const auto status = program.waitForExit();
            ASSERT_TRUE (status.has_value());
            EXPECT_EQ (*status, 0);
        }
        const auto settings = juce::parseXML (settingsFile);
        ASSERT_NE (settings, nullptr);
        EXPECT_TRUE (settings->toString().contains ("crashes")) << "the plug-in is listed as crashed in";
        EXPECT_TRUE (storedHeldBack (settingsFile).startsWith (faulty.createIdentifierString() + "\tstuck\t"))
            << settings->toString();
        EXPECT_FALSE (marker.existsAsFile());
        EXPECT_FALSE (logFolder.getChildFile ("running").existsAsFile())
            << "the held-back start quit cleanly";
        const auto keptSession = kv::Project::load (sessionFile);
        ASSERT_TRUE (keptSession.has_value());
        EXPECT_EQ (keptSession->slots[(size_t)c.slot].description.name, "FaultyPass");
        EXPECT_EQ (keptSession->slots[(size_t)c.slot].state, saved->slots[(size_t)c.slot].state)
            << "the held-back slot's settings were kept";

        // A third start after the good one: still held back, so the same
        // trigger freezes nothing; then the user chooses it again in its slot.
        ASSERT_TRUE (trigger.replaceWithText (c.word));
        {
            Program program ({});
            ASSERT_TRUE (program.started());
            const auto window = waitForWindow ("Korvalint", program.processId());
            ASSERT_TRUE (window.has_value());
            ASSERT_TRUE (waitForLogLine (log, slotText (c.slot) +
                                                  "not loading FaultyPass (an earlier run: it stopped "
                                                  "responding while " +
                                                  c.doing + ")"))
                << log.loadFileAsString();
            ASSERT_TRUE (waitForLogLine (log, "Plugin loaded: ZamComp")) << log.loadFileAsString();
            EXPECT_FALSE (log.loadFileAsString().contains ("Plugin loaded: FaultyPass"));
            writeWindowPicture (*window,
                                "StuckPluginProgram-still-held-back-" + juce::String (c.word) + ".png");

            ASSERT_TRUE (trigger.replaceWithText ("pass"));
            // The card's name, in design units, opens the list; the search
            // finds the plug-in and Return chooses it.
            click (toScreen (*window, 74 + 152 * c.slot + 66, 276 + 36));
            ASSERT_TRUE (waitForLogLine (log, "Plugin list shown")) << log.loadFileAsString();
            runTool ({"xdotool", "type", "--delay", "40", "FaultyPass"});
            runTool ({"xdotool", "key", "Return"});
            ASSERT_TRUE (waitForLogLine (log, "Plugin loaded: FaultyPass")) << log.loadFileAsString();
            const auto text = log.loadFileAsString();
            EXPECT_TRUE (text.contains ("Plugin chosen for slot " + juce::String (c.slot + 1) +
                                        ": Korvalint Tests: FaultyPass"))
                << text;
            EXPECT_TRUE (text.contains ("No longer holding back FaultyPass")) << text;
            EXPECT_FALSE (text.contains ("FaultyPass stopped responding")) << text;
            EXPECT_EQ (storedHeldBack (settingsFile), "") << "the settings were saved at once";

            program.signal (SIGTERM);
            const auto status = program.waitForExit();
            ASSERT_TRUE (status.has_value());
            EXPECT_EQ (*status, 0);
        }
        EXPECT_EQ (storedHeldBack (settingsFile), "");
        const auto retried = kv::Project::load (sessionFile);
        ASSERT_TRUE (retried.has_value());
        EXPECT_EQ (retried->slots[(size_t)c.slot].description.name, "FaultyPass");
    }
    trigger.deleteFile();
    since.deleteFile();
    seen.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (EveryCall, StuckPluginProgramRow, ::testing::ValuesIn (cases),
                          [] (const ::testing::TestParamInfo<Case>& info) {
                              return juce::String (info.param.word).replaceCharacter ('-', '_').toStdString();
                          });

TEST_F (StuckPluginProgram, ASecondStartWhileACopyRunsSaysSo)
{
    Program first ({});
    ASSERT_TRUE (first.started());
    ASSERT_TRUE (waitForWindow ("Korvalint", first.processId()).has_value());

    const auto output = root.getChildFile ("second.txt");
    Program second ({}, KV_APP_BINARY, output);
    ASSERT_TRUE (second.started());
    for (int waited = 0; waited < patienceMs && !output.loadFileAsString().contains ("already running");
         waited += 100)
        juce::Thread::sleep (100);
    EXPECT_TRUE (output.loadFileAsString().contains ("Korvalint is already running"))
        << output.loadFileAsString();
    const auto box = waitForNamedWindow ("KORVALINT IS ALREADY RUNNING", patienceMs);
    EXPECT_TRUE (box.has_value()) << "the second start says so on screen";
    if (box.has_value())
        writeWindowPicture (*box, "StuckPluginProgram-already-running.png");

    second.signal (SIGTERM);
    const auto secondStatus = second.waitForExit();
    ASSERT_TRUE (secondStatus.has_value());
    first.signal (SIGTERM);
    const auto firstStatus = first.waitForExit();
    ASSERT_TRUE (firstStatus.has_value());
    EXPECT_EQ (*firstStatus, 0);
}

// A set plays on into a song whose sound holds a plug-in that froze an
// earlier run (held back since): the sound is applied without it, and the
// window goes on answering.
TEST_F (StuckPluginProgram, ASetSongsSoundLeavesOutAHeldBackPlugin)
{
    const auto log = logFolder.getChildFile ("Korvalint.log");
    ASSERT_TRUE (trigger.replaceWithText ("hang-set-state"));

    kv::SetList set;
    set.name = "Gig";
    for (const auto* name : {"One", "Two"})
    {
        const auto song = root.getChildFile ("songs/" + juce::String (name) + ".wav");
        song.getParentDirectory().createDirectory();
        ASSERT_TRUE (
            kv::test::writeAudioFile (song, kv::test::makeSine (1, 44100.0, 4.0, 440.0, 0.4f), 44100.0));
        kv::SetSong s;
        s.settings.file = song.getFullPathName();
        set.songs.push_back (s);
    }
    set.songs[1].sound = "Faulty";
    kv::Project sound;
    sound.slots[2].used = true;
    sound.slots[2].description = faulty;
    sound.slots[2].state = faultyState;
    const auto soundFile = kv::projectFileFor ("Faulty");
    ASSERT_TRUE (soundFile.getFullPathName().startsWith (root.getFullPathName()))
        << soundFile.getFullPathName();
    ASSERT_TRUE (soundFile.getParentDirectory().createDirectory());
    ASSERT_TRUE (sound.save (soundFile));
    const auto setFile = kv::setFileFor ("Gig");
    ASSERT_TRUE (kv::writeSetFile (set, setFile));

    dataFolder.createDirectory();
    auto settings = std::make_unique<juce::XmlElement> ("PROPERTIES");
    const std::pair<const char*, juce::String> values[] = {
        {"setFile", setFile.getFullPathName()},
        {"setCur", "0"},
        {"setTab", "1"},
        {"heldBack", faulty.createIdentifierString() + "\tstuck\trestoring its settings"}};
    for (const auto& [key, value] : values)
    {
        auto* e = settings->createNewChildElement ("VALUE");
        e->setAttribute ("name", key);
        e->setAttribute ("val", value);
    }
    ASSERT_TRUE (settings->writeTo (dataFolder.getChildFile ("Korvalint.settings")));

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (waitForLogLine (log, "Set opened: Gig (2 songs)")) << log.loadFileAsString();
    // The catalogue knows the plug-in, so the sound finds it installed.
    ASSERT_TRUE (waitForLogLine (log, "VST3 2,")) << log.loadFileAsString();

    runTool ({"xdotool", "windowfocus", "--sync", window->id});
    runTool ({"xdotool", "key", "Next"});
    ASSERT_TRUE (waitForLogLine (log, "Set: sound Faulty")) << log.loadFileAsString();
    ASSERT_TRUE (waitForLogLine (log, "Slot 3: not loading FaultyPass (an earlier run: it stopped responding "
                                      "while restoring its settings)"))
        << log.loadFileAsString();

    // Still answering: a quit asked for by SIGTERM runs the normal way.
    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program\n" << log.loadFileAsString();
    EXPECT_EQ (*status, 0);
    const auto text = log.loadFileAsString();
    EXPECT_FALSE (text.contains ("Loading plugin: Korvalint Tests: FaultyPass")) << text;
    EXPECT_FALSE (text.contains ("FaultyPass stopped responding")) << text;
    EXPECT_FALSE (text.contains ("Quitting while plugin")) << text;
    EXPECT_TRUE (text.contains ("Quit\n")) << text;
    ASSERT_TRUE (trigger.replaceWithText ("pass"));
}
