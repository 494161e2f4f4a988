// The pedal board's user preset files: one small XML element per preset in a
// fixed folder, holding every parameter's plain value. Names are compared
// ignoring letter case, as on the file systems the presets were first kept
// on, so two presets never differ only in case.

#include "pedals/QuillstompProcessor.h"
#include "platform/AtomicReplace.h"
#include "platform/Folders.h"
#include "project/XmlValues.h"

namespace
{
constexpr const char* presetExtension = ".qspreset";
constexpr const char* presetTag = "QuillstompPreset";
constexpr int maxNameLength = 60;

bool isPresetFile (const juce::File& f)
{
    return f.existsAsFile() && f.getFileExtension().equalsIgnoreCase (presetExtension) &&
           f.getFileNameWithoutExtension().isNotEmpty();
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
    return name.removeCharacters ("/\\:*?\"<>|").trim().substring (0, maxNameLength);
}

juce::Array<juce::File> QuillstompProcessor::getUserPresets() const
{
    juce::Array<juce::File> files;
    const auto folder = getUserPresetFolder();
    if (!folder.isDirectory())
        return files;
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (isPresetFile (f))
            files.add (f);

    std::stable_sort (files.begin(), files.end(),
                      [] (const juce::File& a, const juce::File& b)
                      {
                          const auto nameA = a.getFileNameWithoutExtension(),
                                     nameB = b.getFileNameWithoutExtension();
                          const int natural = nameA.compareNatural (nameB, false);
                          return natural != 0 ? natural < 0 : nameA.compare (nameB) < 0;
                      });
    return files;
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
    const auto folder = getUserPresetFolder();
    if (cleaned.isEmpty() || !folder.createDirectory())
        return {};

    const auto target = folder.getChildFile (cleaned + presetExtension);
    const auto xml = createPresetXml (cleaned);
    if (!kv::platform::replaceFileAtomically (target,
                                              [&xml] (juce::FileOutputStream& out)
                                              {
                                                  xml->writeTo (out, juce::XmlElement::TextFormat());
                                                  return !out.getStatus().failed();
                                              }))
        return {};

    // The same name in other letter case is the same preset: the new file replaces it.
    for (const auto& f : folder.findChildFiles (juce::File::findFiles, false, "*"))
        if (f != target && isPresetFile (f) && f.getFileNameWithoutExtension().equalsIgnoreCase (cleaned))
            f.deleteFile();

    program = -1;
    presetName = cleaned;
    return target;
}
