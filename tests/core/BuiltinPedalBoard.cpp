// The built-in factory's pedal board branch and the pedal summary of a slot card.

#include "amp/Builtin.h"
#include "amp/KalmstakProcessor.h"
#include "pedals/QuillstompProcessor.h"

#include <gtest/gtest.h>

namespace
{
juce::PluginDescription describe (const juce::String& format, const juce::String& id)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.fileOrIdentifier = id;
    return d;
}

TEST (BuiltinPedalBoard, TheFactoryMakesThePedalBoardOnlyForItsExactIdentity)
{
    auto board = kv::builtin::create (describe ("Built-in", "builtin:quillstomp"));
    ASSERT_NE (dynamic_cast<QuillstompProcessor*> (board.get()), nullptr);
    EXPECT_EQ (board->getName(), "Quillstomp");
    EXPECT_EQ (board->getTotalNumInputChannels(), 2);
    EXPECT_EQ (board->getTotalNumOutputChannels(), 2);

    for (const auto& d :
         {describe ("Built-in", "builtin:Quillstomp"), describe ("VST3", "builtin:quillstomp"),
          describe ("AudioUnit", "builtin:quillstomp"), describe ("Built-in", "builtin:quillstomp ")})
        EXPECT_EQ (kv::builtin::create (d), nullptr) << d.pluginFormatName << " " << d.fileOrIdentifier;
}

TEST (BuiltinPedalBoard, PedalStatesFollowTheOrderAndTheSwitches)
{
    QuillstompProcessor board;
    juce::StringArray names;
    int mask = -1;
    ASSERT_TRUE (kv::builtin::pedalStates (&board, names, mask));
    EXPECT_EQ (names, juce::StringArray ({"CMP", "DRV", "MOD", "DLY"}));
    EXPECT_EQ (mask, 0b1101);

    // Delay, compressor, drive, modulation: slot 0 shows the delay.
    board.requestedOrder = 0x2103;
    const auto setDelay = [&board] (float v)
    { board.apvts.getParameter ("delay_on")->setValueNotifyingHost (v); };
    setDelay (0.0f);
    ASSERT_TRUE (kv::builtin::pedalStates (&board, names, mask));
    EXPECT_EQ (names, juce::StringArray ({"DLY", "CMP", "DRV", "MOD"}));
    EXPECT_EQ (mask, 0b1010);
    setDelay (1.0f);
    kv::builtin::pedalStates (&board, names, mask);
    EXPECT_EQ (mask, 0b1011);
}

TEST (BuiltinPedalBoard, PedalStatesLeaveOtherProcessorsAlone)
{
    KalmstakProcessor amp;
    juce::StringArray names{"kept"};
    int mask = 7;
    EXPECT_FALSE (kv::builtin::pedalStates (&amp, names, mask));
    EXPECT_FALSE (kv::builtin::pedalStates (nullptr, names, mask));
    EXPECT_EQ (names, juce::StringArray ("kept"));
    EXPECT_EQ (mask, 7);
}
} // namespace
