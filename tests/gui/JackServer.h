#pragma once
// A real JACK server with its dummy back end for tests that need a sound
// card. Such tests take turns (a lock file), and the server is ended with
// SIGTERM: one that is killed leaves its entry in JACK's shared-memory
// registry, and a few such entries keep any new server from starting. When
// no server runs at all, entries left by earlier killed runs are removed first.
#include "ProgramSupport.h"

#include <fcntl.h>
#include <sys/file.h>

namespace kv::programtest
{
class JackServer
{
public:
    explicit JackServer (const juce::String& name)
    {
        // Close-on-exec: a jackd started below must not inherit the lock, or a server
        // left running would keep every later JACK test waiting.
        lockFd = ::open ("/tmp/korvalint-jack-tests.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (lockFd >= 0)
            ::flock (lockFd, LOCK_EX);

        if (runTool ({"pgrep", "-x", "jackd"}).trim().isEmpty())
            for (const auto& f :
                 juce::File ("/dev/shm").findChildFiles (juce::File::findFiles, false, "jack*"))
                f.deleteFile();

        ::setenv ("JACK_DEFAULT_SERVER", name.toRawUTF8(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        server = std::make_unique<Program> (
            juce::StringArray{"-n", name, "-d", "dummy", "-r", "48000", "-p", "256"}, "jackd");
        for (int i = 0; i < 150 && !up && server->started(); ++i)
        {
            juce::Thread::sleep (100);
            up = runTool ({"jack_lsp"}).contains ("system:playback_1");
        }
    }

    ~JackServer()
    {
        if (server != nullptr && server->started())
        {
            server->signal (SIGTERM);
            server->waitForExit();
        }
        server.reset();
        if (lockFd >= 0)
        {
            ::flock (lockFd, LOCK_UN);
            ::close (lockFd);
        }
    }

    /** The server answers and shows its system ports. */
    bool ready() const { return up; }

private:
    int lockFd = -1;
    std::unique_ptr<Program> server;
    bool up = false;
};
} // namespace kv::programtest
