#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/PrivateSharedMemory.h"
#include "support/Stacks.h"
#include "support/XServer.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace
{
constexpr auto endDeadline = std::chrono::seconds (120);

// Once the tests are done the process only has to shut the framework down and
// stop its X server; a process that hangs there prints where it is stuck and
// fails within two minutes, instead of waiting out the run's time-out silently.
void watchTheEnd (pid_t serverProcess)
{
    std::thread (
        [serverProcess]
        {
            std::this_thread::sleep_for (endDeadline);
            std::fprintf (stderr, "The test process did not end within %d s of its tests; its stacks:\n",
                          (int)endDeadline.count());
            kv::test::printStacks (::getpid());
            if (serverProcess > 0 && ::kill (serverProcess, 0) == 0)
            {
                std::fprintf (stderr, "Its X server's (process %d) stacks:\n", (int)serverProcess);
                kv::test::printStacks (serverProcess);
            }
            std::fflush (stderr);
            ::_exit (3);
        })
        .detach();
}
} // namespace

// Every test binary starts JUCE the way the program does, minus the
// application object: without one JUCE would not install its X error
// handlers, and a bare Xvfb kills the process on the first window.
// Each test process draws on an X server of its own, so windows, focus and
// clicks of tests that CTest runs side by side never meet; where Xvfb is
// missing, the display the process was given is used.
int main (int argc, char** argv)
{
    bool listing = false;
    for (int i = 1; i < argc; ++i)
        listing = listing || std::strcmp (argv[i], "--gtest_list_tests") == 0;

    std::unique_ptr<kv::test::XServer> server;
    if (!listing)
    {
        kv::test::usePrivateSharedMemory();
        server = std::make_unique<kv::test::XServer>();
        if (server->ready())
            ::setenv ("DISPLAY", server->name().c_str(), 1);
    }

    ::testing::InitGoogleTest (&argc, argv);
    juce::JUCEApplicationBase::createInstance = []() -> juce::JUCEApplicationBase* { return nullptr; };
    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        result = RUN_ALL_TESTS();
        if (!listing)
            watchTheEnd (server != nullptr ? server->processId() : -1);
    }
    return result;
}
