#include "JackServer.h"
#include "ProgramSupport.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

// A set built and played in the real program on the test display, the way a
// user does it: the SET tab, the set menu's "New set…" with a typed name, its
// "Add songs…" with the file chooser, the set's play button; a JACK server with
// its dummy back end stands in for the sound card, so the songs really play
// and the set goes on to its next song by itself.
namespace
{
using namespace kv::programtest;

// A short song: a click on every beat at 120 BPM over a low tone.
bool writeShortSong (const juce::File& file, double seconds)
{
    const double rate = 48000.0;
    auto audio = kv::test::makeSine (2, rate, seconds, 110.0, 0.2f);
    for (int beat = 0; beat < (int)(seconds * 2.0); ++beat)
        for (int i = 0; i < 960; ++i)
        {
            const float v =
                0.6f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float)i / (float)rate) *
                std::exp (-(float)i / 240.0f);
            for (int ch = 0; ch < 2; ++ch)
                audio.addSample (ch, beat * 24000 + i, v);
        }
    return kv::test::writeAudioFile (file, audio, rate);
}

// Opens the set menu and clicks one of its items (y in units below the window's top). A busy
// machine may be slow to show the menu, so the caller checks what came of it and retries.
void chooseFromSetMenu (const FoundWindow& window, double itemY)
{
    click (toScreen (window, 811, 80)); // the set menu button, "New set" while the set has no name
    juce::Thread::sleep (1000);
    click (toScreen (window, 772, itemY));
}

void typeIntoFocus (const juce::String& text)
{
    runTool ({"xdotool", "key", "ctrl+a"});
    runTool ({"xdotool", "type", "--delay", "5", text});
    runTool ({"xdotool", "key", "Return"});
}

TEST (SetViewProgram, ASetIsBuiltThroughItsMenuAndPlaysOnToItsNextSong)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (runTool ({"which", "xdotool"}).isNotEmpty()) << "the test machine needs xdotool";
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());

    kv::test::TempFolder root ("kv-setprogram");
    JackServer jack ("kvset" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ::setenv ("XDG_DATA_HOME", root["data"].getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
    ::setenv ("HOME", root["home"].getFullPathName().toRawUTF8(), 1);

    ASSERT_TRUE (writeJackDeviceSettings (root["data/Brammock Guitars/Korvalint/Korvalint.settings"]));

    const juce::File songs[] = {root["songs/First Song.wav"], root["songs/Second Song.wav"]};
    for (const auto& song : songs)
    {
        song.getParentDirectory().createDirectory();
        ASSERT_TRUE (writeShortSong (song, 3.0));
    }
    const auto log = root["state/Korvalint/Korvalint.log"];
    const auto setFile = root["data/Audio Presets/Brammock Guitars/Korvalint/Sets/Gig.korvalintset"];

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value()) << "no Korvalint window appeared";
    juce::Thread::sleep (500);

    click (toScreen (*window, 208, 80)); // the SET tab

    // The name is typed only once its dialog shows: without it the keys would reach the
    // main screen as its own keys.
    for (int attempt = 0; attempt < 4 && !setFile.existsAsFile(); ++attempt)
    {
        const auto before = waitForStillPicture (*window);
        chooseFromSetMenu (*window, 102); // "New set…"
        if (!waitForPictureChange (*window, before, {230, 140, 460, 196}, 3000 + 2000 * attempt))
        {
            runTool ({"xdotool", "key", "Escape"}); // a menu that came late
            continue;
        }
        juce::Thread::sleep (300);
        typeIntoFocus ("Gig");
        waitForFile (setFile, 3000);
    }
    ASSERT_TRUE (setFile.existsAsFile()) << log.loadFileAsString();

    for (int i = 0; i < 2; ++i)
    {
        const auto added = [&log, i]
        {
            const auto text = log.loadFileAsString();
            int count = 0;
            for (int at = text.indexOf ("Set: added 1 songs"); at >= 0;
                 at = text.indexOf (at + 1, "Set: added 1 songs"))
                ++count;
            return count == i + 1;
        };
        // The chooser fills its list in the background: on a busy machine the double-click may
        // come before the rows, so it is given again while the chooser stays open.
        for (int round = 0; round < 3 && !added(); ++round)
        {
            auto chooser = waitForNamedWindow ("Add songs to the set", 500);
            for (int attempt = 0; attempt < 4 && !chooser.has_value(); ++attempt)
            {
                chooseFromSetMenu (*window, 185); // "Add songs…"
                chooser = waitForNamedWindow ("Add songs to the set", 3000 + 1000 * attempt);
            }
            ASSERT_TRUE (chooser.has_value()) << "the file chooser did not open";
            juce::Thread::sleep (300);
            // Without a window manager nothing gives the chooser the keyboard: click its folder box.
            click ({chooser->bounds.getX() + 260, chooser->bounds.getY() + 61});
            typeIntoFocus (songs[i].getParentDirectory().getFullPathName()); // shows the songs' folder
            juce::Thread::sleep (500 + 1000 * round);
            // The folder lists the two songs by name, 22 units a row; a double-click adds one.
            const juce::Point<int> row (chooser->bounds.getX() + 150, chooser->bounds.getY() + 93 + 22 * i);
            runTool ({"xdotool", "mousemove", juce::String (row.x), juce::String (row.y), "click", "--repeat",
                      "2", "--delay", "80", "1"});
            for (int waited = 0; waited < 10000 && !added(); waited += 100)
                juce::Thread::sleep (100);
        }
        ASSERT_TRUE (added()) << log.loadFileAsString();
        juce::Thread::sleep (300);
    }

    // The click is logged as it is handled; a busy machine may miss one, so it is given again.
    bool playing = false;
    for (int attempt = 0; attempt < 3 && !playing; ++attempt)
    {
        click (toScreen (*window, 20 + 54 + 17, 96 + 87 + 14)); // the set's play button
        playing = waitForLogLine (log, "Set: song 1 First Song (play)", 5000 + 5000 * attempt);
    }
    ASSERT_TRUE (playing) << log.loadFileAsString();
    // Three seconds of song after its count-in, the set's pause of 2 s, then the next one.
    EXPECT_TRUE (waitForLogLine (log, "Set: song 2 Second Song (play)", 2 * patienceMs))
        << log.loadFileAsString();
    EXPECT_TRUE (waitForLogLine (log, "Loading song: Second Song.wav"));

    juce::Thread::sleep (1000);
    const auto picture = writeWindowPicture (*window, "program-set-tab.png");
    EXPECT_TRUE (picture.existsAsFile());

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (*status, 0);

    const auto text = setFile.loadFileAsString();
    EXPECT_TRUE (text.contains ("First Song.wav") && text.contains ("Second Song.wav")) << text;
    EXPECT_LT (text.indexOf ("First Song.wav"), text.indexOf ("Second Song.wav"));
}
} // namespace
