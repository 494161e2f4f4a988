// The built-in plug-ins' user preset files, kept by one shared piece for the
// amplifier and the pedal board: names from the table save, list, load and
// delete inside the preset folder and nowhere else.
#include "amp/KalmstakProcessor.h"
#include "pedals/QuillstompProcessor.h"
#include "platform/UserPresetFiles.h"
#include "support/AwkwardNames.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace
{
struct Kind
{
    const char* label;
    juce::File* folderOverride;
    const char* extension;
    std::function<juce::File (const juce::String&)> save;
    std::function<bool (const juce::File&)> load;
    std::function<juce::Array<juce::File>()> list;
    std::function<bool (const juce::String&)> remove;
};
} // namespace

TEST (UserPresetFiles, AwkwardNamesStayInThePresetFolder)
{
    kv::test::TempFolder temp{"kv-presetnames"};
    kv::test::WorkingFolderWatch watch (temp["working"]);
    ASSERT_TRUE (watch.ok());

    KalmstakProcessor amp;
    QuillstompProcessor board;
    const Kind kinds[] = {
        {"amplifier", &KalmstakProcessor::presetFolderOverride, ".kspreset",
         [&amp] (const juce::String& n)
         { return amp.saveUserPreset (KalmstakProcessor::cleanPresetName (n)); },
         [&amp] (const juce::File& f) { return amp.loadUserPreset (f); },
         [] { return KalmstakProcessor::getUserPresets(); },
         [] (const juce::String& n) { return KalmstakProcessor::deleteUserPreset (n); }},
        {"pedal board", &QuillstompProcessor::presetFolderOverride, ".qspreset",
         [&board] (const juce::String& n) { return board.saveUserPreset (n); },
         [&board] (const juce::File& f) { return board.loadUserPreset (f); },
         [&board] { return board.getUserPresets(); },
         [] (const juce::String& n) { return QuillstompProcessor::deleteUserPreset (n); }},
    };

    // The preset's name, or nothing for a name that is refused.
    struct Case
    {
        const char* label;
        std::optional<juce::String> savedAs;
    };
    const auto table = kv::test::awkwardNames();
    const Case expected[] = {
        {"tilde", juce::String ("~x")},  {"two dots", juce::String ("..")},
        {"one dot", juce::String (".")}, {"slash", juce::String ("ab")},
        {"dash", juce::String ("-x")},   {"300 bytes", table[5].name.substring (0, 60)},
        {"only spaces", std::nullopt},
    };
    ASSERT_EQ (table.size(), std::size (expected));

    for (const auto& kind : kinds)
    {
        SCOPED_TRACE (kind.label);
        const auto folder = temp[juce::String ("presets ") + kind.label];
        *kind.folderOverride = folder;
        for (size_t i = 0; i < table.size(); ++i)
        {
            SCOPED_TRACE (table[i].label);
            const auto file = kind.save (table[i].name);
            if (!expected[i].savedAs.has_value())
            {
                EXPECT_EQ (file, juce::File());
                continue;
            }
            const auto name = *expected[i].savedAs;
            EXPECT_EQ (file.getParentDirectory(), folder);
            EXPECT_EQ (file.getFileName(), name + kind.extension);
            EXPECT_TRUE (file.existsAsFile());
            EXPECT_TRUE (kind.list().contains (file));
            EXPECT_TRUE (kind.load (file));
            EXPECT_EQ (kv::platform::UserPresetFiles (folder, kind.extension).find (name), file);
        }
        EXPECT_EQ (kind.list().size(), (int)table.size() - 1);

        for (size_t i = 0; i < table.size(); ++i)
        {
            if (expected[i].savedAs.has_value())
            {
                EXPECT_TRUE (kind.remove (*expected[i].savedAs)) << table[i].label;
            }
        }
        EXPECT_TRUE (kind.list().isEmpty());
        EXPECT_FALSE (kind.remove ("~x")) << "nothing left to delete";
        *kind.folderOverride = juce::File();
    }
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}
