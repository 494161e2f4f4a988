#include "amp/Builtin.h"
#include "amp/FactoryPresets.h"
#include "amp/KalmstakProcessor.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
juce::PluginDescription describe (const juce::String& format, const juce::String& id)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.fileOrIdentifier = id;
    return d;
}

float raw (KalmstakProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

juce::MemoryBlock stateOf (juce::AudioProcessor& p)
{
    juce::MemoryBlock m;
    p.getStateInformation (m);
    return m;
}

juce::MemoryBlock binaryOf (const juce::String& xmlText)
{
    juce::MemoryBlock m;
    if (auto xml = juce::parseXML (xmlText))
        juce::AudioProcessor::copyXmlToBinary (*xml, m);
    return m;
}

void setValue (KalmstakProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}
} // namespace

TEST (BuiltinFactory, MakesOnlyTheDescriptionsItKnows)
{
    const struct
    {
        const char* format;
        const char* id;
        bool amplifier;
    } cases[] = {
        {"Built-in", "builtin:kalmstak", true},   {"Built-in", "builtin:Kalmstak", false},
        {"Built-in", "builtin:kalmstak ", false}, {"Built-in", "", false},
        {"built-in", "builtin:kalmstak", false},  {"VST3", "builtin:kalmstak", false},
        {"AudioUnit", "builtin:kalmstak", false}, {"VST3", "/usr/lib/vst3/ZamComp.vst3", false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.format) + " / " + c.id);
        auto p = kv::builtin::create (describe (c.format, c.id));
        EXPECT_EQ (p != nullptr, c.amplifier);
        if (p != nullptr)
        {
            EXPECT_NE (dynamic_cast<KalmstakProcessor*> (p.get()), nullptr);
            EXPECT_EQ (p->getName(), "Kalmstak");
        }
    }
}

TEST (BuiltinFactory, PedalStatesIgnoreAnythingButAPedalBoard)
{
    auto amp = kv::builtin::create (describe ("Built-in", "builtin:kalmstak"));
    for (auto* p : {amp.get(), (juce::AudioProcessor*)nullptr})
    {
        juce::StringArray names{"kept"};
        int mask = 7;
        EXPECT_FALSE (kv::builtin::pedalStates (p, names, mask));
        EXPECT_EQ (names, juce::StringArray{"kept"});
        EXPECT_EQ (mask, 7);
    }
}

TEST (KalmstakProcessor, ParameterLayout)
{
    KalmstakProcessor p;
    const struct
    {
        const char* id;
        const char* name;
        float defaultValue, low, high;
        const char* defaultText;
    } rows[] = {
        {"instrument", "Instrument", 0.0f, 0.0f, 1.0f, "Guitar"},
        {"g_model", "Guitar Model", 0.0f, 0.0f, 3.0f, "British"},
        {"g_gain", "Guitar Gain", 5.5f, 0.0f, 10.0f, "5.5"},
        {"g_tone", "Guitar Tone", 6.0f, 0.0f, 10.0f, "6.0"},
        {"g_volume", "Guitar Volume", 0.0f, -24.0f, 12.0f, "0.0 dB"},
        {"g_reverb", "Guitar Reverb", 1.5f, 0.0f, 10.0f, "1.5"},
        {"g_cab", "Guitar Cab", 1.0f, 0.0f, 1.0f, nullptr},
        {"b_model", "Bass Model", 0.0f, 0.0f, 2.0f, "Vintage"},
        {"b_gain", "Bass Gain", 4.0f, 0.0f, 10.0f, "4.0"},
        {"b_tone", "Bass Tone", 4.5f, 0.0f, 10.0f, "4.5"},
        {"b_volume", "Bass Volume", 0.0f, -24.0f, 12.0f, "0.0 dB"},
        {"b_comp", "Bass Comp", 3.5f, 0.0f, 10.0f, "3.5"},
        {"b_cab", "Bass Cab", 1.0f, 0.0f, 1.0f, nullptr},
    };
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), 13);
    for (int i = 0; i < 13; ++i)
    {
        const auto& r = rows[i];
        SCOPED_TRACE (r.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->paramID, r.id);
        EXPECT_EQ (param->getVersionHint(), 1);
        EXPECT_EQ (param->getName (100), r.name);
        EXPECT_FLOAT_EQ (param->convertFrom0to1 (param->getDefaultValue()), r.defaultValue);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().start, r.low);
        EXPECT_FLOAT_EQ (param->getNormalisableRange().end, r.high);
        EXPECT_FLOAT_EQ (raw (p, r.id), r.defaultValue);
        EXPECT_EQ (p.paramValues[(size_t)i], p.apvts.getRawParameterValue (r.id));
        if (r.defaultText != nullptr)
        {
            EXPECT_EQ (param->getCurrentValueAsText(), r.defaultText);
        }
    }
    EXPECT_EQ (p.apvts.getParameter ("g_volume")->getLabel(), "dB");
    EXPECT_EQ (p.apvts.getParameter ("g_gain")->getLabel(), "");
}

TEST (KalmstakProcessor, ValueTextsBothWays)
{
    KalmstakProcessor p;
    auto* volume = p.apvts.getParameter ("g_volume");
    auto* gain = p.apvts.getParameter ("b_gain");
    const struct
    {
        juce::RangedAudioParameter* param;
        float value;
        const char* text;
    } toText[] = {
        {volume, -0.04f, "0.0 dB"},   {volume, 0.04f, "0.0 dB"}, {volume, 12.0f, "+12.0 dB"},
        {volume, -24.0f, "-24.0 dB"}, {volume, 3.5f, "+3.5 dB"}, {volume, -6.0f, "-6.0 dB"},
        {gain, 5.5f, "5.5"},          {gain, 10.0f, "10.0"},     {gain, 0.0f, "0.0"},
    };
    for (const auto& c : toText)
        EXPECT_EQ (c.param->getText (c.param->convertTo0to1 (c.value), 100), c.text) << c.value;

    const struct
    {
        juce::RangedAudioParameter* param;
        const char* text;
        float value;
    } fromText[] = {
        {volume, "+3.5 dB", 3.5f}, {volume, "-6 dB", -6.0f}, {volume, "  2.5", 2.5f},
        {volume, "loud", 0.0f},    {gain, "7.2", 7.2f},      {gain, "99", 10.0f},
    };
    for (const auto& c : fromText)
        EXPECT_NEAR (c.param->convertFrom0to1 (c.param->getValueForText (c.text)), c.value, 1e-4f) << c.text;
}

TEST (KalmstakProcessor, FixedAnswersToTheHost)
{
    KalmstakProcessor p;
    EXPECT_EQ (p.getName(), "Kalmstak");
    EXPECT_EQ (p.getTailLengthSeconds(), 3.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 10);
    EXPECT_EQ (p.getProgramName (-1), "");
    EXPECT_EQ (p.getProgramName (10), "");
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.program[0], 0);
    EXPECT_EQ (p.program[1], 7);
    EXPECT_EQ (p.presetName[0], "British Crunch");
    EXPECT_EQ (p.presetName[1], "Vintage Bass");
}

TEST (KalmstakProcessor, BusLayouts)
{
    KalmstakProcessor p;
    const auto mono = juce::AudioChannelSet::mono(), stereo = juce::AudioChannelSet::stereo(),
               none = juce::AudioChannelSet::disabled();
    const struct
    {
        juce::AudioChannelSet in, out;
        bool supported;
    } cases[] = {
        {mono, mono, true},
        {mono, stereo, true},
        {stereo, stereo, true},
        {stereo, mono, false},
        {none, stereo, false},
        {stereo, none, false},
        {mono, juce::AudioChannelSet::quadraphonic(), false},
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.supported)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Every factory program sets its five values and leaves volume and cabinet alone.
TEST (KalmstakProcessor, FactoryPrograms)
{
    const struct
    {
        const char* name;
        int instrument, model;
        float gain, tone, effect;
    } table[] = {
        {"British Crunch", 0, 0, 5.5f, 6.0f, 1.5f}, {"British Lead", 0, 0, 8.5f, 6.5f, 2.5f},
        {"Clean Sparkle", 0, 1, 3.0f, 7.0f, 2.5f},  {"Clean Ambience", 0, 1, 4.0f, 7.0f, 6.5f},
        {"Chime Jangle", 0, 2, 4.5f, 6.5f, 2.0f},   {"Modern Rhythm", 0, 3, 6.5f, 5.0f, 0.5f},
        {"Modern Lead", 0, 3, 8.5f, 6.0f, 2.5f},    {"Vintage Bass", 1, 0, 4.0f, 4.5f, 3.5f},
        {"Studio DI", 1, 1, 2.0f, 5.0f, 5.5f},      {"Growl Bass", 1, 2, 6.0f, 6.0f, 5.0f},
    };
    ASSERT_EQ (kspresets::factory().size(), 10u);
    for (int i = 0; i < 10; ++i)
    {
        const auto& row = table[i];
        SCOPED_TRACE (row.name);
        KalmstakProcessor p;
        setValue (p, "g_volume", -6.0f);
        setValue (p, "b_volume", 3.0f);
        setValue (p, "g_cab", 0.0f);
        setValue (p, "b_cab", 0.0f);
        const int otherInstrument = 1 - row.instrument;
        const auto otherName = p.presetName[otherInstrument];
        const int otherProgram = p.program[otherInstrument];

        p.setCurrentProgram (i);
        EXPECT_EQ (p.getProgramName (i), row.name);
        const char* prefix = row.instrument == 1 ? "b_" : "g_";
        const auto id = [prefix] (const char* s) { return juce::String (prefix) + s; };
        EXPECT_EQ (raw (p, "instrument"), (float)row.instrument);
        EXPECT_EQ (raw (p, id ("model").toRawUTF8()), (float)row.model);
        EXPECT_FLOAT_EQ (raw (p, id ("gain").toRawUTF8()), row.gain);
        EXPECT_FLOAT_EQ (raw (p, id ("tone").toRawUTF8()), row.tone);
        EXPECT_FLOAT_EQ (raw (p, row.instrument == 1 ? "b_comp" : "g_reverb"), row.effect);
        EXPECT_FLOAT_EQ (raw (p, "g_volume"), -6.0f);
        EXPECT_FLOAT_EQ (raw (p, "b_volume"), 3.0f);
        EXPECT_EQ (raw (p, "g_cab"), 0.0f);
        EXPECT_EQ (raw (p, "b_cab"), 0.0f);
        EXPECT_EQ (p.program[row.instrument], i);
        EXPECT_EQ (p.presetName[row.instrument], row.name);
        EXPECT_EQ (p.program[otherInstrument], otherProgram);
        EXPECT_EQ (p.presetName[otherInstrument], otherName);
        EXPECT_EQ (p.getCurrentProgram(), i);
    }
}

TEST (KalmstakProcessor, ProgramEdges)
{
    KalmstakProcessor p;
    p.setCurrentProgram (3);
    p.setCurrentProgram (10);
    p.setCurrentProgram (-1);
    EXPECT_EQ (p.program[0], 3);
    EXPECT_FLOAT_EQ (raw (p, "g_reverb"), 6.5f);

    // After a user preset the host is told of no program, and the name shown is the preset's.
    p.program[0] = -1;
    p.presetName[0] = "My Heavy";
    EXPECT_EQ (p.getCurrentProgram(), -1);
    EXPECT_EQ (p.presetNameShown(), "My Heavy");
    p.presetName[0] = {};
    EXPECT_EQ (p.presetNameShown(), "(custom)");

    // Out-of-range values are clamped by the parameters.
    p.applySound (1, 9, 42.0f, -3.0f, 5.0f);
    EXPECT_EQ (raw (p, "b_model"), 2.0f);
    EXPECT_EQ (raw (p, "b_gain"), 10.0f);
    EXPECT_EQ (raw (p, "b_tone"), 0.0f);
    p.applySound (0, -4, 1.0f, 1.0f, 1.0f);
    EXPECT_EQ (raw (p, "instrument"), 0.0f);
    EXPECT_EQ (raw (p, "g_model"), 0.0f);
}

TEST (KalmstakProcessor, ApplySoundIsOneGesturePerParameter)
{
    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float) override
        {
            changed.add (index);
        }
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
        void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
        {
            begun.add (index);
        }
        void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
        {
            ended.add (index);
        }
        juce::Array<int> changed, begun, ended;
    } listener;

    KalmstakProcessor p;
    p.addListener (&listener);
    p.setCurrentProgram (9);
    p.removeListener (&listener);
    const juce::Array<int> expected{0, 7, 8, 9, 11};
    EXPECT_EQ (listener.begun, expected);
    EXPECT_EQ (listener.ended, expected);
    EXPECT_EQ (listener.changed, expected);
}

TEST (KalmstakProcessor, StateRoundTrip)
{
    KalmstakProcessor a;
    a.setCurrentProgram (9);
    setValue (a, "g_volume", -7.5f);
    setValue (a, "g_cab", 0.0f);
    a.program[0] = -1;
    a.presetName[0] = "My Tone";
    const auto state = stateOf (a);

    const auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "Kalmstak");
    EXPECT_EQ (xml->getStringAttribute ("program0"), "-1");
    EXPECT_EQ (xml->getStringAttribute ("presetName0"), "My Tone");
    EXPECT_EQ (xml->getStringAttribute ("program1"), "9");
    EXPECT_EQ (xml->getStringAttribute ("presetName1"), "Growl Bass");
    EXPECT_EQ (xml->getNumChildElements(), 13);
    EXPECT_FALSE (a.apvts.state.hasProperty ("program0")); // the live tree stays as it was

    KalmstakProcessor b;
    b.setStateInformation (state.getData(), (int)state.getSize());
    for (const auto* id : KalmstakProcessor::parameterIds)
        EXPECT_EQ (raw (a, id), raw (b, id)) << id;
    EXPECT_EQ (b.program[0], -1);
    EXPECT_EQ (b.program[1], 9);
    EXPECT_EQ (b.presetName[0], "My Tone");
    EXPECT_EQ (b.presetName[1], "Growl Bass");
}

// Older and damaged states: what is readable is taken, the rest stays.
TEST (KalmstakProcessor, OlderAndDamagedStates)
{
    const juce::String params = "<PARAM id=\"instrument\" value=\"1\"/><PARAM id=\"b_gain\" value=\"8.0\"/>";
    const struct
    {
        const char* name;
        juce::MemoryBlock state;
        bool parametersChange;
        int program0, program1;
        const char* name0;
        const char* name1;
    } cases[] = {
        {"not XML at all", juce::MemoryBlock ("garbage", 7), false, 2, 8, "Clean Sparkle", "Studio DI"},
        {"empty", juce::MemoryBlock(), false, 2, 8, "Clean Sparkle", "Studio DI"},
        {"the pedal board's state", binaryOf ("<Quillstomp program0=\"5\">" + params + "</Quillstomp>"),
         false, 2, 8, "Clean Sparkle", "Studio DI"},
        {"without programs or names", binaryOf ("<Kalmstak>" + params + "</Kalmstak>"), true, 2, 8,
         "Clean Sparkle", "Studio DI"},
        {"root in other letter case", binaryOf ("<KALMSTAK program1=\"9\">" + params + "</KALMSTAK>"), true,
         2, 9, "Clean Sparkle", "Studio DI"},
        {"root in lower case", binaryOf ("<kalmstak program1=\"9\">" + params + "</kalmstak>"), true, 2, 9,
         "Clean Sparkle", "Studio DI"},
        {"programs out of range",
         binaryOf ("<Kalmstak program0=\"-5\" program1=\"42\">" + params + "</Kalmstak>"), true, -1, 9,
         "Clean Sparkle", "Studio DI"},
        {"program not a number",
         binaryOf ("<Kalmstak program0=\"x\" presetName1=\"Deep\">" + params + "</Kalmstak>"), true, 0, 8,
         "Clean Sparkle", "Deep"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        KalmstakProcessor p;
        p.setCurrentProgram (8);
        p.setCurrentProgram (2);
        const auto before = stateOf (p);
        p.setStateInformation (c.state.getData(), (int)c.state.getSize());
        if (c.parametersChange)
        {
            EXPECT_EQ (raw (p, "instrument"), 1.0f);
            EXPECT_EQ (raw (p, "b_gain"), 8.0f);
        }
        else
        {
            EXPECT_EQ (stateOf (p), before);
        }
        EXPECT_EQ (p.program[0], c.program0);
        EXPECT_EQ (p.program[1], c.program1);
        EXPECT_EQ (p.presetName[0], c.name0);
        EXPECT_EQ (p.presetName[1], c.name1);
        // What is saved again carries the processor's own root.
        const auto saved = stateOf (p);
        const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int)saved.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "Kalmstak");
    }
}

// A value that is no number must not reach the DSP.
TEST (KalmstakProcessor, StateWithNonNumbersKeepsTheSoundFinite)
{
    KalmstakProcessor p;
    const auto state =
        binaryOf ("<Kalmstak><PARAM id=\"g_gain\" value=\"nan\"/><PARAM id=\"g_volume\" value=\"inf\"/>"
                  "<PARAM id=\"g_tone\" value=\"-inf\"/></Kalmstak>");
    p.setStateInformation (state.getData(), (int)state.getSize());
    for (const auto* id : KalmstakProcessor::parameterIds)
        EXPECT_TRUE (std::isfinite (raw (p, id))) << id;

    p.prepareToPlay (48000.0, 256);
    juce::AudioBuffer<float> buffer (2, 256);
    juce::MidiBuffer midi;
    for (int block = 0; block < 20; ++block)
    {
        for (int i = 0; i < 256; ++i)
            buffer.setSample (0, i, buffer.getNumChannels() > 1 ? 0.3f * std::sin ((float)i * 0.05f) : 0.0f);
        buffer.copyFrom (1, 0, buffer, 0, 0, 256);
        p.processBlock (buffer, midi);
        for (int i = 0; i < 256; ++i)
            ASSERT_TRUE (std::isfinite (buffer.getSample (0, i)));
    }
}
