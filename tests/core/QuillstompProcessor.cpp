// The pedal board's parameters, programs and saved state.

#include "pedals/FactoryPresets.h"
#include "pedals/QuillstompProcessor.h"

#include <gtest/gtest.h>

namespace
{
float plain (QuillstompProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

juce::String text (QuillstompProcessor& p, const char* id, float plainValue)
{
    auto* parameter = p.apvts.getParameter (id);
    return parameter->getText (parameter->convertTo0to1 (plainValue), 100);
}

juce::MemoryBlock blobOf (const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (xml, block);
    return block;
}

std::unique_ptr<juce::XmlElement> stateXml (QuillstompProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::AudioProcessor::getXmlFromBinary (block.getData(), (int)block.getSize());
}

void restore (QuillstompProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), (int)block.getSize());
}

TEST (QuillstompProcessor, ParametersShowAndReadTheirTexts)
{
    QuillstompProcessor p;
    ASSERT_EQ (p.getParameters().size(), QuillstompProcessor::numParameters);
    for (int i = 0; i < QuillstompProcessor::numParameters; ++i)
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p.getParameters()[i]);
        ASSERT_NE (ranged, nullptr);
        EXPECT_EQ (ranged->getParameterID(), juce::String (QuillstompProcessor::parameterIds[(size_t)i]));
    }

    const struct
    {
        const char* id;
        float value;
        const char* shown;
    } shows[] = {
        {"comp_sustain", 5.0f, "5.0"},      {"comp_level", 3.5f, "+3.5 dB"},
        {"comp_level", 0.0f, "0.0 dB"},     {"comp_level", -0.0f, "0.0 dB"},
        {"comp_level", -0.04f, "0.0 dB"},   {"drive_level", -2.0f, "-2.0 dB"},
        {"drive_mode", 2.0f, "Distortion"}, {"chorus_mode", 0.0f, "Flanger"},
        {"chorus_rate", 0.6f, "0.60 Hz"},   {"chorus_rate", 0.95f, "0.95 Hz"},
        {"chorus_rate", 1.0f, "1.0 Hz"},    {"chorus_rate", 1.2f, "1.2 Hz"},
        {"delay_note", 2.0f, "1/8."},       {"delay_time", 379.6f, "380 ms"},
        {"delay_mix", 25.0f, "25 %"},       {"delay_on", 1.0f, "On"},
    };
    for (const auto& s : shows)
        EXPECT_EQ (text (p, s.id, s.value), juce::String (s.shown)) << s.id << " " << s.value;

    const struct
    {
        const char* id;
        const char* typed;
        float value;
    } reads[] = {
        {"delay_time", "380 ms", 380.0f}, {"delay_time", "250", 250.0f},   {"comp_level", "+3.5 dB", 3.5f},
        {"comp_level", "-2 dB", -2.0f},   {"chorus_rate", "1.2 Hz", 1.2f}, {"delay_mix", "40 %", 40.0f},
        {"comp_sustain", "7.5", 7.5f},
    };
    for (const auto& r : reads)
    {
        auto* parameter = p.apvts.getParameter (r.id);
        EXPECT_NEAR (parameter->convertFrom0to1 (parameter->getValueForText (r.typed)), r.value, 1.0e-3)
            << r.typed;
    }

    // Skews put 1 Hz and 300 ms at mid travel.
    EXPECT_NEAR (p.apvts.getParameter ("chorus_rate")->convertFrom0to1 (0.5f), 1.0f, 0.01f);
    EXPECT_NEAR (p.apvts.getParameter ("delay_time")->convertFrom0to1 (0.5f), 300.0f, 1.0f);
}

TEST (QuillstompProcessor, ProgramsSetEveryParameterAndKeepTheOrder)
{
    QuillstompProcessor p;
    EXPECT_EQ (p.getNumPrograms(), 13);
    EXPECT_EQ (p.getProgramName (6), "Slapback");
    EXPECT_EQ (p.getProgramName (13), "");
    EXPECT_EQ (p.getProgramName (-1), "");

    // The defaults are program 0.
    const auto& first = qs::presets::factory()[0];
    EXPECT_EQ (plain (p, "drive_mode"), (float)first.driveMode);
    EXPECT_EQ (plain (p, "delay_note"), (float)first.note);
    EXPECT_EQ (p.program, 0);
    EXPECT_EQ (p.presetName, "Clean Ambient");

    p.requestedOrder = 0x0123;
    p.setCurrentProgram (6);
    EXPECT_EQ (p.program, 6);
    EXPECT_EQ (p.presetName, "Slapback");
    EXPECT_EQ (plain (p, "comp_on"), 0.0f);
    EXPECT_EQ (plain (p, "drive_on"), 1.0f);
    EXPECT_EQ (plain (p, "drive_mode"), 0.0f);
    EXPECT_EQ (plain (p, "delay_sync"), 0.0f);
    EXPECT_NEAR (plain (p, "delay_time"), 110.0f, 1.0e-3);
    EXPECT_NEAR (plain (p, "delay_repeats"), 1.0f, 1.0e-3);
    EXPECT_EQ (p.requestedOrder.load(), 0x0123);

    for (int outside : {13, -1, 1000})
    {
        p.setCurrentProgram (outside);
        EXPECT_EQ (p.program, 6);
        EXPECT_EQ (p.presetName, "Slapback");
    }

    p.program = -1;
    p.presetName = "Chorus Lead";
    EXPECT_EQ (p.getCurrentProgram(), -1);
    EXPECT_EQ (p.presetNameShown(), "Chorus Lead");
    p.presetName = {};
    EXPECT_EQ (p.presetNameShown(), "(custom)");
}

TEST (QuillstompProcessor, FreshStateCarriesProgramNameOrderAndDefaults)
{
    QuillstompProcessor p;
    const auto xml = stateXml (p);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Quillstomp");
    EXPECT_EQ (xml->getIntAttribute ("program", 99), 0);
    EXPECT_EQ (xml->getStringAttribute ("presetName"), "Clean Ambient");
    EXPECT_EQ (xml->getStringAttribute ("order"), "0,1,2,3");

    int params = 0;
    for (auto* child : xml->getChildWithTagNameIterator ("PARAM"))
    {
        ++params;
        auto* parameter = p.apvts.getParameter (child->getStringAttribute ("id"));
        ASSERT_NE (parameter, nullptr);
        EXPECT_NEAR (child->getDoubleAttribute ("value"),
                     parameter->convertFrom0to1 (parameter->getDefaultValue()), 1.0e-4);
    }
    EXPECT_EQ (params, QuillstompProcessor::numParameters);
}

TEST (QuillstompProcessor, StateRestoresOrderProgramAndName)
{
    QuillstompProcessor source;
    source.setCurrentProgram (9);
    source.requestedOrder = 0x2130;
    const auto saved = stateXml (source);
    ASSERT_NE (saved, nullptr);

    const struct
    {
        const char* name;
        const char* tag;
        const char* order;   // nullptr: attribute removed
        const char* program; // nullptr: attribute removed
        int expectedOrder;
        int expectedProgram;
    } cases[] = {
        {"as saved", "Quillstomp", "0,3,1,2", "9", 0x2130, 9},
        {"reversed order", "Quillstomp", "3,2,1,0", "9", 0x0123, 9},
        {"a pedal twice", "Quillstomp", "0,0,1,2", "9", 0x3210, 9},
        {"three pedals", "Quillstomp", "0,1,2", "9", 0x3210, 9},
        {"five pedals", "Quillstomp", "0,1,2,3,4", "9", 0x3210, 9},
        {"letters", "Quillstomp", "a,b,c,d", "9", 0x3210, 9},
        {"a pedal beyond the board", "Quillstomp", "0,1,2,4", "9", 0x3210, 9},
        {"no order", "Quillstomp", nullptr, "9", 0x3210, 9},
        {"program too high", "Quillstomp", "1,0,2,3", "99", 0x3201, 12},
        {"program too low", "Quillstomp", "1,0,2,3", "-7", 0x3201, -1},
        {"no program keeps the current", "Quillstomp", "1,0,2,3", nullptr, 0x3201, 4},
        {"root in other letter case", "quillstomp", "3,2,1,0", "9", 0x0123, 9},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::XmlElement xml (*saved);
        xml.setTagName (c.tag);
        if (c.order != nullptr)
            xml.setAttribute ("order", c.order);
        else
            xml.removeAttribute ("order");
        if (c.program != nullptr)
            xml.setAttribute ("program", c.program);
        else
            xml.removeAttribute ("program");

        QuillstompProcessor p;
        p.setCurrentProgram (4);
        restore (p, blobOf (xml));
        EXPECT_EQ (p.requestedOrder.load(), c.expectedOrder);
        EXPECT_EQ (p.program, c.expectedProgram);
        EXPECT_EQ (p.presetName, "Heavy");
        EXPECT_EQ (plain (p, "drive_mode"), 2.0f); // Heavy's distortion
        EXPECT_NEAR (plain (p, "drive_drive"), 6.0f, 1.0e-4);
        // The state keeps working after a restore in other letter case.
        EXPECT_EQ (stateXml (p)->getTagName(), "Quillstomp");
        p.apvts.getParameter ("drive_drive")->setValueNotifyingHost (0.0f);
        EXPECT_EQ (plain (p, "drive_drive"), 0.0f);
    }
}

TEST (QuillstompProcessor, ForeignOrDamagedStateChangesNothing)
{
    juce::XmlElement other ("KALMSTAK");
    other.setAttribute ("program", 3);
    other.setAttribute ("order", "3,2,1,0");
    const juce::String junk ("not a state at all");

    QuillstompProcessor p;
    p.setCurrentProgram (2);
    p.requestedOrder = 0x1032;
    restore (p, blobOf (other));
    p.setStateInformation (junk.toRawUTF8(), (int)junk.getNumBytesAsUTF8());
    p.setStateInformation (nullptr, 0);
    EXPECT_EQ (p.program, 2);
    EXPECT_EQ (p.presetName, "80s Chorus");
    EXPECT_EQ (p.requestedOrder.load(), 0x1032);
    EXPECT_NEAR (plain (p, "chorus_depth"), 6.0f, 1.0e-4);
}

TEST (QuillstompProcessor, BusLayouts)
{
    QuillstompProcessor p;
    using Set = juce::AudioChannelSet;
    const struct
    {
        Set in, out;
        bool supported;
    } cases[] = {
        {Set::mono(), Set::mono(), true},
        {Set::stereo(), Set::mono(), false},
        {Set::mono(), Set::stereo(), true},
        {Set::stereo(), Set::stereo(), true},
        {Set::disabled(), Set::stereo(), false},
        {Set::stereo(), Set::disabled(), false},
        {Set::stereo(), Set::quadraphonic(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " to " << c.out.getDescription();
    }
    EXPECT_EQ (p.getName(), "Quillstomp");
    EXPECT_DOUBLE_EQ (p.getTailLengthSeconds(), 4.0);
    EXPECT_TRUE (p.hasEditor());
}
} // namespace
