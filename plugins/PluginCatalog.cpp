#include "plugins/PluginCatalog.h"

#include <cstdlib>

namespace kv
{
juce::File PluginCatalog::scannerExecutable;

std::unique_ptr<juce::XmlElement> PluginCatalog::scanVst3Bundle(const juce::String& bundlePath)
{
    auto scan = std::make_unique<juce::XmlElement>("SCAN");
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundlePath);
    for (const auto* description : found)
        scan->addChildElement(description->createXml().release());
    return scan;
}

void PluginCatalog::runVst3Scanner(const juce::String& bundlePath, const juce::String& outputPath)
{
    // Plug-ins expect a message thread while they are inspected; the child
    // never opens a window, so no display is needed. The framework is never
    // shut down again: the process ends right after the result is in place,
    // before anything unloads the plug-in (whose static destructors have
    // crashed children before, turning a good scan into a failed one).
    juce::initialiseJuce_GUI();
    const auto scan = scanVst3Bundle(bundlePath);

    const juce::File output(outputPath);
    const auto part = output.getSiblingFile(output.getFileName() + ".part");
    if (scan->writeTo(part))
        part.moveFileTo(output);
    else
        part.deleteFile();

    std::_Exit(0);
}
} // namespace kv
