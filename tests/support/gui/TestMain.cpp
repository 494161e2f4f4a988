#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "support/XServer.h"

#include <cstring>
#include <memory>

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
    }
    return result;
}
