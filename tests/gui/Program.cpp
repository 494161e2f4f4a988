#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "app/WindowGeometry.h"

#include <X11/Xlib.h>
#include <dlfcn.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>

extern char** environ;

// These tests start the real program. It runs with its data and log folders
// in a temporary folder (XDG_DATA_HOME, XDG_STATE_HOME) and, for the window
// tests, on the display the tests run on (xvfb-run without a window manager).
namespace
{
namespace wg = kv::windowgeometry;

// A limit against hangs only; a healthy run takes a second or two.
constexpr int patienceMs = 30000;

class Program
{
public:
    explicit Program(const juce::StringArray& args)
    {
        std::vector<std::string> storage{KV_APP_BINARY};
        for (const auto& a : args)
            storage.push_back(a.toStdString());
        std::vector<char*> argv;
        for (auto& s : storage)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid, KV_APP_BINARY, nullptr, nullptr, argv.data(), environ) != 0)
            pid = -1;
    }

    ~Program()
    {
        if (pid > 0 && !exitStatus)
        {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    bool started() const { return pid > 0; }

    pid_t processId() const { return pid; }

    void signal(int number) const
    {
        if (pid > 0)
            ::kill(pid, number);
    }

    /** The exit status once the program has ended within the patience limit. */
    std::optional<int> waitForExit()
    {
        for (int waited = 0; !exitStatus && waited < patienceMs; waited += 50)
        {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid)
                exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            else
                juce::Thread::sleep(50);
        }
        return exitStatus;
    }

private:
    pid_t pid = -1;
    std::optional<int> exitStatus;
};

juce::String runTool(const juce::StringArray& command)
{
    juce::ChildProcess p;
    if (!p.start(command))
        return {};
    return p.readAllProcessOutput();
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
std::optional<FoundWindow> waitForWindow(const juce::String& name, pid_t pid)
{
    for (int waited = 0; waited < patienceMs; waited += 100)
    {
        juce::StringArray lines;
        lines.addLines(runTool({"xwininfo", "-root", "-tree"}));
        for (const auto& line : lines)
        {
            if (!line.contains("\"" + name + "\":"))
                continue;
            const auto tokens =
                juce::StringArray::fromTokens(line.fromLastOccurrenceOf(")", false, false), " ", "");
            for (const auto& t : tokens)
            {
                if (!t.matchesWildcard("*x*+*+*", false))
                    continue;
                FoundWindow w;
                w.id = line.trim().upToFirstOccurrenceOf(" ", false, false);
                const auto size = t.upToFirstOccurrenceOf("+", false, false);
                const auto pos =
                    juce::StringArray::fromTokens(t.fromFirstOccurrenceOf("+", false, false), "+", "");
                w.bounds = {pos[0].getIntValue(), pos[1].getIntValue(),
                            size.upToFirstOccurrenceOf("x", false, false).getIntValue(),
                            size.fromFirstOccurrenceOf("x", false, false).getIntValue()};
                const auto owner = runTool({"xprop", "-id", w.id, "_NET_WM_PID"});
                if (owner.fromFirstOccurrenceOf("=", false, false).trim().getIntValue() != (int)pid)
                    continue;
                if (runTool({"xwininfo", "-id", w.id}).contains("IsViewable"))
                    return w;
            }
        }
        juce::Thread::sleep(100);
    }
    return std::nullopt;
}

juce::Rectangle<int> rootArea()
{
    const auto info = runTool({"xwininfo", "-root"});
    const auto number = [&info](const char* label)
    { return info.fromFirstOccurrenceOf(label, false, false).trim().getIntValue(); };
    return {0, 0, number("Width:"), number("Height:")};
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
        x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (x11 == nullptr)
            return;
        auto openDisplay = (Display * (*)(const char*)) dlsym(x11, "XOpenDisplay");
        auto internAtom = (Atom(*)(Display*, const char*, Bool))dlsym(x11, "XInternAtom");
        sendEvent = (Status(*)(Display*, Window, Bool, long, XEvent*))dlsym(x11, "XSendEvent");
        flush = (int (*)(Display*))dlsym(x11, "XFlush");
        closeDisplay = (int (*)(Display*))dlsym(x11, "XCloseDisplay");
        if (openDisplay == nullptr || internAtom == nullptr || sendEvent == nullptr || flush == nullptr ||
            closeDisplay == nullptr)
            return;
        display = openDisplay(nullptr);
        if (display == nullptr)
            return;
        protocols = internAtom(display, "WM_PROTOCOLS", False);
        deleteWindow = internAtom(display, "WM_DELETE_WINDOW", False);
        flush(display);
    }

    ~CloseRequester()
    {
        if (display != nullptr)
            closeDisplay(display);
        if (x11 != nullptr)
            dlclose(x11);
    }

    bool ready() const { return display != nullptr; }

    bool requestClose(const juce::String& windowId)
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
        const bool sent = sendEvent(display, event.xclient.window, False, NoEventMask, &event) != 0;
        flush(display);
        return sent;
    }

private:
    void* x11 = nullptr;
    Display* display = nullptr;
    Atom protocols = 0, deleteWindow = 0;
    Status (*sendEvent)(Display*, Window, Bool, long, XEvent*) = nullptr;
    int (*flush)(Display*) = nullptr;
    int (*closeDisplay)(Display*) = nullptr;
};

class ProgramTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = juce::File::createTempFile("program");
        root.createDirectory();
        ::setenv("XDG_DATA_HOME", root.getChildFile("data").getFullPathName().toRawUTF8(), 1);
        ::setenv("XDG_STATE_HOME", root.getChildFile("state").getFullPathName().toRawUTF8(), 1);
        dataFolder = root.getChildFile("data/Brammock Guitars/Korvalint");
        logFolder = root.getChildFile("state/Korvalint");
    }

    void TearDown() override { root.deleteRecursively(); }

    juce::File root, dataFolder, logFolder;
};

TEST_F(ProgramTest, OpensItsWindowAtTheSavedPlaceKeepsItsLogAndQuits)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    const juce::Point<int> savedPos{20, 40};
    dataFolder.createDirectory();
    dataFolder.getChildFile("Korvalint.settings")
        .replaceWithText("<PROPERTIES><VALUE name=\"windowSize\" val=\"0.8\"/>"
                         "<VALUE name=\"windowPos\" val=\"20,40\"/></PROPERTIES>");

    CloseRequester closer;
    ASSERT_TRUE(closer.ready());

    // "--scan-vst3" with only one more argument is an ordinary start.
    Program program({"--scan-vst3", "only-one"});
    ASSERT_TRUE(program.started());

    const auto window = waitForWindow("Korvalint", program.processId());
    ASSERT_TRUE(window.has_value()) << "no Korvalint window appeared";

    // Without a window manager the frame is 0, so the window is the content.
    const auto screen = rootArea();
    const auto scale = wg::clampScale(wg::fittedScale(1.0, screen));
    const auto size = wg::contentSizeFor(scale);
    EXPECT_EQ(window->bounds.getWidth(), size.x);
    EXPECT_EQ(window->bounds.getHeight(), size.y);
    EXPECT_EQ(window->bounds.getPosition(), wg::placeWindow(savedPos, size, screen));

    const auto log = logFolder.getChildFile("Korvalint.log");
    EXPECT_TRUE(logFolder.getChildFile("running").existsAsFile());
    EXPECT_TRUE(log.loadFileAsString().startsWith("Korvalint "));
    EXPECT_TRUE(log.loadFileAsString().contains(
        "  Window: saved 80 % at 20, 40, screen 0 0 " + juce::String(screen.getWidth()) + " " +
        juce::String(screen.getHeight()) + ", opened " + juce::String(wg::percentOf(scale)) + " % at "));

    ASSERT_TRUE(closer.requestClose(window->id));
    const auto status = program.waitForExit();
    ASSERT_TRUE(status.has_value()) << "the program did not quit";
    EXPECT_EQ(*status, 0);

    juce::StringArray lines;
    lines.addLines(log.loadFileAsString().trimEnd());
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_TRUE(lines[lines.size() - 1].matchesWildcard("??:??:??  Quit", false))
        << lines.joinIntoString("\n");
    EXPECT_TRUE(lines[lines.size() - 2].contains("  Window at quit: " + juce::String(wg::percentOf(scale)) +
                                                 " % at "));
    EXPECT_FALSE(logFolder.getChildFile("running").exists());
    EXPECT_FALSE(logFolder.getChildFile("loading").exists());

    const auto settings = juce::parseXML(dataFolder.getChildFile("Korvalint.settings"));
    ASSERT_NE(settings, nullptr);
    auto* pos = settings->getChildByAttribute("name", "windowPos");
    ASSERT_NE(pos, nullptr);
    EXPECT_EQ(pos->getStringAttribute("val"),
              juce::String(window->bounds.getX()) + "," + juce::String(window->bounds.getY()));
    EXPECT_NE(settings->getChildByAttribute("name", "keys"), nullptr);
}

TEST_F(ProgramTest, SecondCopyLeavesTheFirstAloneAndSigtermQuits)
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        GTEST_SKIP() << "needs an X display (run under xvfb-run)";

    Program first({});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(waitForWindow("Korvalint", first.processId()).has_value());
    const auto log = logFolder.getChildFile("Korvalint.log");
    const auto firstLog = log.loadFileAsString();

    // A second start with the same folders ends at once and touches neither log nor markers.
    Program second({});
    ASSERT_TRUE(second.started());
    const auto secondStatus = second.waitForExit();
    ASSERT_TRUE(secondStatus.has_value());
    EXPECT_EQ(*secondStatus, 0);
    // The first copy may still be adding lines (its plug-in scan ends meanwhile); the second adds none.
    const auto logNow = log.loadFileAsString();
    EXPECT_TRUE(logNow.startsWith(firstLog)) << logNow;
    EXPECT_EQ(logNow.indexOf("\nStarted "), logNow.lastIndexOf("\nStarted ")) << logNow;
    EXPECT_FALSE(logFolder.getChildFile("Korvalint-previous.log").exists());
    EXPECT_TRUE(logFolder.getChildFile("running").existsAsFile());

    first.signal(SIGTERM);
    const auto status = first.waitForExit();
    ASSERT_TRUE(status.has_value()) << "SIGTERM did not end the program";
    EXPECT_EQ(*status, 0);
    EXPECT_TRUE(log.loadFileAsString().endsWith("  Quit\n"));
    EXPECT_FALSE(logFolder.getChildFile("running").exists());
}

TEST_F(ProgramTest, ScanChildWritesItsResultAndNoLog)
{
    const juce::File bundle("/usr/lib/vst3/ZamComp.vst3");
    const auto output = root.getChildFile("scan/result.xml");
    output.getParentDirectory().createDirectory();

    struct Case
    {
        juce::String bundlePath;
        bool expectPlugins;
    };
    std::vector<Case> cases{{root.getChildFile("missing.vst3").getFullPathName(), false}};
    if (bundle.isDirectory())
        cases.push_back({bundle.getFullPathName(), true});

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.bundlePath);
        output.deleteFile();
        Program program({"--scan-vst3", c.bundlePath, output.getFullPathName()});
        ASSERT_TRUE(program.started());
        const auto status = program.waitForExit();
        ASSERT_TRUE(status.has_value());
        EXPECT_EQ(*status, 0);

        const auto xml = juce::parseXML(output);
        ASSERT_NE(xml, nullptr);
        EXPECT_TRUE(xml->hasTagName("SCAN"));
        if (c.expectPlugins)
        {
            ASSERT_GE(xml->getNumChildElements(), 1);
            juce::PluginDescription d;
            ASSERT_TRUE(d.loadFromXml(*xml->getChildElement(0)));
            EXPECT_EQ(d.pluginFormatName, "VST3");
            EXPECT_TRUE(d.name.containsIgnoreCase("ZamComp"));
        }
        else
        {
            EXPECT_EQ(xml->getNumChildElements(), 0);
        }
        EXPECT_FALSE(output.getSiblingFile("result.xml.part").exists());
    }

    EXPECT_FALSE(root.getChildFile("state").exists());
    EXPECT_FALSE(root.getChildFile("data").exists());
}
} // namespace
