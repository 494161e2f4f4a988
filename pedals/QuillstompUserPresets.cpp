// The pedal board's user preset files, kept as platform::UserPresetFiles
// keeps them: one small XML document per preset in a fixed folder, holding
// every parameter's plain value.

#include "pedals/QuillstompProcessor.h"
#include "platform/Folders.h"
#include "platform/UserPresetFiles.h"
#include "project/XmlValues.h"

namespace
{
constexpr const char* presetExtension = ".qspreset";
constexpr const char* presetTag = "QuillstompPreset";

kv::platform::UserPresetFiles presetFiles()
{
    return {QuillstompProcessor::getUserPresetFolder(), presetExtension};
}
} // namespace

juce::File QuillstompProcessor::getUserPresetFolder()
{
    if (presetFolderOverride.getFullPathName().isNotEmpty())
        return presetFolderOverride;
    return kv::platform::audioPresetsFolder().getChildFile ("Brammock Guitars").getChildFile ("Quillstomp");
}

juce::String QuillstompProcessor::cleanPresetName (const juce::String& name)
{
    return kv::platform::UserPresetFiles::cleanName (name);
}

juce::Array<juce::File> QuillstompProcessor::getUserPresets() const
{
    return presetFiles().list();
}

bool QuillstompProcessor::deleteUserPreset (const juce::String& name)
{
    return presetFiles().remove (name);
}

bool QuillstompProcessor::loadUserPreset (const juce::File& file)
{
    const auto xml = kv::xmlvalues::parseDocument (file.loadFileAsString());
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase (presetTag))
        return false;

    for (auto* parameter : getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        if (!xml->hasAttribute (id))
            continue;
        // A value that is no number keeps the parameter as it is; any other is clamped by it.
        const double value = kv::xmlvalues::parseDouble (xml->getStringAttribute (id).trim(),
                                                         ranged->convertFrom0to1 (ranged->getValue()));
        if (auto* p = apvts.getParameter (id))
        {
            p->beginChangeGesture();
            p->setValueNotifyingHost (p->convertTo0to1 ((float)juce::jlimit (-1.0e6, 1.0e6, value)));
            p->endChangeGesture();
        }
    }

    program = -1;
    presetName = file.getFileNameWithoutExtension();
    updateHostDisplay (ChangeDetails().withProgramChanged (true));
    return true;
}

std::unique_ptr<juce::XmlElement> QuillstompProcessor::createPresetXml (const juce::String& name) const
{
    auto xml = std::make_unique<juce::XmlElement> (presetTag);
    xml->setAttribute ("name", name);
    for (auto* parameter : getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            xml->setAttribute (ranged->getParameterID(),
                               (double)ranged->convertFrom0to1 (ranged->getValue()));
    return xml;
}

juce::File QuillstompProcessor::saveUserPreset (const juce::String& name)
{
    const auto cleaned = cleanPresetName (name);
    if (cleaned.isEmpty())
        return {};
    const auto target = presetFiles().save (cleaned, *createPresetXml (cleaned));
    if (target == juce::File())
        return {};
    program = -1;
    presetName = cleaned;
    return target;
}
