// Loading a VST3 plug-in again after its library failed to open: a copy of an
// installed bundle whose library is damaged, then mended, in the same process.
#include "plugins/ModuleReload.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace kv
{
TEST (ModuleReload, AVst3WhoseLibraryFailedToOpenLoadsOnceTheFileIsMended)
{
    const juce::File installed ("/usr/lib/vst3/ZamComp.vst3");
    if (!installed.isDirectory())
        GTEST_SKIP() << "zam-plugins is not installed";

    test::TempFolder temp;
    const auto bundle = temp["ZamComp.vst3"];
    ASSERT_TRUE (installed.copyDirectoryTo (bundle));
    const auto library = modulereload::libraryOf (bundle.getFullPathName());
    ASSERT_TRUE (library.existsAsFile());
    juce::MemoryBlock intact;
    ASSERT_TRUE (library.loadFileAsData (intact));

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, installed.getFullPathName()); // the installed file, not the copy
    ASSERT_FALSE (types.isEmpty());
    auto description = *types[0];
    description.fileOrIdentifier = bundle.getFullPathName();

    auto create = [&format] (const juce::PluginDescription& d)
    {
        juce::String error;
        return format.createInstanceFromDescription (d, 48000.0, 512, error);
    };

    // The damaged library doesn't open; nothing of it is loaded.
    ASSERT_TRUE (library.replaceWithText ("not a library"));
    const auto first = modulereload::forLoading (description);
    EXPECT_EQ (first.fileOrIdentifier, description.fileOrIdentifier);
    EXPECT_EQ (create (first), nullptr);
    EXPECT_FALSE (modulereload::libraryLoaded (bundle.getFullPathName()));
    EXPECT_TRUE (modulereload::noteFailure (first)) << "a retry can load it afresh";

    // Mended. The framework still holds the failed library under the bundle's own path …
    ASSERT_TRUE (library.replaceWithData (intact.getData(), intact.getSize()));
    EXPECT_EQ (create (description), nullptr);

    // … so the retry opens it through a fresh path, and it loads and runs.
    const auto retry = modulereload::forLoading (description);
    EXPECT_NE (retry.fileOrIdentifier, description.fileOrIdentifier);
    EXPECT_EQ (retry.name, description.name);
    auto instance = create (retry);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getName(), description.name);
    EXPECT_TRUE (modulereload::libraryLoaded (bundle.getFullPathName()));
    instance->prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> block (
        juce::jmax (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()), 512);
    block.clear();
    juce::MidiBuffer midi;
    instance->processBlock (block, midi);
    instance->releaseResources();

    // Further loads of the plug-in (another slot) go the same way and work too.
    const auto again = modulereload::forLoading (description);
    EXPECT_EQ (again.fileOrIdentifier, retry.fileOrIdentifier);
    EXPECT_NE (create (again), nullptr);

    // Other formats are left as they are.
    juce::PluginDescription builtin;
    builtin.pluginFormatName = "Built-in";
    builtin.fileOrIdentifier = "builtin:kalmstak";
    EXPECT_EQ (modulereload::forLoading (builtin).fileOrIdentifier, "builtin:kalmstak");
}
} // namespace kv
