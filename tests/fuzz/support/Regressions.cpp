// Replays every fuzz target's seeds and the inputs that once made it fail.
// Built without sanitizers, a replay catches what still crashes, hangs or
// trips the targets' own checks; the fuzz build reports the rest.
#include "fuzz/FuzzTarget.h"

#include <gtest/gtest.h>

namespace
{
juce::Array<juce::File> keptInputs (const juce::String& target, const juce::String& kind)
{
    auto files = juce::File (KV_SOURCE_DIR)
                     .getChildFile ("tests/fuzz")
                     .getChildFile (target)
                     .getChildFile (kind)
                     .findChildFiles (juce::File::findFiles, false);
    files.sort();
    return files;
}

TEST (FuzzRegressions, EveryTargetReadsItsSeedsAndKeptInputs)
{
    ASSERT_FALSE (kv::fuzz::targets().empty());

    for (const auto& target : kv::fuzz::targets())
    {
        const auto seeds = keptInputs (target.name, "seeds");
        EXPECT_FALSE (seeds.isEmpty()) << target.name << " has no seeds";

        auto inputs = seeds;
        inputs.addArray (keptInputs (target.name, "regressions"));
        for (const auto& file : inputs)
        {
            SCOPED_TRACE (file.getFullPathName().toStdString());
            juce::MemoryBlock data;
            ASSERT_TRUE (file.loadFileAsData (data));
            target.run (static_cast<const std::uint8_t*> (data.getData()), data.getSize());
        }
    }
}
} // namespace
