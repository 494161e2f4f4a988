#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "support/PrivateSharedMemory.h"

// The core tests need JUCE's message thread (posted calls, the plug-in
// format's loader) but never a window, so nothing of the GUI is started.
int main (int argc, char** argv)
{
    kv::test::usePrivateSharedMemory();
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
