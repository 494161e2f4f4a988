#include "main/DeviceMenus.h"
#include "main/MainLayout.h"

namespace kv::devicemenu
{
namespace
{
void addSettingsItem (juce::PopupMenu& menu)
{
    menu.addSeparator();
    menu.addItem (settings, "Audio settings" + ellipsis);
}

juce::String decorated (const juce::String& label, const juce::String& description)
{
    return description.isEmpty() ? label : label + dot + description;
}

juce::String oneDecimal (double value)
{
    return juce::String (value, 1);
}
} // namespace

juce::PopupMenu inputMenu (const juce::StringArray& names, AudioEngine::Input choice)
{
    juce::PopupMenu menu;
    const int count = names.size();
    if (count == 0)
    {
        menu.addItem (noDevice, "No audio device", false);
        addSettingsItem (menu);
        return menu;
    }

    menu.addSectionHeader ("MONO");
    for (int i = 0; i < count; ++i)
    {
        const auto number = juce::String (i + 1);
        auto text = "Input " + number;
        const auto name = names[i];
        if (name.isNotEmpty() && !name.containsIgnoreCase ("Input " + number) && name != number)
            text << dot << name;
        menu.addItem (i + 1, text, true, !choice.stereo && choice.first == i);
    }

    if (count >= 2)
    {
        menu.addSectionHeader ("STEREO");
        for (int f = 0; f + 1 < count; f += 2)
            menu.addItem (stereoBase + f, "Input " + juce::String (f + 1) + "+" + juce::String (f + 2), true,
                          choice.stereo && choice.first == f);
    }

    addSettingsItem (menu);
    return menu;
}

juce::String outputDescription (const juce::StringArray& names, int a, int b)
{
    const auto nameA = names[a];
    if (nameA.isEmpty())
        return {};
    if (b < 0)
        return nameA == juce::String (a + 1) ? juce::String() : nameA.trim();

    const auto prefix = nameA.containsChar (' ') ? nameA.upToLastOccurrenceOf (" ", false, false) : nameA;
    if (prefix.isNotEmpty() && names[b].startsWith (prefix))
        return prefix.trim();
    return {};
}

juce::PopupMenu outputMenu (const juce::StringArray& names, AudioEngine::Output choice)
{
    juce::PopupMenu menu;
    const int count = names.size();
    if (count == 0)
    {
        menu.addItem (noDevice, "No audio device", false);
        addSettingsItem (menu);
        return menu;
    }

    if (count >= 2)
    {
        menu.addSectionHeader ("STEREO");
        for (int f = 0; f + 1 < count; f += 2)
            menu.addItem (stereoBase + f,
                          decorated ("Out " + juce::String (f + 1) + "+" + juce::String (f + 2),
                                     outputDescription (names, f, f + 1)),
                          true, choice.stereo && choice.first == f);
    }

    menu.addSectionHeader ("MONO (both sides mixed)");
    for (int i = 0; i < count; ++i)
        menu.addItem (i + 1, decorated ("Out " + juce::String (i + 1), outputDescription (names, i, -1)),
                      true, !choice.stereo && choice.first == i);

    addSettingsItem (menu);
    return menu;
}

juce::String latencyText (juce::AudioIODevice* device)
{
    const juce::String none ("No audio device");
    if (device == nullptr)
        return none;
    const double rate = device->getCurrentSampleRate();
    if (rate <= 0.0)
        return none;
    const auto latency =
        deviceLatency (rate, device->getInputLatencyInSamples(), device->getOutputLatencyInSamples(),
                       unreportedBufferLatency (*device));
    const double in = latency.inMs, out = latency.outMs;
    if (in + out <= 0.0)
        return none;
    return "Latency: " + oneDecimal (in) + " ms in + " + oneDecimal (out) +
           " ms out = " + oneDecimal (in + out) + " ms. Smaller buffer = less delay, more CPU.";
}

juce::String deviceLine (juce::AudioIODevice* device)
{
    if (device == nullptr)
        return "Audio device: none";
    return "Audio device: " + device->getTypeName() + " / " + device->getName() + ", " +
           juce::String (juce::roundToInt (device->getCurrentSampleRate())) + " Hz, " +
           juce::String (device->getCurrentBufferSizeSamples()) + " samples, " +
           juce::String (device->getActiveInputChannels().countNumberOfSetBits()) + " in / " +
           juce::String (device->getActiveOutputChannels().countNumberOfSetBits()) + " out";
}
} // namespace kv::devicemenu
