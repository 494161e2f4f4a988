// The input and output chips' menus as functions of the device's channel
// names, the latency line and the log's device line.
#include "main/DeviceMenus.h"
#include "support/FakeAudioDevice.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
// One line per menu entry: "# HEADER", "---", or "id text" with " [x]" when
// ticked and " (off)" when disabled.
juce::StringArray lines (const juce::PopupMenu& menu)
{
    juce::StringArray out;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.isSectionHeader)
            out.add ("# " + item.text);
        else if (item.isSeparator)
            out.add ("---");
        else
            out.add (juce::String (item.itemID) + " " + item.text + (item.isTicked ? " [x]" : "") +
                     (item.isEnabled ? "" : " (off)"));
    }
    return out;
}

const juce::String settingsLine = juce::String::fromUTF8 ("2000 Audio settings\xe2\x80\xa6");
juce::String u (const char* text)
{
    return juce::String::fromUTF8 (text);
}
} // namespace

TEST (DeviceMenus, InputMenuFromChannelNames)
{
    struct Case
    {
        const char* what;
        juce::StringArray names;
        AudioEngine::Input choice;
        juce::StringArray expected;
    };
    const Case cases[] = {
        {"no channels", {}, {0, false}, {"-1 No audio device (off)", "---", settingsLine}},
        {"one channel", {"Input 1"}, {0, false}, {"# MONO", "1 Input 1 [x]", "---", settingsLine}},
        {"named channels",
         {"Mic", "2", "input 3"},
         {0, true},
         {"# MONO", u ("1 Input 1 \xc2\xb7 Mic"), "2 Input 2", "3 Input 3", "# STEREO", "1000 Input 1+2 [x]",
          "---", settingsLine}},
        {"number only",
         {"1", ""},
         {1, false},
         {"# MONO", "1 Input 1", "2 Input 2 [x]", "# STEREO", "1000 Input 1+2", "---", settingsLine}},
        {"four channels, second pair",
         {"", "", "", ""},
         {2, true},
         {"# MONO", "1 Input 1", "2 Input 2", "3 Input 3", "4 Input 4", "# STEREO", "1000 Input 1+2",
          "1002 Input 3+4 [x]", "---", settingsLine}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (lines (devicemenu::inputMenu (c.names, c.choice)).joinIntoString ("\n"),
                   c.expected.joinIntoString ("\n"))
            << c.what;
}

TEST (DeviceMenus, OutputMenuStereoFirstWithDescriptions)
{
    struct Case
    {
        const char* what;
        juce::StringArray names;
        AudioEngine::Output choice;
        juce::StringArray expected;
    };
    const Case cases[] = {
        {"no channels", {}, {0, true}, {"-1 No audio device (off)", "---", settingsLine}},
        {"speaker pair",
         {"Speaker L", "Speaker R"},
         {0, true},
         {"# STEREO", u ("1000 Out 1+2 \xc2\xb7 Speaker [x]"), "# MONO (both sides mixed)",
          u ("1 Out 1 \xc2\xb7 Speaker L"), u ("2 Out 2 \xc2\xb7 Speaker R"), "---", settingsLine}},
        {"numbers and a lone channel",
         {"1", "2", " Line "},
         {2, false},
         {"# STEREO", "1000 Out 1+2", "# MONO (both sides mixed)", "1 Out 1", "2 Out 2",
          u ("3 Out 3 \xc2\xb7 Line [x]"), "---", settingsLine}},
        {"one channel", {""}, {0, false}, {"# MONO (both sides mixed)", "1 Out 1 [x]", "---", settingsLine}},
        {"pair that shares nothing",
         {"Main", "Phones"},
         {0, true},
         {"# STEREO", "1000 Out 1+2 [x]", "# MONO (both sides mixed)", u ("1 Out 1 \xc2\xb7 Main"),
          u ("2 Out 2 \xc2\xb7 Phones"), "---", settingsLine}},
    };
    for (const auto& c : cases)
        EXPECT_EQ (lines (devicemenu::outputMenu (c.names, c.choice)).joinIntoString ("\n"),
                   c.expected.joinIntoString ("\n"))
            << c.what;
}

TEST (DeviceMenus, LatencyAndDeviceLines)
{
    EXPECT_EQ (devicemenu::latencyText (nullptr), "No audio device");
    EXPECT_EQ (devicemenu::deviceLine (nullptr), "Audio device: none");

    test::FakeDeviceSpec spec{"Box", {"In 1", "In 2"}, {"Out 1", "Out 2"}, {48000.0}, {256}, 96, 48};
    test::FakeAudioDevice device (spec, spec);
    juce::BigInteger ins, outs;
    ins.setBit (0);
    outs.setRange (0, 2, true);
    device.open (ins, outs, 48000.0, 256);
    EXPECT_EQ (devicemenu::latencyText (&device),
               "Latency: 7.3 ms in + 6.3 ms out = 13.7 ms. Smaller buffer = less delay, more CPU.");
    EXPECT_EQ (devicemenu::deviceLine (&device),
               "Audio device: Fake / Box, 48000 Hz, 256 samples, 1 in / 2 out");

    test::FakeDeviceSpec silent{"Zero", {}, {"Out"}, {48000.0}, {0}, 0, 0};
    test::FakeAudioDevice empty (silent, silent);
    empty.open ({}, outs, 48000.0, 0);
    // No buffer and no latency: nothing to show but the missing device's text.
    EXPECT_EQ (devicemenu::latencyText (&empty), "No audio device");
}
} // namespace kv
