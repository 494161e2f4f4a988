// How soon the real program shows its window, and how soon a device choice in
// the audio settings is done.
//
// The start: the program (beside this benchmark) is started under a private
// Xvfb with fresh settings and no plug-ins, and the time from its start to the
// window line ("Window: ...") in its run log is taken; once with a JACK dummy
// server running and once with no sound card and no server. With
// KV_BENCH_OLD_PROGRAM naming an older build of the program (another commit
// built in a folder of its own), that one is started in turn with the same
// settings in the same run, so that both are measured on the same machine
// under the same load. Target: within 0.1 s of the older build's medians.
//
// The choice: the device manager of the program switches JACK -> ALSA -> JACK
// the way the settings dialog does, the JACK server running, once with the
// device trials and once without any (the opens as before the trials).
// Target: at once, as without trials (no trial waited for).
//
//   bench_ProgramStart [rounds]      (7 by default)
//
// An older build to compare with, from the same cache in a folder of its own:
//   git worktree add /tmp/old <commit>
//   cmake -S /tmp/old -B /tmp/old/build -G Ninja -DCMAKE_BUILD_TYPE=Release -DKV_BUILD_TESTS=OFF
//   cmake --build /tmp/old/build --target Korvalint
//   KV_BENCH_OLD_PROGRAM=/tmp/old/build/Korvalint build/bench_ProgramStart
#include "audio/DeviceProbe.h"
#include "audio/LeavableDevice.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start)
{
    return std::chrono::duration<double> (Clock::now() - start).count();
}

// A child of this process with these arguments and extra environment; it ends
// with this process.
pid_t spawn (const std::vector<std::string>& args, const std::vector<std::string>& extraEnvironment,
             int outputFd = -1)
{
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
    {
        const std::string entry (*e);
        const auto key = entry.substr (0, entry.find ('=') + 1);
        const bool replaced = std::any_of (extraEnvironment.begin(), extraEnvironment.end(),
                                           [&key] (const std::string& x) { return x.rfind (key, 0) == 0; });
        if (!replaced)
            environment.push_back (entry);
    }
    environment.insert (environment.end(), extraEnvironment.begin(), extraEnvironment.end());
    auto storage = args;
    std::vector<char*> argv, envp;
    for (auto& a : storage)
        argv.push_back (a.data());
    argv.push_back (nullptr);
    for (auto& e : environment)
        envp.push_back (e.data());
    envp.push_back (nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit (127);
        const int quiet = outputFd >= 0 ? outputFd : ::open ("/dev/null", O_WRONLY);
        ::dup2 (quiet, 1);
        ::dup2 (quiet, 2);
        ::execvpe (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }
    return pid;
}

void end (pid_t pid, int signal = SIGTERM)
{
    if (pid <= 0)
        return;
    ::kill (pid, signal);
    for (int i = 0; i < 3000; ++i)
    {
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            return;
        ::usleep (10000);
    }
    ::kill (pid, SIGKILL);
    ::waitpid (pid, nullptr, 0);
}

// A private X server: its display number, and its process.
struct Display
{
    pid_t pid = -1;
    std::string name;

    Display()
    {
        int fds[2];
        if (::pipe (fds) != 0)
            return;
        pid = spawn ({"Xvfb", "-displayfd", std::to_string (fds[1]), "-nolisten", "tcp", "-screen", "0",
                      "1920x1080x24"},
                     {});
        ::close (fds[1]);
        char text[32] = {};
        const auto got = ::read (fds[0], text, sizeof (text) - 1);
        ::close (fds[0]);
        if (got > 0)
            name = ":" + std::string (text, (size_t)got).substr (0, std::string (text).find ('\n'));
    }
    ~Display() { end (pid); }
};

std::string runTool (const juce::StringArray& args)
{
    juce::ChildProcess tool;
    if (!tool.start (args))
        return {};
    auto text = tool.readAllProcessOutput();
    tool.waitForProcessToFinish (10000);
    return text.toStdString();
}

struct JackServer
{
    pid_t pid = -1;
    bool up = false;

    explicit JackServer (const std::string& name)
    {
        ::setenv ("JACK_DEFAULT_SERVER", name.c_str(), 1);
        ::setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        pid = spawn ({"jackd", "-n", name, "-d", "dummy", "-r", "48000", "-p", "256"}, {});
        for (int i = 0; i < 300 && !up; ++i)
        {
            ::usleep (100000);
            up = runTool ({"jack_lsp"}).find ("system:playback_1") != std::string::npos;
        }
    }
    ~JackServer()
    {
        end (pid);
        ::unsetenv ("JACK_DEFAULT_SERVER");
    }
};

// One start of `program` with fresh settings: the seconds to its window line,
// or nothing when it did not get there within two minutes.
std::optional<double> timeToWindow (const std::string& program, const std::string& display,
                                    const std::string& jackServer)
{
    auto root = juce::File::createTempFile ("kv-bench-start");
    root.createDirectory();
    const auto at = [&root] (const char* name)
    { return root.getChildFile (name).getFullPathName().toStdString(); };
    root.getChildFile ("home").createDirectory();
    const auto log = root.getChildFile ("state/Korvalint/Korvalint.log");
    std::vector<std::string> environment{
        "DISPLAY=" + display, "XDG_DATA_HOME=" + at ("data"), "XDG_STATE_HOME=" + at ("state"),
        "XDG_CONFIG_HOME=" + at ("config"), "XDG_CACHE_HOME=" + at ("cache"), "HOME=" + at ("home"),
        // No plug-in folders scanned: the start alone is timed.
        "KORVALINT_VST3_FOLDERS=", "JACK_NO_START_SERVER=1", "JACK_NO_AUDIO_RESERVATION=1"};
    if (!jackServer.empty())
        environment.push_back ("JACK_DEFAULT_SERVER=" + jackServer);

    const auto started = Clock::now();
    const pid_t pid = spawn ({program}, environment);
    std::optional<double> seconds;
    while (secondsSince (started) < 120.0)
    {
        // Each line begins with the time of day: "12:00:00  Window: ...".
        if (log.loadFileAsString().contains ("  Window: "))
        {
            seconds = secondsSince (started);
            break;
        }
        if (::waitpid (pid, nullptr, WNOHANG) == pid)
            break;
        ::usleep (1000);
    }
    end (pid);
    root.deleteRecursively();
    return seconds;
}

double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The settings dialog's type change: the device closed, the new type scanned,
// then opened; between two choices the dialog's timer runs for a while, as
// while the user looks. Seconds for each switch; with no trial program set,
// the opens are made as they were before the device trials.
std::vector<double> timeTypeChoices (int rounds, bool withTrials)
{
    kv::deviceprobe::probeExecutable = withTrials ? kv::deviceprobe::probeBesideExecutable() : juce::File();
    std::vector<double> seconds;
    {
        kv::DeviceManager manager;
        juce::XmlElement saved ("DEVICESETUP");
        saved.setAttribute ("deviceType", "JACK");
        saved.setAttribute ("audioOutputDeviceName", "system");
        saved.setAttribute ("audioInputDeviceName", "system");
        manager.initialise (2, 2, &saved, false);
        kv::deviceprobe::settle();
        if (manager.getCurrentAudioDevice() == nullptr)
        {
            std::printf ("  (the JACK device did not open: no type choice timed)\n");
            return seconds;
        }
        const auto look = []
        {
            for (int i = 0; i < 15; ++i)
            {
                kv::deviceprobe::keepFresh();
                juce::Thread::sleep (100);
            }
        };
        const auto choose = [&manager] (const juce::String& name)
        {
            for (auto* type : manager.getAvailableDeviceTypes())
                if (type->getTypeName() == name)
                {
                    const auto started = Clock::now();
                    manager.closeAudioDevice();
                    type->scanForDevices();
                    manager.setCurrentAudioDeviceType (name, true);
                    return secondsSince (started);
                }
            return 0.0;
        };
        for (int i = 0; i < rounds; ++i)
        {
            look();
            seconds.push_back (choose ("ALSA"));
            look();
            seconds.push_back (choose ("JACK"));
        }
        manager.closeAudioDevice();
    }
    kv::deviceprobe::probeExecutable = juce::File();
    return seconds;
}
} // namespace

int main (int argc, char* argv[])
{
    const int rounds = argc > 1 ? std::max (1, std::atoi (argv[1])) : 7;
    const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile);
    std::vector<std::pair<std::string, std::string>> programs{
        {"this build", self.getSiblingFile ("Korvalint").getFullPathName().toStdString()}};
    if (const char* old = std::getenv ("KV_BENCH_OLD_PROGRAM"); old != nullptr && *old != 0)
        programs.insert (programs.begin(), {"older build", old});

    Display display;
    if (display.name.empty())
    {
        std::fprintf (stderr, "Xvfb did not start\n");
        return 1;
    }

    // (scenario, program) -> seconds to the window line
    std::map<std::pair<std::string, std::string>, std::vector<double>> figures;
    std::map<std::pair<std::string, std::string>, int> failures;
    for (const auto* scenario : {"JACK dummy server", "no sound card, no server"})
    {
        const bool withJack = std::strcmp (scenario, "JACK dummy server") == 0;
        const auto serverName = "kvbench" + std::to_string (::getpid());
        std::optional<JackServer> jack;
        if (withJack)
        {
            jack.emplace (serverName);
            if (!jack->up)
            {
                std::fprintf (stderr, "the JACK server did not start\n");
                return 1;
            }
        }
        // One start of each first, not counted (files into the page cache).
        for (const auto& [label, path] : programs)
            timeToWindow (path, display.name, withJack ? serverName : std::string());
        // Old and new take turns, so that a change in the machine's load meets both.
        for (int round = 0; round < rounds; ++round)
            for (const auto& [label, path] : programs)
            {
                const auto seconds = timeToWindow (path, display.name, withJack ? serverName : std::string());
                if (seconds.has_value())
                    figures[{scenario, label}].push_back (*seconds);
                else
                    ++failures[{scenario, label}];
            }
    }

    std::printf ("Start to the window line in the run log (%d rounds; median, fastest, slowest):\n", rounds);
    for (const auto* scenario : {"JACK dummy server", "no sound card, no server"})
    {
        std::printf ("  %s\n", scenario);
        for (const auto& [label, path] : programs)
        {
            const auto& values = figures[{scenario, label}];
            if (values.empty())
            {
                std::printf ("    %-12s no window\n", label.c_str());
                continue;
            }
            std::printf ("    %-12s %.3f s  (%.3f .. %.3f)%s\n", label.c_str(), median (values),
                         *std::min_element (values.begin(), values.end()),
                         *std::max_element (values.begin(), values.end()),
                         failures[{scenario, label}] > 0 ? "  some starts showed no window" : "");
        }
        if (programs.size() == 2)
        {
            const auto difference =
                median (figures[{scenario, "this build"}]) - median (figures[{scenario, "older build"}]);
            std::printf ("    difference   %+.3f s  (target: at most +0.100 s)\n", difference);
        }
    }

    {
        juce::ScopedJuceInitialiser_GUI gui;
        JackServer jack ("kvbenchchoice" + std::to_string (::getpid()));
        std::printf (
            "A device type chosen in the audio settings (JACK -> ALSA -> JACK, the server running):\n");
        if (!jack.up)
            std::printf ("  the JACK server did not start\n");
        else
            for (const bool withTrials : {false, true})
                if (const auto choices = timeTypeChoices (rounds, withTrials); !choices.empty())
                    std::printf ("    %-26s %zu choices: median %.3f s, slowest %.3f s\n",
                                 withTrials ? "with the device trials" : "without trials (as before)",
                                 choices.size(), median (choices),
                                 *std::max_element (choices.begin(), choices.end()));
        std::printf ("    target: at once, as without trials\n");
    }
    return 0;
}
