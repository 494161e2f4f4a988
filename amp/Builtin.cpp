#include "amp/Builtin.h"

#include "amp/KalmstakProcessor.h"
#include "pedals/QuillstompProcessor.h"

namespace kv::builtin
{
std::unique_ptr<juce::AudioProcessor> create (const juce::PluginDescription& description)
{
    if (description.pluginFormatName != "Built-in")
        return {};
    const auto& id = description.fileOrIdentifier;
    if (id == "builtin:kalmstak")
        return std::make_unique<KalmstakProcessor>();
    if (id == "builtin:quillstomp")
        return std::make_unique<QuillstompProcessor>();
    return {};
}

bool pedalStates (juce::AudioProcessor* processor, juce::StringArray& names, int& onMask)
{
    auto* board = dynamic_cast<QuillstompProcessor*> (processor);
    if (board == nullptr)
        return false;

    names.clear();
    onMask = 0;
    const int order = board->requestedOrder.load();
    for (int slot = 0; slot < qs::numPedals; ++slot)
    {
        const int pedal = QuillstompProcessor::pedalInSlot (order, slot);
        if (!juce::isPositiveAndBelow (pedal, qs::numPedals))
            continue;
        const auto& row = qs::pedals[(size_t)pedal];
        names.add (row.shortName);
        if (auto* on = board->apvts.getRawParameterValue (row.onParam); on != nullptr && on->load() > 0.5f)
            onMask |= 1 << slot;
    }
    return true;
}

bool presetNameShown (juce::AudioProcessor* processor, juce::String& name)
{
    if (auto* amp = dynamic_cast<KalmstakProcessor*> (processor))
    {
        name = amp->presetNameShown();
        return true;
    }
    if (auto* board = dynamic_cast<QuillstompProcessor*> (processor))
    {
        name = board->presetNameShown();
        return true;
    }
    return false;
}
} // namespace kv::builtin
