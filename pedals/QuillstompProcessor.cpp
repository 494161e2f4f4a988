#include "pedals/QuillstompProcessor.h"

#include "amp/BuiltinState.h"
#include "pedals/FactoryPresets.h"
#include "project/XmlValues.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr int parameterVersion = 1;
constexpr double tailSeconds = 4.0;
// Magnitudes below this show as 0.0 dB, never as -0.0 dB.
constexpr float levelSnap = 0.05f;

using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;
using FloatAttributes = juce::AudioParameterFloatAttributes;

// Typed text: the leading number, whatever follows it ("380 ms" is 380).
float leadingNumber (const juce::String& text)
{
    return text.trim().getFloatValue();
}

juce::String levelText (float value, int)
{
    if (std::abs (value) < levelSnap)
        value = 0.0f;
    return (value > 0.0f ? "+" : "") + juce::String (value, 1) + " dB";
}

juce::String rateText (float value, int)
{
    return juce::String (value, value < 1.0f ? 2 : 1) + " Hz";
}

void addKnob (Layout& layout, const char* id, const char* name, float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, parameterVersion}, name, juce::NormalisableRange<float> (0.0f, 10.0f, 0.1f),
        defaultValue,
        FloatAttributes()
            .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })
            .withValueFromStringFunction (leadingNumber)));
}

void addLevel (Layout& layout, const char* id, const char* name, float defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, parameterVersion}, name, juce::NormalisableRange<float> (-12.0f, 12.0f, 0.1f),
        defaultValue,
        FloatAttributes()
            .withLabel ("dB")
            .withStringFromValueFunction (levelText)
            .withValueFromStringFunction (leadingNumber)));
}

void addSwitch (Layout& layout, const char* id, const char* name, bool defaultValue)
{
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{id, parameterVersion}, name,
                                                            defaultValue));
}

void addChoice (Layout& layout, const char* id, const char* name, const juce::StringArray& choices,
                int defaultIndex)
{
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{id, parameterVersion}, name,
                                                              choices, defaultIndex));
}

juce::StringArray noteLabels()
{
    juce::StringArray labels;
    for (const auto& n : qs::notes)
        labels.add (n.label);
    return labels;
}

// The plain values of a program in parameter layout order.
std::array<float, QuillstompProcessor::numParameters> programValues (const qs::presets::Preset& p)
{
    const auto flag = [] (bool b) { return b ? 1.0f : 0.0f; };
    return {flag (p.compOn),  p.sustain,          p.compLevel,    flag (p.driveOn), p.drive, p.tone,
            p.driveLevel,     (float)p.driveMode, flag (p.modOn), (float)p.modType, p.rate,  p.depth,
            flag (p.delayOn), flag (p.sync),      (float)p.note,  p.time,           p.mix,   p.repeats};
}
} // namespace

const std::array<const char*, QuillstompProcessor::numParameters> QuillstompProcessor::parameterIds{
    "comp_on",     "comp_sustain", "comp_level", "drive_on",    "drive_drive", "drive_tone",
    "drive_level", "drive_mode",   "chorus_on",  "chorus_mode", "chorus_rate", "chorus_depth",
    "delay_on",    "delay_sync",   "delay_note", "delay_time",  "delay_mix",   "delay_repeats",
};

const int QuillstompProcessor::defaultOrder[qs::numPedals] = {0, 1, 2, 3};

juce::File QuillstompProcessor::presetFolderOverride;

juce::AudioProcessorEditor* (*QuillstompProcessor::editorFactory) (QuillstompProcessor&) = nullptr;

QuillstompProcessor::QuillstompProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Quillstomp", createLayout())
{
    for (size_t i = 0; i < raw.size(); ++i)
        raw[i] = apvts.getRawParameterValue (parameterIds[i]);
}

QuillstompProcessor::~QuillstompProcessor() = default;

Layout QuillstompProcessor::createLayout()
{
    const auto& defaults = qs::presets::factory()[0];
    Layout layout;
    addSwitch (layout, "comp_on", "Comp On", defaults.compOn);
    addKnob (layout, "comp_sustain", "Comp Sustain", defaults.sustain);
    addLevel (layout, "comp_level", "Comp Level", defaults.compLevel);
    addSwitch (layout, "drive_on", "Drive On", defaults.driveOn);
    addKnob (layout, "drive_drive", "Drive", defaults.drive);
    addKnob (layout, "drive_tone", "Drive Tone", defaults.tone);
    addLevel (layout, "drive_level", "Drive Level", defaults.driveLevel);
    addChoice (layout, "drive_mode", "Drive Mode", {"Boost", "Overdrive", "Distortion"}, defaults.driveMode);
    addSwitch (layout, "chorus_on", "Mod On", defaults.modOn);
    addChoice (layout, "chorus_mode", "Mod Type", {"Flanger", "Chorus", "Phaser"}, defaults.modType);

    // Skews put 1 Hz and 300 ms at mid travel.
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{"chorus_rate", parameterVersion}, "Mod Rate",
        juce::NormalisableRange<float> (0.1f, 5.0f, 0.01f, 0.40903392f), defaults.rate,
        FloatAttributes()
            .withLabel ("Hz")
            .withStringFromValueFunction (rateText)
            .withValueFromStringFunction (leadingNumber)));
    addKnob (layout, "chorus_depth", "Mod Depth", defaults.depth);

    addSwitch (layout, "delay_on", "Delay On", defaults.delayOn);
    addSwitch (layout, "delay_sync", "Delay Sync", defaults.sync);
    addChoice (layout, "delay_note", "Delay Note", noteLabels(), defaults.note);
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{"delay_time", parameterVersion}, "Delay Time",
        juce::NormalisableRange<float> (40.0f, 1200.0f, 1.0f, 0.46349055f), defaults.time,
        FloatAttributes()
            .withLabel ("ms")
            .withStringFromValueFunction ([] (float v, int)
                                          { return juce::String (juce::roundToInt (v)) + " ms"; })
            .withValueFromStringFunction (leadingNumber)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{"delay_mix", parameterVersion}, "Delay Mix",
        juce::NormalisableRange<float> (0.0f, 100.0f, 1.0f), defaults.mix,
        FloatAttributes()
            .withLabel ("%")
            .withStringFromValueFunction ([] (float v, int)
                                          { return juce::String (juce::roundToInt (v)) + " %"; })
            .withValueFromStringFunction (leadingNumber)));
    addKnob (layout, "delay_repeats", "Delay Repeats", defaults.repeats);
    return layout;
}

const juce::String QuillstompProcessor::getName() const
{
    return "Quillstomp";
}
void QuillstompProcessor::releaseResources() {}
double QuillstompProcessor::getTailLengthSeconds() const
{
    return tailSeconds;
}
bool QuillstompProcessor::acceptsMidi() const
{
    return false;
}
bool QuillstompProcessor::producesMidi() const
{
    return false;
}
bool QuillstompProcessor::isMidiEffect() const
{
    return false;
}

juce::AudioProcessorEditor* QuillstompProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

bool QuillstompProcessor::hasEditor() const
{
    return true;
}

int QuillstompProcessor::getNumPrograms()
{
    return qs::presets::numPrograms;
}
// -1 while a user preset or an unnamed sound is loaded: a host that asked for
// the program then would name and tick a factory program the sound is not.
int QuillstompProcessor::getCurrentProgram()
{
    return std::max (-1, program);
}

juce::String QuillstompProcessor::presetNameShown() const
{
    if (juce::isPositiveAndBelow (program, qs::presets::numPrograms))
        return qs::presets::factory()[(size_t)program].name;
    return presetName.isEmpty() ? juce::String ("(custom)") : presetName;
}

const juce::String QuillstompProcessor::getProgramName (int index)
{
    if (!juce::isPositiveAndBelow (index, qs::presets::numPrograms))
        return {};
    return qs::presets::factory()[(size_t)index].name;
}

void QuillstompProcessor::changeProgramName (int, const juce::String&) {}

void QuillstompProcessor::setCurrentProgram (int index)
{
    if (!juce::isPositiveAndBelow (index, qs::presets::numPrograms))
        return;
    const auto& row = qs::presets::factory()[(size_t)index];
    const auto values = programValues (row);
    for (size_t i = 0; i < parameterIds.size(); ++i)
    {
        if (auto* p = apvts.getParameter (parameterIds[i]))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 (values[i]));
            p->endChangeGesture();
        }
    }
    program = index;
    presetName = row.name;
}

bool QuillstompProcessor::isValidOrder (int order) noexcept
{
    int seen = 0;
    for (int slot = 0; slot < qs::numPedals; ++slot)
        seen |= 1 << pedalInSlot (order, slot);
    return seen == 0xf && (order & ~0xffff) == 0;
}

void QuillstompProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = apvts.copyState();
    state.setProperty ("program", program, nullptr);
    state.setProperty ("presetName", presetName, nullptr);
    const int order = requestedOrder.load();
    juce::StringArray slots;
    for (int slot = 0; slot < qs::numPedals; ++slot)
        slots.add (juce::String (pedalInSlot (order, slot)));
    state.setProperty ("order", slots.joinIntoString (","), nullptr);

    if (state.isValid())
        if (auto xml = state.createXml())
            copyXmlToBinary (*xml, destination);
}

void QuillstompProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = kv::xmlvalues::parseStateBlock (data, sizeInBytes);
    const auto type = apvts.state.getType();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (type.toString()))
        return;

    // A root written in other letter case still becomes the tree's own type,
    // or the parameters would no longer find their state.
    auto stored = juce::ValueTree::fromXml (*xml);
    juce::ValueTree tree (type);
    tree.copyPropertiesAndChildrenFrom (stored, nullptr);
    kv::builtin::dropNonFiniteValues (tree, apvts);
    apvts.replaceState (tree);

    program = juce::jlimit (-1, getNumPrograms() - 1, (int)tree.getProperty ("program", program));
    presetName = tree.getProperty ("presetName", presetName).toString();

    const auto tokens =
        juce::StringArray::fromTokens (tree.getProperty ("order", "0,1,2,3").toString(), ",", "");
    int order = defaultOrderWord;
    if (tokens.size() == qs::numPedals)
    {
        int word = 0;
        bool inRange = true;
        for (int slot = 0; slot < qs::numPedals; ++slot)
        {
            const int pedal = tokens[slot].getIntValue();
            inRange = inRange && juce::isPositiveAndBelow (pedal, qs::numPedals);
            word |= (pedal & 0xf) << (4 * slot);
        }
        if (inRange && isValidOrder (word))
            order = word;
    }
    requestedOrder.exchange (order);
}

bool QuillstompProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    const auto in = layouts.getMainInputChannelSet();
    if (out == juce::AudioChannelSet::mono())
        return in == juce::AudioChannelSet::mono();
    if (out == juce::AudioChannelSet::stereo())
        return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    return false;
}
