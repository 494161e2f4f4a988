// The amplifier's user preset files: the folder, name cleaning, listing
// order, loading old and odd files, and saving through a temporary file.

#include "amp/KalmstakProcessor.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace
{
float raw (KalmstakProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

// Points the preset folder at a fresh temporary folder for one test.
struct PresetFolder
{
    PresetFolder() { KalmstakProcessor::presetFolderOverride = temp.get().getChildFile ("Kalmstak"); }
    ~PresetFolder() { KalmstakProcessor::presetFolderOverride = juce::File(); }
    juce::File file (const juce::String& name) const
    {
        return KalmstakProcessor::getUserPresetFolder().getChildFile (name);
    }
    void write (const juce::String& name, const juce::String& text) const
    {
        KalmstakProcessor::getUserPresetFolder().createDirectory();
        ASSERT_TRUE (file (name).replaceWithText (text));
    }
    kv::test::TempFolder temp;
};

juce::StringArray namesOf (const juce::Array<juce::File>& files)
{
    juce::StringArray names;
    for (const auto& f : files)
        names.add (f.getFileName());
    return names;
}
} // namespace

TEST (KalmstakUserPresets, FolderFollowsTheDataHome)
{
    EXPECT_TRUE (KalmstakProcessor::getUserPresetFolder().getFullPathName().endsWith (
        "/Audio Presets/Brammock Guitars/Kalmstak"));
    PresetFolder folder;
    EXPECT_EQ (KalmstakProcessor::getUserPresetFolder(), folder.temp.get().getChildFile ("Kalmstak"));
}

TEST (KalmstakUserPresets, CleanedNames)
{
    const struct
    {
        juce::String in, out;
    } cases[] = {
        {"My: Tone?", "My Tone"},
        {"  Lead  ", "Lead"},
        {"a/b\\c:d*e?f\"g<h>i|j", "abcdefghij"},
        {" :?* ", ""},
        {"", ""},
        {juce::String::repeatedString ("x", 80), juce::String::repeatedString ("x", 60)},
        {juce::String::fromUTF8 ("Größe – Ton"), juce::String::fromUTF8 ("Größe – Ton")},
    };
    for (const auto& c : cases)
        EXPECT_EQ (KalmstakProcessor::cleanPresetName (c.in), c.out) << c.in;
}

TEST (KalmstakUserPresets, ListingOrderAndWhatIsListed)
{
    PresetFolder folder;
    EXPECT_TRUE (KalmstakProcessor::getUserPresets().isEmpty()); // no folder yet
    for (const auto* name : {"Preset 10.kspreset", "preset 9.kspreset", "Preset 2.kspreset", "Alpha.KSPRESET",
                             "notes.txt", "Preset 3.kspreset.part"})
        folder.write (name, "<KalmstakPreset/>");
    folder.file ("Folder.kspreset").createDirectory();
    EXPECT_EQ (namesOf (KalmstakProcessor::getUserPresets()),
               (juce::StringArray{"Alpha.KSPRESET", "Preset 2.kspreset", "preset 9.kspreset",
                                  "Preset 10.kspreset"}));
}

TEST (KalmstakUserPresets, LoadingFiles)
{
    const struct
    {
        const char* name;
        const char* text;
        bool loads;
        int instrument, model;
        float gain, tone, effect;
    } cases[] = {
        {"a guitar preset",
         "<KalmstakPreset name=\"x\" version=\"0.2.1\" instrument=\"Guitar\" model=\"Chime\" gain=\"7.5\" "
         "tone=\"3\" "
         "reverb=\"4.5\"/>",
         true, 0, 2, 7.5f, 3.0f, 4.5f},
        {"lower-case bass",
         "<KalmstakPreset instrument=\"bass\" model=\"growl\" gain=\"2\" tone=\"9\" comp=\"1\"/>", true, 1, 2,
         2.0f, 9.0f, 1.0f},
        {"a bass model on guitar",
         "<KalmstakPreset instrument=\"Guitar\" model=\"Growl\" gain=\"1\" tone=\"1\"/>", true, 0, 0, 1.0f,
         1.0f, 1.5f},
        {"bass without numbers takes Vintage Bass", "<KalmstakPreset instrument=\"Bass\" model=\"Studio\"/>",
         true, 1, 1, 4.0f, 4.5f, 3.5f},
        {"any other instrument is guitar",
         "<kalmstakpreset instrument=\"Banjo\" gain=\"+3.5 dB\" tone=\"abc\"/>", true, 0, 0, 3.5f, 0.0f,
         1.5f},
        {"numbers clamped by the parameters", "<KalmstakPreset gain=\"42\" tone=\"-3\" reverb=\"11\"/>", true,
         0, 0, 10.0f, 0.0f, 10.0f},
        {"another root tag", "<Kalmstak gain=\"1\"/>", false, 0, 0, 0, 0, 0},
        {"not XML", "just text", false, 0, 0, 0, 0, 0},
        {"empty", "", false, 0, 0, 0, 0, 0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        PresetFolder folder;
        folder.write ("Case.kspreset", c.text);
        KalmstakProcessor p;
        p.setCurrentProgram (4);
        const auto before = p.apvts.copyState().toXmlString();
        EXPECT_EQ (p.loadUserPreset (folder.file ("Case.kspreset")), c.loads);
        if (!c.loads)
        {
            EXPECT_EQ (p.apvts.copyState().toXmlString(), before);
            EXPECT_EQ (p.program[0], 4);
            continue;
        }
        const bool bass = c.instrument == 1;
        EXPECT_EQ (raw (p, "instrument"), (float)c.instrument);
        EXPECT_EQ (raw (p, bass ? "b_model" : "g_model"), (float)c.model);
        EXPECT_FLOAT_EQ (raw (p, bass ? "b_gain" : "g_gain"), c.gain);
        EXPECT_FLOAT_EQ (raw (p, bass ? "b_tone" : "g_tone"), c.tone);
        EXPECT_FLOAT_EQ (raw (p, bass ? "b_comp" : "g_reverb"), c.effect);
        EXPECT_EQ (p.program[c.instrument], -1);
        EXPECT_EQ (p.presetName[c.instrument], "Case");
    }

    KalmstakProcessor p;
    EXPECT_FALSE (p.loadUserPreset (juce::File ("/nonexistent/Nothing.kspreset")));
}

// Saving writes the documented form and loads back to the same sound.
TEST (KalmstakUserPresets, SaveAndLoadRoundTrip)
{
    PresetFolder folder;
    const struct
    {
        int program;
        const char* expected;
    } cases[] = {
        {1, "<KalmstakPreset name=\"My Tone\" version=\"0.2.1\" instrument=\"Guitar\" model=\"British\"\r\n"
            "                gain=\"8.5\" tone=\"6.5\" reverb=\"2.5\"/>"},
        {8, "<KalmstakPreset name=\"My Tone\" version=\"0.2.1\" instrument=\"Bass\" model=\"Studio\"\r\n"
            "                gain=\"2.0\" tone=\"5.0\" comp=\"5.5\"/>"},
    };
    for (const auto& c : cases)
    {
        KalmstakProcessor a;
        a.setCurrentProgram (c.program);
        const auto file = a.saveUserPreset (KalmstakProcessor::cleanPresetName ("My: Tone?"));
        ASSERT_EQ (file, folder.file ("My Tone.kspreset"));
        const auto text = file.loadFileAsString();
        EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n")) << text;
        EXPECT_EQ (text.fromFirstOccurrenceOf ("\r\n\r\n", false, false).trimEnd(), c.expected);

        KalmstakProcessor b;
        b.setCurrentProgram (c.program == 1 ? 5 : 9);
        ASSERT_TRUE (b.loadUserPreset (file));
        for (const auto* id : KalmstakProcessor::parameterIds)
            EXPECT_EQ (raw (a, id), raw (b, id)) << id;
        const int instrument = c.program < 7 ? 0 : 1;
        EXPECT_EQ (b.presetName[instrument], "My Tone");
        EXPECT_EQ (b.program[instrument], -1);
    }
    EXPECT_EQ (KalmstakProcessor::getUserPresets().size(), 1);
}

// A name that differs only in letter case is the same preset.
TEST (KalmstakUserPresets, SavingReplacesTheSameNameInAnyCase)
{
    PresetFolder folder;
    KalmstakProcessor p;
    p.setCurrentProgram (1);
    ASSERT_NE (p.saveUserPreset ("Lead Tone"), juce::File());
    p.setCurrentProgram (6);
    ASSERT_EQ (p.saveUserPreset ("lead tone"), folder.file ("lead tone.kspreset"));
    EXPECT_EQ (namesOf (KalmstakProcessor::getUserPresets()), juce::StringArray{"lead tone.kspreset"});
    EXPECT_TRUE (folder.file ("lead tone.kspreset").loadFileAsString().contains ("model=\"Modern\""));
    EXPECT_FALSE (folder.file ("lead tone.kspreset.part").exists());
}

// A save that cannot write leaves the old preset whole.
TEST (KalmstakUserPresets, FailedSaveKeepsTheOldPreset)
{
    PresetFolder folder;
    KalmstakProcessor p;
    p.setCurrentProgram (0);
    const auto file = p.saveUserPreset ("Keep");
    ASSERT_TRUE (file.existsAsFile());
    const auto before = file.loadFileAsString();

    // The disk runs full midway (a file-size limit, in a child process).
    p.setCurrentProgram (6);
    EXPECT_EQ (kv::test::inChildWithFileSizeLimit (
                   64, [&p] { return p.saveUserPreset ("Keep") == juce::File() ? 0 : 1; }),
               0);
    EXPECT_EQ (file.loadFileAsString(), before);
    EXPECT_EQ (file.getParentDirectory().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);

    // A folder left at the temporary file's old fixed name is not in the way, and stays.
    const auto part = folder.file ("Keep.kspreset.part");
    ASSERT_TRUE (part.createDirectory());
    ASSERT_TRUE (part.getChildFile ("inside").replaceWithText ("x"));
    EXPECT_EQ (p.saveUserPreset ("Keep"), file);
    EXPECT_NE (file.loadFileAsString(), before);
    EXPECT_EQ (part.getChildFile ("inside").loadFileAsString(), "x");

    // Nothing to save under an empty name, and no folder can be made under a file.
    EXPECT_EQ (p.saveUserPreset (" "), juce::File());
    KalmstakProcessor::presetFolderOverride = file.getChildFile ("below a file");
    EXPECT_EQ (p.saveUserPreset ("Other"), juce::File());
}
