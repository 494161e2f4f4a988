#include "JackServer.h"
#include "ProgramSupport.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"

// The real program on the test display, driven the way a user drives it: the
// song button's menu, the file chooser, a typed path. Every run leaves a
// picture of the whole window in the build tree's pictures folder.
namespace
{
using namespace kv::programtest;

// A 20 s song: a click on every beat at 120 BPM over a low tone.
bool writeTestSong (const juce::File& file)
{
    const double rate = 44100.0;
    auto audio = kv::test::makeSine (2, rate, 20.0, 110.0, 0.2f);
    for (int beat = 0; beat < 40; ++beat)
        for (int i = 0; i < 880; ++i)
        {
            const float v =
                0.6f * std::sin (2.0f * juce::MathConstants<float>::pi * 1000.0f * (float)i / (float)rate) *
                std::exp (-(float)i / 220.0f);
            for (int ch = 0; ch < 2; ++ch)
                audio.addSample (ch, beat * 22050 + i, v);
        }
    return kv::test::writeAudioFile (file, audio, rate);
}

// Song button, "Load audio file…", the chooser, the typed path: what a user does.
void chooseSong (const FoundWindow& window, const juce::File& song)
{
    // The song button reads "No file" at the right of the play panel's header;
    // its menu opens below it with "Load audio file…" first. A busy machine
    // may be slow to show the menu: try again until the chooser is up.
    std::optional<FoundWindow> chooser;
    for (int attempt = 0; attempt < 5 && !chooser.has_value(); ++attempt)
    {
        click (toScreen (window, 886 - 75, 69 + 11));
        juce::Thread::sleep (600 + 400 * attempt);
        click (toScreen (window, 886 - 75, 69 + 22 + 14));
        chooser = waitForNamedWindow ("Load an audio file", 3000 + 1000 * attempt);
    }
    ASSERT_TRUE (chooser.has_value()) << "the file chooser did not open";
    // Without a window manager nothing gives the chooser the keyboard: click its file name
    // box. A busy machine may lose the click; the chooser then stays open, and it is given again.
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        juce::Thread::sleep (300 + 700 * attempt);
        click ({chooser->bounds.getCentreX(), chooser->bounds.getBottom() - 63});
        runTool ({"xdotool", "key", "ctrl+a"});
        runTool ({"xdotool", "type", "--delay", "5", song.getFullPathName()});
        runTool ({"xdotool", "key", "Return"}); // goes to the file's folder and selects it
        juce::Thread::sleep (300);
        runTool ({"xdotool", "key", "Return"}); // opens it
        bool open = true;
        for (int waited = 0; waited < 5000 && open; waited += 250)
        {
            const auto still = waitForNamedWindow ("Load an audio file", 250);
            open = still.has_value() && runTool ({"xwininfo", "-id", still->id}).contains ("IsViewable");
        }
        if (!open)
            return;
    }
}

TEST (ProgramScreenshot, ASongChosenThroughTheSongButtonShowsOnTheMainScreen)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (runTool ({"which", "xdotool"}).isNotEmpty()) << "the test machine needs xdotool";
    ASSERT_TRUE (runTool ({"which", "import"}).isNotEmpty()) << "the test machine needs imagemagick";
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());

    kv::test::TempFolder root ("kv-shot");
    ::setenv ("XDG_DATA_HOME", root["data"].getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);
    const auto log = root["state/Korvalint/Korvalint.log"];

    const auto song = root["Practice Song.wav"];
    ASSERT_TRUE (writeTestSong (song));

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value()) << "no Korvalint window appeared";

    chooseSong (*window, song);

    ASSERT_TRUE (waitForLogLine (log, "Song loaded: 20.0 s, file 44100 Hz")) << log.loadFileAsString();
    juce::Thread::sleep (2500); // the tempo detection and a few timer ticks

    const auto picture = writeWindowPicture (*window, "program-main-screen.png");
    EXPECT_TRUE (picture.existsAsFile());

    // The picture shows the song: the waveform's area is no longer the empty drop zone.
    auto image = juce::ImageFileFormat::loadFrom (picture);
    ASSERT_TRUE (image.isValid());
    const double scale = image.getWidth() / 920.0;
    int cream = 0;
    for (int x = 40; x < 880; x += 4)
    {
        const auto c = image.getPixelAt ((int)(x * scale), (int)(150 * scale));
        cream += c.getBrightness() > 0.6f ? 1 : 0;
    }
    EXPECT_GT (cream, 150) << "the waveform does not fill its area";

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (*status, 0);
    EXPECT_TRUE (log.loadFileAsString().contains ("Loading song: Practice Song.wav"));
}
// The song reaches the sound card: a real JACK server with its dummy back end
// stands in for one, the program opens it as its device, and what it plays
// is recorded from its output ports.
TEST (ProgramScreenshot, PlayPlaysTheSongThroughTheAudioDevice)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    ASSERT_TRUE (runTool ({"which", "jack_capture"}).isNotEmpty()) << "the test machine needs jack-capture";
    PrivateDisplay display;
    ASSERT_TRUE (display.ready());

    kv::test::TempFolder root ("kv-jack");
    JackServer jack ("kv" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ::setenv ("XDG_DATA_HOME", root["data"].getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_STATE_HOME", root["state"].getFullPathName().toRawUTF8(), 1);

    ASSERT_TRUE (writeJackDeviceSettings (root["data/Brammock Guitars/Korvalint/Korvalint.settings"]));

    const auto song = root["song.wav"];
    ASSERT_TRUE (writeTestSong (song));
    const auto log = root["state/Korvalint/Korvalint.log"];

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value());
    chooseSong (*window, song);
    ASSERT_TRUE (waitForLogLine (log, "Song loaded: ")) << log.loadFileAsString();

    const auto capture = root["capture.wav"];
    const auto recordOutput = [&]
    {
        capture.deleteFile();
        runTool ({"jack_capture", "-d", "1", "-f", "wav", "-p", "JUCEJack:out_1", "-p", "JUCEJack:out_2",
                  capture.getFullPathName()});
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (capture));
        if (reader == nullptr)
            return -1.0f;
        juce::AudioBuffer<float> heard ((int)reader->numChannels, (int)reader->lengthInSamples);
        reader->read (&heard, 0, heard.getNumSamples(), 0, true, true);
        return heard.getMagnitude (0, heard.getNumSamples());
    };

    EXPECT_LT (recordOutput(), 0.001f) << "sound before play";
    click (toScreen (*window, 74 + 17, 180 + 14)); // the play button
    // One bar of count-in at 120 BPM, then the song; a busy machine may take longer to start.
    float heard = 0.0f;
    for (int second = 0; second < patienceMs / 1000 && heard <= 0.05f; ++second)
        heard = recordOutput();
    EXPECT_GT (heard, 0.05f) << "no sound after play\n" << log.loadFileAsString();

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value());
    EXPECT_EQ (*status, 0);
}
} // namespace
