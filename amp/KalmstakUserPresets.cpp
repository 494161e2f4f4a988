// The amplifier's user preset files, kept as platform::UserPresetFiles keeps
// them: one small XML document per preset in a fixed folder.

#include "amp/FactoryPresets.h"
#include "amp/KalmstakProcessor.h"
#include "platform/Folders.h"
#include "platform/UserPresetFiles.h"
#include "project/XmlValues.h"

namespace
{
constexpr const char* presetExtension = ".kspreset";
constexpr const char* presetTag = "KalmstakPreset";
constexpr int defaultGuitarProgram = 0;
constexpr int defaultBassProgram = 7;

kv::platform::UserPresetFiles presetFiles()
{
    return {KalmstakProcessor::getUserPresetFolder(), presetExtension};
}
} // namespace

juce::File KalmstakProcessor::getUserPresetFolder()
{
    if (presetFolderOverride.getFullPathName().isNotEmpty())
        return presetFolderOverride;
    return kv::platform::audioPresetsFolder().getChildFile ("Brammock Guitars/Kalmstak");
}

juce::String KalmstakProcessor::cleanPresetName (const juce::String& name)
{
    return kv::platform::UserPresetFiles::cleanName (name);
}

juce::Array<juce::File> KalmstakProcessor::getUserPresets()
{
    return presetFiles().list();
}

bool KalmstakProcessor::deleteUserPreset (const juce::String& name)
{
    return presetFiles().remove (name);
}

bool KalmstakProcessor::loadUserPreset (const juce::File& file)
{
    const auto xml = kv::xmlvalues::parseDocument (file.loadFileAsString());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (presetTag))
        return false;

    const int instrument = xml->getStringAttribute ("instrument").equalsIgnoreCase ("Bass") ? 1 : 0;
    const auto modelName = xml->getStringAttribute ("model");
    int model = 0;
    for (int i = 0; i < models::countOf (instrument); ++i)
        if (modelName.equalsIgnoreCase (models::of (instrument, i).name))
            model = i;

    const auto& fallback = kspresets::factory()[instrument == 1 ? defaultBassProgram : defaultGuitarProgram];
    // Numbers that are none keep the fallback; any other goes to the parameter, which clamps it.
    const auto number = [&xml] (const char* name, float otherwise)
    {
        if (!xml->hasAttribute (name))
            return otherwise;
        const auto value = kv::xmlvalues::parseDouble (xml->getStringAttribute (name).trim(), otherwise);
        return (float)juce::jlimit (-1.0e6, 1.0e6, value);
    };
    const float gain = number ("gain", fallback.gain);
    const float tone = number ("tone", fallback.tone);
    const float effect = number (instrument == 1 ? "comp" : "reverb", fallback.effect);

    applySound (instrument, model, gain, tone, effect);
    program[instrument] = -1;
    presetName[instrument] = file.getFileNameWithoutExtension();
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    return true;
}

std::unique_ptr<juce::XmlElement> KalmstakProcessor::createPresetXml (const juce::String& cleanedName) const
{
    const int instrument = currentInstrument();
    const bool bass = instrument == 1;
    const auto value = [this] (int index) { return (double)paramValues[(size_t)index]->load(); };
    const int model =
        juce::jlimit (0, bass ? 2 : 3, (int)std::lround (value (bass ? bassModel : guitarModel)));

    auto xml = std::make_unique<juce::XmlElement> (presetTag);
    xml->setAttribute ("name", cleanedName);
    xml->setAttribute ("version", version);
    xml->setAttribute ("instrument", bass ? "Bass" : "Guitar");
    xml->setAttribute ("model", models::of (instrument, model).name);
    xml->setAttribute ("gain", value (bass ? bassGain : guitarGain));
    xml->setAttribute ("tone", value (bass ? bassTone : guitarTone));
    xml->setAttribute (bass ? "comp" : "reverb", value (bass ? bassComp : guitarReverb));
    return xml;
}

juce::File KalmstakProcessor::saveUserPreset (const juce::String& cleanedName)
{
    const auto name = cleanPresetName (cleanedName);
    if (name.isEmpty())
        return {};
    return presetFiles().save (name, *createPresetXml (name));
}
