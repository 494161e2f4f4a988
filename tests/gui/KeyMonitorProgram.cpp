#include "ProgramSupport.h"

#include "app/KeyBindings.h"
#include "app/KeyMonitor.h"
#include "support/SmallDisk.h"

// Real key strokes sent with xdotool (XTest) to the running program on an X
// server of the test's own: the local monitor acts on the program's keys, the
// global one on keys sent to another program while its switch is on.
namespace
{
using namespace kv::programtest;

class KeyMonitorProgram : public ProgramFixture
{
protected:
    KeyMonitorProgram() : ProgramFixture ("keys") {}

    void SetUp() override
    {
        ProgramFixture::SetUp();
        dataFolder.createDirectory();
    }

    // Settings with the click on `clickStroke` and the switch for keys of other programs.
    void writeSettings (const kv::KeyStroke& clickStroke, bool globalKeys)
    {
        auto keys = kv::KeyBindings::defaults();
        keys.assign (kv::KeyBindings::click, clickStroke);
        juce::PropertiesFile::Options options;
        juce::PropertiesFile file (dataFolder.getChildFile ("Korvalint.settings"), options);
        file.setValue ("keys", keys.toSettingsText());
        file.setValue ("keysClick", true);
        file.setValue ("globalKeys", globalKeys);
        file.setValue ("clickOn", false);
        ASSERT_TRUE (file.save());
    }

    bool clickOnAtQuit()
    {
        juce::PropertiesFile::Options options;
        juce::PropertiesFile file (dataFolder.getChildFile ("Korvalint.settings"), options);
        return file.getBoolValue ("clickOn", false);
    }

    static void quit (Program& program)
    {
        program.signal (SIGTERM);
        const auto status = program.waitForExit();
        ASSERT_TRUE (status.has_value()) << "the program did not quit";
        EXPECT_EQ (*status, 0);
    }

    // Starts the program and gives its window the keyboard focus; nothing when it has no window.
    static std::optional<FoundWindow> startFocused (Program& program)
    {
        if (!program.started())
            return std::nullopt;
        auto window = waitForWindow ("Korvalint", program.processId());
        if (window.has_value())
            runTool ({"xdotool", "windowfocus", "--sync", window->id});
        return window;
    }

    static juce::Image shot (const FoundWindow& window, const juce::File& file)
    {
        runTool ({"import", "-window", window.id, file.getFullPathName()});
        return juce::ImageFileFormat::loadFrom (file);
    }

    // Pixels that differ between two pictures of the window within the play button, whose
    // icon shows whether the player was asked to play. Only that button: other parts of the
    // window (the plug-in scan's status) change by themselves.
    static int differingPixels (const juce::Image& a, const juce::Image& b)
    {
        if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
            return -1;
        const double scale = a.getWidth() / (double)wg::designWidth;
        const auto area =
            (playButtonArea.toDouble() * scale).getSmallestIntegerContainer().getIntersection (a.getBounds());
        int count = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                count += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
        return count;
    }

    // Takes pictures until the play button looks as `wanted` says (compared with
    // `reference`) in two pictures in a row, or the patience is used up: a busy machine
    // paints late. The last picture.
    juce::Image shotWhen (const FoundWindow& window, const juce::String& name, const juce::Image& reference,
                          bool sameAsReference)
    {
        juce::Image last;
        int inARow = 0;
        for (int waited = 0; waited < patienceMs && inARow < 2; waited += 150)
        {
            last = shot (window, root.getChildFile (name));
            const int differing = differingPixels (reference, last);
            const bool wanted = sameAsReference ? differing == 0 : differing > 0;
            inARow = wanted ? inARow + 1 : 0;
            if (inARow < 2)
                juce::Thread::sleep (150);
        }
        return last;
    }

    static inline const juce::Rectangle<int> playButtonArea{72, 178, 36, 32}; ///< design units
};

kv::KeyStroke stroke (int code, int modifiers)
{
    return kv::strokeFor ({code, modifiers, "", false});
}

// The click button's place on the main screen, in design units.
const juce::Rectangle<int> clickButtonArea{808, 176, 40, 36};
// Where a message box stands, in design units.
const juce::Rectangle<int> messageArea{230, 150, 460, 200};
constexpr int settleMs = 600;
constexpr int holdMs = 700;
constexpr int heldShots = 6, heldShotGapMs = 90;
constexpr int controlBit = kv::KeyStroke::control;
} // namespace

TEST_F (KeyMonitorProgram, SpacePlaysAndPausesAndALearnedKeyActs)
{
    writeSettings (stroke (96, 0) /* F5 */, false);
    Program program ({});
    const auto window = startFocused (program);
    ASSERT_TRUE (window.has_value());

    // Play turns the play button into a pause button; a second Space turns it back.
    // The first picture is one the window has stopped changing in.
    const auto before = waitForStillPicture (*window);
    runTool ({"xdotool", "key", "space"});
    const auto playing = shotWhen (*window, "playing.png", before, false);
    runTool ({"xdotool", "key", "space"});
    const auto paused = shotWhen (*window, "paused.png", before, true);
    EXPECT_GT (differingPixels (before, playing), 0);
    EXPECT_EQ (differingPixels (before, paused), 0);

    // Held down, the key repeats (Xvfb repeats about 20 times a second) and still toggles
    // once: pictures taken while it is held all show the pause button.
    runTool ({"xdotool", "keydown", "space"});
    shotWhen (*window, "held.png", playing, true);
    juce::Thread::sleep (holdMs); // the key repeats meanwhile
    for (int i = 0; i < heldShots; ++i)
    {
        EXPECT_EQ (
            differingPixels (playing, shot (*window, root.getChildFile ("held" + juce::String (i) + ".png"))),
            0)
            << i;
        juce::Thread::sleep (heldShotGapMs + 37 * i);
    }
    runTool ({"xdotool", "keyup", "space"});
    runTool ({"xdotool", "key", "space"});
    shotWhen (*window, "paused-again.png", before, true);

    // C no longer has the click; F5 has (its button lights up before the program is asked to
    // quit). The program reads its keys in order, so once F5 has shown, C was handled too.
    const auto clickOff = waitForStillPicture (*window);
    runTool ({"xdotool", "key", "c"});
    runTool ({"xdotool", "key", "F5"});
    EXPECT_TRUE (waitForPictureChange (*window, clickOff, clickButtonArea, patienceMs))
        << "F5 did not switch the click on";
    quit (program);
    EXPECT_TRUE (clickOnAtQuit());
}

TEST_F (KeyMonitorProgram, GlobalKeysFollowTheSwitchAndSkipTyping)
{
    if (!kv::KeyMonitor::globalSupported())
        GTEST_SKIP() << "this display has no XInput2";

    struct Case
    {
        const char* what;
        bool globalKeys;
        int code, modifiers;
        const char* sent;
        bool acts;
    };
    const Case cases[] = {
        {"switch on, Ctrl+K", true, 40, controlBit, "ctrl+k", true},
        {"switch off, Ctrl+K", false, 40, controlBit, "ctrl+k", false},
        {"switch on, a plain letter typed elsewhere", true, 40, 0, "k", false},
        {"switch on, a function key", true, 96, 0, "F5", true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        writeSettings (stroke (c.code, c.modifiers), c.globalKeys);
        Program program ({});
        ASSERT_TRUE (program.started());
        const auto window = waitForWindow ("Korvalint", program.processId());
        ASSERT_TRUE (window.has_value());

        // Another X client in front.
        juce::ChildProcess other;
        ASSERT_TRUE (other.start (juce::StringArray{"xmessage", "-name", "kvother", "another program"}));
        juce::String otherWindow;
        for (int waited = 0; waited < patienceMs && otherWindow.isEmpty(); waited += 100)
        {
            otherWindow = runTool ({"xdotool", "search", "--name", "kvother"})
                              .trim()
                              .upToFirstOccurrenceOf ("\n", false, false);
            if (otherWindow.isEmpty())
                juce::Thread::sleep (100);
        }
        ASSERT_TRUE (otherWindow.isNotEmpty());
        runTool ({"xdotool", "windowfocus", "--sync", otherWindow});

        // A key that acts lights the click button, and the test waits for that; one that must
        // not act has nothing to wait for, so it is given a while before the program quits.
        const auto before = waitForStillPicture (*window);
        runTool ({"xdotool", "key", c.sent});
        if (c.acts)
            EXPECT_TRUE (waitForPictureChange (*window, before, clickButtonArea, patienceMs))
                << "the key did not act";
        else
            juce::Thread::sleep (settleMs);
        other.kill();
        quit (program);
        EXPECT_EQ (clickOnAtQuit(), c.acts);
    }
}

// A message that comes up by itself: the data folder lies on a real small disk that runs full
// after the start, and the click switched on by a key then can't be saved ("CAN'T SAVE THE
// SETTINGS" a few seconds later, unasked). Space still plays and pauses behind it, as a foot
// pedal sending Space needs, and the message stays.
TEST_F (KeyMonitorProgram, SpaceActsBehindAMessageThatCameUpByItself)
{
    kv::test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    ::setenv ("XDG_DATA_HOME", disk["share"].getFullPathName().toRawUTF8(), 1);
    dataFolder = disk["share/Brammock Guitars/Korvalint"];
    dataFolder.createDirectory();
    writeSettings (stroke (96, 0) /* F5 */, false);
    const auto log = logFolder.getChildFile ("Korvalint.log");

    Program program ({});
    const auto window = startFocused (program);
    ASSERT_TRUE (window.has_value());
    const auto before = waitForStillPicture (*window);
    ASSERT_TRUE (disk.fill());
    runTool ({"xdotool", "key", "F5"});
    ASSERT_TRUE (waitForLogLine (log, "Settings: couldn't save")) << log.loadFileAsString();
    ASSERT_TRUE (waitForPictureChange (*window, before, messageArea, patienceMs)) << "no message came";
    const auto withMessage = waitForStillPicture (*window);
    writeWindowPicture (*window, "KeyMonitorProgram-message-came.png");

    runTool ({"xdotool", "key", "space"});
    const auto playing = shotWhen (*window, "behind-message-playing.png", withMessage, false);
    EXPECT_GT (differingPixels (withMessage, playing), 0) << "Space did not play behind the message";
    runTool ({"xdotool", "key", "space"});
    const auto paused = shotWhen (*window, "behind-message-paused.png", withMessage, true);
    EXPECT_EQ (differingPixels (withMessage, paused), 0) << "Space did not pause behind the message";
    EXPECT_FALSE (picturesDiffer (withMessage, paused, messageArea)) << "the message went";
    writeWindowPicture (*window, "KeyMonitorProgram-behind-message.png");
    quit (program);
}
