// The pedal board's user preset files: naming, listing, writing and loading.

#include "pedals/QuillstompProcessor.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
class QuillstompUserPresets : public ::testing::Test
{
protected:
    void SetUp() override { QuillstompProcessor::presetFolderOverride = folder["Presets/Quillstomp"]; }
    void TearDown() override { QuillstompProcessor::presetFolderOverride = juce::File(); }

    juce::File presetFolder() const { return QuillstompProcessor::getUserPresetFolder(); }

    void set (const char* id, float plainValue)
    {
        auto* p = board.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (plainValue));
    }

    float plain (const char* id) { return board.apvts.getRawParameterValue (id)->load(); }

    void writePreset (const juce::String& fileName, const juce::String& text)
    {
        presetFolder().createDirectory();
        ASSERT_TRUE (presetFolder().getChildFile (fileName).replaceWithText (text));
    }

    juce::StringArray listedNames()
    {
        juce::StringArray names;
        for (const auto& f : board.getUserPresets())
            names.add (f.getFileName());
        return names;
    }

    kv::test::TempFolder folder{"kv-qspresets"};
    QuillstompProcessor board;
};

TEST_F (QuillstompUserPresets, TheStandardFolderIsAmongTheAudioPresets)
{
    QuillstompProcessor::presetFolderOverride = juce::File();
    const auto standard = QuillstompProcessor::getUserPresetFolder();
    EXPECT_EQ (standard.getFileName(), "Quillstomp");
    EXPECT_EQ (standard.getParentDirectory().getFileName(), "Brammock Guitars");
    EXPECT_EQ (standard.getParentDirectory().getParentDirectory().getFileName(), "Audio Presets");
}

TEST_F (QuillstompUserPresets, SavingCleansTheNameAndWritesEveryParameter)
{
    const struct
    {
        juce::String typed;
        const char* fileName; // nullptr: nothing saved
    } cases[] = {
        {"  Big/Lead?  ", "BigLead.qspreset"},
        {juce::String::repeatedString ("x", 70), nullptr}, // checked below: 60 characters
        {"Solo: <one>", "Solo one.qspreset"},
        {"/\\:*?\"<>|", nullptr},
        {"    ", nullptr},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.typed);
        board.program = 3;
        board.presetName = "Crunch";
        const auto file = board.saveUserPreset (c.typed);
        if (c.typed.length() == 70)
        {
            EXPECT_EQ (file.getFileNameWithoutExtension(), juce::String::repeatedString ("x", 60));
            continue;
        }
        if (c.fileName == nullptr)
        {
            EXPECT_EQ (file, juce::File());
            EXPECT_EQ (board.program, 3);
            EXPECT_EQ (board.presetName, "Crunch");
            continue;
        }
        EXPECT_EQ (file, presetFolder().getChildFile (c.fileName));
        EXPECT_EQ (board.program, -1);
        EXPECT_EQ (board.presetName, file.getFileNameWithoutExtension());
    }

    set ("delay_time", 523.0f);
    set ("drive_mode", 2.0f);
    set ("comp_on", 0.0f);
    board.saveUserPreset ("Values");
    const auto xml = juce::XmlDocument::parse (presetFolder().getChildFile ("Values.qspreset"));
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "QuillstompPreset");
    ASSERT_EQ (xml->getNumAttributes(), 1 + QuillstompProcessor::numParameters);
    EXPECT_EQ (xml->getAttributeName (0), "name");
    EXPECT_EQ (xml->getStringAttribute ("name"), "Values");
    for (int i = 0; i < QuillstompProcessor::numParameters; ++i)
        EXPECT_EQ (xml->getAttributeName (i + 1),
                   juce::String (QuillstompProcessor::parameterIds[(size_t)i]));
    EXPECT_EQ (xml->getStringAttribute ("delay_time"), "523.0");
    EXPECT_EQ (xml->getStringAttribute ("drive_mode"), "2.0");
    EXPECT_EQ (xml->getStringAttribute ("comp_on"), "0.0");
    EXPECT_FALSE (presetFolder().getChildFile ("Values.qspreset.part").exists());
    // The default text form: declaration and Windows line ends.
    EXPECT_TRUE (presetFolder()
                     .getChildFile ("Values.qspreset")
                     .loadFileAsString()
                     .startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"));
}

TEST_F (QuillstompUserPresets, SavingReplacesTheSameNameInAnyLetterCase)
{
    set ("delay_mix", 10.0f);
    board.saveUserPreset ("Lead");
    set ("delay_mix", 60.0f);
    board.saveUserPreset ("LEAD");
    EXPECT_EQ (listedNames(), juce::StringArray ("LEAD.qspreset"));
    EXPECT_EQ (board.presetName, "LEAD");
    set ("delay_mix", 30.0f);
    ASSERT_TRUE (board.loadUserPreset (presetFolder().getChildFile ("LEAD.qspreset")));
    EXPECT_NEAR (plain ("delay_mix"), 60.0f, 1.0e-4);
}

TEST_F (QuillstompUserPresets, AFailedSaveLeavesTheOldPresetWhole)
{
    set ("delay_mix", 10.0f);
    const auto file = board.saveUserPreset ("Keep");
    ASSERT_NE (file, juce::File());
    const auto before = file.loadFileAsString();
    // The disk runs full midway (a file-size limit, which stops root as much
    // as anyone, in a child process): the board keeps its program and name.
    set ("delay_mix", 90.0f);
    board.program = 2;
    board.presetName = "80s Chorus";
    EXPECT_EQ (kv::test::inChildWithFileSizeLimit (
                   64,
                   [this]
                   {
                       if (board.saveUserPreset ("Keep") != juce::File())
                           return 1;
                       return board.program == 2 && board.presetName == "80s Chorus" ? 0 : 2;
                   }),
               0);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (presetFolder().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A folder left at the temporary file's old fixed name is not in the way, and stays.
    const auto part = presetFolder().getChildFile ("Keep.qspreset.part");
    ASSERT_TRUE (part.createDirectory());
    ASSERT_TRUE (part.getChildFile ("inside").replaceWithText ("x"));
    EXPECT_EQ (board.saveUserPreset ("Keep"), file);
    EXPECT_NE (file.loadFileAsString(), before);
    EXPECT_EQ (part.getChildFile ("inside").loadFileAsString(), "x");
}

TEST_F (QuillstompUserPresets, ASaveOverAnUnwritableTargetKeepsIt)
{
    // A folder where the preset file should be: the rename fails, nothing is lost.
    presetFolder().getChildFile ("Stuck.qspreset").createDirectory();
    presetFolder().getChildFile ("Stuck.qspreset/inside.txt").replaceWithText ("kept");
    EXPECT_EQ (board.saveUserPreset ("Stuck"), juce::File());
    EXPECT_EQ (presetFolder().getChildFile ("Stuck.qspreset/inside.txt").loadFileAsString(), "kept");
    EXPECT_FALSE (presetFolder().getChildFile ("Stuck.qspreset.part").exists());
    EXPECT_EQ (board.program, 0);
}

TEST_F (QuillstompUserPresets, TheListIsNaturalAndOnlyHoldsPresetFiles)
{
    EXPECT_TRUE (board.getUserPresets().isEmpty()); // no folder yet
    for (const char* name : {"Lead 10.qspreset", "bass.qspreset", "Lead 2.qspreset", "Bass.qspreset",
                             "x.qspreset.txt", "notes.txt", "Clean.QSPRESET"})
        writePreset (name, "<QuillstompPreset/>");
    presetFolder().getChildFile ("Sub").createDirectory();
    presetFolder().getChildFile ("Sub/Deep.qspreset").replaceWithText ("<QuillstompPreset/>");
    presetFolder().getChildFile ("Folder.qspreset").createDirectory();

    EXPECT_EQ (listedNames(), juce::StringArray ({"Bass.qspreset", "bass.qspreset", "Clean.QSPRESET",
                                                  "Lead 2.qspreset", "Lead 10.qspreset"}));
}

TEST_F (QuillstompUserPresets, LoadingSetsWhatTheFileHolds)
{
    board.requestedOrder = 0x1302;
    set ("delay_time", 700.0f);
    writePreset (
        "Mine.qspreset",
        "<QuillstompPreset name=\"Something else\" comp_on=\"0\" drive_on=\"1\" drive_mode=\"2\" "
        "drive_drive=\"7.5\" comp_level=\"99\" delay_mix=\"lots\" chorus_rate=\"1.5 Hz\" unknown=\"3\"/>");
    ASSERT_TRUE (board.loadUserPreset (presetFolder().getChildFile ("Mine.qspreset")));
    EXPECT_EQ (board.program, -1);
    EXPECT_EQ (board.presetName, "Mine");
    EXPECT_EQ (board.getCurrentProgram(), -1);
    EXPECT_EQ (plain ("comp_on"), 0.0f);
    EXPECT_EQ (plain ("drive_on"), 1.0f);
    EXPECT_EQ (plain ("drive_mode"), 2.0f);
    EXPECT_NEAR (plain ("drive_drive"), 7.5f, 1.0e-4);
    EXPECT_NEAR (plain ("comp_level"), 12.0f, 1.0e-4); // limited to the range
    EXPECT_EQ (plain ("delay_mix"), 0.0f);             // not a number reads as 0
    EXPECT_NEAR (plain ("chorus_rate"), 1.5f, 1.0e-4);
    EXPECT_NEAR (plain ("delay_time"), 700.0f, 1.0e-3); // absent: kept
    EXPECT_EQ (board.requestedOrder.load(), 0x1302);

    juce::MemoryBlock state;
    board.getStateInformation (state);
    EXPECT_EQ (juce::AudioProcessor::getXmlFromBinary (state.getData(), (int)state.getSize())
                   ->getIntAttribute ("program"),
               -1);
}

TEST_F (QuillstompUserPresets, WhatIsNoPresetChangesNothing)
{
    writePreset ("Other.qspreset", "<KalmstakPreset drive_drive=\"9\"/>");
    writePreset ("Broken.qspreset", "drive_drive=9, not XML at all");
    writePreset ("Lower.qspreset", "<quillstomppreset drive_drive=\"9\"/>");
    board.setCurrentProgram (5);
    for (const char* name : {"Other.qspreset", "Broken.qspreset", "Missing.qspreset"})
    {
        EXPECT_FALSE (board.loadUserPreset (presetFolder().getChildFile (name))) << name;
        EXPECT_EQ (board.program, 5);
        EXPECT_EQ (board.presetName, "Dotted Eighth");
        EXPECT_NEAR (plain ("drive_drive"), 4.0f, 1.0e-4);
    }
    EXPECT_TRUE (board.loadUserPreset (presetFolder().getChildFile ("Lower.qspreset")));
    EXPECT_NEAR (plain ("drive_drive"), 9.0f, 1.0e-4);
}

TEST_F (QuillstompUserPresets, ASavedPresetLoadsBackExactly)
{
    juce::Random random (9);
    for (auto* p : board.getParameters())
        p->setValueNotifyingHost (random.nextFloat());
    board.saveUserPreset ("Round trip");

    QuillstompProcessor other;
    ASSERT_TRUE (other.loadUserPreset (presetFolder().getChildFile ("Round trip.qspreset")));
    for (const char* id : QuillstompProcessor::parameterIds)
        EXPECT_FLOAT_EQ (other.apvts.getRawParameterValue (id)->load(), plain (id)) << id;
}
} // namespace
