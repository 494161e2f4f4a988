#include "plugins/PluginCatalog.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
juce::PluginDescription plugin (const char* format, const char* maker, const char* name, const char* file,
                                bool instrument = false)
{
    juce::PluginDescription d;
    d.pluginFormatName = format;
    d.manufacturerName = maker;
    d.name = name;
    d.fileOrIdentifier = file;
    d.isInstrument = instrument;
    d.version = "1.0";
    return d;
}

juce::PluginDescription vst3 (const char* maker, const char* name, const char* file, bool instrument = false)
{
    return plugin ("VST3", maker, name, file, instrument);
}

juce::PluginDescription unit (const char* maker, const char* name, const char* id)
{
    return plugin ("AudioUnit", maker, name, id);
}

juce::StringArray names (const std::vector<juce::PluginDescription>& list)
{
    juce::StringArray out;
    for (const auto& d : list)
        out.add (d.pluginFormatName + ":" + d.name);
    return out;
}

/** A catalogue over a cache file written from the given bundles. */
struct CatalogueOver
{
    explicit CatalogueOver (const std::vector<PluginCatalog::CachedBundle>& bundles)
    {
        PluginCatalog::cacheToXml (bundles, {})->writeTo (folder["plugins.xml"]);
        catalog = std::make_unique<PluginCatalog> (formats, folder["plugins.xml"]);
    }

    test::TempFolder folder;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<PluginCatalog> catalog;
};

PluginCatalog::CachedBundle bundle (const char* path, std::vector<juce::PluginDescription> plugins,
                                    bool failed = false)
{
    PluginCatalog::CachedBundle b;
    b.path = path;
    b.modified = 1234567;
    b.plugins = std::move (plugins);
    b.failed = failed;
    return b;
}
} // namespace

TEST (PluginCatalog, NormalisedKey)
{
    struct Case
    {
        const char* maker;
        const char* name;
        const char* key;
    };
    const Case cases[] = {
        {"Acme Audio", "Space-Echo II", "acmeaudio|spaceechoii"},
        {"ACME-AUDIO", "SpaceEcho", "acmeaudio|spaceecho"},
        {"", "", "|"},
        {"Zöl & Co.", "Über Verb 2", "zlco|berverb2"},
    };
    for (const auto& c : cases)
        EXPECT_EQ (PluginCatalog::normalisedKey (plugin ("VST3", c.maker, c.name, "")),
                   juce::String::fromUTF8 (c.key))
            << c.maker << " / " << c.name;
}

TEST (PluginCatalog, MergeAndOrder)
{
    struct Case
    {
        const char* name;
        std::vector<juce::PluginDescription> units;
        std::vector<juce::PluginDescription> effects;
        juce::StringArray expected;
    };
    const Case cases[] = {
        {"nothing installed", {}, {}, {"Built-in:Kalmstak", "Built-in:Quillstomp"}},
        {"the AudioUnit twin hides the VST3 build",
         {unit ("Acme Audio", "Space Echo", "AudioUnit:Effects/aufx,SpEc,Acme")},
         {vst3 ("ACME-AUDIO", "SpaceEcho", "/v/SpaceEcho.vst3")},
         {"Built-in:Kalmstak", "Built-in:Quillstomp", "AudioUnit:Space Echo"}},
        {"equal keys within one format all stay",
         {unit ("A", "X", "au1"), unit ("a", "x", "au2")},
         {vst3 ("B", "Y", "/v/1.vst3"), vst3 ("b", "y", "/v/2.vst3")},
         {"Built-in:Kalmstak", "Built-in:Quillstomp", "AudioUnit:X", "AudioUnit:x", "VST3:Y", "VST3:y"}},
        {"the program's maker in capitals comes right after the built-ins",
         {},
         {vst3 ("Aardvark", "First", "/v/a.vst3"), vst3 ("BRAMMOCK GUITARS", "Extra", "/v/b.vst3")},
         {"Built-in:Kalmstak", "Built-in:Quillstomp", "VST3:Extra", "VST3:First"}},
        {"maker then name, ignoring case",
         {},
         {vst3 ("zeta", "b", "/1"), vst3 ("Alpha", "b", "/2"), vst3 ("alpha", "A", "/3")},
         {"Built-in:Kalmstak", "Built-in:Quillstomp", "VST3:A", "VST3:b", "VST3:b"}},
    };
    for (const auto& c : cases)
    {
        const auto merged = PluginCatalog::mergeLists (c.units, c.effects);
        EXPECT_EQ (names (merged), c.expected) << c.name;
    }
    const auto last = PluginCatalog::mergeLists ({}, {vst3 ("zeta", "b", "/1"), vst3 ("Alpha", "b", "/2")});
    EXPECT_EQ (last.back().manufacturerName, "zeta");
}

TEST (PluginCatalog, BuiltinDescriptions)
{
    const auto builtins = PluginCatalog::builtinDescriptions();
    ASSERT_EQ (builtins.size(), 2u);
    const auto& amp = builtins[0];
    EXPECT_EQ (amp.name, "Kalmstak");
    EXPECT_EQ (amp.descriptiveName, "Amp for guitar and bass");
    EXPECT_EQ (amp.pluginFormatName, "Built-in");
    EXPECT_EQ (amp.category, "Amp");
    EXPECT_EQ (amp.manufacturerName, "Brammock Guitars");
    EXPECT_EQ (amp.version, "0.2.1");
    EXPECT_EQ (amp.fileOrIdentifier, "builtin:kalmstak");
    EXPECT_EQ ((juce::uint32)amp.uniqueId, 0x4b6d736bu); // "Kmsk"
    EXPECT_EQ (amp.deprecatedUid, amp.uniqueId);
    EXPECT_EQ (amp.numInputChannels, 2);
    EXPECT_EQ (amp.numOutputChannels, 2);
    const auto& pedals = builtins[1];
    EXPECT_EQ (pedals.name, "Quillstomp");
    EXPECT_EQ (pedals.descriptiveName, "Comp, drive, modulation and delay");
    EXPECT_EQ (pedals.category, "Pedals");
    EXPECT_EQ (pedals.version, "1.1.1");
    EXPECT_EQ (pedals.fileOrIdentifier, "builtin:quillstomp");
    EXPECT_EQ ((juce::uint32)pedals.uniqueId, 0x51737470u); // "Qstp"
}

TEST (PluginCatalog, InstrumentsStayInTheCacheOnly)
{
    CatalogueOver c ({bundle (
        "/v/Both.vst3", {vst3 ("M", "Synth", "/v/Both.vst3", true), vst3 ("M", "Filter", "/v/Both.vst3")})});
    EXPECT_EQ (names (c.catalog->vst3Plugins), juce::StringArray ({"VST3:Filter"}));
    EXPECT_FALSE (names (c.catalog->plugins).contains ("VST3:Synth"));
    ASSERT_EQ (c.catalog->bundles.size(), 1u);
    EXPECT_EQ (c.catalog->bundles[0].plugins.size(), 2u);
}

TEST (PluginCatalog, Find)
{
    const auto hiddenTwin = vst3 ("Acme Audio", "Space Echo", "/v/SpaceEcho.vst3");
    const auto au = unit ("Acme Audio", "Space Echo", "AudioUnit:Effects/aufx,SpEc,Acme");
    const auto onlyVst3 = vst3 ("Other", "Delay", "/v/Delay.vst3");
    CatalogueOver c ({bundle ("/v/SpaceEcho.vst3", {hiddenTwin}), bundle ("/v/Delay.vst3", {onlyVst3})});
    c.catalog->audioUnits = {au, unit ("Solo", "Verb", "AudioUnit:Effects/aufx,Verb,Solo")};
    c.catalog->merge();

    struct Case
    {
        const char* name;
        juce::PluginDescription asked;
        const char* expectedFormat; // nullptr: nothing found
        const char* expectedFile;
    };
    const Case cases[] = {
        {"exact entry of the list", onlyVst3, "VST3", "/v/Delay.vst3"},
        {"a VST3 hidden by its AudioUnit twin is still found", hiddenTwin, "VST3", "/v/SpaceEcho.vst3"},
        {"a gone VST3 falls back to its AudioUnit twin", vst3 ("ACME-AUDIO", "SpaceEcho", "/gone.vst3"),
         "AudioUnit", "AudioUnit:Effects/aufx,SpEc,Acme"},
        {"a gone AudioUnit falls back to its VST3 build", unit ("Other", "Delay", "AudioUnit:gone"), "VST3",
         "/v/Delay.vst3"},
        {"same identifier, other format, falls through to the key",
         plugin ("AudioUnit", "Other", "Delay", "/v/Delay.vst3"), "VST3", "/v/Delay.vst3"},
        {"unknown", vst3 ("Nobody", "Nothing", "/v/none.vst3"), nullptr, nullptr},
    };
    for (const auto& t : cases)
    {
        const auto found = c.catalog->find (t.asked);
        if (t.expectedFormat == nullptr)
        {
            EXPECT_FALSE (found.has_value()) << t.name;
            continue;
        }
        ASSERT_TRUE (found.has_value()) << t.name;
        EXPECT_EQ (found->pluginFormatName, t.expectedFormat) << t.name;
        EXPECT_EQ (found->fileOrIdentifier, t.expectedFile) << t.name;
    }
}

TEST (PluginCatalog, CacheRoundTrip)
{
    auto withTimes = vst3 ("Maker", "Comp", "/v/Comp.vst3");
    withTimes.descriptiveName = "A compressor";
    withTimes.uniqueId = 0x1234abcd;
    withTimes.numInputChannels = 1;
    std::vector<PluginCatalog::CachedBundle> bundles{bundle ("/v/Comp.vst3", {withTimes}),
                                                     bundle ("/v/Broken.vst3", {}, true)};
    bundles[1].modified = -42;
    const juce::StringArray blocked{"/v/Bad.vst3", "/v/Bad.vst3"};

    const auto xml = PluginCatalog::cacheToXml (bundles, blocked);
    const auto text = xml->toString();
    EXPECT_TRUE (text.contains ("modified=\"-42\""));
    EXPECT_EQ (xml->getChildElement (0)->hasAttribute ("failed"), false)
        << "failed is written only when true";
    EXPECT_EQ (xml->getChildElement (1)->getStringAttribute ("failed"), "1");

    std::vector<PluginCatalog::CachedBundle> back;
    juce::StringArray backBlocked;
    PluginCatalog::cacheFromXml (juce::parseXML (text).get(), back, backBlocked);
    ASSERT_EQ (back.size(), 2u);
    EXPECT_EQ (back[0].path, "/v/Comp.vst3");
    EXPECT_EQ (back[0].modified, 1234567);
    EXPECT_FALSE (back[0].failed);
    ASSERT_EQ (back[0].plugins.size(), 1u);
    EXPECT_TRUE (back[0].plugins[0].isDuplicateOf (withTimes));
    EXPECT_EQ (back[0].plugins[0].descriptiveName, "A compressor");
    EXPECT_EQ (back[0].plugins[0].numInputChannels, 1);
    EXPECT_EQ (back[1].modified, -42);
    EXPECT_TRUE (back[1].failed);
    EXPECT_TRUE (back[1].plugins.empty());
    EXPECT_EQ (backBlocked, blocked) << "a path blocked twice is read twice";

    struct Damaged
    {
        const char* name;
        const char* text;
        size_t bundles;
        int blocked;
    };
    const Damaged damaged[] = {
        {"other root: ignored as a whole", "<CACHE><BUNDLE path=\"/a\"/><BLOCKED path=\"/b\"/></CACHE>", 0,
         0},
        {"root name ignores case", "<plugins><BUNDLE path=\"/a\"/></plugins>", 1, 0},
        {"not xml", "plugins", 0, 0},
        {"bad child descriptions are skipped",
         "<PLUGINS><BUNDLE path=\"/a\" modified=\"12x\"><PLUGIN/><OTHER/></BUNDLE></PLUGINS>", 1, 0},
    };
    for (const auto& d : damaged)
    {
        std::vector<PluginCatalog::CachedBundle> list;
        juce::StringArray paths;
        PluginCatalog::cacheFromXml (juce::parseXML (juce::String (d.text)).get(), list, paths);
        EXPECT_EQ (list.size(), d.bundles) << d.name;
        EXPECT_EQ (paths.size(), d.blocked) << d.name;
    }
    std::vector<PluginCatalog::CachedBundle> list;
    juce::StringArray paths;
    PluginCatalog::cacheFromXml (
        juce::parseXML (juce::String ("<PLUGINS><BUNDLE modified=\"12x\"/></PLUGINS>")).get(), list, paths);
    ASSERT_EQ (list.size(), 1u);
    EXPECT_EQ (list[0].modified, 12) << "the leading number of the attribute";
    EXPECT_TRUE (list[0].path.isEmpty());
}

TEST (PluginCatalog, ScanMarkerBlocksItsBundleAtConstruction)
{
    struct Case
    {
        const char* name;
        const char* marker;
        juce::StringArray blockedBefore;
        juce::StringArray blockedAfter;
    };
    const Case cases[] = {
        {"marker path is blocked", "  /v/Crashed.vst3\n", {}, {"/v/Crashed.vst3"}},
        {"already blocked is not added again", "/v/Crashed.vst3", {"/v/Crashed.vst3"}, {"/v/Crashed.vst3"}},
        {"empty marker blocks nothing", "   ", {}, {}},
    };
    for (const auto& c : cases)
    {
        test::TempFolder folder;
        PluginCatalog::cacheToXml ({bundle ("/v/Crashed.vst3", {})}, c.blockedBefore)
            ->writeTo (folder["plugins.xml"]);
        folder["scanning.txt"].replaceWithText (c.marker);
        folder["plugins.xml"].setLastModificationTime (juce::Time (0));
        juce::AudioPluginFormatManager formats;
        PluginCatalog catalog (formats, folder["plugins.xml"]);
        EXPECT_EQ (catalog.blocked, c.blockedAfter) << c.name;
        EXPECT_FALSE (folder["scanning.txt"].exists()) << c.name;
        EXPECT_NE (folder["plugins.xml"].getLastModificationTime(), juce::Time (0))
            << c.name << ": cache rewritten";
        std::vector<PluginCatalog::CachedBundle> list;
        juce::StringArray paths;
        PluginCatalog::cacheFromXml (juce::parseXML (folder["plugins.xml"]).get(), list, paths);
        EXPECT_EQ (paths, c.blockedAfter) << c.name;
    }
}

TEST (PluginCatalog, ACollectionOfTenThousandBundlesIsCachedAndReadBack)
{
    // Several plug-ins per bundle, as shell bundles of a large collection hold.
    constexpr int numBundles = 10000, perBundle = 3;
    std::vector<PluginCatalog::CachedBundle> bundles;
    for (int i = 0; i < numBundles; ++i)
    {
        const auto path = "/v/Collection " + juce::String (i) + ".vst3";
        std::vector<juce::PluginDescription> plugins;
        for (int k = 0; k < perBundle; ++k)
            plugins.push_back (
                vst3 ("Maker", ("Effect " + juce::String (i * perBundle + k)).toRawUTF8(), path.toRawUTF8()));
        bundles.push_back (bundle (path.toRawUTF8(), plugins));
    }
    test::TempFolder folder;
    ASSERT_TRUE (PluginCatalog::writeCacheFile (folder["plugins.xml"], bundles, {"/v/Crashed.vst3"}));
    juce::AudioPluginFormatManager formats;
    PluginCatalog catalog (formats, folder["plugins.xml"]);
    ASSERT_EQ (catalog.bundles.size(), (size_t)numBundles);
    EXPECT_EQ (catalog.bundles.back().path, bundles.back().path);
    EXPECT_EQ (catalog.bundles.back().plugins.size(), (size_t)perBundle);
    EXPECT_EQ (catalog.blocked, juce::StringArray ("/v/Crashed.vst3"));
}

TEST (PluginCatalog, TheCacheReaderTakesDocumentsUpToItsBoundAndNoDeeperThanACache)
{
    const auto flat = [] (int marks)
    {
        // The declaration is one mark, the root two, each empty bundle one.
        std::string text ("<?xml version=\"1.0\"?><PLUGINS>");
        for (int i = 0; i < marks - 3; ++i)
            text += "<BUNDLE/>";
        return juce::String (text + "</PLUGINS>");
    };
    const auto nested = [] (int marks)
    {
        std::string text;
        for (int i = 0; i < marks; ++i)
            text += "<a>";
        return juce::String (text);
    };
    const auto plugins = [] (int marks)
    {
        // A bundle with plug-ins nests as deep as a cache does; one element more does not.
        return juce::String ("<PLUGINS><BUNDLE><PLUGIN") + (marks > 3 ? "><X/></PLUGIN>" : "/>") +
               "</BUNDLE></PLUGINS>";
    };
    const struct
    {
        const char* what;
        juce::String text;
        bool read;
    } rows[] = {
        {"flat, at the bound", flat (PluginCatalog::maxCacheMarks), true},
        {"flat, one past it", flat (PluginCatalog::maxCacheMarks + 1), false},
        {"nested, at the bound", nested (PluginCatalog::maxCacheMarks), false},
        {"nested, one past it", nested (PluginCatalog::maxCacheMarks + 1), false},
        {"a cache's own depth", plugins (3), true},
        {"one level deeper", plugins (4), false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE (row.what);
        const auto root = PluginCatalog::parseCache (row.text);
        EXPECT_EQ (root != nullptr, row.read);
        if (root != nullptr && juce::String (row.what).startsWith ("flat"))
        {
            EXPECT_EQ (root->getNumChildElements(), PluginCatalog::maxCacheMarks - 3);
        }
    }
}

TEST (PluginCatalog, IdleCatalogueShowsNoStatus)
{
    CatalogueOver c ({});
    EXPECT_FALSE (c.catalog->isScanning());
    EXPECT_TRUE (c.catalog->getScanStatus().isEmpty());
    EXPECT_EQ (names (c.catalog->plugins), juce::StringArray ({"Built-in:Kalmstak", "Built-in:Quillstomp"}));
}
} // namespace kv
