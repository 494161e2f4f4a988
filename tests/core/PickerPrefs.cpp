#include "plugins/PickerPrefs.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
juce::StringArray list (std::initializer_list<const char*> items)
{
    juce::StringArray out;
    for (auto* item : items)
        out.add (item);
    return out;
}
} // namespace

TEST (PickerPrefs, AddRecentKeepsFiveNewestWithoutDuplicates)
{
    struct Case
    {
        const char* name;
        juce::StringArray before;
        const char* added;
        juce::StringArray after;
    };
    const Case cases[] = {
        {"new into empty", {}, "a", list ({"a"})},
        {"present moves to front", list ({"a", "b", "c"}), "c", list ({"c", "a", "b"})},
        {"sixth drops the oldest", list ({"a", "b", "c", "d", "e"}), "f", list ({"f", "a", "b", "c", "d"})},
        {"duplicates all go", list ({"a", "x", "b", "x"}), "x", list ({"x", "a", "b"})},
        {"overlong stored list is cut", list ({"a", "b", "c", "d", "e", "f", "g"}), "h",
         list ({"h", "a", "b", "c", "d"})},
    };
    for (const auto& c : cases)
    {
        PickerPrefs prefs;
        prefs.recent = c.before;
        prefs.addRecent (c.added);
        EXPECT_EQ (prefs.recent, c.after) << c.name;
    }
}

TEST (PickerPrefs, StoredTextRoundTrip)
{
    SCOPED_TRACE ("five empty lists write five empty attributes and read back empty");
    {
        const auto text = PickerPrefs().toString();
        const auto xml = juce::parseXML (text);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getTagName(), "PICKER");
        EXPECT_EQ (xml->getNumAttributes(), 5);
        for (auto* name : {"favorites", "recent", "hidden", "open", "crashes"})
        {
            EXPECT_TRUE (xml->hasAttribute (name)) << name;
            EXPECT_TRUE (xml->getStringAttribute (name).isEmpty()) << name;
        }
        const auto back = PickerPrefs::fromString (text);
        EXPECT_TRUE (back.favorites.isEmpty() && back.recent.isEmpty() && back.hidden.isEmpty() &&
                     back.open.isEmpty() && back.crashes.isEmpty());
    }

    PickerPrefs prefs;
    prefs.favorites = list ({"VST3-Zam Comp-1a2b-3c4d", "<&\"quoted\">"});
    prefs.recent = list ({" padded ", "b"});
    prefs.hidden = list ({"h"});
    prefs.open = list ({"Acme", "#hidden", "Unknown"});
    prefs.crashes = list ({"VST3-X-1-2\t2026-03-04"});
    const auto text = prefs.toString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"));
    EXPECT_TRUE (text.contains ("\r\n"));
    const auto back = PickerPrefs::fromString (text);
    EXPECT_EQ (back.favorites, prefs.favorites);
    EXPECT_EQ (back.recent, prefs.recent) << "a line keeps its own leading and trailing spaces";
    EXPECT_EQ (back.hidden, prefs.hidden);
    EXPECT_EQ (back.open, prefs.open);
    EXPECT_EQ (back.crashes, prefs.crashes) << "the TAB survives the attribute";
}

TEST (PickerPrefs, ReadingForgivesDamagedText)
{
    struct Case
    {
        const char* name;
        const char* text;
        juce::StringArray favorites;
        juce::StringArray hidden;
    };
    const Case cases[] = {
        {"empty text", "", {}, {}},
        {"not xml", "favorites=a", {}, {}},
        {"other root name", "<OTHER favorites=\"a&#10;b\" hidden=\"c\"/>", list ({"a", "b"}), list ({"c"})},
        {"blank lines go",
         "<PICKER favorites=\"a&#10;&#10;   &#10;b&#13;&#10;c&#13;d\"/>",
         list ({"a", "b", "c", "d"}),
         {}},
        {"missing attributes are empty", "<PICKER/>", {}, {}},
    };
    for (const auto& c : cases)
    {
        const auto prefs = PickerPrefs::fromString (c.text);
        EXPECT_EQ (prefs.favorites, c.favorites) << c.name;
        EXPECT_EQ (prefs.hidden, c.hidden) << c.name;
        EXPECT_TRUE (prefs.recent.isEmpty() && prefs.open.isEmpty() && prefs.crashes.isEmpty()) << c.name;
    }
}

TEST (PickerPrefs, CrashEntries)
{
    const juce::Time march4 (2026, 2, 4, 10, 0, 0, 0, true);
    const juce::Time march9 (2026, 2, 9, 10, 0, 0, 0, true);

    SCOPED_TRACE ("a second crash in the same plug-in moves its one entry to the end with the later date");
    PickerPrefs prefs;
    prefs.recordCrash ("VST3-A", march4);
    prefs.recordCrash ("VST3-B", march4);
    prefs.recordCrash ("VST3-A", march9);
    EXPECT_EQ (prefs.crashes, list ({"VST3-B\t2026-03-04", "VST3-A\t2026-03-09"}));

    SCOPED_TRACE ("an entry without a TAB compares as a whole");
    prefs.crashes.add ("VST3-C");
    prefs.recordCrash ("VST3-C", march9);
    EXPECT_EQ (prefs.crashes.size(), 3);
    EXPECT_EQ (prefs.crashes[2], "VST3-C\t2026-03-09");

    SCOPED_TRACE ("the 51st entry pushes out the oldest");
    PickerPrefs full;
    for (int i = 0; i < PickerPrefs::maxCrashes; ++i)
        full.recordCrash ("P" + juce::String (i), march4);
    full.recordCrash ("new", march9);
    EXPECT_EQ (full.crashes.size(), PickerPrefs::maxCrashes);
    EXPECT_EQ (full.crashes[0], "P1\t2026-03-04");
    EXPECT_EQ (full.crashes[PickerPrefs::maxCrashes - 1], "new\t2026-03-09");
}
} // namespace kv
