#include "project/Project.h"
#include "platform/Folders.h"
#include "project/XmlValues.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace
{
// Every test runs with XDG_DATA_HOME pointing at a fresh temporary folder,
// so the projects folder is the test's own.
class ProjectTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        root = temp.get();
        ASSERT_TRUE (root.isDirectory());
        const auto* old = std::getenv ("XDG_DATA_HOME");
        hadOld = old != nullptr;
        if (hadOld)
            oldValue = old;
        setenv ("XDG_DATA_HOME", root.getChildFile ("data").getFullPathName().toRawUTF8(), 1);
    }

    void TearDown() override
    {
        if (hadOld)
            setenv ("XDG_DATA_HOME", oldValue.c_str(), 1);
        else
            unsetenv ("XDG_DATA_HOME");
    }

    juce::File write (const juce::String& name, const juce::String& text)
    {
        auto file = root.getChildFile (name);
        EXPECT_TRUE (file.replaceWithText (text));
        return file;
    }

    kv::test::TempFolder temp{"kv-project-test"};
    juce::File root;
    bool hadOld = false;
    std::string oldValue;
};

juce::PluginDescription makeDescription (const juce::String& name)
{
    juce::PluginDescription d;
    d.name = name;
    d.pluginFormatName = "VST3";
    d.manufacturerName = "Maker";
    d.fileOrIdentifier = "/usr/lib/vst3/" + name + ".vst3";
    d.uniqueId = 0x1234abcd;
    d.numInputChannels = 2;
    d.numOutputChannels = 2;
    return d;
}

juce::MemoryBlock makeState (int size, juce::int64 seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block ((size_t)size);
    for (size_t i = 0; i < block.getSize(); ++i)
        block[i] = (char)random.nextInt (256);
    return block;
}

const juce::String sevenBytes = juce::MemoryBlock ("abcdefg", 7).toBase64Encoding();
} // namespace

TEST_F (ProjectTest, EmptyProjectWritesSoundOnlyAndLoadsBack)
{
    const auto file = root.getChildFile ("sub/Empty.korvalint");
    ASSERT_TRUE (kv::Project().save (file)); // creates the folder

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml"));
    EXPECT_TRUE (text.contains ("\r\n"));
    EXPECT_FALSE (file.getSiblingFile ("Empty.korvalint.part").exists());

    auto xml = juce::parseXML (file);
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "KORVALINT");
    EXPECT_EQ (xml->getIntAttribute ("version"), 1);
    EXPECT_EQ (xml->getNumChildElements(), 1);
    auto* sound = xml->getChildByName ("SOUND");
    ASSERT_NE (sound, nullptr);
    EXPECT_EQ (sound->getNumAttributes(), 2);
    EXPECT_EQ (sound->getDoubleAttribute ("blend", 9), 0.0);
    EXPECT_EQ (sound->getDoubleAttribute ("out"), 0.75);
    EXPECT_EQ (sound->getNumChildElements(), 0);

    const auto loaded = kv::Project::load (file);
    ASSERT_TRUE (loaded.has_value());
    for (const auto& slot : loaded->slots)
        EXPECT_FALSE (slot.used);
    EXPECT_FALSE (loaded->hasInput);
    EXPECT_FALSE (loaded->hasPlayback);
    EXPECT_EQ (loaded->blend, 0.0f);
    EXPECT_EQ (loaded->out, 0.75f);
}

TEST_F (ProjectTest, FullProjectRoundTripResolvesTakeBesideTheFile)
{
    kv::Project p;
    p.slots[0].used = true;
    p.slots[0].description = makeDescription ("ZamComp");
    p.slots[0].state = makeState (1000, 1);
    p.slots[2].used = true;
    p.slots[2].description = makeDescription ("ZamVerb");
    p.slots[2].bypass = true; // and an empty state
    p.hasInput = true;
    p.input.first = 3;
    p.input.stereo = true;
    p.blend = -0.25f;
    p.out = 0.5f;
    p.hasPlayback = true;
    p.playback.file = "/music/song.wav";
    p.playback.speed = 0.8;
    kv::TakeRef take;
    take.file = "Live.take.flac";
    take.path = "/somewhere/else/Live.take.flac";
    take.rate = 44100.0;
    take.songLength = 441000;
    take.ranges = {{0, 1000}};
    take.mode = 1;
    p.playback.take = take;

    const auto file = root.getChildFile ("one/Live.korvalint");
    ASSERT_TRUE (p.save (file));

    // The element tree as written: used slots only, in order, PLUGIN before STATE.
    {
        const auto xml = juce::parseXML (file);
        ASSERT_NE (xml, nullptr);
        auto* sound = xml->getChildElement (0);
        ASSERT_NE (sound, nullptr);
        EXPECT_EQ (sound->getTagName(), "SOUND");
        EXPECT_EQ (sound->getStringAttribute ("inputFirst"), "3");
        EXPECT_EQ (sound->getStringAttribute ("inputStereo"), "1");
        juce::StringArray slots;
        for (auto* slot : sound->getChildIterator())
            slots.add (slot->getTagName() + " " + slot->getStringAttribute ("index") + " " +
                       slot->getStringAttribute ("bypass") + " " + slot->getChildElement (0)->getTagName() +
                       " " + slot->getChildElement (1)->getTagName());
        EXPECT_EQ (slots, juce::StringArray ({"SLOT 0 0 PLUGIN STATE", "SLOT 2 1 PLUGIN STATE"}));
        ASSERT_NE (xml->getChildElement (1), nullptr);
        EXPECT_EQ (xml->getChildElement (1)->getTagName(), "PLAYBACK");
        EXPECT_FALSE (xml->getChildElement (1)->getChildByName ("TAKE")->hasAttribute ("path"));
    }

    // The project and its take moved together still find each other.
    const auto moved = root.getChildFile ("two/Live.korvalint");
    ASSERT_TRUE (moved.getParentDirectory().createDirectory());
    ASSERT_TRUE (file.moveFileTo (moved));

    const auto r = kv::Project::load (moved);
    ASSERT_TRUE (r.has_value());
    EXPECT_TRUE (r->slots[0].used);
    EXPECT_TRUE (r->slots[0].description.isDuplicateOf (p.slots[0].description));
    EXPECT_EQ (r->slots[0].description.name, "ZamComp");
    EXPECT_EQ (r->slots[0].state, p.slots[0].state);
    EXPECT_FALSE (r->slots[0].bypass);
    EXPECT_FALSE (r->slots[1].used);
    EXPECT_TRUE (r->slots[2].used);
    EXPECT_TRUE (r->slots[2].bypass);
    EXPECT_EQ (r->slots[2].state.getSize(), 0u);
    EXPECT_FALSE (r->slots[3].used);
    EXPECT_TRUE (r->hasInput);
    EXPECT_EQ (r->input.first, 3);
    EXPECT_TRUE (r->input.stereo);
    EXPECT_EQ (r->blend, -0.25f);
    EXPECT_EQ (r->out, 0.5f);
    ASSERT_TRUE (r->hasPlayback);
    EXPECT_EQ (r->playback.file, "/music/song.wav");
    EXPECT_EQ (r->playback.speed, 0.8);
    ASSERT_TRUE (r->playback.take.has_value());
    EXPECT_EQ (r->playback.take->path, root.getChildFile ("two/Live.take.flac").getFullPathName());
    EXPECT_EQ (juce::File (r->playback.take->path), kv::takeFileFor (moved));
}

TEST_F (ProjectTest, SlotElementsAndRootVariants)
{
    struct Case
    {
        const char* name;
        juce::String xml;
        std::function<void (const kv::Project&)> check;
    };

    const auto plugin =
        makeDescription ("P").createXml()->toString (juce::XmlElement::TextFormat().withoutHeader());
    const auto slotWith = [&] (const juce::String& attributes, const juce::String& inner)
    { return "<KORVALINT><SOUND><SLOT " + attributes + ">" + inner + "</SLOT></SOUND></KORVALINT>"; };
    const auto usedSlots = [] (const kv::Project& p)
    {
        juce::String s;
        for (const auto& slot : p.slots)
            s << (slot.used ? "1" : "0");
        return s;
    };

    const std::vector<Case> cases{
        {"index 4", slotWith ("index=\"4\"", plugin), [&] (auto& p) { EXPECT_EQ (usedSlots (p), "0000"); }},
        {"index -1", slotWith ("index=\"-1\"", plugin), [&] (auto& p) { EXPECT_EQ (usedSlots (p), "0000"); }},
        {"no index", slotWith ("", plugin), [&] (auto& p) { EXPECT_EQ (usedSlots (p), "0000"); }},
        {"huge index", slotWith ("index=\"99999999999999999999\"", plugin),
         [&] (auto& p) { EXPECT_EQ (usedSlots (p), "0000"); }},
        {"no PLUGIN", slotWith ("index=\"1\" bypass=\"1\"", "<STATE>" + sevenBytes + "</STATE>"),
         [&] (auto& p)
         {
             EXPECT_EQ (usedSlots (p), "0000");
             EXPECT_EQ (p.slots[1].state.getSize(), 7u);
         }},
        {"index 3, any case",
         "<korvalint><sound><slot index=\"3\">" + plugin.replace ("<PLUGIN", "<plugin") + "<state> " +
             sevenBytes + " </state></slot></sound></korvalint>",
         [&] (auto& p)
         {
             EXPECT_EQ (usedSlots (p), "0001");
             EXPECT_EQ (p.slots[3].description.name, "P");
             EXPECT_EQ (p.slots[3].state.getSize(), 7u);
         }},
        {"later slot overwrites",
         "<KORVALINT><SOUND><SLOT index=\"0\" bypass=\"1\">" + plugin +
             "</SLOT><SLOT index=\"0\"/></SOUND></KORVALINT>",
         [&] (auto& p)
         {
             EXPECT_EQ (usedSlots (p), "0000");
             EXPECT_FALSE (p.slots[0].bypass);
         }},
        {"version 2", "<KORVALINT version=\"2\"><SOUND blend=\"0.5\"/></KORVALINT>",
         [] (auto& p) { EXPECT_EQ (p.blend, 0.5f); }},
        {"stereo without first", "<KORVALINT><SOUND inputStereo=\"1\"/></KORVALINT>",
         [] (auto& p) { EXPECT_FALSE (p.hasInput); }},
        {"negative input", "<KORVALINT><SOUND inputFirst=\"-3\"/></KORVALINT>",
         [] (auto& p)
         {
             EXPECT_TRUE (p.hasInput);
             EXPECT_EQ (p.input.first, 0);
         }},
        {"first SOUND counts", "<KORVALINT><OTHER/><SOUND out=\"0.25\"/><SOUND out=\"0.5\"/></KORVALINT>",
         [] (auto& p) { EXPECT_EQ (p.out, 0.25f); }},
        {"playback any case", "<KORVALINT><playback speed=\"2\"/></KORVALINT>",
         [] (auto& p)
         {
             EXPECT_TRUE (p.hasPlayback);
             EXPECT_EQ (p.playback.speed, 1.5);
         }},
        {"no SOUND", "<KORVALINT/>",
         [] (auto& p)
         {
             EXPECT_EQ (p.out, 0.75f);
             EXPECT_FALSE (p.hasPlayback);
         }},
        {"huge values",
         "<KORVALINT><SOUND blend=\"1e999\" out=\"nan\" inputFirst=\"99999999999999\"/></KORVALINT>",
         [] (auto& p)
         {
             EXPECT_EQ (p.blend, 0.0f);
             EXPECT_EQ (p.out, 0.75f);
             EXPECT_EQ (p.input.first, std::numeric_limits<int>::max());
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto loaded = kv::Project::load (write ("case.korvalint", c.xml));
        ASSERT_TRUE (loaded.has_value());
        c.check (*loaded);
    }
}

TEST_F (ProjectTest, BadFilesLoadNothingOrLoseOnlyTheBadPart)
{
    struct Case
    {
        const char* name;
        juce::String text;
        bool loads;
    };

    const auto secret = write ("secret.txt", "hidden");
    const auto nested = [] (int depth, const juce::String& open, const juce::String& close)
    {
        return "<KORVALINT>" + juce::String::repeatedString (open, depth - 1) +
               juce::String::repeatedString (close, depth - 1) + "</KORVALINT>";
    };

    const Case cases[]{
        {"empty", "", false},
        {"blank", "  \n ", false},
        {"not XML", "this is not a project", false},
        {"binary", juce::String::fromUTF8 ("\x01\x02\xff\xfe", 4), false},
        {"cut short", "<KORVALINT><SOUND blend=\"0.5\"", false},
        {"wrong root", "<SET><SOUND/></SET>", false},
        {"root with prefix", "<KORVALINTX/>", false},
        // States claiming far more bytes than their text holds are dropped, not allocated.
        {"huge state size",
         "<KORVALINT><SOUND><SLOT index=\"0\"><STATE>4000000000.abcd</STATE></SLOT></SOUND></KORVALINT>",
         true},
        {"negative state size",
         "<KORVALINT><SOUND><SLOT index=\"0\"><STATE>-1.abcd</STATE></SLOT></SOUND></KORVALINT>", true},
        {"state without size",
         "<KORVALINT><SOUND><SLOT index=\"0\"><STATE>abcd</STATE></SLOT></SOUND></KORVALINT>", true},
        // External entities would let a project pull in other files.
        {"external entity",
         "<!DOCTYPE KORVALINT [<!ENTITY secret SYSTEM \"" + secret.getFullPathName() +
             "\">]>"
             "<KORVALINT><PLAYBACK file=\"/x&secret;\"/></KORVALINT>",
         true},
        // Neither entities nor nesting may run the parser out of stack.
        {"entity naming itself",
         "<!DOCTYPE KORVALINT [<!ENTITY a \"&&a;\">]><KORVALINT><PLAYBACK file=\"/x&a;\"/></KORVALINT>",
         true},
        {"nested without end", nested (200000, "<x>", "</x>"), false},
        {"as many marks as allowed", nested (kv::xmlvalues::maxDocumentMarks / 2, "<x>", "</x>"), true},
        {"one mark more", "<?pi?>" + nested (kv::xmlvalues::maxDocumentMarks / 2, "<x>", "</x>"), false},
        {"instruction followed by text", "<KORVALINT><?pi?>text<SOUND out=\"0.5\"/></KORVALINT>", true},
        {"instruction left behind by a dropped one", "<KORVALINT><<?pi?>?pi?>text</KORVALINT>", false},
        {"hex reference at the very end", "<KORVALINT><SOUND/>&#x", false},
        {"unknown name holding markup", "<KORVALINT><SOUND/>&<PLAYBACK file=\"/x\"/>&#x12;</KORVALINT>",
         true},
        {"references in attributes",
         "<KORVALINT><PLAYBACK file=\"/a&amp;b&#x41;&#66;&&#x;&x y;\"/></KORVALINT>", true},
        {"comments, CDATA and instructions",
         "<?xml version=\"1.0\"?><!-- <a> --><KORVALINT><?pi <b>?>"
         "<SOUND out=\"0.5\"><![CDATA[<c>]]></SOUND></KORVALINT>",
         true},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto loaded = kv::Project::load (write ("bad.korvalint", c.text));
        ASSERT_EQ (loaded.has_value(), c.loads);
        if (loaded.has_value())
        {
            EXPECT_EQ (loaded->slots[0].state.getSize(), 0u);
            if (loaded->hasPlayback)
            {
                EXPECT_FALSE (loaded->playback.file.contains ("hidden")) << loaded->playback.file;
            }
        }
    }

    // An overlong form ("\xc1\xbe" for '~') is no character; the framework took
    // it for one and then cut the text inside it.
    {
        const char bytes[] = "<KORVALINT><PLAYBACK file=\"/a\xc1\xbe\"/></KORVALINT>";
        const auto file = root.getChildFile ("overlong.korvalint");
        ASSERT_TRUE (file.replaceWithData (bytes, sizeof (bytes) - 1));
        const auto overlong = kv::Project::load (file);
        ASSERT_TRUE (overlong.has_value());
        EXPECT_EQ (overlong->playback.file, juce::String::fromUTF8 ("/a\xef\xbf\xbd\xef\xbf\xbd"));
    }

    // Well-formed references are read; any other '&' stays a plain '&'.
    const auto references = kv::Project::load (write (
        "references.korvalint", "<KORVALINT><PLAYBACK file=\"/a&amp;b&#x41;&#66;&&#x;&x y;\"/></KORVALINT>"));
    ASSERT_TRUE (references.has_value());
    EXPECT_EQ (references->playback.file, "/a&bAB&&#x;&x y;");

    EXPECT_FALSE (kv::Project::load (root.getChildFile ("missing.korvalint")).has_value());
    EXPECT_FALSE (kv::Project::load (root).has_value()); // a folder
}

TEST_F (ProjectTest, FailedSaveKeepsTheOldFile)
{
    const auto file = root.getChildFile ("Keep.korvalint");
    kv::Project first;
    first.out = 0.25f;
    ASSERT_TRUE (first.save (file));
    const auto before = file.loadFileAsString();

    // A folder left at the temporary file's old fixed name is not the save's to
    // remove: the save takes a part file of its own and the folder stays.
    const auto blocker = root.getChildFile ("Keep.korvalint.part");
    ASSERT_TRUE (blocker.getChildFile ("inside").create());
    kv::Project second;
    second.out = 0.5f;
    EXPECT_TRUE (second.save (file));
    EXPECT_NE (file.loadFileAsString(), before);
    EXPECT_TRUE (blocker.getChildFile ("inside").existsAsFile());
    blocker.deleteRecursively();
    ASSERT_TRUE (first.save (file));

    // A target that is a folder, and a parent that is a file.
    const auto folderTarget = root.getChildFile ("Folder.korvalint");
    ASSERT_TRUE (folderTarget.getChildFile ("x").create());
    EXPECT_FALSE (second.save (folderTarget));
    EXPECT_FALSE (root.getChildFile ("Folder.korvalint.part").exists());
    EXPECT_FALSE (second.save (file.getChildFile ("Nested.korvalint")));

    // A good save replaces the file.
    EXPECT_TRUE (second.save (file));
    EXPECT_EQ (kv::Project::load (file)->out, 0.5f);
}

TEST_F (ProjectTest, ListingIsNaturalOrderOfProjectFilesOnly)
{
    EXPECT_TRUE (kv::listProjects().isEmpty()); // folder missing

    const auto folder = kv::platform::projectsFolder();
    ASSERT_TRUE (folder.createDirectory());
    EXPECT_TRUE (kv::listProjects().isEmpty());

    for (auto name : {"Song 10", "song 2", "Song 1", "b", "A", "Take 3.take"})
        ASSERT_TRUE (folder.getChildFile (juce::String (name) + ".korvalint").create());
    ASSERT_TRUE (folder.getChildFile ("Song 3.korvalint.part").create());
    ASSERT_TRUE (folder.getChildFile ("notes.txt").create());
    ASSERT_TRUE (folder.getChildFile ("Live.take.flac").create());
    ASSERT_TRUE (folder.getChildFile ("Folder.korvalint").createDirectory());
    ASSERT_TRUE (folder.getChildFile ("Folder.korvalint/Inner.korvalint").create());

    juce::StringArray names;
    for (const auto& f : kv::listProjects())
        names.add (f.getFileName());
    EXPECT_EQ (names, juce::StringArray ({"A.korvalint", "b.korvalint", "Song 1.korvalint",
                                          "song 2.korvalint", "Song 10.korvalint", "Take 3.take.korvalint"}));

    // Names differing only in case sit next to each other.
    ASSERT_TRUE (folder.getChildFile ("B.korvalint").create());
    names.clear();
    for (const auto& f : kv::listProjects())
        names.add (f.getFileNameWithoutExtension());
    EXPECT_EQ (names.size(), 7);
    EXPECT_EQ (std::abs (names.indexOf ("B") - names.indexOf ("b")), 1)
        << names.joinIntoString (", ").toStdString();
}

TEST_F (ProjectTest, ProjectNamesBecomeFilesInsideTheProjectsFolder)
{
    struct Case
    {
        juce::String name;
        juce::String fileName;
    };

    const Case cases[]{
        {"", "Untitled.korvalint"},
        {"   \t ", "Untitled.korvalint"},
        {"  Live Set  ", "Live Set.korvalint"},
        {"AC/DC", "ACDC.korvalint"},
        {"a:b", "ab.korvalint"},
        {"../../etc/passwd", "....etcpasswd.korvalint"},
        {"..", "...korvalint"},
        {".", "..korvalint"},
        {"/", "Untitled.korvalint"},
        {"//:", "Untitled.korvalint"},
        {"C:\\Users\\x", "CUsersx.korvalint"},
        {"Mix /", "Mix.korvalint"},
        {"~", "~.korvalint"},
        {"~root", "~root.korvalint"},
        {"\"quoted\" <tag>?*|", "quoted tag.korvalint"},
        {juce::String::repeatedString ("x", 200), juce::String::repeatedString ("x", 128) + ".korvalint"},
        // 128 letters of three bytes each would not fit in a Linux file name.
        {juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 128),
         juce::String::repeatedString (juce::String::fromUTF8 ("\xe9\x9f\xb3"), 80) + ".korvalint"},
    };

    const auto folder = kv::platform::projectsFolder();
    EXPECT_EQ (folder, root.getChildFile ("data/Audio Presets/Brammock Guitars/Korvalint"));

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = kv::projectFileFor (c.name);
        EXPECT_EQ (file.getFileName(), c.fileName);
        EXPECT_EQ (file.getParentDirectory(), folder);
        EXPECT_FALSE (file.exists());
    }

    // A project saved under a cleaned name is listed under that name and found again by it.
    const auto saved = kv::projectFileFor (" My: Sound ");
    ASSERT_TRUE (kv::Project().save (saved));
    ASSERT_EQ (kv::listProjects().size(), 1);
    EXPECT_EQ (kv::projectFileFor (kv::listProjects()[0].getFileNameWithoutExtension()), saved);

    // The longest names still save, with room for the take beside them, and
    // load back with that take.
    for (const auto& longName : {juce::String::repeatedString ("x", 300),
                                 juce::String::repeatedString (juce::String::fromUTF8 ("\xc3\xa9"), 300)})
    {
        const auto file = kv::projectFileFor (longName);
        kv::Project project;
        project.hasPlayback = true;
        kv::TakeRef take;
        take.file = kv::takeFileFor (file).getFileName();
        take.rate = 48000.0;
        take.songLength = 480000;
        take.ranges = {{48000, 96000}};
        project.playback.take = take;
        EXPECT_TRUE (project.save (file)) << file.getFileName();
        EXPECT_TRUE (
            kv::takeFileFor (file).getSiblingFile (kv::takeFileFor (file).getFileName() + ".part").create());
        const auto loaded = kv::Project::load (file);
        ASSERT_TRUE (loaded.has_value());
        ASSERT_TRUE (loaded->playback.take.has_value()) << take.file;
        EXPECT_EQ (loaded->playback.take->path, kv::takeFileFor (file).getFullPathName());
    }
}

TEST_F (ProjectTest, TakeFileSitsBesideTheProject)
{
    EXPECT_EQ (kv::takeFileFor (root.getChildFile ("Live.korvalint")), root.getChildFile ("Live.take.flac"));
    EXPECT_EQ (kv::takeFileFor (root.getChildFile ("session.korvalint")),
               root.getChildFile ("session.take.flac"));
    EXPECT_EQ (kv::takeFileFor (root.getChildFile ("v1.2 mix.korvalint")),
               root.getChildFile ("v1.2 mix.take.flac"));
    EXPECT_EQ (kv::takeFileFor (kv::childFileNamed (root, "~root.korvalint")).getParentDirectory(), root);
}

TEST_F (ProjectTest, TakeNamesNeverLeadOutOfTheProjectFolder)
{
    for (auto name : {"~root.flac", "~.flac", "..flac", "...flac"})
    {
        SCOPED_TRACE (name);
        const auto file = write (
            "t.korvalint", juce::String ("<KORVALINT><PLAYBACK><TAKE file=\"") + name +
                               "\" rate=\"48000\" songLength=\"100\">1 2</TAKE></PLAYBACK></KORVALINT>");
        const auto loaded = kv::Project::load (file);
        ASSERT_TRUE (loaded.has_value());
        ASSERT_TRUE (loaded->playback.take.has_value());
        EXPECT_EQ (juce::File (loaded->playback.take->path).getParentDirectory(), root);
        EXPECT_EQ (juce::File (loaded->playback.take->path).getFileName(), name);
    }
}
