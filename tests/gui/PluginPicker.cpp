#include "UiTestSupport.h"
#include "plugins/PluginCatalog.h"
#include "plugins/gui/PluginPicker.h"

using namespace kv;
using namespace kv::uitest;

namespace
{
class PluginPickerTest : public LookFixture
{
};

juce::PluginDescription vst3 (const char* maker, const char* name)
{
    juce::PluginDescription d;
    d.pluginFormatName = "VST3";
    d.manufacturerName = maker;
    d.name = name;
    d.fileOrIdentifier = juce::String ("/usr/lib/vst3/") + name + ".vst3";
    d.uniqueId = d.deprecatedUid = (int)juce::String (name).hashCode();
    return d;
}

/** Built-ins, then Thing (no maker), Echo and Verb (Acme), Comp (Zed): the catalogue's order. */
std::vector<juce::PluginDescription> catalogue()
{
    return PluginCatalog::mergeLists (
        {}, {vst3 ("Zed", "Comp"), vst3 ("Acme", "Verb"), vst3 ("", "Thing"), vst3 ("Acme", "Echo")});
}

juce::String id (const char* name)
{
    for (const auto& d : catalogue())
        if (d.name == name)
            return d.createIdentifierString();
    return {};
}

/** The rows as text: "[LABEL key n]" for groups ("*" when clearable), "name" with "+m" when it shows
    its maker and "(h)" when hidden. */
juce::StringArray describe (const PluginPicker& picker)
{
    juce::StringArray out;
    for (const auto& row : picker.rows)
    {
        if (row.isGroup)
            out.add ("[" + row.label +
                     (row.key.isNotEmpty() ? " " + row.key + " " + juce::String (row.count) : "") +
                     (row.clearable ? "*" : "") + "]");
        else
            out.add (row.label + (row.showMaker ? "+m" : "") + (row.hidden ? "(h)" : ""));
    }
    return out;
}

struct Picker
{
    explicit Picker (PickerPrefs& prefs, const juce::PluginDescription* present = nullptr,
                     std::vector<juce::PluginDescription> list = catalogue())
        : picker (list, 1, {226, 276, 132, 186}, prefs, present)
    {
        picker.setSize (920, 552);
        picker.onPrefsChanged = [this] { ++prefsChanged; };
        picker.onChosen = [this] (const juce::PluginDescription& d) { chosen.add (d.name); };
        picker.onClose = [this] { ++closed; };
    }

    void type (const juce::String& text)
    {
        picker.search.setText (text, false);
        picker.rebuild (true);
    }

    void clickRow (int row, float x, juce::ModifierKeys mods = leftButton)
    {
        const auto y = (float)(row * PluginPicker::rowHeight + 5);
        picker.listBoxItemClicked (row, mouse (picker.list, {x, y}, mods));
    }

    PluginPicker picker;
    int prefsChanged = 0, closed = 0;
    juce::StringArray chosen;
};

const juce::String starText = juce::String::fromUTF8 ("\xe2\x98\x85");
} // namespace

TEST_F (PluginPickerTest, BrowsingRows)
{
    struct Case
    {
        const char* name;
        PickerPrefs prefs;
        juce::StringArray rows;
    };
    PickerPrefs everything;
    everything.open = {"Acme"};
    everything.favorites = {id ("Comp")};
    everything.recent = {id ("Verb"), id ("Kalmstak"), "VST3-Gone-1-2", id ("Thing")};
    everything.hidden = {id ("Thing")};
    auto hiddenOpen = everything;
    hiddenOpen.open.add ("#hidden");
    PickerPrefs unknownOpen;
    unknownOpen.open = {"Unknown"};

    const Case cases[] = {
        {"nothing remembered",
         {},
         {"[BUILT-IN]", "Kalmstak+m", "Quillstomp+m", "[UNKNOWN Unknown 1]", "[ACME Acme 2]", "[ZED Zed 1]"}},
        {"favourites, recent, an open maker, a hidden plug-in",
         everything,
         {"[BUILT-IN]", "Kalmstak+m", "Quillstomp+m", "[" + starText + " FAVORITES]", "Comp+m", "[RECENT*]",
          "Verb+m", "Kalmstak+m", "[ACME Acme 2]", "Echo", "Verb", "[ZED Zed 1]", "[HIDDEN #hidden 1]"}},
        {"the hidden group open",
         hiddenOpen,
         {"[BUILT-IN]", "Kalmstak+m", "Quillstomp+m", "[" + starText + " FAVORITES]", "Comp+m", "[RECENT*]",
          "Verb+m", "Kalmstak+m", "[ACME Acme 2]", "Echo", "Verb", "[ZED Zed 1]", "[HIDDEN #hidden 1]",
          "Thing+m(h)"}},
        {"plug-ins without a maker open under Unknown",
         unknownOpen,
         {"[BUILT-IN]", "Kalmstak+m", "Quillstomp+m", "[UNKNOWN Unknown 1]", "Thing", "[ACME Acme 2]",
          "[ZED Zed 1]"}},
    };
    for (const auto& c : cases)
    {
        auto prefs = c.prefs;
        Picker p (prefs);
        EXPECT_EQ (describe (p.picker), c.rows) << c.name;
    }

    SCOPED_TRACE ("a maker whose plug-ins are all hidden has no group");
    PickerPrefs allHidden;
    allHidden.hidden = {id ("Comp")};
    Picker p (allHidden);
    EXPECT_FALSE (describe (p.picker).contains ("[ZED Zed 1]"));
    EXPECT_TRUE (describe (p.picker).contains ("[HIDDEN #hidden 1]"));
}

TEST_F (PluginPickerTest, SearchRows)
{
    struct Case
    {
        const char* text;
        juce::StringArray rows;
    };
    const Case cases[] = {
        {"   ",
         {"[BUILT-IN]", "Kalmstak+m", "Quillstomp+m", "[ACME Acme 2]", "[ZED Zed 1]", "[HIDDEN #hidden 1]"}},
        {"ac  ver", {"[ACME]", "Verb"}},
        {"ECHO", {"[ACME]", "Echo"}},
        {"kal", {"[BUILT-IN]", "Kalmstak"}},
        {"m", {"[BUILT-IN]", "Kalmstak", "Quillstomp", "[ACME]", "Echo", "Verb", "[ZED]", "Comp"}},
        {"i", {"[BUILT-IN]", "Kalmstak", "Quillstomp", "[HIDDEN]", "Thing+m(h)"}},
        {"thing", {"[HIDDEN]", "Thing+m(h)"}},
        {"nothing at all", {}},
    };
    PickerPrefs prefs;
    prefs.hidden = {id ("Thing")};
    Picker p (prefs);
    for (const auto& c : cases)
    {
        p.type (c.text);
        EXPECT_EQ (describe (p.picker), c.rows) << "\"" << c.text << "\"";
        const int selected = p.picker.list.getSelectedRow();
        if (c.rows.isEmpty())
        {
            EXPECT_EQ (selected, -1);
        }
        else if (juce::String (c.text).trim().isNotEmpty())
        {
            ASSERT_GE (selected, 0);
            EXPECT_FALSE (p.picker.rows[(size_t)selected].isGroup) << "typing selects the first plug-in";
        }
    }
    p.type ("ac ver");
    p.picker.textEditorReturnKeyPressed (p.picker.search);
    EXPECT_EQ (p.chosen, juce::StringArray ({"Verb"})) << "Return after typing chooses the first match";
}

TEST_F (PluginPickerTest, EmptyCatalogue)
{
    PickerPrefs prefs;
    Picker p (prefs, nullptr, {});
    EXPECT_TRUE (p.picker.rows.empty());
    EXPECT_TRUE (p.picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey)));
    EXPECT_TRUE (p.picker.keyPressed (juce::KeyPress (juce::KeyPress::upKey)));
    p.picker.textEditorReturnKeyPressed (p.picker.search);
    EXPECT_EQ (p.picker.list.getSelectedRow(), -1);
    EXPECT_TRUE (p.chosen.isEmpty());
    keepPicture (render (p.picker), "PluginPicker-empty", 1);
}

TEST_F (PluginPickerTest, KeysMoveBetweenPluginRows)
{
    PickerPrefs prefs;
    prefs.open = {"Acme"};
    Picker p (prefs);
    // [BUILT-IN] Kalmstak Quillstomp [UNKNOWN] [ACME] Echo Verb [ZED]
    const auto down = juce::KeyPress (juce::KeyPress::downKey);
    const auto up = juce::KeyPress (juce::KeyPress::upKey);
    std::vector<int> seen;
    for (int i = 0; i < 5; ++i)
    {
        p.picker.keyPressed (down);
        seen.push_back (p.picker.list.getSelectedRow());
    }
    EXPECT_EQ (seen, (std::vector<int>{1, 2, 5, 6, 6}));
    p.picker.list.deselectAllRows();
    p.picker.keyPressed (up);
    EXPECT_EQ (p.picker.list.getSelectedRow(), 6) << "up from nothing selects the last plug-in";
    EXPECT_FALSE (
        p.picker.keyPressed (juce::KeyPress (juce::KeyPress::downKey, juce::ModifierKeys::shiftModifier, 0)));
    EXPECT_FALSE (p.picker.keyPressed (juce::KeyPress ('a')));
    EXPECT_TRUE (p.picker.keyPressed (juce::KeyPress (juce::KeyPress::escapeKey)));
    EXPECT_EQ (p.closed, 1);
    p.picker.returnKeyPressed (4);
    EXPECT_FALSE (prefs.open.contains ("Acme")) << "Return on a group toggles it";
    p.picker.returnKeyPressed (1);
    EXPECT_EQ (p.chosen, juce::StringArray ({"Kalmstak"}));
}

TEST_F (PluginPickerTest, PresentPluginIsSelectedAndTitled)
{
    PickerPrefs prefs;
    prefs.favorites = {id ("Verb")};
    prefs.open = {"Acme"};
    const auto verb = catalogue()[4];
    ASSERT_EQ (verb.name, "Verb");
    Picker p (prefs, &verb);
    EXPECT_EQ (p.picker.currentName, "Verb");
    EXPECT_EQ (p.picker.currentId, verb.createIdentifierString());
    const int row = p.picker.list.getSelectedRow();
    ASSERT_GE (row, 0);
    EXPECT_EQ (p.picker.rows[(size_t)row].label, "Verb");
    EXPECT_EQ (p.picker.rows[(size_t)row - 1].label, starText + " FAVORITES") << "the first occurrence";
    keepPicture (render (p.picker).getClippedImage (p.picker.panel.expanded (4)), "PluginPicker-replace");

    PickerPrefs none;
    Picker add (none);
    EXPECT_TRUE (add.picker.currentId.isEmpty());
    EXPECT_EQ (add.picker.list.getSelectedRow(), -1);
    keepPicture (render (add.picker).getClippedImage (add.picker.panel.expanded (4)), "PluginPicker-add");
}

TEST_F (PluginPickerTest, ClicksOnStarsGroupsAndClear)
{
    PickerPrefs prefs;
    prefs.recent = {id ("Echo")};
    prefs.open = {"Zed"};
    Picker p (prefs);
    // [BUILT-IN] Kalmstak Quillstomp [RECENT*] Echo [UNKNOWN] [ACME] [ZED] Comp
    const float right = (float)p.picker.list.getVisibleRowWidth() - 5.0f;

    p.clickRow (1, right);
    EXPECT_EQ (p.chosen, juce::StringArray ({"Kalmstak"})) << "a built-in's star area chooses it";
    p.clickRow (8, right);
    EXPECT_EQ (prefs.favorites, juce::StringArray ({id ("Comp")}));
    EXPECT_EQ (p.prefsChanged, 1);
    EXPECT_EQ (p.chosen.size(), 1) << "the star keeps the picker open";

    const auto rowsNow = describe (p.picker);
    const int recentRow = rowsNow.indexOf ("[RECENT*]");
    p.clickRow (recentRow, 20.0f);
    EXPECT_EQ (prefs.recent.size(), 1) << "clicking elsewhere on the RECENT header does nothing";
    p.clickRow (recentRow, right);
    EXPECT_TRUE (prefs.recent.isEmpty());
    EXPECT_FALSE (describe (p.picker).contains ("[RECENT*]"));

    const int before = p.prefsChanged;
    const int acme = describe (p.picker).indexOf ("[ACME Acme 2]");
    p.clickRow (acme, 20.0f);
    EXPECT_TRUE (prefs.open.contains ("Acme"));
    EXPECT_EQ (p.prefsChanged, before + 1);

    const int echo = describe (p.picker).indexOf ("Echo");
    p.clickRow (echo, 40.0f);
    EXPECT_EQ (p.chosen, juce::StringArray ({"Kalmstak", "Echo"}));
    keepPicture (render (p.picker).getClippedImage (p.picker.panel.expanded (4)), "PluginPicker-groups");
}

TEST_F (PluginPickerTest, ToggleKeepsHeaderAndSelection)
{
    std::vector<juce::PluginDescription> many;
    for (int i = 0; i < 30; ++i)
        many.push_back (vst3 ("Acme", ("P" + juce::String (i).paddedLeft ('0', 2)).toRawUTF8()));
    many.push_back (vst3 ("Zed", "Z1"));
    many.push_back (vst3 ("Zed", "Z2"));
    const auto list = PluginCatalog::mergeLists ({}, many);
    PickerPrefs prefs;
    prefs.open = {"Acme"};
    Picker p (prefs, nullptr, list);
    auto* viewport = p.picker.list.getViewport();
    const int zedRow = describe (p.picker).indexOf ("[ZED Zed 2]");
    ASSERT_GT (zedRow, 20);
    viewport->setViewPosition (0, (zedRow - 3) * PluginPicker::rowHeight);
    const int offsetBefore = zedRow * PluginPicker::rowHeight - viewport->getViewPositionY();
    p.picker.list.selectRow (zedRow - 1, true, true);
    const auto selectedName = p.picker.rows[(size_t)zedRow - 1].label;

    p.picker.toggleGroup ("Zed");
    EXPECT_TRUE (prefs.open.contains ("Zed"));
    EXPECT_EQ (zedRow * PluginPicker::rowHeight - viewport->getViewPositionY(), offsetBefore)
        << "header stays put";
    const int selected = p.picker.list.getSelectedRow();
    ASSERT_GE (selected, 0);
    EXPECT_EQ (p.picker.rows[(size_t)selected].label, selectedName);

    p.picker.list.selectRow (zedRow, true, true);
    p.picker.toggleGroup ("Zed");
    EXPECT_FALSE (prefs.open.contains ("Zed"));
    EXPECT_EQ (p.picker.list.getSelectedRow(), -1) << "a selected group row leaves nothing selected";
    p.picker.toggleGroup ({});
    EXPECT_EQ (p.prefsChanged, 2) << "an empty key does nothing";
}

TEST_F (PluginPickerTest, RowMenuResults)
{
    PickerPrefs prefs;
    prefs.favorites = {id ("Echo"), id ("Comp")};
    Picker p (prefs);
    p.picker.applyRowMenuResult (2, id ("Comp"), "Zed");
    EXPECT_EQ (prefs.favorites, juce::StringArray ({id ("Echo")}));
    p.picker.applyRowMenuResult (2, id ("Comp"), "Zed");
    EXPECT_EQ (prefs.favorites, juce::StringArray (id ("Echo"), id ("Comp")));
    p.picker.applyRowMenuResult (4, id ("Echo"), "Acme");
    EXPECT_EQ (prefs.hidden, juce::StringArray (id ("Echo"), id ("Verb")));
    EXPECT_EQ (prefs.favorites, juce::StringArray ({id ("Comp")})) << "hiding a maker drops its favourites";
    p.picker.applyRowMenuResult (3, id ("Comp"), "Zed");
    p.picker.applyRowMenuResult (3, id ("Comp"), "Zed");
    EXPECT_EQ (prefs.hidden.size(), 3);
    EXPECT_TRUE (prefs.favorites.isEmpty());
    p.picker.applyRowMenuResult (1, id ("Echo"), "Acme");
    EXPECT_FALSE (prefs.hidden.contains (id ("Echo")));
    EXPECT_EQ (p.prefsChanged, 6);
    p.picker.applyRowMenuResult (0, id ("Echo"), "Acme");
    EXPECT_EQ (p.prefsChanged, 6);
}

TEST (PluginPickerCrashMark, ShownForThirtyDays)
{
    const juce::Time now (2026, 4, 20, 9, 0, 0, 0, true); // 20 May
    struct Case
    {
        const char* entry;
        const char* mark;
    };
    const Case cases[] = {
        {"P\t2026-05-20", "crashed 20 May"},
        {"P\t2026-05-03", "crashed 3 May"},
        {"P\t2026-04-21", "crashed 21 Apr"}, // 29 days
        {"P\t2026-04-19", ""},               // 31 days
        {"P\t2026-06-02", "crashed 2 Jun"},  // the future counts
        {"P\t2026-05", ""},
        {"Q\t2026-05-20", ""},
        {"P", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (PluginPicker::crashMark ({c.entry}, "P", now), juce::String (c.mark)) << c.entry;
    EXPECT_EQ (PluginPicker::crashMark ({"P\tbad", "P\t2026-05-19"}, "P", now), "crashed 19 May")
        << "entries with another number of parts are passed over";
}
