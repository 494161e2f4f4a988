#pragma once
#include <juce_audio_processors/juce_audio_processors.h>

namespace kv
{
/** The catalogue of usable plug-ins. For now it holds the VST3 scan child:
    the catalogue scans every VST3 bundle in a child process of the program
    ("--scan-vst3" bundle output), so a plug-in that crashes or hangs while
    being inspected takes only that child down. */
class PluginCatalog
{
public:
    /** The executable started as a scan child; empty until the entry point sets it. Message thread. */
    static juce::File scannerExecutable;

    /** Every plug-in type that the VST3 format finds in one bundle, as a SCAN element
        holding one plug-in description element per type (none when nothing was found).
        Needs an initialised message manager on the calling thread. */
    static std::unique_ptr<juce::XmlElement> scanVst3Bundle(const juce::String& bundlePath);

    /** The body of a scan child: scans the bundle, writes the SCAN document to
        outputPath (through a ".part" file), and ends the process with status 0.
        Never returns. */
    [[noreturn]] static void runVst3Scanner(const juce::String& bundlePath, const juce::String& outputPath);
};
} // namespace kv
