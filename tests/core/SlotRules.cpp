#include "plugins/SlotRules.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
juce::PluginDescription plugin (const char* format, const char* maker, const char* name)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.manufacturerName = maker;
    d.name = name;
    d.fileOrIdentifier = juce::String ("/p/") + name;
    d.version = "1.0";
    return d;
}

juce::StringArray labels (const slotrules::ProgramMenu& menu)
{
    juce::StringArray out;
    for (const auto& g : menu.groups)
        out.add (g.label);
    return out;
}
} // namespace

TEST (SlotRules, OccupiedSlots)
{
    struct Case
    {
        const char* name;
        bool missing, pending;
        const char* notice;
        bool occupied;
    };
    const Case cases[] = {
        {"empty", false, false, "", false},
        {"missing", true, false, "", true},
        {"loading", false, true, "", true},
        {"not loaded, with a notice", false, false, "The plugin didn't start.", true},
    };
    for (const auto& c : cases)
    {
        Slot slot;
        slot.missing = c.missing;
        slot.pending = c.pending;
        slot.notice = c.notice;
        EXPECT_EQ (slotrules::occupied (slot), c.occupied) << c.name;
    }
}

TEST (SlotRules, PluginListText)
{
    const std::vector<juce::PluginDescription> list{
        plugin ("Built-in", "Brammock Guitars", "Kalmstak"), plugin ("AudioUnit", "Acme", "Echo"),
        plugin ("VST3", "Damien Zammit", "ZamComp"), plugin ("LV2", "Other", "Thing")};
    const auto text = slotrules::pluginListText (list);
    EXPECT_EQ (text.audioUnits, 1);
    EXPECT_EQ (text.vst3, 1);
    EXPECT_EQ (text.builtins, 2) << "any other format counts as built-in";
    EXPECT_EQ (text.lines, "    Built-in  Brammock Guitars: Kalmstak  [/p/Kalmstak, 1.0]\n"
                           "    AudioUnit Acme: Echo  [/p/Echo, 1.0]\n"
                           "    VST3      Damien Zammit: ZamComp  [/p/ZamComp, 1.0]\n"
                           "    LV2       Other: Thing  [/p/Thing, 1.0]\n");

    const auto entry = slotrules::pluginListEntry (text, 4, true);
    EXPECT_TRUE (
        entry.startsWith ("Plugin list: 4 (AU 1, VST3 1, built-in 2, VST3 scan running)\n    Built-in  "));
    EXPECT_FALSE (entry.endsWithChar ('\n'));
    EXPECT_TRUE (slotrules::pluginListEntry (text, 4, false)
                     .startsWith ("Plugin list: 4 (AU 1, VST3 1, built-in 2)\n"));
}

TEST (SlotRules, ProgramMenus)
{
    const auto numbered = [] (int n, const char* prefix = "P")
    {
        juce::StringArray names;
        for (int i = 0; i < n; ++i)
            names.add (prefix + juce::String (i + 1));
        return names;
    };

    const auto forty = slotrules::groupPrograms (numbered (40));
    EXPECT_FALSE (forty.submenus);
    ASSERT_EQ (forty.groups.size(), 1u);
    EXPECT_EQ (forty.groups[0].items.size(), 40u);

    const auto fortyOne = slotrules::groupPrograms (numbered (41));
    EXPECT_TRUE (fortyOne.submenus);
    EXPECT_EQ (labels (fortyOne), juce::StringArray (juce::String::fromUTF8 ("1\xe2\x80\x93"
                                                                             "25"),
                                                     juce::String::fromUTF8 ("26\xe2\x80\x93"
                                                                             "41")));
    EXPECT_EQ (fortyOne.groups[1].items.front(), std::make_pair (25, juce::String ("P26")));

    const auto byColon = slotrules::groupPrograms ({"Clean: Amp", "Lead:Stack", "Clean : Room"});
    EXPECT_TRUE (byColon.submenus);
    EXPECT_EQ (labels (byColon), juce::StringArray ("Clean", "Lead"));
    ASSERT_EQ (byColon.groups[0].items.size(), 2u);
    EXPECT_EQ (byColon.groups[0].items[0], std::make_pair (0, juce::String ("Amp")));
    EXPECT_EQ (byColon.groups[0].items[1], std::make_pair (2, juce::String ("Room")));
    EXPECT_EQ (byColon.groups[1].items[0], std::make_pair (1, juce::String ("Stack")));

    const auto mixed = slotrules::groupPrograms ({"Clean: Amp", "", "Room"});
    EXPECT_FALSE (mixed.submenus) << "one name without a colon keeps the menu flat";
    ASSERT_EQ (mixed.groups.size(), 1u);
    EXPECT_EQ (mixed.groups[0].items[0].second, "Clean: Amp");
    EXPECT_EQ (mixed.groups[0].items[1].second, "Preset 2");

    auto manyBlank = numbered (60);
    manyBlank.set (30, "");
    const auto grouped = slotrules::groupPrograms (manyBlank);
    EXPECT_EQ (grouped.groups.size(), 3u);
    EXPECT_EQ (grouped.groups[1].items[5].second, "Preset 31");

    EXPECT_TRUE (slotrules::groupPrograms ({}).groups.empty());
}

TEST (SlotRules, PedalChips)
{
    struct Case
    {
        int order;
        int chip;
        const char* parameter;
    };
    const Case cases[] = {
        {0x3210, 0, "comp_on"},   {0x3210, 3, "delay_on"}, {0x2103, 0, "delay_on"}, {0x2103, 1, "comp_on"},
        {0x2103, 3, "chorus_on"}, {0x32f0, 1, ""},         {0x3210, 4, ""},         {0x3210, -1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (slotrules::pedalParameterFor (c.order, c.chip), juce::String (c.parameter))
            << std::hex << c.order << " chip " << c.chip;
}

TEST (SlotRules, FlipSwitchIsOneGesture)
{
    struct Recorder : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged (int, float value) override { values.push_back (value); }
        void parameterGestureChanged (int, bool starting) override { gestures.push_back (starting); }
        std::vector<float> values;
        std::vector<bool> gestures;
    } recorder;

    juce::AudioParameterInt onSwitch (juce::ParameterID{"delay_on", 1}, "Delay", 0, 1, 1);
    onSwitch.addListener (&recorder);
    slotrules::flipSwitch (onSwitch);
    EXPECT_EQ (onSwitch.get(), 0);
    slotrules::flipSwitch (onSwitch);
    EXPECT_EQ (onSwitch.get(), 1);
    EXPECT_EQ (recorder.gestures, (std::vector<bool>{true, false, true, false}));
    EXPECT_EQ (recorder.values, (std::vector<float>{0.0f, 1.0f}));
    onSwitch.removeListener (&recorder);
}
} // namespace kv
