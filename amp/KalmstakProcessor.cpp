#include "amp/KalmstakProcessor.h"

#include "amp/BuiltinState.h"
#include "amp/FactoryPresets.h"
#include "project/XmlValues.h"

#include <algorithm>
#include <cmath>

juce::File KalmstakProcessor::presetFolderOverride;
juce::AudioProcessorEditor* (*KalmstakProcessor::editorFactory) (KalmstakProcessor&) = nullptr;

const std::array<const char*, KalmstakProcessor::numParameters> KalmstakProcessor::parameterIds{
    "instrument", "g_model", "g_gain", "g_tone",   "g_volume", "g_reverb", "g_cab",
    "b_model",    "b_gain",  "b_tone", "b_volume", "b_comp",   "b_cab",
};

namespace
{
constexpr int parameterVersion = 1;
constexpr float knobMaximum = 10.0f;
constexpr float knobStep = 0.1f;
constexpr float volumeMinimumDb = -24.0f;
constexpr float volumeMaximumDb = 12.0f;
// Volumes this close to 0 dB are 0 dB, so the text never reads "-0.0 dB".
constexpr float volumeZeroBand = 0.05f;
constexpr double tailSeconds = 3.0;
constexpr int defaultGuitarProgram = 0;
constexpr int defaultBassProgram = 7;

juce::StringArray names (int instrument)
{
    juce::StringArray list;
    for (int i = 0; i < models::countOf (instrument); ++i)
        list.add (models::of (instrument, i).name);
    return list;
}

float leadingNumber (const juce::String& text)
{
    return (float)text.trim().getDoubleValue();
}

std::unique_ptr<juce::AudioParameterFloat> knob (const char* id, const char* name, float defaultValue)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, parameterVersion}, name,
        juce::NormalisableRange<float> (0.0f, knobMaximum, knobStep), defaultValue,
        juce::AudioParameterFloatAttributes()
            .withStringFromValueFunction ([] (float v, int) { return juce::String (v, 1); })
            .withValueFromStringFunction (leadingNumber));
}

std::unique_ptr<juce::AudioParameterFloat> volume (const char* id, const char* name)
{
    return std::make_unique<juce::AudioParameterFloat> (
        juce::ParameterID{id, parameterVersion}, name,
        juce::NormalisableRange<float> (volumeMinimumDb, volumeMaximumDb, knobStep), 0.0f,
        juce::AudioParameterFloatAttributes()
            .withLabel ("dB")
            .withStringFromValueFunction (
                [] (float v, int)
                {
                    if (std::abs (v) < volumeZeroBand)
                        v = 0.0f;
                    return (v > 0.0f ? "+" : "") + juce::String (v, 1) + " dB";
                })
            .withValueFromStringFunction (leadingNumber));
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    const auto& guitar = kspresets::factory()[defaultGuitarProgram];
    const auto& bass = kspresets::factory()[defaultBassProgram];
    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add (
        std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"instrument", parameterVersion},
                                                      "Instrument", juce::StringArray{"Guitar", "Bass"}, 0));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"g_model", parameterVersion},
                                                              "Guitar Model", names (0), guitar.model));
    layout.add (knob ("g_gain", "Guitar Gain", guitar.gain));
    layout.add (knob ("g_tone", "Guitar Tone", guitar.tone));
    layout.add (volume ("g_volume", "Guitar Volume"));
    layout.add (knob ("g_reverb", "Guitar Reverb", guitar.effect));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{"g_cab", parameterVersion},
                                                            "Guitar Cab", true));
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID{"b_model", parameterVersion},
                                                              "Bass Model", names (1), bass.model));
    layout.add (knob ("b_gain", "Bass Gain", bass.gain));
    layout.add (knob ("b_tone", "Bass Tone", bass.tone));
    layout.add (volume ("b_volume", "Bass Volume"));
    layout.add (knob ("b_comp", "Bass Comp", bass.effect));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID{"b_cab", parameterVersion},
                                                            "Bass Cab", true));
    return layout;
}

void changeAsGesture (juce::AudioProcessorValueTreeState& apvts, const char* id, float value)
{
    if (auto* p = apvts.getParameter (id))
    {
        p->beginChangeGesture();
        p->setValueNotifyingHost (p->convertTo0to1 (value));
        p->endChangeGesture();
    }
}
} // namespace

KalmstakProcessor::KalmstakProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "Kalmstak", createLayout())
{
    presetName[0] = kspresets::factory()[defaultGuitarProgram].name;
    presetName[1] = kspresets::factory()[defaultBassProgram].name;
    for (size_t i = 0; i < paramValues.size(); ++i)
    {
        paramValues[i] = apvts.getRawParameterValue (parameterIds[i]);
        jassert (paramValues[i] != nullptr);
    }
}

KalmstakProcessor::~KalmstakProcessor() = default;

const juce::String KalmstakProcessor::getName() const
{
    return "Kalmstak";
}

int KalmstakProcessor::currentInstrument() const noexcept
{
    return paramValues[instrumentParameter]->load() > 0.5f ? 1 : 0;
}

ks::Settings KalmstakProcessor::readSettings() const noexcept
{
    const auto value = [this] (int index) { return paramValues[(size_t)index]->load(); };
    ks::Settings s;
    s.instrument = currentInstrument();
    const bool bass = s.instrument == 1;
    s.model = (int)std::nearbyint (value (bass ? bassModel : guitarModel));
    s.gain = value (bass ? bassGain : guitarGain) * 0.1f;
    s.tone = value (bass ? bassTone : guitarTone) * 0.1f;
    s.volume = value (bass ? bassVolume : guitarVolume);
    if (std::abs (s.volume) < volumeZeroBand)
        s.volume = 0.0f;
    s.effect = value (bass ? bassComp : guitarReverb) * 0.1f;
    s.cabinet = value (bass ? bassCab : guitarCab) > 0.5f;
    return s;
}

void KalmstakProcessor::prepareToPlay (double sampleRate, int)
{
    amp.prepare (sampleRate, readSettings());
}

void KalmstakProcessor::releaseResources() {}

void KalmstakProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;
    const int outputs = getTotalNumOutputChannels();
    const int n = buffer.getNumSamples();
    if (outputs == 0 || n == 0 || buffer.getNumChannels() == 0)
        return;

    float* left = buffer.getWritePointer (0);
    float* right = outputs >= 2 && buffer.getNumChannels() >= 2 ? buffer.getWritePointer (1) : nullptr;
    if (getTotalNumInputChannels() >= 2 && buffer.getNumChannels() >= 2)
    {
        const float* second = buffer.getReadPointer (1);
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + second[i]) * 0.5f;
    }

    amp.process (left, right, n, readSettings());
    gainReduction.store (amp.gainReduction());
    roomLevel.store (amp.roomLevel());
}

double KalmstakProcessor::getTailLengthSeconds() const
{
    return tailSeconds;
}
bool KalmstakProcessor::acceptsMidi() const
{
    return false;
}
bool KalmstakProcessor::producesMidi() const
{
    return false;
}
bool KalmstakProcessor::isMidiEffect() const
{
    return false;
}

void KalmstakProcessor::reset()
{
    amp.resetTo (readSettings());
}

juce::AudioProcessorEditor* KalmstakProcessor::createEditor()
{
    return editorFactory != nullptr ? editorFactory (*this) : nullptr;
}

bool KalmstakProcessor::hasEditor() const
{
    return true;
}

int KalmstakProcessor::getNumPrograms()
{
    return (int)kspresets::factory().size();
}

// -1 while a user preset or an unnamed sound is loaded: a host that asked for
// the program then would name and tick a factory program the sound is not.
int KalmstakProcessor::getCurrentProgram()
{
    return std::max (-1, program[currentInstrument()]);
}

juce::String KalmstakProcessor::presetNameShown() const
{
    const int i = currentInstrument();
    if (juce::isPositiveAndBelow (program[i], (int)kspresets::factory().size()))
        return kspresets::factory()[(size_t)program[i]].name;
    return presetName[i].isEmpty() ? juce::String ("(custom)") : presetName[i];
}

void KalmstakProcessor::setCurrentProgram (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return;
    const auto& row = kspresets::factory()[(size_t)index];
    applySound (row.instrument, row.model, row.gain, row.tone, row.effect);
    program[row.instrument] = index;
    presetName[row.instrument] = row.name;
}

const juce::String KalmstakProcessor::getProgramName (int index)
{
    if (index < 0 || index >= getNumPrograms())
        return {};
    return kspresets::factory()[(size_t)index].name;
}

void KalmstakProcessor::changeProgramName (int, const juce::String&) {}

void KalmstakProcessor::applySound (int instrument, int model, float gain, float tone, float effect)
{
    const bool bass = instrument == 1;
    changeAsGesture (apvts, "instrument", bass ? 1.0f : 0.0f);
    changeAsGesture (apvts, bass ? "b_model" : "g_model", (float)juce::jlimit (0, bass ? 2 : 3, model));
    changeAsGesture (apvts, bass ? "b_gain" : "g_gain", gain);
    changeAsGesture (apvts, bass ? "b_tone" : "g_tone", tone);
    changeAsGesture (apvts, bass ? "b_comp" : "g_reverb", effect);
}

void KalmstakProcessor::getStateInformation (juce::MemoryBlock& destination)
{
    auto state = apvts.copyState();
    state.setProperty ("program0", program[0], nullptr);
    state.setProperty ("presetName0", presetName[0], nullptr);
    state.setProperty ("program1", program[1], nullptr);
    state.setProperty ("presetName1", presetName[1], nullptr);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destination);
}

void KalmstakProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = kv::xmlvalues::parseStateBlock (data, sizeInBytes);
    const auto type = apvts.state.getType();
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (type.toString()))
        return;

    // A root written in other letter case still becomes the tree's own type,
    // so every later save writes it as it should be.
    const auto stored = juce::ValueTree::fromXml (*xml);
    juce::ValueTree tree (type);
    tree.copyPropertiesAndChildrenFrom (stored, nullptr);
    kv::builtin::dropNonFiniteValues (tree, apvts);
    apvts.replaceState (tree);
    for (int i = 0; i < 2; ++i)
    {
        const auto suffix = juce::String (i);
        program[i] =
            juce::jlimit (-1, getNumPrograms() - 1, xml->getIntAttribute ("program" + suffix, program[i]));
        presetName[i] = xml->getStringAttribute ("presetName" + suffix, presetName[i]);
    }
}

bool KalmstakProcessor::isBusesLayoutSupported (const BusesLayout& layout) const
{
    const auto in = layout.getMainInputChannelSet();
    const auto out = layout.getMainOutputChannelSet();
    if (out == juce::AudioChannelSet::mono())
        return in == juce::AudioChannelSet::mono();
    if (out == juce::AudioChannelSet::stereo())
        return in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo();
    return false;
}
