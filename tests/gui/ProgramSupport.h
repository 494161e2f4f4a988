#pragma once
// Starting the real program from a test: the process, the tools that find its
// window on the test display, and a way to ask that window to close.
#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "app/WindowGeometry.h"
#include "support/PrivateSharedMemory.h"
#include "support/XServer.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

extern char** environ;

namespace kv::programtest
{
namespace wg = kv::windowgeometry;

// A limit against hangs only; a healthy run takes a second or two, a busy
// machine many times that, and passing it fails the test.
constexpr int patienceMs = 90000;

class Program
{
public:
    /** Starts the program (or another executable, found on the PATH) with these arguments;
        its standard output and error go to `output` when one is given. It ends with the
        test process however that ends (an abort, a crash, a kill at the run's time-out):
        the system sends it `deathSignal` when the thread that started it is gone. */
    explicit Program (const juce::StringArray& args, const char* executable = KV_APP_BINARY,
                      const juce::File& output = {}, int deathSignal = SIGKILL)
    {
        std::vector<std::string> storage{executable};
        for (const auto& a : args)
            storage.push_back (a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back (s.data());
        argv.push_back (nullptr);
        // The program scans no plug-in folders unless the test asks for it: a scan of every
        // installed bundle in child processes would race the test and load the machine.
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
            environment.emplace_back (*e);
        if (std::getenv ("KORVALINT_VST3_FOLDERS") == nullptr)
            environment.emplace_back ("KORVALINT_VST3_FOLDERS=");
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back (e.data());
        envp.push_back (nullptr);

        // Everything the child needs is made here: between fork and exec it may
        // only make calls that are safe there (the test process runs threads).
        const auto path = findExecutable (executable);
        const int outputFd = output == juce::File() ? -1
                                                    : ::open (output.getFullPathName().toRawUTF8(),
                                                              O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const pid_t parent = ::getpid();
        pid = ::fork();
        if (pid == 0)
        {
            // Asked before the check: a parent gone in between would send nothing.
            ::prctl (PR_SET_PDEATHSIG, deathSignal);
            if (::getppid() != parent)
                ::_exit (127);
            if (outputFd >= 0)
            {
                ::dup2 (outputFd, 1);
                ::dup2 (outputFd, 2);
            }
            ::execve (path.c_str(), argv.data(), envp.data());
            ::_exit (127);
        }
        if (outputFd >= 0)
            ::close (outputFd);
        if (pid < 0)
            pid = -1;
    }

    ~Program()
    {
        if (pid > 0 && !exitStatus)
        {
            ::kill (pid, SIGKILL);
            waitpid (pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    pid_t processId() const { return pid; }

    void signal (int number) const
    {
        if (pid > 0)
            ::kill (pid, number);
    }

    /** The exit status once the program has ended within the patience limit. */
    std::optional<int> waitForExit()
    {
        for (int waited = 0; !exitStatus && waited < patienceMs; waited += 50)
        {
            int status = 0;
            if (waitpid (pid, &status, WNOHANG) == pid)
            {
                exitStatus = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                if (WIFSIGNALED (status) && WTERMSIG (status) == SIGKILL)
                    test::forgetJackDatabaseOfAKilledClient();
            }
            else
                juce::Thread::sleep (50);
        }
        return exitStatus;
    }

private:
    /** The executable's path: as given when it holds a slash, else the first on the PATH. */
    static std::string findExecutable (const char* executable)
    {
        if (std::strchr (executable, '/') != nullptr)
            return executable;
        const auto path = juce::SystemStats::getEnvironmentVariable ("PATH", "/usr/bin:/bin");
        for (const auto& folder : juce::StringArray::fromTokens (path, ":", ""))
        {
            const auto candidate = juce::File::isAbsolutePath (folder)
                                       ? juce::File (folder).getChildFile (executable)
                                       : juce::File();
            if (candidate.existsAsFile() && ::access (candidate.getFullPathName().toRawUTF8(), X_OK) == 0)
                return candidate.getFullPathName().toStdString();
        }
        return executable;
    }

    pid_t pid = -1;
    std::optional<int> exitStatus;
};

inline juce::String runTool (const juce::StringArray& command)
{
    juce::ChildProcess p;
    if (!p.start (command))
        return {};
    return p.readAllProcessOutput();
}

/** When a wait runs out: what the test saw, on its error output (the windows on its display,
    the log's last lines) and as a picture of the whole screen in the build tree's pictures
    folder, named after the test. */
inline void reportWhatWasSeen (const juce::String& what, const juce::File& log = {})
{
    juce::StringArray all, windows, lines;
    all.addLines (runTool ({"xwininfo", "-root", "-tree"}));
    for (const auto& l : all)
        if (l.contains ("\""))
            windows.add (l.trim());
    if (log != juce::File())
    {
        lines.addLines (log.loadFileAsString());
        lines.removeRange (0, lines.size() - 30);
    }
    juce::String name = "program-test";
    if (const auto* info = ::testing::UnitTest::GetInstance()->current_test_info())
        name = juce::String (info->test_suite_name()) + "." + info->name();
    const auto folder = juce::File (KV_TEST_BINARY_DIR).getChildFile ("pictures");
    folder.createDirectory();
    const auto picture = folder.getChildFile (name.replaceCharacter ('/', '-') + "-timeout.png");
    runTool ({"import", "-window", "root", picture.getFullPathName()});
    std::fprintf (stderr, "Gave up waiting for %s.\nWindows on the display:\n%s\n%s%s\nScreen: %s\n",
                  what.toRawUTF8(), windows.joinIntoString ("\n").toRawUTF8(),
                  log != juce::File() ? "Last lines of the log:\n" : "",
                  lines.joinIntoString ("\n").toRawUTF8(), picture.getFullPathName().toRawUTF8());
}

struct FoundWindow
{
    juce::String id;
    juce::Rectangle<int> bounds;
};

// Finds the top-level window of a process by name in "xwininfo -root -tree"
// (each line "0x... "Name": (...)  WxH+X+Y  +X+Y") and waits until it is
// mapped. Other tests may show windows of the same name on the same display,
// so the window's _NET_WM_PID must match too.
inline std::optional<FoundWindow> waitForWindow (const juce::String& name, pid_t pid)
{
    for (int waited = 0; waited < patienceMs; waited += 100)
    {
        juce::StringArray lines;
        lines.addLines (runTool ({"xwininfo", "-root", "-tree"}));
        for (const auto& line : lines)
        {
            if (!line.contains ("\"" + name + "\":"))
                continue;
            const auto tokens =
                juce::StringArray::fromTokens (line.fromLastOccurrenceOf (")", false, false), " ", "");
            for (const auto& t : tokens)
            {
                if (!t.matchesWildcard ("*x*+*+*", false))
                    continue;
                FoundWindow w;
                w.id = line.trim().upToFirstOccurrenceOf (" ", false, false);
                const auto size = t.upToFirstOccurrenceOf ("+", false, false);
                const auto pos =
                    juce::StringArray::fromTokens (t.fromFirstOccurrenceOf ("+", false, false), "+", "");
                w.bounds = {pos[0].getIntValue(), pos[1].getIntValue(),
                            size.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                            size.fromFirstOccurrenceOf ("x", false, false).getIntValue()};
                const auto owner = runTool ({"xprop", "-id", w.id, "_NET_WM_PID"});
                if (owner.fromFirstOccurrenceOf ("=", false, false).trim().getIntValue() != (int)pid)
                    continue;
                // The place comes from the same answer that says the window is mapped: the
                // tree above may have been listed while it still stood unmapped elsewhere.
                const auto info = runTool ({"xwininfo", "-id", w.id});
                if (info.contains ("IsViewable"))
                {
                    const auto number = [&info] (const char* label)
                    { return info.fromFirstOccurrenceOf (label, false, false).trim().getIntValue(); };
                    w.bounds = {number ("Absolute upper-left X:"), number ("Absolute upper-left Y:"),
                                number ("Width:"), number ("Height:")};
                    return w;
                }
            }
        }
        juce::Thread::sleep (100);
    }
    reportWhatWasSeen ("the window \"" + name + "\" of process " + juce::String ((int)pid));
    return std::nullopt;
}

inline juce::Rectangle<int> rootArea()
{
    const auto info = runTool ({"xwininfo", "-root"});
    const auto number = [&info] (const char* label)
    { return info.fromFirstOccurrenceOf (label, false, false).trim().getIntValue(); };
    return {0, 0, number ("Width:"), number ("Height:")};
}

// A connection to the display that can ask a window to close, as a window
// manager's close button does (WM_DELETE_WINDOW). libX11 is opened at run
// time, as the framework itself does, so the test needs no link change.
// The framework takes the window protocols only when their atoms already
// exist, which on a bare Xvfb happens only once someone interns them: open
// this before the program starts and keep it open (the server forgets its
// atoms when its last client leaves).
class CloseRequester
{
public:
    CloseRequester()
    {
        x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        auto openDisplay = (Display * (*)(const char*)) dlsym (x11, "XOpenDisplay");
        auto internAtom = (Atom (*) (Display*, const char*, Bool))dlsym (x11, "XInternAtom");
        sendEvent = (Status (*) (Display*, Window, Bool, long, XEvent*))dlsym (x11, "XSendEvent");
        flush = (int (*) (Display*))dlsym (x11, "XFlush");
        closeDisplay = (int (*) (Display*))dlsym (x11, "XCloseDisplay");
        if (openDisplay == nullptr || internAtom == nullptr || sendEvent == nullptr || flush == nullptr ||
            closeDisplay == nullptr)
            return;
        display = openDisplay (nullptr);
        if (display == nullptr)
            return;
        protocols = internAtom (display, "WM_PROTOCOLS", False);
        deleteWindow = internAtom (display, "WM_DELETE_WINDOW", False);
        flush (display);
    }

    ~CloseRequester()
    {
        if (display != nullptr)
            closeDisplay (display);
        if (x11 != nullptr)
            dlclose (x11);
    }

    bool ready() const { return display != nullptr; }

    bool requestClose (const juce::String& windowId)
    {
        if (display == nullptr)
            return false;
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = (Window)windowId.getHexValue64();
        event.xclient.message_type = protocols;
        event.xclient.format = 32;
        event.xclient.data.l[0] = (long)deleteWindow;
        event.xclient.data.l[1] = CurrentTime;
        const bool sent = sendEvent (display, event.xclient.window, False, NoEventMask, &event) != 0;
        flush (display);
        return sent;
    }

private:
    void* x11 = nullptr;
    Display* display = nullptr;
    Atom protocols = 0, deleteWindow = 0;
    Status (*sendEvent) (Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*flush) (Display*) = nullptr;
    int (*closeDisplay) (Display*) = nullptr;
};
// Driving the program as a user: screen points of the design's units, clicks,
// windows by name, files and log lines appearing.
inline juce::Point<int> toScreen (const FoundWindow& w, double x, double y)
{
    const double scale = w.bounds.getWidth() / 920.0;
    return {w.bounds.getX() + (int)std::lround (x * scale), w.bounds.getY() + (int)std::lround (y * scale)};
}

inline void click (juce::Point<int> p)
{
    runTool ({"xdotool", "mousemove", juce::String (p.x), juce::String (p.y), "click", "1"});
}

/** A picture of the window as the screen shows it (dialogs over it
    included), written under the name into the build tree's pictures folder
    in place of an older one. The file, which is missing when the tool failed. */
inline juce::File writeWindowPicture (const FoundWindow& w, const juce::String& fileName)
{
    const auto folder = juce::File (KV_TEST_BINARY_DIR).getChildFile ("pictures");
    folder.createDirectory();
    const auto picture = folder.getChildFile (fileName);
    picture.deleteFile();
    const auto area = juce::String (w.bounds.getWidth()) + "x" + juce::String (w.bounds.getHeight()) + "+" +
                      juce::String (w.bounds.getX()) + "+" + juce::String (w.bounds.getY());
    runTool ({"import", "-window", "root", "-crop", area, picture.getFullPathName()});
    return picture;
}

/** A picture of the window as the screen shows it now; invalid when the tool failed. */
inline juce::Image windowPictureNow (const FoundWindow& w)
{
    const auto file = juce::File::createTempFile (".png");
    runTool ({"import", "-window", w.id, file.getFullPathName()});
    auto image = juce::ImageFileFormat::loadFrom (file);
    file.deleteFile();
    return image;
}

/** Whether two pictures of the window differ within an area given in design units. */
inline bool picturesDiffer (const juce::Image& a, const juce::Image& b, juce::Rectangle<int> designArea)
{
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return true;
    const double scale = a.getWidth() / (double)wg::designWidth;
    const auto area =
        (designArea.toDouble() * scale).getSmallestIntegerContainer().getIntersection (a.getBounds());
    for (int y = area.getY(); y < area.getBottom(); y += 2)
        for (int x = area.getX(); x < area.getRight(); x += 2)
            if (a.getPixelAt (x, y) != b.getPixelAt (x, y))
                return true;
    return false;
}

/** Waits until the window shows something else than `before` within an area given in
    design units: how a test sees that a dialog inside the window has opened, since the
    program logs nothing for it. */
inline bool waitForPictureChange (const FoundWindow& w, const juce::Image& before,
                                  juce::Rectangle<int> designArea, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 200)
    {
        const auto now = windowPictureNow (w);
        if (now.isValid() && picturesDiffer (before, now, designArea))
            return true;
        juce::Thread::sleep (200);
    }
    reportWhatWasSeen ("a change of the window's picture in " + designArea.toString());
    return false;
}

/** Takes pictures of the window until two in a row are the same (a busy machine paints
    late) or the time is up. The last picture. */
inline juce::Image waitForStillPicture (const FoundWindow& w, int timeoutMs = patienceMs)
{
    auto last = windowPictureNow (w);
    for (int waited = 0; waited < timeoutMs; waited += 300)
    {
        juce::Thread::sleep (300);
        auto now = windowPictureNow (w);
        const bool same =
            now.isValid() && !picturesDiffer (last, now, {0, 0, wg::designWidth, wg::designHeight});
        last = now;
        if (same)
            break;
    }
    return last;
}

inline bool waitForFile (const juce::File& file, int timeoutMs = patienceMs)
{
    for (int waited = 0; waited < timeoutMs && !file.existsAsFile(); waited += 100)
        juce::Thread::sleep (100);
    return file.existsAsFile();
}

// Any mapped top-level window whose name contains the text, whoever owns it.
inline std::optional<FoundWindow> waitForNamedWindow (const juce::String& name, int timeoutMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        juce::StringArray lines;
        lines.addLines (runTool ({"xwininfo", "-root", "-tree"}));
        for (const auto& line : lines)
        {
            if (!line.contains ("\"" + name))
                continue;
            for (const auto& t :
                 juce::StringArray::fromTokens (line.fromLastOccurrenceOf (")", false, false), " ", ""))
            {
                if (!t.matchesWildcard ("*x*+*+*", false))
                    continue;
                const auto size = t.upToFirstOccurrenceOf ("+", false, false);
                const auto pos =
                    juce::StringArray::fromTokens (t.fromFirstOccurrenceOf ("+", false, false), "+", "");
                FoundWindow w;
                w.id = line.trim().upToFirstOccurrenceOf (" ", false, false);
                w.bounds = {pos[0].getIntValue(), pos[1].getIntValue(),
                            size.upToFirstOccurrenceOf ("x", false, false).getIntValue(),
                            size.fromFirstOccurrenceOf ("x", false, false).getIntValue()};
                return w;
            }
        }
        juce::Thread::sleep (100);
    }
    return std::nullopt;
}

inline bool waitForLogLine (const juce::File& log, const juce::String& text, int timeoutMs = patienceMs)
{
    for (int waited = 0; waited < timeoutMs; waited += 100)
    {
        if (log.loadFileAsString().contains (text))
            return true;
        juce::Thread::sleep (100);
    }
    reportWhatWasSeen ("the log line \"" + text + "\"", log);
    return false;
}

/** An X server of the test's own for the program it starts: tests that
    click at screen positions or look for windows must not meet the windows
    of other tests running at the same time. Sets DISPLAY for the test and
    the programs it starts; puts the old value back at the end. */
class PrivateDisplay
{
public:
    PrivateDisplay()
    {
        previous = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {});
        if (server.ready())
            ::setenv ("DISPLAY", server.name().c_str(), 1);
    }

    ~PrivateDisplay()
    {
        if (previous.isNotEmpty())
            ::setenv ("DISPLAY", previous.toRawUTF8(), 1);
        else
            ::unsetenv ("DISPLAY");
    }

    bool ready() const { return server.ready(); }

private:
    kv::test::XServer server;
    juce::String previous;
};
/** A test that starts the program with its data and log folders (XDG_DATA_HOME,
    XDG_STATE_HOME) in a temporary folder, on a private display. */
class ProgramFixture : public ::testing::Test
{
protected:
    explicit ProgramFixture (const char* prefix) : prefix (prefix) {}

    void SetUp() override
    {
        ASSERT_TRUE (display.ready()) << "no private X server (Xvfb)";
        root = juce::File::createTempFile (prefix);
        root.createDirectory();
        ::setenv ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_STATE_HOME", root.getChildFile ("state").getFullPathName().toRawUTF8(), 1);
        // Nothing of the tester's own home is read or written, and no two tests share one.
        ::setenv ("XDG_CONFIG_HOME", root.getChildFile ("config").getFullPathName().toRawUTF8(), 1);
        ::setenv ("XDG_CACHE_HOME", root.getChildFile ("cache").getFullPathName().toRawUTF8(), 1);
        root.getChildFile ("home").createDirectory();
        ::setenv ("HOME", root.getChildFile ("home").getFullPathName().toRawUTF8(), 1);
        dataFolder = root.getChildFile ("data/Brammock Guitars/Korvalint");
        logFolder = root.getChildFile ("state/Korvalint");
    }

    void TearDown() override { root.deleteRecursively(); }

    const char* prefix;
    PrivateDisplay display;
    juce::File root, dataFolder, logFolder;
};
} // namespace kv::programtest
