#include <gtest/gtest.h>

#include "app/Settings.h"
#include "support/FileSizeLimit.h"

namespace
{
using kv::Settings;

class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = juce::File::createTempFile ("settings");
        folder.createDirectory();
    }
    void TearDown() override { folder.deleteRecursively(); }

    juce::File file() const { return folder.getChildFile ("Korvalint.settings"); }

    // A settings file on disk in the framework's XML form.
    Settings readFrom (const juce::StringPairArray& values)
    {
        juce::XmlElement root ("PROPERTIES");
        for (const auto& key : values.getAllKeys())
        {
            auto* v = root.createNewChildElement ("VALUE");
            v->setAttribute ("name", key);
            v->setAttribute ("val", values[key]);
        }
        root.writeTo (file());
        return Settings::read (*Settings::open (folder));
    }

    Settings readWith (const juce::String& key, const juce::String& value)
    {
        juce::StringPairArray values;
        values.set (key, value);
        return readFrom (values);
    }

    juce::File folder;
};

TEST_F (SettingsTest, DefaultsWhenMissingOrBroken)
{
    for (const char* content : {"", "not xml at all", "<OTHER><VALUE name=\"tips\" val=\"0\"/></OTHER>"})
    {
        SCOPED_TRACE (content);
        file().deleteFile();
        if (*content != 0)
            file().replaceWithText (content);
        const auto s = Settings::read (*Settings::open (folder));
        EXPECT_TRUE (s.tips);
        EXPECT_FALSE (s.globalKeys);
        EXPECT_EQ (s.tunerA4, 440.0);
        EXPECT_EQ (s.uiScale, 1.25);
        EXPECT_FALSE (s.windowPos.has_value());
        EXPECT_TRUE (s.includePlayback);
        EXPECT_TRUE (s.includeTake);
        EXPECT_TRUE (s.clickAccent);
        EXPECT_TRUE (s.setAutoNext);
        EXPECT_TRUE (s.updateAuto);
        EXPECT_EQ (s.updateLastCheck, 0);
        EXPECT_EQ (s.setCur, -1);
        EXPECT_EQ (s.keys.toSettingsText(), kv::KeyBindings::defaults().toSettingsText());
        EXPECT_EQ (s.audioDevice, nullptr);
    }
}

// The framework's properties file parses its file with no guard: these once
// hung it, ran it out of stack or read past its buffer at every start.
TEST_F (SettingsTest, DamagedFilesOpenSafely)
{
    const std::string tips = "<VALUE name=\"tips\" val=\"0\"/>";
    struct Case
    {
        const char* name;
        std::string content;
        bool tipsRead;
    };
    const Case cases[] = {
        {"bytes that are not UTF-8 in an instruction",
         "<PROPERTIES>" + tips + "<?pi " + std::string (64, '\xe4') + "?></PROPERTIES>", true},
        {"instruction followed by text", "<PROPERTIES>" + tips + "<?pi?>text</PROPERTIES>", true},
        {"text beside elements in a value",
         "<PROPERTIES>" + tips +
             "<VALUE name=\"audioDevice\"><SETUP>x<A><B/></A></SETUP></VALUE></PROPERTIES>",
         true},
        {"entity naming itself",
         "<!DOCTYPE PROPERTIES [<!ENTITY a \"&&a;\">]><PROPERTIES>" + tips +
             "<VALUE name=\"projectName\" val=\"&a;\"/></PROPERTIES>",
         true},
        {"nested without end",
         "<PROPERTIES>" + tips + "<VALUE name=\"x\">" +
             []
             {
                 std::string nested;
                 for (int i = 0; i < 200000; ++i)
                     nested += "<x>";
                 return nested;
             }(),
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        file().replaceWithData (c.content.data(), c.content.size());
        EXPECT_EQ (Settings::read (*Settings::open (folder)).tips, !c.tipsRead);
    }

    // A file the framework wrote itself is left as it is.
    {
        auto props = Settings::open (folder);
        props->setValue ("audioDevice", std::make_unique<juce::XmlElement> ("SETUP").get());
        props->setValue ("recentFiles", "/a/b.wav\n/c/d.flac");
        ASSERT_TRUE (props->save());
    }
    juce::MemoryBlock saved, opened;
    ASSERT_TRUE (file().loadFileAsData (saved));
    Settings::open (folder);
    ASSERT_TRUE (file().loadFileAsData (opened));
    EXPECT_EQ (saved, opened);
}

TEST_F (SettingsTest, RootTagIsComparedWithoutCase)
{
    file().replaceWithText ("<properties><VALUE name=\"tips\" val=\"0\"/></properties>");
    EXPECT_FALSE (Settings::read (*Settings::open (folder)).tips);
}

TEST_F (SettingsTest, UiScaleAndItsOlderForms)
{
    struct Case
    {
        std::vector<std::pair<const char*, const char*>> values;
        double scale;
    };
    const Case cases[] = {
        {{}, 1.25},
        {{{"windowSize", "0.4"}}, 0.75},
        {{{"windowSize", "2"}}, 2.0},
        {{{"windowSize", "1.2"}}, 1.5},
        {{{"windowSize", "junk"}}, 0.75},
        {{{"windowSize", "nan"}}, 0.75},
        {{{"scale", "NaN"}}, 0.75},
        {{{"size", "1.2"}}, 1.5},
        {{{"scale", "1.6"}}, 1.6},
        {{{"scale", "9"}}, 2.0},
        {{{"windowSize", "1"}, {"size", "1.2"}, {"scale", "0.8"}}, 1.25},
        {{{"size", "0.8"}, {"scale", "1.9"}}, 1.0},
    };
    for (const auto& c : cases)
    {
        juce::StringPairArray values;
        for (const auto& [k, v] : c.values)
            values.set (k, v);
        SCOPED_TRACE (values.getDescription());
        EXPECT_DOUBLE_EQ (readFrom (values).uiScale, c.scale);
    }
}

TEST_F (SettingsTest, WindowPosNeedsExactlyTwoParts)
{
    struct Case
    {
        const char* text;
        std::optional<juce::Point<int>> pos;
    };
    const Case cases[] = {
        {"120,80", juce::Point<int> (120, 80)},
        {"-1900,40", juce::Point<int> (-1900, 40)},
        {" 7, 9", juce::Point<int> (7, 9)},
        {"x,5", juce::Point<int> (0, 5)},
        {"120", std::nullopt},
        {"120,80,3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        EXPECT_EQ (readWith ("windowPos", c.text).windowPos, c.pos);
    }
}

TEST_F (SettingsTest, ClampsAndLists)
{
    EXPECT_EQ (readWith ("tunerA4", "425").tunerA4, 430.0);
    EXPECT_EQ (readWith ("tunerA4", "455.5").tunerA4, 450.0);
    EXPECT_EQ (readWith ("tunerA4", "441.5").tunerA4, 441.5);
    EXPECT_EQ (readWith ("tunerA4", "nan").tunerA4, 430.0);
    EXPECT_EQ (readWith ("setTimeMode", "7").setTimeMode, 2);
    EXPECT_EQ (readWith ("setTimeMode", "-3").setTimeMode, 0);
    EXPECT_EQ (Settings::clampSetCur (readWith ("setCur", "9").setCur, 4), 3);
    EXPECT_EQ (Settings::clampSetCur (-5, 4), -1);
    EXPECT_EQ (Settings::clampSetCur (2, 0), 2);
    EXPECT_EQ (readWith ("updateLastCheck", "1765843200123").updateLastCheck, 1765843200123LL);
    EXPECT_EQ (readWith ("updateLastCheck", "12abc").updateLastCheck, 12);
    EXPECT_FALSE (readWith ("tips", "0").tips);
    EXPECT_FALSE (readWith ("tips", "no").tips);
    EXPECT_TRUE (readWith ("globalKeys", "2").globalKeys);
    EXPECT_FALSE (readWith ("clickAccent", "0").clickAccent);

    EXPECT_EQ (readWith ("recentFiles", "/a/one.wav\n\n  \n/b/two.mp3\n").recentFiles,
               juce::StringArray ("/a/one.wav", "/b/two.mp3"));

    const auto picker = readWith (
        "pluginList", "<PICKER favorites=\"A&#10;&#10;B\" recent=\" \" crashes=\"X&#9;2026-01-02\"/>");
    EXPECT_EQ (picker.pluginList.favorites, juce::StringArray ("A", "B"));
    EXPECT_TRUE (picker.pluginList.recent.isEmpty());
    EXPECT_EQ (picker.pluginList.crashes, juce::StringArray ("X\t2026-01-02"));
    EXPECT_TRUE (readWith ("pluginList", "<PICKER").pluginList.favorites.isEmpty());
    // Values held as XML are parsed with the same guards as the file.
    EXPECT_TRUE (
        readWith ("pluginList", "<!DOCTYPE PICKER [<!ENTITY a \"&&a;\">]><PICKER favorites=\"&a;\"/>")
            .pluginList.favorites.size() <= 1);
    EXPECT_EQ (readWith ("audioDevice", "<!DOCTYPE D [<!ENTITY a \"&&a;\">]><D a=\"&a;\"/>")
                   .audioDevice->getTagName(),
               "D");

    auto music = folder.getChildFile ("Music");
    EXPECT_EQ (Settings::takeExportFolder (folder.getFullPathName(), music), folder);
    EXPECT_EQ (Settings::takeExportFolder (folder.getChildFile ("gone").getFullPathName(), music), music);
    EXPECT_EQ (Settings::takeExportFolder ("", music), music);
}

TEST_F (SettingsTest, SavedKeysRoundTrip)
{
    {
        auto props = Settings::open (folder);
        EXPECT_EQ (props->getFile(), file());
        auto s = Settings::read (*props);
        s.globalKeys = true;
        s.includeTake = false;
        s.recentFiles = juce::StringArray ("/songs/a.wav", "/songs/b.flac");
        s.projectName = "Blues in A";
        s.keys.jumpSeconds = 7.5;
        juce::XmlElement device ("DEVICESETUP");
        device.setAttribute ("deviceType", "ALSA");
        s.writeSavedKeys (*props, &device);
        Settings::writeWindowSize (*props, 1.5);
        Settings::writeWindowPos (*props, {120, 80});
        EXPECT_TRUE (props->saveIfNeeded());
    }

    const auto xml = juce::parseXML (file());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("PROPERTIES"));
    auto* deviceValue = xml->getChildByAttribute ("name", "audioDevice");
    ASSERT_NE (deviceValue, nullptr);
    ASSERT_NE (deviceValue->getChildByName ("DEVICESETUP"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("name", "windowPos")->getStringAttribute ("val"), "120,80");
    EXPECT_EQ (xml->getChildByAttribute ("name", "keysClick")->getStringAttribute ("val"), "1");

    const auto s = Settings::read (*Settings::open (folder));
    EXPECT_TRUE (s.globalKeys);
    EXPECT_FALSE (s.includeTake);
    EXPECT_EQ (s.recentFiles, juce::StringArray ("/songs/a.wav", "/songs/b.flac"));
    EXPECT_EQ (s.projectName, "Blues in A");
    EXPECT_EQ (s.keys.jumpSeconds, 7.5);
    EXPECT_DOUBLE_EQ (s.uiScale, 1.5);
    EXPECT_EQ (s.windowPos, juce::Point<int> (120, 80));
    ASSERT_NE (s.audioDevice, nullptr);
    EXPECT_EQ (s.audioDevice->getStringAttribute ("deviceType"), "ALSA");
}

// A "keys" value with all thirteen lines but without "keysClick" comes from a
// program that did not know the click key: the update gives click its key
// once, and the next save marks the value so that a click key the user then
// clears stays cleared.
TEST_F (SettingsTest, ClickUpdateRunsOnceAndOlderSizeKeyStays)
{
    auto old = kv::KeyBindings::defaults();
    old.strokes[kv::KeyBindings::click] = {};
    juce::StringPairArray values;
    values.set ("keys", old.toSettingsText());
    values.set ("size", "1.2");
    auto s = readFrom (values);
    EXPECT_EQ (s.keys.strokes[kv::KeyBindings::click].toString(), "8:0:C");
    EXPECT_DOUBLE_EQ (s.uiScale, 1.5);

    {
        auto props = Settings::open (folder);
        s.keys.strokes[kv::KeyBindings::click] = {};
        s.writeSavedKeys (*props, nullptr);
        Settings::writeWindowSize (*props, 1.75);
        EXPECT_TRUE (props->saveIfNeeded());
    }

    const auto again = Settings::read (*Settings::open (folder));
    EXPECT_FALSE (again.keys.strokes[kv::KeyBindings::click].isAssigned());
    EXPECT_EQ (again.keys.toSettingsText(), s.keys.toSettingsText());
    EXPECT_DOUBLE_EQ (again.uiScale, 1.75);

    const auto xml = juce::parseXML (file());
    ASSERT_NE (xml, nullptr);
    ASSERT_NE (xml->getChildByAttribute ("name", "keysClick"), nullptr);
    ASSERT_NE (xml->getChildByAttribute ("name", "size"), nullptr);
    EXPECT_EQ (xml->getChildByAttribute ("name", "size")->getStringAttribute ("val"), "1.2");
}

TEST_F (SettingsTest, FileOptions)
{
    const auto o = Settings::fileOptions();
    EXPECT_EQ (o.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (o.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_FALSE (o.ignoreCaseOfKeyNames);
    EXPECT_EQ (o.processLock, nullptr);
}
// A disk that is full at start: the rewrite of a hand-edited file into the
// framework's form can't be written, so the file stays exactly as the user
// left it, and what it holds is read all the same.
TEST_F (SettingsTest, AFileThatCantBeRewrittenAtStartIsKeptAndRead)
{
    const std::string handEdited =
        "<?xml version=\"1.0\"?>\n<!-- mine -->\n<PROPERTIES>\n"
        "  <VALUE name=\"tips\" val=\"0\"/>\n"
        "  <VALUE name=\"tunerA4\" val=\"445\"/>\n"
        "  <VALUE name=\"audioDevice\"><DEVICESETUP deviceType=\"JACK\"/></VALUE>\n"
        "  <VALUE name=\"projectName\" val=\"Text &amp; more\"/>\n"
        "</PROPERTIES>\n";
    for (const rlim_t limit : {(rlim_t)0, (rlim_t)handEdited.size() / 2})
    {
        SCOPED_TRACE ("limit " + std::to_string (limit));
        ASSERT_TRUE (file().replaceWithData (handEdited.data(), handEdited.size()));
        const int read = kv::test::inChildWithFileSizeLimit (
            limit,
            [this]
            {
                const auto s = Settings::read (*Settings::open (folder));
                return !s.tips && s.tunerA4 == 445.0 && s.projectName == "Text & more" &&
                               s.audioDevice != nullptr && s.audioDevice->hasTagName ("DEVICESETUP")
                           ? 0
                           : 1;
            });
        EXPECT_EQ (read, 0) << "the values read";
        EXPECT_EQ (file().loadFileAsString().toStdString(), handEdited);
        EXPECT_FALSE (folder.getChildFile ("Korvalint.settings.part").exists());
    }
}

// Every way the file saves itself (at once, when changed, 3000 ms after a
// change, when it goes) writes it whole or leaves the old one: cut short by
// a full disk, the old file stays byte for byte. Without the limit each way
// does write the file.
TEST_F (SettingsTest, EverySaveIsWholeOrLeavesTheOldFile)
{
    {
        auto props = Settings::open (folder);
        props->setValue ("tunerA4", 441);
        ASSERT_TRUE (props->save());
    }
    juce::MemoryBlock old;
    ASSERT_TRUE (file().loadFileAsData (old));

    // Each way's answer: 0 written, 1 failed, 2 never tried; destruction gives none (0).
    struct Way
    {
        const char* name;
        std::function<int (std::unique_ptr<kv::SettingsFile>&)> save;
        bool answers;
    };
    const Way ways[] = {
        {"save", [] (std::unique_ptr<kv::SettingsFile>& props) { return props->save() ? 0 : 1; }, true},
        {"saveIfNeeded",
         [] (std::unique_ptr<kv::SettingsFile>& props) { return props->saveIfNeeded() ? 0 : 1; }, true},
        {"the timer",
         [] (std::unique_ptr<kv::SettingsFile>& props)
         {
             for (int i = 0; i < 1200 && props->savePending(); ++i)
                 juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
             return props->savePending() ? 2 : props->needsToBeSaved() ? 1 : 0;
         },
         true},
        {"destruction",
         [] (std::unique_ptr<kv::SettingsFile>& props)
         {
             props.reset();
             return 0;
         },
         false},
    };
    for (const auto& way : ways)
        for (const bool full : {true, false})
        {
            SCOPED_TRACE (std::string (way.name) + (full ? ", disk full" : ", room"));
            ASSERT_TRUE (file().replaceWithData (old.getData(), old.getSize()));
            auto props = Settings::open (folder);
            props->setValue ("recentFiles", "/music/one.flac\n/music/two.flac\n/music/three.flac");
            int answer = 0;
            {
                const kv::test::ScopedFileSizeLimit limit (full ? (rlim_t)old.getSize() : RLIM_INFINITY);
                ASSERT_TRUE (limit.ok);
                answer = way.save (props);
                // What is left unsaved is not tried again at the end of the case.
                if (props != nullptr)
                    props->setNeedsToBeSaved (false);
                props.reset();
            }
            if (way.answers)
            {
                EXPECT_EQ (answer, full ? 1 : 0) << "the save's answer";
            }
            juce::MemoryBlock now;
            ASSERT_TRUE (file().loadFileAsData (now));
            if (full)
            {
                EXPECT_TRUE (now == old) << "the old file changed";
            }
            else
            {
                EXPECT_TRUE (now.toString().contains ("three.flac"));
            }
            EXPECT_FALSE (folder.getChildFile ("Korvalint.settings.part").exists());
            EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
        }
}
} // namespace
