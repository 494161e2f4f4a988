#include "audio/StartPlan.h"
#include "project/PlaybackSettings.h"
#include "project/XmlValues.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{
std::unique_ptr<juce::XmlElement> parse (const juce::String& text)
{
    auto element = juce::parseXML (text);
    EXPECT_NE (element, nullptr) << text;
    return element;
}

kv::PlaybackSettings readText (const juce::String& text)
{
    auto element = parse (text);
    return element != nullptr ? kv::readPlayback (*element) : kv::PlaybackSettings();
}

juce::XmlElement written (const kv::PlaybackSettings& settings)
{
    juce::XmlElement element ("PLAYBACK");
    kv::writePlayback (settings, element);
    return element;
}

kv::PlaybackSettings roundTrip (const kv::PlaybackSettings& settings)
{
    // Through text, as a file would carry it.
    return readText (written (settings).toString());
}

juce::StringArray attributeNames (const juce::XmlElement& element)
{
    juce::StringArray names;
    for (int i = 0; i < element.getNumAttributes(); ++i)
        names.add (element.getAttributeName (i));
    return names;
}

void expectDefaults (const kv::PlaybackSettings& s)
{
    const kv::PlaybackSettings d;
    EXPECT_EQ (s.file, d.file);
    EXPECT_EQ (s.loop, d.loop);
    EXPECT_EQ (s.loopStart, d.loopStart);
    EXPECT_EQ (s.loopEnd, d.loopEnd);
    EXPECT_EQ (s.grid, nullptr);
    EXPECT_EQ (s.songStart, -1.0);
    EXPECT_EQ (s.bpm, 0.0);
    EXPECT_EQ (s.downbeat, 0.0);
    EXPECT_TRUE (s.countInOn);
    EXPECT_EQ (s.countInBars, 1);
    EXPECT_EQ ((int)s.midSong, 0);
    EXPECT_EQ (s.loopRestart, 0);
    EXPECT_EQ (s.preRoll, 0.0f);
    EXPECT_EQ (s.loopPause, 2.0f);
    EXPECT_EQ (s.click, 0.6f);
    EXPECT_TRUE (s.returnOnStop);
    EXPECT_EQ (s.position, 0.0);
    EXPECT_EQ (s.speed, 1.0);
    EXPECT_EQ (s.pitch, 0.0);
    EXPECT_FALSE (s.take.has_value());
}

std::shared_ptr<const kv::BeatGrid> makeGrid (std::vector<double> beats)
{
    auto grid = std::make_shared<kv::BeatGrid>();
    grid->beats = std::move (beats);
    grid->update();
    return grid;
}

kv::TakeRef makeTake()
{
    kv::TakeRef take;
    take.file = "Live.take.flac";
    take.rate = 48000.0;
    take.songLength = 5'000'000'000LL; // beyond 32 bits on purpose
    take.offset = 3'000'000'000LL;
    take.ranges = {{3'000'000'000LL, 3'000'100'000LL}, {4'000'000'000LL, 4'999'999'999LL}};
    take.mode = 2;
    return take;
}
} // namespace

TEST (PlaybackSettings, DefaultsWriteTheAlwaysAttributesOnlyAndReadBack)
{
    const auto element = written ({});

    EXPECT_EQ (
        attributeNames (element),
        juce::StringArray ({"file", "loop", "loopStart", "loopEnd", "countInOn", "countInBars", "midSong",
                            "loopRestart", "loopPause", "preRoll", "click", "returnOnStop", "position"}));
    EXPECT_EQ (element.getNumChildElements(), 0);
    EXPECT_EQ (element.getStringAttribute ("file"), "");
    EXPECT_EQ (element.getStringAttribute ("loop"), "0");
    EXPECT_EQ (element.getStringAttribute ("returnOnStop"), "1");
    // The float click level is widened, not rounded to its decimal form.
    EXPECT_EQ (element.getDoubleAttribute ("click"), (double)0.6f);
    EXPECT_NE (element.getStringAttribute ("click"), "0.6");

    expectDefaults (roundTrip ({}));
    expectDefaults (readText ("<PLAYBACK/>"));
}

TEST (PlaybackSettings, FullSettingsRoundTrip)
{
    kv::PlaybackSettings s;
    s.file = "/music/Some Song.flac";
    s.loop = true;
    s.loopStart = 12.25;
    s.loopEnd = 31.125;
    s.songStart = 1.5;
    {
        auto grid = std::make_shared<kv::BeatGrid>();
        grid->beats = {0.5, 1.0, 1.5, 2.0, 2.5};
        grid->barOffset = 3;
        grid->barShift = -2;
        grid->beatsPerBar = 6;
        grid->detected = true;
        grid->startPeriod = 0.75;
        grid->update();
        s.grid = grid;
    }
    s.countInOn = false;
    s.countInBars = 2;
    s.midSong = kv::nextDownbeat;
    s.loopRestart = 2;
    s.loopPause = 3.5f;
    s.preRoll = 1.25f;
    s.click = 0.3f;
    s.returnOnStop = false;
    s.position = 17.75;
    s.speed = 0.75;
    s.pitch = -3.5;
    s.take = makeTake();

    const auto element = written (s);
    EXPECT_EQ (attributeNames (element),
               juce::StringArray ({"file", "loop", "loopStart", "loopEnd", "songStart", "countInOn",
                                   "countInBars", "midSong", "loopRestart", "loopPause", "preRoll", "click",
                                   "returnOnStop", "position", "speed", "pitch"}));
    EXPECT_EQ (element.getStringAttribute ("countInOn"), "0");
    EXPECT_EQ (element.getStringAttribute ("loop"), "1");
    auto* beats = element.getChildByName ("BEATS");
    ASSERT_NE (beats, nullptr);
    EXPECT_EQ (beats->getAllSubText(), "0.500000 1.000000 1.500000 2.000000 2.500000");
    EXPECT_EQ (attributeNames (*beats),
               juce::StringArray ({"barOffset", "barShift", "beatsPerBar", "detected", "startPeriod"}));
    auto* take = element.getChildByName ("TAKE");
    ASSERT_NE (take, nullptr);
    EXPECT_EQ (attributeNames (*take), juce::StringArray ({"file", "rate", "songLength", "offset", "mode"}));
    EXPECT_EQ (take->getStringAttribute ("songLength"), "5000000000");
    EXPECT_EQ (take->getAllSubText(), "3000000000 3000100000 4000000000 4999999999");

    const auto r = roundTrip (s);
    EXPECT_EQ (r.file, s.file);
    EXPECT_TRUE (r.loop);
    EXPECT_EQ (r.loopStart, s.loopStart);
    EXPECT_EQ (r.loopEnd, s.loopEnd);
    EXPECT_EQ (r.songStart, s.songStart);
    ASSERT_NE (r.grid, nullptr);
    EXPECT_EQ (r.grid->beats, s.grid->beats);
    EXPECT_EQ (r.grid->barOffset, 3);
    EXPECT_EQ (r.grid->barShift, -2);
    EXPECT_EQ (r.grid->beatsPerBar, 6);
    EXPECT_TRUE (r.grid->detected);
    EXPECT_EQ (r.grid->startPeriod, 0.75);
    EXPECT_EQ (r.grid->periodBefore, 0.75); // derived again on reading
    EXPECT_EQ (r.grid->periodAfter, 0.5);
    EXPECT_FALSE (r.countInOn);
    EXPECT_EQ (r.countInBars, 2);
    EXPECT_EQ ((int)r.midSong, 1);
    EXPECT_EQ (r.loopRestart, 2);
    EXPECT_EQ (r.loopPause, 3.5f);
    EXPECT_EQ (r.preRoll, 1.25f);
    EXPECT_EQ (r.click, 0.3f);
    EXPECT_FALSE (r.returnOnStop);
    EXPECT_EQ (r.position, 17.75);
    EXPECT_EQ (r.speed, 0.75);
    EXPECT_EQ (r.pitch, -3.5);
    ASSERT_TRUE (r.take.has_value());
    EXPECT_EQ (r.take->file, "Live.take.flac");
    EXPECT_EQ (r.take->path, ""); // never stored
    EXPECT_EQ (r.take->rate, 48000.0);
    EXPECT_EQ (r.take->songLength, 5'000'000'000LL);
    EXPECT_EQ (r.take->offset, 3'000'000'000LL);
    EXPECT_EQ (r.take->ranges, s.take->ranges);
    EXPECT_EQ (r.take->mode, 2);
}

TEST (PlaybackSettings, OptionalPartsAreLeftOut)
{
    kv::PlaybackSettings s;
    s.speed = 1.0 + 5.0e-7;
    s.pitch = -5.0e-7;
    s.grid = makeGrid ({1.0});
    auto take = makeTake();
    take.ranges.clear();
    s.take = take;

    // A grid without a shift or a start period writes neither attribute.
    {
        kv::PlaybackSettings withGrid;
        withGrid.grid = makeGrid ({1.0, 1.5});
        const auto element = written (withGrid);
        const auto* beats = element.getChildByName ("BEATS");
        ASSERT_NE (beats, nullptr);
        EXPECT_EQ (attributeNames (*beats), juce::StringArray ({"barOffset", "beatsPerBar", "detected"}));
        EXPECT_EQ (beats->getStringAttribute ("detected"), "0");
    }

    const auto element = written (s);
    EXPECT_FALSE (element.hasAttribute ("speed"));
    EXPECT_FALSE (element.hasAttribute ("pitch"));
    EXPECT_FALSE (element.hasAttribute ("songStart"));
    EXPECT_EQ (element.getNumChildElements(), 0);

    const auto r = roundTrip (s);
    EXPECT_EQ (r.speed, 1.0);
    EXPECT_EQ (r.pitch, 0.0);
    EXPECT_EQ (r.grid, nullptr);
    EXPECT_FALSE (r.take.has_value());

    // The other take conditions: no file, no rate, no song length.
    for (auto breakIt :
         std::vector<std::function<void (kv::TakeRef&)>>{[] (kv::TakeRef& t) { t.file = {}; },
                                                         [] (kv::TakeRef& t) { t.rate = 0.0; },
                                                         [] (kv::TakeRef& t) { t.songLength = 0; }})
    {
        auto t = makeTake();
        breakIt (t);
        kv::PlaybackSettings withTake;
        withTake.take = t;
        EXPECT_EQ (written (withTake).getNumChildElements(), 0);
    }
}

TEST (PlaybackSettings, ReadingAppliesLimitsAndDefaults)
{
    struct Case
    {
        const char* xml;
        std::function<void (const kv::PlaybackSettings&)> check;
    };

    const std::vector<Case> cases{
        {R"(<P><BEATS beatsPerBar="1">1 2 3</BEATS></P>)",
         [] (auto& s)
         {
             ASSERT_NE (s.grid, nullptr);
             EXPECT_EQ (s.grid->beatsPerBar, 2);
         }},
        {R"(<P><BEATS beatsPerBar="16">1 2 3</BEATS></P>)",
         [] (auto& s)
         {
             ASSERT_NE (s.grid, nullptr);
             EXPECT_EQ (s.grid->beatsPerBar, 12);
         }},
        {R"(<P><BEATS>1 2 3</BEATS></P>)",
         [] (auto& s)
         {
             ASSERT_NE (s.grid, nullptr);
             EXPECT_EQ (s.grid->beatsPerBar, 4);
         }},
        {R"(<P><beats>  1   2 3 </beats></P>)",
         [] (auto& s)
         {
             ASSERT_NE (s.grid, nullptr);
             EXPECT_EQ (s.grid->beats, (std::vector<double>{1, 2, 3}));
         }},
        {R"(<P><BEATS>3 1 2</BEATS></P>)",
         [] (auto& s)
         {
             ASSERT_NE (s.grid, nullptr);
             EXPECT_EQ (s.grid->beats, (std::vector<double>{3, 1, 2}));
         }},
        {R"(<P bpm="120" downbeat="0.5"><BEATS>1.0</BEATS></P>)",
         [] (auto& s)
         {
             EXPECT_EQ (s.grid, nullptr);
             EXPECT_EQ (s.bpm, 0.0);
             EXPECT_EQ (s.downbeat, 0.0);
         }},
        {R"(<P bpm="120" downbeat="0.5"/>)",
         [] (auto& s)
         {
             EXPECT_EQ (s.bpm, 120.0);
             EXPECT_EQ (s.downbeat, 0.5);
         }},
        {R"(<P countInBars="4"/>)", [] (auto& s) { EXPECT_EQ (s.countInBars, 2); }},
        {R"(<P countInBars="0"/>)", [] (auto& s) { EXPECT_EQ (s.countInBars, 1); }},
        {R"(<P countInBars="2" midSong="7" loopRestart="-3"/>)",
         [] (auto& s)
         {
             EXPECT_EQ ((int)s.midSong, 2);
             EXPECT_EQ (s.loopRestart, 0);
         }},
        {R"(<P countInBars="1" countInOn="no"/>)", [] (auto& s) { EXPECT_FALSE (s.countInOn); }},
        {R"(<P countInBars="1" countInOn="True"/>)", [] (auto& s) { EXPECT_TRUE (s.countInOn); }},
        {R"(<P speed="2"/>)", [] (auto& s) { EXPECT_EQ (s.speed, 1.5); }},
        {R"(<P speed="0.25"/>)", [] (auto& s) { EXPECT_EQ (s.speed, 0.5); }},
        {R"(<P speed="fast"/>)", [] (auto& s) { EXPECT_EQ (s.speed, 0.5); }}, // unreadable reads as 0
        {R"(<P pitch="-20"/>)", [] (auto& s) { EXPECT_EQ (s.pitch, -12.5); }},
        {R"(<P pitch="30"/>)", [] (auto& s) { EXPECT_EQ (s.pitch, 12.5); }},
        {R"(<P loop="yes" loopStart="-4" loopEnd="2.5abc"/>)",
         [] (auto& s)
         {
             EXPECT_TRUE (s.loop);
             EXPECT_EQ (s.loopStart, -4.0);
             EXPECT_EQ (s.loopEnd, 2.5);
         }},
        {R"(<P file="/a/b/../c.wav"/>)",
         [] (auto& s) { EXPECT_EQ (s.file, juce::File ("/a/c.wav").getFullPathName()); }},
        {R"(<P file=""/>)", [] (auto& s) { EXPECT_EQ (s.file, ""); }},
        {R"(<P FILE="/x.wav" Speed="0.5"/>)",
         [] (auto& s)
         {
             EXPECT_EQ (s.file, "");
             EXPECT_EQ (s.speed, 1.0);
         }},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        c.check (readText (c.xml));
    }
}

TEST (PlaybackSettings, OlderCountInAttributes)
{
    struct Case
    {
        const char* xml;
        bool countInOn;
        int countInBars;
        int loopRestart;
        float loopPause;
    };

    const Case cases[]{
        {R"(<P countIn="2" loopGap="1.5" midSong="2"/>)", true, 2, 1, 1.5f},
        {R"(<P countIn="0" loopGap="3" midSong="2"/>)", false, 1, 2, 3.0f},
        {R"(<P midSong="2"/>)", true, 1, 0, 2.0f},
        {R"(<P countIn="1"/>)", true, 1, 0, 2.0f},
        {R"(<P countIn="5" loopGap="0"/>)", true, 2, 0, 2.0f},
        {R"(<P loopGap="0.5"/>)", true, 1, 1, 0.5f},
        {R"(<P countIn="-1" loopGap="-2"/>)", false, 1, 0, 2.0f},
        // A count-in length of the newer form wins over the older attributes.
        {R"(<P countInBars="1" countIn="2" loopGap="4"/>)", true, 1, 0, 2.0f},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        const auto s = readText (c.xml);
        EXPECT_EQ (s.countInOn, c.countInOn);
        EXPECT_EQ (s.countInBars, c.countInBars);
        EXPECT_EQ (s.loopRestart, c.loopRestart);
        EXPECT_EQ (s.loopPause, c.loopPause);
        EXPECT_EQ ((int)s.midSong, 0);
    }
}

TEST (PlaybackSettings, TakeElementChecks)
{
    struct Case
    {
        const char* xml;
        bool kept;
        std::vector<std::pair<juce::int64, juce::int64>> ranges;
        int mode;
    };

    const Case cases[]{
        {R"(<TAKE file="a.flac" rate="44100" songLength="1000" mode="1">10 20</TAKE>)", true, {{10, 20}}, 1},
        {R"(<take file="a.FLAC" rate="44100" songLength="1000">10 20 30</take>)", true, {{10, 20}}, 0},
        {R"(<TAKE file="a.flac" rate="44100" songLength="1000" mode="5">10 20 30 40</TAKE>)",
         true,
         {{10, 20}, {30, 40}},
         2},
        {R"(<TAKE file="a.flac" rate="44100" songLength="1000" mode="-1">20 10 30 40</TAKE>)",
         true,
         {{30, 40}},
         0},
        {R"(<TAKE file="a.wav" rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="x/a.flac" rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="../a.flac" rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="/tmp/a.flac" rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="c:a.flac" rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="a\b.flac" rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="a.flac" rate="44100" songLength="1000">20 10</TAKE>)", false, {}, 0},
        {R"(<TAKE file="a.flac" rate="44100" songLength="1000">10</TAKE>)", false, {}, 0},
        {R"(<TAKE file="a.flac" rate="0" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="a.flac" rate="inf" songLength="1000">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE file="a.flac" rate="44100" songLength="-5">10 20</TAKE>)", false, {}, 0},
        {R"(<TAKE rate="44100" songLength="1000">10 20</TAKE>)", false, {}, 0},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.xml);
        const auto s = readText (juce::String ("<P loop=\"1\">") + c.xml + "</P>");
        EXPECT_TRUE (s.loop); // a refused take loses nothing else
        ASSERT_EQ (s.take.has_value(), c.kept);
        if (c.kept)
        {
            EXPECT_EQ (s.take->ranges, c.ranges);
            EXPECT_EQ (s.take->mode, c.mode);
            EXPECT_EQ (s.take->path, "");
        }
    }
}

// The framework's parser writes any number a reference gives as UTF-8 (a
// value beyond U+10FFFF as a sequence its own strings miscount, which cut the
// beat and take texts inside a character) and ends the text at zero: a
// reference naming no character stays plain text.
TEST (PlaybackSettings, ReferencesNamingNoCharacterStayText)
{
    struct Case
    {
        const char* reference;
        juce::String read;
    };

    const Case cases[]{
        {"&#x110000;", "&#x110000;"},
        {"&#x100201f;", "&#x100201f;"},
        {"&#16785439;", "&#16785439;"},
        {"&#xFFFFFFFF;", "&#xFFFFFFFF;"},
        {"&#999999999999;", "&#999999999999;"},
        {"&#xD800;", "&#xD800;"},
        {"&#xdfff;", "&#xdfff;"},
        {"&#55296;", "&#55296;"},
        {"&#0;", "&#0;"},
        {"&#x00000000;", "&#x00000000;"},
        {"&#x10FFFF;", juce::String::charToString ((juce::juce_wchar)0x10ffff)},
        {"&#xD7FF;", juce::String::charToString ((juce::juce_wchar)0xd7ff)},
        {"&#57344;", juce::String::charToString ((juce::juce_wchar)0xe000)},
        {"&#x0041;", "A"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.reference);
        const auto root =
            kv::xmlvalues::parseDocument (juce::String ("<PLAYBACK file=\"/a") + c.reference +
                                          "b\"><BEATS>1 2" + c.reference + " 3</BEATS></PLAYBACK>");
        ASSERT_NE (root, nullptr);
        const auto s = kv::readPlayback (*root);
        EXPECT_EQ (s.file, "/a" + c.read + "b");
        ASSERT_NE (s.grid, nullptr);
        EXPECT_EQ (s.grid->beats, (std::vector<double>{1.0, 2.0, 3.0}));
    }
}

TEST (PlaybackSettings, DamagedValuesNeverEscapeTheirLimits)
{
    const auto s =
        readText (R"(<P loopStart="1e999" position="nan" songStart="-inf" preRoll="1e300" click="inf"
                                   speed="1e999" pitch="-1e999" loopPause="1e300"
                                   countInBars="99999999999999999999999" midSong="-99999999999999999999"
                                   loopRestart="99999999999999999999">
                                 <BEATS beatsPerBar="-99999999999999999999" barOffset="99999999999999999999999"
                                   barShift="-99999999999999999999999">
                                   0.5 nan 1.0 inf 1.5 1e999</BEATS>
                                 <TAKE file="a.flac" rate="48000" songLength="99999999999999999999999"
                                   offset="-99999999999999999999999">1 99999999999999999999999</TAKE>
                               </P>)");

    EXPECT_EQ (s.loopStart, 0.0);
    EXPECT_EQ (s.position, 0.0);
    EXPECT_EQ (s.songStart, -1.0);
    EXPECT_EQ (s.preRoll, 0.0f);
    EXPECT_EQ (s.click, 0.6f);
    EXPECT_EQ (s.loopPause, 2.0f);
    EXPECT_TRUE (s.speed >= 0.5 && s.speed <= 1.5);
    EXPECT_TRUE (s.pitch >= -12.5 && s.pitch <= 12.5);
    EXPECT_EQ (s.countInBars, 2);
    EXPECT_EQ ((int)s.midSong, 0);
    EXPECT_EQ (s.loopRestart, 2);
    ASSERT_NE (s.grid, nullptr);
    EXPECT_EQ (s.grid->beats, (std::vector<double>{0.5, 1.0, 1.5}));
    EXPECT_EQ (s.grid->beatsPerBar, 2);
    EXPECT_EQ (s.grid->barOffset, std::numeric_limits<int>::max()); // an int, as written
    EXPECT_EQ (s.grid->barShift, std::numeric_limits<int>::min());
    ASSERT_TRUE (s.take.has_value());
    EXPECT_EQ (s.take->songLength, std::numeric_limits<juce::int64>::max());
    EXPECT_EQ (s.take->offset, std::numeric_limits<juce::int64>::min());
    EXPECT_EQ (s.take->ranges.size(), 1u);
}

// A loop start on a detected beat (times of no round number, as analysis gives
// them) reads as that beat after a save, and a file with beats of four
// decimals, as earlier versions wrote them, still reads that way.
TEST (PlaybackSettings, ALoopStartOnABeatStaysOnItsBeatThroughASave)
{
    auto grid = std::make_shared<kv::BeatGrid>();
    for (int i = 0; i < 40; ++i)
        grid->beats.push_back (0.0519 + i * 0.50003 + (i == 19 ? 0.000024 : 0.0));
    grid->beatsPerBar = 4;
    grid->detected = true;
    grid->update();

    kv::PlaybackSettings s;
    s.file = "/songs/a.wav";
    s.grid = grid;
    s.loop = true;
    s.loopStart = grid->beats[19]; // beat 4 of bar 5
    s.loopEnd = grid->beats[27];
    const auto before = kv::barBeatAt (*grid, s.loopStart, 0.0);
    ASSERT_EQ (before.bar, 5);
    ASSERT_EQ (before.beat, 4);

    const auto r = roundTrip (s);
    ASSERT_NE (r.grid, nullptr);
    const auto after = kv::barBeatAt (*r.grid, r.loopStart, 0.0);
    EXPECT_EQ (after.bar, 5);
    EXPECT_EQ (after.beat, 4);
    EXPECT_NEAR (r.grid->beats[19], grid->beats[19], 1e-6);

    // The same block as the four-decimal form had it.
    auto element = written (s);
    auto* beats = element.getChildByName ("BEATS");
    ASSERT_NE (beats, nullptr);
    juce::StringArray fourDecimals;
    for (double t : grid->beats)
        fourDecimals.add (juce::String (t, 4));
    beats->deleteAllTextElements();
    beats->addTextElement (fourDecimals.joinIntoString (" "));
    const auto old = readText (element.toString());
    ASSERT_NE (old.grid, nullptr);
    const auto oldAt = kv::barBeatAt (*old.grid, old.loopStart, 0.0);
    EXPECT_EQ (oldAt.bar, 5);
    EXPECT_EQ (oldAt.beat, 4);
}
