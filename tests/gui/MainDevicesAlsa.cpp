// The real program on an ALSA device whose sound goes to a JACK server with
// its dummy back end, through the ALSA JACK plug-in. When the server ends,
// the framework's ALSA device stops calling back but stays open: the program
// notices by the callbacks alone, says so, opens the device again when the
// server is back, and quits without crashing while the device is stopped.
#include "JackServer.h"
#include "ProgramSupport.h"

namespace
{
using namespace kv::programtest;

class MainDevicesAlsa : public ProgramFixture
{
protected:
    MainDevicesAlsa() : ProgramFixture ("kv-alsa") {}
};

int count (const juce::String& text, const juce::String& part)
{
    int found = 0;
    for (int at = text.indexOf (part); at >= 0; at = text.indexOf (at + 1, part))
        ++found;
    return found;
}

bool waitForLogCount (const juce::File& log, const juce::String& text, int wanted)
{
    for (int waited = 0; waited < patienceMs; waited += 100)
    {
        if (count (log.loadFileAsString(), text) >= wanted)
            return true;
        juce::Thread::sleep (100);
    }
    return false;
}
// The ALSA JACK plug-in's client connects its ports to the system's once it runs.
bool playsIntoTheServer()
{
    for (int waited = 0; waited < patienceMs; waited += 100)
    {
        juce::StringArray lines;
        lines.addLines (runTool ({"jack_lsp", "-c", "system:playback_1"}));
        lines.removeEmptyStrings();
        if (lines.size() > 1)
            return true;
        juce::Thread::sleep (100);
    }
    return false;
}
} // namespace

TEST_F (MainDevicesAlsa, AnAlsaDeviceWhoseServerEndsIsReportedOpenedAgainAndQuitsCleanly)
{
    ASSERT_TRUE (runTool ({"which", "jackd"}).isNotEmpty()) << "the test machine needs jackd2";
    ASSERT_TRUE (
        juce::File ("/usr/lib/x86_64-linux-gnu/alsa-lib/libasound_module_pcm_jack.so").existsAsFile())
        << "the test machine needs libasound2-plugins";
    JackServer jack ("kva" + juce::String (::getpid()));
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";
    ASSERT_TRUE (useAlsaOverJack (root));
    ASSERT_TRUE (
        writeDeviceSettings (dataFolder.getChildFile ("Korvalint.settings"), "ALSA", alsaOverJackName));

    const auto log = logFolder.getChildFile ("Korvalint.log");
    const juce::String device = juce::String ("ALSA / ") + alsaOverJackName;
    Program program ({});
    ASSERT_TRUE (program.started());
    const auto window = waitForWindow ("Korvalint", program.processId());
    ASSERT_TRUE (window.has_value());
    ASSERT_TRUE (waitForLogLine (log, "Audio device: " + device)) << log.loadFileAsString();

    // Twice: the second stop is met by the quit.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE (round);
        jack.stop();
        ASSERT_TRUE (waitForLogCount (log, "Audio device stopped: " + device, round))
            << "the stop went unnoticed\n"
            << log.loadFileAsString();
        if (round == 1)
        {
            writeWindowPicture (*window, "alsa-device-stopped.png");
            ASSERT_TRUE (jack.start (48000, 256)) << "the JACK server did not start again";
            ASSERT_TRUE (waitForLogCount (log, "Audio device running again: " + device, 1))
                << log.loadFileAsString();
            // The device plays into the server again: its ports are connected.
            ASSERT_TRUE (playsIntoTheServer()) << runTool ({"jack_lsp", "-c"});
        }
    }

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program\n" << log.loadFileAsString();
    EXPECT_EQ (*status, 0) << "the quit with the device stopped did not end normally\n"
                           << log.loadFileAsString();
    EXPECT_TRUE (log.loadFileAsString().contains ("Quit")) << log.loadFileAsString();
}
