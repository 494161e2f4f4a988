#include "audio/DeviceProbe.h"
#include "platform/ChildProcess.h"

#include <alsa/asoundlib.h>
#include <cstring>
#include <dlfcn.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kv::deviceprobe
{
juce::File probeExecutable;

namespace
{
// JACK's own declarations, so that the program neither links the library nor
// needs it: it is looked up at run time, as the framework does.
using JackClient = void;
using JackOpen = JackClient* (*)(const char*, int, int*, ...);
using JackClose = int (*) (JackClient*);
constexpr int jackNoStartServer = 0x01;

int probeJack()
{
    void* library = ::dlopen ("libjack.so.0", RTLD_LAZY);
    if (library == nullptr)
        library = ::dlopen ("libjack.so", RTLD_LAZY);
    if (library == nullptr)
        return 1;
    const auto open = reinterpret_cast<JackOpen> (::dlsym (library, "jack_client_open"));
    const auto close = reinterpret_cast<JackClose> (::dlsym (library, "jack_client_close"));
    if (open == nullptr || close == nullptr)
        return 1;
    int status = 0;
    auto* client = open ("korvalint-probe", jackNoStartServer, &status);
    if (client == nullptr)
        return 1;
    close (client);
    return 0;
}

int probeAlsa (const char* id)
{
    bool opened = false;
    for (const auto stream : {SND_PCM_STREAM_PLAYBACK, SND_PCM_STREAM_CAPTURE})
    {
        snd_pcm_t* pcm = nullptr;
        if (::snd_pcm_open (&pcm, id, stream, SND_PCM_NONBLOCK) == 0)
        {
            opened = true;
            ::snd_pcm_close (pcm);
        }
    }
    return opened ? 0 : 1;
}

// Trials left running at their limit, and the JACK database folder there was
// then (its inode, 0 for none).
struct Waiting
{
    pid_t pid;
    juce::StringArray what;
    ino_t database;
};

std::vector<Waiting>& waiting()
{
    static std::vector<Waiting> trials;
    return trials;
}

ino_t jackDatabase()
{
    struct stat info
    {
    };
    const auto folder = "/dev/shm/jack_db-" + std::to_string (::getuid());
    return ::stat (folder.c_str(), &info) == 0 ? info.st_ino : 0;
}
} // namespace

int runProbe (int argc, char* argv[])
{
    if (argc == 1 && std::strcmp (argv[0], "jack") == 0)
        return probeJack();
    if (argc == 2 && std::strcmp (argv[0], "alsa") == 0)
        return probeAlsa (argv[1]);
    return 2;
}

Outcome tryOpen (const juce::StringArray& what, int limitMs)
{
    std::erase_if (waiting(), [] (const Waiting& w) { return platform::childEnded (w.pid); });

    if (probeExecutable == juce::File())
        return Outcome::opened;
    juce::StringArray arguments{probeExecutable.getFullPathName(), "--probe-audio",
                                juce::String ((int)::getpid())};
    arguments.addArray (what);
    const auto pid = platform::startChild (arguments);
    // A program that can't start its trial opens the device as it always did.
    if (pid <= 0)
        return Outcome::opened;

    const auto deadline = juce::Time::getMillisecondCounterHiRes() + limitMs;
    for (;;)
    {
        if (const auto status = platform::childExitStatus (pid))
            return *status == 0 ? Outcome::opened : Outcome::failed;
        if (juce::Time::getMillisecondCounterHiRes() >= deadline)
        {
            waiting().push_back ({pid, what, jackDatabase()});
            return Outcome::hung;
        }
        juce::Thread::sleep (2);
    }
}

bool stillHangs (const juce::StringArray& what)
{
    const auto database = jackDatabase();
    for (auto w = waiting().begin(); w != waiting().end(); ++w)
    {
        if (w->what != what)
            continue;
        if (platform::childEnded (w->pid))
        {
            waiting().erase (w);
            return false;
        }
        if (w->database == 0 || w->database == database)
            return true;
        // It waits on a lock in a database that is gone; it never gets out.
        platform::killAndReap (w->pid);
        waiting().erase (w);
        return false;
    }
    return false;
}

juce::String alsaIdOf (const juce::String& name, bool input)
{
    juce::String found;
    void** hints = nullptr;
    if (::snd_device_name_hint (-1, "pcm", &hints) == 0)
    {
        const auto hint = [] (const void* h, const char* type)
        {
            char* text = ::snd_device_name_get_hint (h, type);
            auto s = juce::String::fromUTF8 (text);
            ::free (text);
            return s;
        };
        for (auto** h = (char**)hints; *h != nullptr && found.isEmpty(); ++h)
        {
            const auto id = hint (*h, "NAME");
            if (id.isEmpty() || id.startsWith ("default:") || id.startsWith ("sysdefault:") ||
                id.startsWith ("plughw:") || id == "null")
                continue;
            auto listed = hint (*h, "DESC").replace ("\n", "; ");
            if (listed.isEmpty())
                listed = id;
            const auto ioid = hint (*h, "IOID");
            const bool offered = input ? ioid != "Output" && !id.startsWith ("dmix")
                                       : ioid != "Input" && !id.startsWith ("dsnoop");
            if (offered && listed == name)
                found = id;
        }
        ::snd_device_name_free_hint (hints);
    }
    if (found.isEmpty() && name == (input ? "Default ALSA Input" : "Default ALSA Output"))
        return "default";
    if (found.isEmpty() && name == (input ? "Pulseaudio input" : "Pulseaudio output"))
        return "pulse";
    return found;
}
} // namespace kv::deviceprobe
