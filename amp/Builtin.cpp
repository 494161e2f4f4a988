#include "amp/Builtin.h"

#include "amp/KalmstakProcessor.h"

namespace kv::builtin
{
std::unique_ptr<juce::AudioProcessor> create (const juce::PluginDescription& description)
{
    if (description.pluginFormatName != "Built-in")
        return {};
    const auto& id = description.fileOrIdentifier;
    if (id == "builtin:kalmstak")
        return std::make_unique<KalmstakProcessor>();
    return {};
}

bool pedalStates (juce::AudioProcessor* processor, juce::StringArray& names, int& onMask)
{
    // No pedal board is built yet, so no processor is one.
    juce::ignoreUnused (processor, names, onMask);
    return false;
}
} // namespace kv::builtin
