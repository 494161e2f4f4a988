#pragma once
// A real JACK server with its dummy back end for tests that need a sound
// card. JACK keeps all its state in /dev/shm, where a JACK client's
// notification socket is named after the client and the user, not the server:
// clients of one name on two servers would take each other's socket, and the
// program's client always has the same name. So where the test process has a
// /dev/shm of its own (support/PrivateSharedMemory.h) its servers run beside
// other tests' servers; elsewhere such tests take turns (a lock file). The
// server is ended with SIGTERM: one that is killed leaves its entry in JACK's
// shared-memory registry, and a few such entries keep any new server from
// starting. When no server runs at all, entries left by earlier killed runs
// are removed first.
#include "ProgramSupport.h"
#include "support/PrivateSharedMemory.h"

#include <fcntl.h>
#include <sys/file.h>

namespace kv::programtest
{
class JackServer
{
public:
    /** A synchronous server waits for every client in each cycle instead of
        running on without a late one: slower on a busy machine, but no
        cycle's audio is lost, which tests that compare recordings need. */
    explicit JackServer (const juce::String& name, bool synchronous = false, int rate = 48000,
                         int period = 256)
        : name (name), synchronous (synchronous)
    {
        bool alone = kv::test::hasPrivateSharedMemory();
        if (!alone)
        {
            // Close-on-exec: a jackd started below must not inherit the lock, or a server
            // left running would keep every later JACK test waiting.
            lockFd = ::open ("/tmp/korvalint-jack-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
            alone = lockFd >= 0 && ::flock (lockFd, LOCK_EX) == 0;
        }

        // Once per process: a JACK client in this process keeps the registry it
        // first found mapped, and would not see a server entered in a new one.
        // (A private /dev/shm starts empty; pgrep would see other tests' servers.)
        static bool clearedUp = kv::test::hasPrivateSharedMemory();
        if (alone && !clearedUp && runTool ({"pgrep", "-x", "jackd"}).trim().isEmpty())
        {
            // The metadata database's folder goes too: a client killed while it held
            // the database's lock leaves it held, and every later client then
            // waits for ever inside jack_client_open.
            for (const auto& f :
                 juce::File ("/dev/shm").findChildFiles (juce::File::findFilesAndDirectories, false, "jack*"))
                f.deleteRecursively();
            clearedUp = true;
        }

        ::setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        // The server's own messages (an xrun on every late cycle of a busy
        // machine) go to a file, or they would bury a failing test's report.
        output = juce::File::getSpecialLocation (juce::File::tempDirectory)
                     .getChildFile ("korvalint-jackd-" + name + "-" + juce::String (::getpid()) + ".log");
        start (rate, period);
    }

    /** Starts the server (again, after stop) at `rate` Hz with `period`
        samples; true once it answers and shows its system ports. */
    bool start (int rate, int period)
    {
        juce::StringArray args{"-n", name};
        if (synchronous)
            args.add ("-S");
        args.addArray ({"-d", "dummy", "-r", juce::String (rate), "-p", juce::String (period)});
        // A server whose test dies is asked to end as at a stop (SIGTERM): a killed one
        // would leave its entry in the shared-memory registry.
        server = std::make_unique<Program> (args, "jackd", output, SIGTERM);
        up = false;
        for (int i = 0; i < patienceMs / 100 && !up && server->started(); ++i)
        {
            juce::Thread::sleep (100);
            up = runTool ({"jack_lsp"}).contains ("system:playback_1");
        }
        return up;
    }

    /** Ends the server as its user would (SIGTERM) and waits until it is gone;
        the test keeps the lock for a start again. */
    void stop()
    {
        if (server != nullptr && server->started())
        {
            server->signal (SIGTERM);
            server->waitForExit();
        }
        up = false;
    }

    /** Ends the server with SIGKILL, for a server that no longer ends when asked
        (one waiting for a lock of JACK's database that a killed client left taken). */
    void kill()
    {
        if (server != nullptr && server->started())
        {
            server->signal (SIGKILL);
            server->waitForExit();
        }
        up = false;
    }

    ~JackServer()
    {
        stop();
        server.reset();
        if (::testing::Test::HasFailure())
            printServerMessages();
        output.deleteFile();
        if (lockFd >= 0)
        {
            ::flock (lockFd, LOCK_UN);
            ::close (lockFd);
        }
    }

    /** The server answers and shows its system ports. */
    bool ready() const { return up; }

private:
    // What the server said, but the lines of late cycles, for a failed test's report.
    void printServerMessages() const
    {
        juce::StringArray lines, kept;
        lines.addLines (output.loadFileAsString());
        for (const auto& line : lines)
            if (line.isNotEmpty() && !line.contains ("XRun") && !line.contains ("Process error") &&
                !line.contains ("was not finished"))
                kept.add (line);
        kept.removeRange (0, kept.size() - 40);
        std::fprintf (stderr, "JACK server %s said:\n%s\n", name.toRawUTF8(),
                      kept.joinIntoString ("\n").toRawUTF8());
    }

    int lockFd = -1;
    juce::String name;
    bool synchronous = false;
    juce::File output;
    std::unique_ptr<Program> server;
    bool up = false;
};
/** Writes a settings file that names a device of a type as the program's sound card. */
inline bool writeDeviceSettings (const juce::File& settingsFile, const juce::String& type,
                                 const juce::String& name)
{
    settingsFile.getParentDirectory().createDirectory();
    juce::XmlElement device ("DEVICESETUP");
    device.setAttribute ("deviceType", type);
    device.setAttribute ("audioOutputDeviceName", name);
    device.setAttribute ("audioInputDeviceName", name);
    juce::XmlElement props ("PROPERTIES");
    auto* value = props.createNewChildElement ("VALUE");
    value->setAttribute ("name", "audioDevice");
    value->setAttribute ("val",
                         device.toString (juce::XmlElement::TextFormat().singleLine().withoutHeader()));
    return settingsFile.replaceWithText (props.toString());
}

/** Writes a settings file that names the JACK server's system ports as the program's sound card. */
inline bool writeJackDeviceSettings (const juce::File& settingsFile)
{
    return writeDeviceSettings (settingsFile, "JACK", "system");
}

/** The name under which the program lists the ALSA device that useAlsaOverJack defines. */
inline const char* const alsaOverJackName = "Korvalint test JACK";

/** Makes the ALSA library of this process and of the programs it starts offer a
    device that is routed to the JACK server named by JACK_DEFAULT_SERVER through
    the ALSA JACK plug-in: a real ALSA device whose server can end under it.
    Call before anything here uses ALSA. */
inline bool useAlsaOverJack (const juce::File& folder)
{
    const auto config = folder.getChildFile ("asoundrc");
    const bool written = config.replaceWithText (
        juce::String ("pcm.kvjack {\n"
                      "    type jack\n"
                      "    playback_ports { 0 system:playback_1 1 system:playback_2 }\n"
                      "    capture_ports { 0 system:capture_1 1 system:capture_2 }\n"
                      "    hint { show on description \"") +
        alsaOverJackName + "\" }\n}\n");
    ::setenv ("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + config.getFullPathName()).toRawUTF8(), 1);
    // A JACK client that finds no server must not start one of its own.
    ::setenv ("JACK_NO_START_SERVER", "1", 1);
    return written;
}
} // namespace kv::programtest
