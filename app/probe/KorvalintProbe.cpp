// korvalint-probe: tries one audio device open that may hang for good inside
// an audio library, for the program (see audio/DeviceProbe.h), which runs it
// beside its own executable as
//   korvalint-probe <starter's pid> jack          a client of the JACK server (never starting one)
//   korvalint-probe <starter's pid> jack-lock     only JACK's database lock: 0 once past it
//   korvalint-probe <starter's pid> alsa <pcm id> the PCM for playback, else for capture, not blocking
// The exit status: 0 opened, 1 failed, 2 the arguments were not understood.
// It is kept small (no framework, JACK looked up at run time) so that a trial
// costs a few milliseconds, not the start of the whole program.
#include <alsa/asoundlib.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>
#include <sys/prctl.h>
#include <unistd.h>

namespace
{
// JACK's own declarations, so that the probe neither links the library nor
// needs it installed.
using JackClient = void;
using JackOpen = JackClient* (*)(const char*, int, int*, ...);
using JackClose = int (*) (JackClient*);
constexpr int jackNoStartServer = 0x01, jackServerName = 0x04;

struct Jack
{
    JackOpen open = nullptr;
    JackClose close = nullptr;
};

// The JACK library's entry points, or none where it is not installed.
Jack findJack()
{
    void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = ::dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return {};
    return {reinterpret_cast<JackOpen> (::dlsym (library, "jack_client_open")),
            reinterpret_cast<JackClose> (::dlsym (library, "jack_client_close"))};
}

// The JACK library opens its metadata database, where the lock is, before it
// looks for a server: a client of a server that is not there passes the lock
// (or waits behind it) without the round trips of a real client.
int probeJackLock()
{
    const auto jack = findJack();
    if (jack.open == nullptr || jack.close == nullptr)
        return 1;
    int status = 0;
    auto* client = jack.open ("korvalint-probe", jackNoStartServer | jackServerName, &status,
                              "korvalint-probe-no-such-server");
    if (client != nullptr)
        jack.close (client);
    return 0;
}

int probeJack()
{
    const auto jack = findJack();
    if (jack.open == nullptr || jack.close == nullptr)
        return 1;
    int status = 0;
    auto* client = jack.open ("korvalint-probe", jackNoStartServer, &status);
    if (client == nullptr)
        return 1;
    jack.close (client);
    return 0;
}

// One direction that opens is enough: an open that hangs behind the lock hangs
// in either, and each one routed to JACK costs a client of the server.
int probeAlsa (const char* id)
{
    for (const auto stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE})
    {
        snd_pcm_t* pcm = nullptr;
        if (::snd_pcm_open (&pcm, id, stream, SND_PCM_NONBLOCK) == 0)
        {
            ::snd_pcm_close (pcm);
            return 0;
        }
    }
    return 1;
}

// What a trial may still take once its starter is gone. A trial's work inside
// JACK's database lock lasts milliseconds; one waiting behind a lock another
// process left taken waits for ever.
constexpr unsigned graceSeconds = 10;

void onStarterGone (int)
{
    ::alarm (graceSeconds);
}

// Goes on to its end when the thread that started it ends, then for
// graceSeconds at most (the alarm's default action ends it), and ends at once
// when the starter was gone before that was asked for. Killed at once, a trial
// could die inside JACK's database lock and leave it taken for every JACK
// program; one left waiting behind a lock must not outlive the program for long.
void endWithTheStarter (const char* parent)
{
    struct sigaction gone
    {
    };
    gone.sa_handler = onStarterGone;
    gone.sa_flags = SA_RESTART;
    sigemptyset (&gone.sa_mask);
    // An ignored or blocked signal is inherited through exec: both are made to work here.
    sigset_t both;
    sigemptyset (&both);
    sigaddset (&both, SIGUSR1);
    sigaddset (&both, SIGALRM);
    if (::sigaction (SIGUSR1, &gone, nullptr) != 0 || ::signal (SIGALRM, SIG_DFL) == SIG_ERR ||
        ::sigprocmask (SIG_UNBLOCK, &both, nullptr) != 0 || ::prctl (PR_SET_PDEATHSIG, SIGUSR1) != 0)
        ::_exit (127);
    char* end = nullptr;
    const long pid = std::strtol (parent, &end, 10);
    if (end == parent || *end != 0 || pid <= 0 || ::getppid() != (pid_t)pid)
        ::_exit (127);
}
} // namespace

int main (int argc, char* argv[])
{
    if (argc < 3)
        return 2;
    endWithTheStarter (argv[1]);
    if (argc == 3 && std::strcmp (argv[2], "jack") == 0)
        return probeJack();
    if (argc == 3 && std::strcmp (argv[2], "jack-lock") == 0)
        return probeJackLock();
    if (argc == 4 && std::strcmp (argv[2], "alsa") == 0)
        return probeAlsa (argv[3]);
    return 2;
}
