// The set model and its file: set times, tempo and count-in of a song, file
// names in the sets folder, unique names, the listing, and set files written
// and read back, whole and damaged.
#include "sets/SetList.h"
#include "sets/SetMenuIds.h"
#include "support/AwkwardNames.h"
#include "support/FileSizeLimit.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kv
{
namespace
{
SetSong songOf (double length, double songStart = 0.0, double speed = 1.0, int pauseAfter = -1)
{
    SetSong s;
    s.settings.file = "/music/song.wav";
    s.settings.countInOn = false;
    s.settings.songStart = songStart;
    s.settings.speed = speed;
    s.length = length;
    s.pauseAfter = pauseAfter;
    return s;
}

std::shared_ptr<const BeatGrid> gridOf (double bpm, int beatsPerBar, double length = 200.0)
{
    return std::make_shared<const BeatGrid> (BeatGrid::uniform (bpm, 0.0, length, beatsPerBar));
}

juce::String setText (const juce::String& root, const juce::String& attributes,
                      const juce::String& children = {})
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " " + attributes + ">" + children + "</" +
           root + ">";
}
} // namespace

//==============================================================================
TEST (SetTimes, StartOfSumsPlayingTimesAndPausesButNoneAfterTheLastSong)
{
    SetList empty;
    EXPECT_EQ (empty.startOf (0), 0.0);
    EXPECT_EQ (empty.startOf (5), 0.0);

    SetList set;
    set.pause = 2;
    set.songs = {songOf (100.0, 0.0, 1.0, -1), songOf (100.0, 10.0, 1.0, 5), songOf (100.0, 0.0, 1.0, -1)};

    struct Case
    {
        int index;
        double start;
    };
    for (const auto& c :
         {Case{-3, 0.0}, Case{0, 0.0}, Case{1, 102.0}, Case{2, 197.0}, Case{3, 297.0}, Case{9, 297.0}})
    {
        SCOPED_TRACE (c.index);
        EXPECT_DOUBLE_EQ (set.startOf (c.index), c.start);
    }

    // A pause of 0 is a song without pause, not the set's pause.
    set.songs[0].pauseAfter = 0;
    EXPECT_DOUBLE_EQ (set.startOf (1), 100.0);
}

TEST (SetTimes, PlayingTimeFollowsSpeedSongStartAndCountIn)
{
    struct Case
    {
        const char* name;
        SetSong song;
        double seconds;
    };
    auto countedIn = songOf (60.0);
    countedIn.settings.countInOn = true;
    countedIn.settings.countInBars = 2;
    countedIn.settings.grid = gridOf (120.0, 4); // 8 beats at 120 BPM: 4 s
    auto countedInSlow = countedIn;
    countedInSlow.settings.speed = 0.5; // 60 BPM as it plays: 8 s, and the song 120 s

    const Case cases[] = {
        {"half speed with a song start", songOf (120.0, 20.0, 0.5), 200.0},
        {"start not set counts from 0", songOf (50.0, -1.0), 50.0},
        {"start past the end plays nothing", songOf (50.0, 80.0), 0.0},
        {"count-in of two bars", countedIn, 64.0},
        {"count-in at half speed", countedInSlow, 128.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_NEAR (c.song.playingTime(), c.seconds, 1e-9);
    }
}

TEST (SetTimes, TempoAndCountInNeedAGridOfTwoBeats)
{
    auto song = songOf (100.0, 2.0);
    song.settings.countInOn = true;
    song.settings.countInBars = 1;
    EXPECT_EQ (song.bpm(), 0.0);
    EXPECT_EQ (song.countInSeconds(), 0.0);

    BeatGrid one;
    one.beats = {1.0};
    song.settings.grid = std::make_shared<const BeatGrid> (one);
    EXPECT_EQ (song.bpm(), 0.0);
    EXPECT_EQ (song.countInSeconds(), 0.0);

    song.settings.grid = gridOf (90.0, 3);
    EXPECT_NEAR (song.bpm(), 90.0, 1e-6);
    EXPECT_NEAR (song.countInSeconds(), 3 * 60.0 / 90.0, 1e-9);
    song.settings.speed = 1.5;
    EXPECT_NEAR (song.countInSeconds(), 3 * 60.0 / 135.0, 1e-9);
    song.settings.countInOn = false;
    EXPECT_EQ (song.countInSeconds(), 0.0);
}

//==============================================================================
TEST (SetFiles, NamesBecomeLegalFilesInTheSetsFolder)
{
    struct Case
    {
        const char* name;
        const char* file;
    };
    for (const auto& c : {Case{"  a/b:c  ", "abc.korvalintset"}, Case{"   ", "Untitled set.korvalintset"},
                          Case{"Friday gig", "Friday gig.korvalintset"}, Case{"~home", "~home.korvalintset"}})
    {
        SCOPED_TRACE (c.name);
        const auto file = setFileFor (c.name);
        EXPECT_EQ (file.getFileName(), c.file);
        EXPECT_EQ (file.getParentDirectory(), setsFolder());
    }
    EXPECT_EQ (setsFolder().getFileName(), "Sets");

    // Long names of letters beyond ASCII still make a file that can be written.
    test::TempFolder folder{"kv-setlong"};
    const auto longName = juce::String::repeatedString (juce::String::fromUTF8 ("\xe2\x99\xaa"), 120);
    const auto file = setFileIn (folder.get(), longName);
    EXPECT_LE ((int)(file.getFileName() + ".part").getNumBytesAsUTF8(), 255);
    EXPECT_TRUE (file.getFileName().startsWith (juce::String::fromUTF8 ("\xe2\x99\xaa")));
    SetList set;
    set.name = longName;
    EXPECT_TRUE (writeSetFile (set, file));
    EXPECT_EQ (readSetFile (file)->name, longName);
}

// Each name of the table saves as one set file in the folder, is listed and
// reads back under its name; nothing is written anywhere else.
TEST (SetFiles, AwkwardNamesSaveListAndReadInTheirFolder)
{
    test::TempFolder folder{"kv-setawkward"};
    const auto dir = folder["Sets"];
    ASSERT_TRUE (dir.createDirectory().wasOk());
    test::WorkingFolderWatch watch (folder["working"]);
    ASSERT_TRUE (watch.ok());

    struct Case
    {
        const char* label;
        juce::String fileName;
    };
    const auto table = test::awkwardNames();
    const Case expected[] = {
        {"tilde", "~x.korvalintset"},
        {"two dots", "...korvalintset"},
        {"one dot", "..korvalintset"},
        {"slash", "ab.korvalintset"},
        {"dash", "-x.korvalintset"},
        {"300 bytes", table[5].name.substring (0, 128) + ".korvalintset"},
        {"only spaces", "Untitled set.korvalintset"},
    };
    ASSERT_EQ (table.size(), std::size (expected));
    for (size_t i = 0; i < table.size(); ++i)
    {
        SCOPED_TRACE (table[i].label);
        const auto file = setFileIn (dir, table[i].name);
        EXPECT_EQ (file.getParentDirectory(), dir);
        EXPECT_EQ (file.getFileName(), expected[i].fileName);
        SetList set;
        set.name = table[i].name;
        set.songs.push_back (songOf (30.0));
        ASSERT_TRUE (writeSetFile (set, file));
        EXPECT_TRUE (listSetFiles (dir).contains (file));
        const auto read = readSetFile (file);
        ASSERT_TRUE (read.has_value());
        EXPECT_EQ (read->name, table[i].name);
    }
    EXPECT_EQ (listSetFiles (dir).size(), (int)table.size());
    EXPECT_EQ (watch.arrived().joinIntoString (", "), juce::String());
}

// A name as long as a set file's name can be still takes a number: the name
// is shortened to make room for it.
TEST (SetFiles, LongNamesAreShortenedToTakeTheirNumber)
{
    test::TempFolder folder{"kv-setlongnumber"};
    const auto dir = folder.get();
    const auto e = juce::String::fromUTF8 ("\xc3\xa9");
    for (const auto& name : {juce::String::repeatedString (e, 115), juce::String::repeatedString ("x", 230),
                             juce::String::repeatedString (juce::String::fromUTF8 ("\xf0\x9f\x8e\xb8"), 60),
                             juce::String::repeatedString ("x", 100) + juce::String::repeatedString (e, 100),
                             juce::String ("???")})
    {
        SCOPED_TRACE (name);
        ASSERT_TRUE (setFileIn (dir, name).create().wasOk());
        // Up to two-digit numbers, which need the name shorter still.
        for (int k = 2; k <= 11; ++k)
        {
            const auto unique = uniqueSetNameIn (dir, name);
            ASSERT_TRUE (unique.has_value()) << k;
            EXPECT_TRUE (unique->endsWith (" " + juce::String (k))) << *unique;
            const auto file = setFileIn (dir, *unique);
            EXPECT_FALSE (file.exists()) << file.getFileName();
            EXPECT_TRUE (file.getFileNameWithoutExtension().endsWith (" " + juce::String (k)));
            EXPECT_LE ((int)(file.getFileName() + ".part").getNumBytesAsUTF8(), 255);
            ASSERT_TRUE (file.create().wasOk());
        }
    }
}

TEST (SetFiles, UniqueNamesSkipTakenFilesAndFailWhenNoneIsFree)
{
    test::TempFolder folder{"kv-setnames"};
    const auto dir = folder.get();
    EXPECT_EQ (uniqueSetNameIn (dir, "Practice"), juce::String ("Practice"));

    setFileIn (dir, "Practice").replaceWithText ("x");
    setFileIn (dir, "Practice 2").replaceWithText ("x");
    EXPECT_EQ (uniqueSetNameIn (dir, "Practice"), juce::String ("Practice 3"));

    // A folder of that name is no set.
    setFileIn (dir, "Folder").createDirectory();
    EXPECT_EQ (uniqueSetNameIn (dir, "Folder"), juce::String ("Folder"));

    // Every numbered name taken: no name rather than one that would overwrite a set.
    for (int k = 3; k <= 999; ++k)
        setFileIn (dir, "Practice " + juce::String (k)).replaceWithText ("x");
    EXPECT_FALSE (uniqueSetNameIn (dir, "Practice").has_value());
}

TEST (SetFiles, ListingTakesPlainSetFilesInNaturalOrder)
{
    test::TempFolder folder{"kv-setlist"};
    for (const auto* name : {"Set 10", "Set 2", "Set 1", "other"})
        folder[juce::String (name) + ".korvalintset"].replaceWithText ("x");
    folder["notes.txt"].replaceWithText ("x");
    folder["dir.korvalintset"].createDirectory();
    folder["sub/Deep.korvalintset"].create();
    folder["Set 3.korvalintset.part"].replaceWithText ("x");

    juce::StringArray names;
    for (const auto& f : listSetFilesSorted (folder.get()))
        names.add (f.getFileNameWithoutExtension());
    EXPECT_EQ (names.joinIntoString ("|"), "other|Set 1|Set 2|Set 10");
    EXPECT_EQ (listSetFiles (folder.get()).size(), 4);
    EXPECT_TRUE (listSetFiles (folder["missing"]).isEmpty());
}

TEST (SetFiles, OnlyRegularFilesCount)
{
    test::TempFolder folder{"kv-setregular"};
    const auto fifo = folder["pipe.wav"];
    ASSERT_EQ (::mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);
    const auto plain = folder["song.wav"];
    plain.replaceWithText ("x");
    const auto link = folder["link.wav"];
    ASSERT_TRUE (plain.createSymbolicLink (link, true));

    EXPECT_TRUE (isRegularFile (plain));
    EXPECT_TRUE (isRegularFile (link));
    EXPECT_FALSE (isRegularFile (fifo));
    EXPECT_FALSE (isRegularFile (juce::File ("/dev/zero")));
    EXPECT_FALSE (isRegularFile (folder.get()));
    EXPECT_FALSE (isRegularFile (folder["nothing.wav"]));

    // A pipe named like a set is no set (reading it would wait for ever).
    const auto setPipe = folder["pipe.korvalintset"];
    ASSERT_EQ (::mkfifo (setPipe.getFullPathName().toRawUTF8(), 0600), 0);
    EXPECT_FALSE (readSetFile (setPipe).has_value());
}

//==============================================================================
TEST (SetFiles, WrittenSetsReadBackTheSame)
{
    test::TempFolder folder{"kv-setfile"};

    // Every field of the first song away from its default, so a field the writer or the
    // reader drops reads back as something else than the test set.
    SetList set;
    set.name = juce::String::fromUTF8 ("Friday \xc2\xb7 gig & <friends>");
    set.pause = 5;
    auto first = songOf (183.25, 1.5, 0.8, 0);
    const auto firstFile = folder["a song.wav"].getFullPathName();
    first.settings.file = firstFile;
    auto grid = BeatGrid::uniform (97.0, 0.0, 180.0, 3);
    grid.barShift = 1;
    grid.barOffset += 1;
    first.settings.grid = std::make_shared<const BeatGrid> (grid);
    first.settings.loop = true;
    first.settings.loopStart = 12.5;
    first.settings.loopEnd = 20.25;
    first.settings.countInOn = true;
    first.settings.countInBars = 2;
    first.settings.midSong = MidSong::nextDownbeat;
    first.settings.loopRestart = 2;
    first.settings.loopPause = 3.5f;
    first.settings.preRoll = 2.0f;
    first.settings.click = 0.35f;
    first.settings.returnOnStop = false;
    first.settings.position = 42.75;
    first.settings.pitch = -2.5;
    TakeRef take;
    take.file = "a song take.flac";
    take.rate = 48000.0;
    take.offset = 480;
    take.songLength = 8800000;
    take.ranges = {{0, 48000}, {96000, 144000}};
    take.mode = 1;
    first.settings.take = take;
    first.stopAfter = true;
    first.sound = "Clean & warm";
    auto second = songOf (0.0);
    second.settings.file = folder["b.flac"].getFullPathName();
    second.pauseAfter = 12;
    set.songs = {first, second, second};

    const auto file = folder["sets/Friday.korvalintset"];
    ASSERT_TRUE (writeSetFile (set, file)); // makes its folder
    EXPECT_FALSE (folder["sets/Friday.korvalintset.part"].exists());

    const auto text = file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n")) << text;
    EXPECT_TRUE (text.contains ("<KORVALINTSET version=\"1\" name=")) << text;

    const auto read = readSetFile (file);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (read->name, juce::String::fromUTF8 ("Friday \xc2\xb7 gig & <friends>"));
    EXPECT_EQ (read->pause, 5);
    ASSERT_EQ (read->songs.size(), 3u);

    const auto& a = read->songs[0];
    const auto& s = a.settings;
    EXPECT_EQ (s.file, firstFile);
    EXPECT_TRUE (s.loop);
    EXPECT_DOUBLE_EQ (s.loopStart, 12.5);
    EXPECT_DOUBLE_EQ (s.loopEnd, 20.25);
    EXPECT_DOUBLE_EQ (s.songStart, 1.5);
    EXPECT_TRUE (s.countInOn);
    EXPECT_EQ (s.countInBars, 2);
    EXPECT_EQ (s.midSong, MidSong::nextDownbeat);
    EXPECT_EQ (s.loopRestart, 2);
    EXPECT_FLOAT_EQ (s.loopPause, 3.5f);
    EXPECT_FLOAT_EQ (s.preRoll, 2.0f);
    EXPECT_FLOAT_EQ (s.click, 0.35f);
    EXPECT_FALSE (s.returnOnStop);
    EXPECT_DOUBLE_EQ (s.position, 42.75);
    EXPECT_DOUBLE_EQ (s.speed, 0.8);
    EXPECT_DOUBLE_EQ (s.pitch, -2.5);
    ASSERT_NE (s.grid, nullptr);
    EXPECT_EQ (s.grid->beatsPerBar, 3);
    EXPECT_EQ (s.grid->barOffset, grid.barOffset);
    EXPECT_EQ (s.grid->barShift, 1);
    ASSERT_EQ (s.grid->beats.size(), grid.beats.size());
    for (size_t i = 0; i < grid.beats.size(); ++i)
        ASSERT_NEAR (s.grid->beats[i], grid.beats[i], 0.5e-4 + 1e-9) << "beat " << i; // kept to 0.1 ms
    ASSERT_TRUE (s.take.has_value());
    EXPECT_EQ (s.take->file, "a song take.flac");
    EXPECT_DOUBLE_EQ (s.take->rate, 48000.0);
    EXPECT_EQ (s.take->offset, 480);
    EXPECT_EQ (s.take->songLength, 8800000);
    EXPECT_EQ (s.take->ranges, take.ranges);
    EXPECT_EQ (s.take->mode, 1);
    EXPECT_TRUE (a.stopAfter);
    EXPECT_EQ (a.pauseAfter, 0);
    EXPECT_EQ (a.sound, "Clean & warm");
    EXPECT_DOUBLE_EQ (a.length, 183.25);

    // The plain songs keep their defaults, and the pause of their own.
    for (size_t i = 1; i < 3; ++i)
    {
        SCOPED_TRACE ((int)i);
        const auto& b = read->songs[i];
        EXPECT_EQ (b.settings.file, folder["b.flac"].getFullPathName());
        EXPECT_FALSE (b.settings.countInOn);
        EXPECT_DOUBLE_EQ (b.settings.songStart, 0.0);
        EXPECT_EQ (b.settings.grid, nullptr);
        EXPECT_FALSE (b.settings.take.has_value());
        EXPECT_FALSE (b.stopAfter);
        EXPECT_EQ (b.pauseAfter, 12);
        EXPECT_TRUE (b.sound.isEmpty());
        EXPECT_EQ (b.length, 0.0);
    }

    // A song with none of the optional values writes none of their attributes.
    auto plainSet = set;
    plainSet.songs[1].pauseAfter = -1;
    const auto xml = setToXml (plainSet);
    const auto* plain = xml->getChildElement (1);
    ASSERT_NE (plain, nullptr);
    for (const auto* attribute : {"stopAfter", "pauseAfter", "sound"})
        EXPECT_FALSE (plain->hasAttribute (attribute)) << attribute;
    EXPECT_TRUE (plain->hasAttribute ("length"));

    // An empty set writes a root without children.
    ASSERT_TRUE (writeSetFile (SetList{}, file));
    EXPECT_EQ (readSetFile (file)->songs.size(), 0u);
}

// A disk that runs full while the set is written: the writer says so and
// the old file stays as it was, byte for byte, without a part file.
TEST (SetFiles, AFailedWriteLeavesTheOldFile)
{
    test::TempFolder folder{"kv-setfail"};
    const auto file = folder["Kept.korvalintset"];
    SetList set;
    set.name = "Kept";
    set.songs = {songOf (100.0), songOf (200.0)};
    ASSERT_TRUE (writeSetFile (set, file));
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    set.name = "Changed";
    set.songs.push_back (songOf (300.0));
    const auto newSize = (rlim_t)setToXml (set)->toString().getNumBytesAsUTF8();
    for (const rlim_t limit : {newSize / 2, newSize - 10})
    {
        SCOPED_TRACE ("limit " + std::to_string (limit) + " of " + std::to_string (newSize));
        const int written =
            test::inChildWithFileSizeLimit (limit, [&] { return writeSetFile (set, file) ? 1 : 0; });
        EXPECT_EQ (written, 0) << "the writer's answer";
        juce::MemoryBlock after;
        ASSERT_TRUE (file.loadFileAsData (after));
        EXPECT_TRUE (after == before);
        EXPECT_EQ (folder.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
    ASSERT_TRUE (writeSetFile (set, file)); // with room it is written
    EXPECT_EQ (readSetFile (file)->name, "Changed");

    // A parent that is a file can't become a folder.
    folder["blocker"].replaceWithText ("x");
    EXPECT_FALSE (writeSetFile (set, folder["blocker/Set.korvalintset"]));
}

TEST (SetFiles, ReadingTakesDefaultsLimitsAndTheFileName)
{
    test::TempFolder folder{"kv-setread"};
    struct Case
    {
        const char* name;
        juce::String text;
        bool isSet;
        const char* setName;
        int pause;
        int songs;
    };
    const Case cases[] = {
        {"lower-case root", setText ("korvalintset", "name=\"A\""), true, "A", 2, 0},
        {"a project is no set", setText ("KORVALINT", "version=\"1\""), false, "", 0, 0},
        {"not XML", "just some text", false, "", 0, 0},
        {"empty file", "", false, "", 0, 0},
        {"pause too long", setText ("KORVALINTSET", "name=\"A\" pause=\"90\""), true, "A", 60, 0},
        {"pause negative", setText ("KORVALINTSET", "name=\"A\" pause=\"-4\""), true, "A", 0, 0},
        {"pause not a number", setText ("KORVALINTSET", "name=\"A\" pause=\"abc\""), true, "A", 0, 0},
        {"pause with digits first", setText ("KORVALINTSET", "name=\"A\" pause=\"7s\""), true, "A", 7, 0},
        {"no name takes the file's", setText ("KORVALINTSET", "pause=\"3\""), true, "Friday gig", 3, 0},
        {"empty name takes the file's", setText ("KORVALINTSET", "name=\"\""), true, "Friday gig", 2, 0},
        {"other children are skipped",
         setText ("KORVALINTSET", "name=\"A\"",
                  "<NOTE/><song file=\"/x.wav\"/><SONGS/><SONG file=\"/y.wav\"/>"),
         true, "A", 2, 2},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto file = folder["Friday gig.korvalintset"];
        file.replaceWithText (c.text);
        const auto set = readSetFile (file);
        ASSERT_EQ (set.has_value(), c.isSet);
        if (!c.isSet)
            continue;
        EXPECT_EQ (set->name, c.setName);
        EXPECT_EQ (set->pause, c.pause);
        EXPECT_EQ ((int)set->songs.size(), c.songs);
    }
    EXPECT_FALSE (readSetFile (folder["missing.korvalintset"]).has_value());
}

TEST (SetFiles, SongAttributesReadWithTheirDefaultsAndLimits)
{
    struct Case
    {
        const char* attributes;
        bool stopAfter;
        int pauseAfter;
        double length;
        const char* sound;
    };
    const Case cases[] = {
        {"", false, -1, 0.0, ""},
        {"pauseAfter=\"0\"", false, 0, 0.0, ""},
        {"pauseAfter=\"75\"", false, 60, 0.0, ""},
        {"pauseAfter=\"-9\"", false, 0, 0.0, ""},
        {"pauseAfter=\"x\"", false, 0, 0.0, ""},
        {"stopAfter=\" yes\"", true, -1, 0.0, ""},
        {"stopAfter=\"T\"", true, -1, 0.0, ""},
        {"stopAfter=\"0\"", false, -1, 0.0, ""},
        {"stopAfter=\"\"", false, -1, 0.0, ""},
        {"length=\"183.5\"", false, -1, 183.5, ""},
        {"length=\"-20\"", false, -1, 0.0, ""},
        {"length=\"nan\"", false, -1, 0.0, ""},
        {"length=\"inf\"", false, -1, 0.0, ""},
        {"length=\"86400\"", false, -1, 86400.0, ""},
        {"length=\"86400.5\"", false, -1, 0.0, ""},
        {"length=\"1e308\"", false, -1, 0.0, ""},
        {"length=\"0.001\"", false, -1, 0.001, ""},
        {"length=\"1e-9223372036854775808308\"", false, -1, 0.0, ""},
        {"sound=\"Crunch\"", false, -1, 0.0, "Crunch"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.attributes);
        const auto set =
            parseSet (setText ("KORVALINTSET", "name=\"S\"",
                               "<SONG file=\"/music/a.wav\" " + juce::String (c.attributes) + "/>"),
                      juce::File ("/sets/S.korvalintset"));
        ASSERT_TRUE (set.has_value());
        ASSERT_EQ (set->songs.size(), 1u);
        const auto& song = set->songs[0];
        EXPECT_EQ (song.settings.file, "/music/a.wav");
        EXPECT_EQ (song.stopAfter, c.stopAfter);
        EXPECT_EQ (song.pauseAfter, c.pauseAfter);
        EXPECT_EQ (song.length, c.length);
        EXPECT_EQ (song.sound, c.sound);
        // The playback block's own defaults.
        EXPECT_TRUE (song.settings.countInOn);
        EXPECT_EQ (song.settings.songStart, -1.0);
    }
}

TEST (SetFiles, PlaybackKeysTellSettingsApart)
{
    PlaybackSettings a;
    a.file = "/music/a.wav";
    auto b = a;
    EXPECT_EQ (playbackKey (a), playbackKey (b));
    EXPECT_FALSE (playbackKey (a).containsChar ('\n'));
    EXPECT_FALSE (playbackKey (a).contains ("<?xml"));
    b.countInBars = 2;
    EXPECT_NE (playbackKey (a), playbackKey (b));
    b = a;
    b.grid = gridOf (100.0, 4);
    EXPECT_NE (playbackKey (a), playbackKey (b));
}

//==============================================================================
TEST (SetMenuIds, OpenItemsNeverMeetThePauseItems)
{
    using namespace setmenu;
    const int pauses[] = {0, 2, 5, 10};
    for (int count : {0, 1, 100, 101, 150, 5000})
    {
        SCOPED_TRACE (count);
        for (int p : pauses)
        {
            EXPECT_FALSE (openPosition (pauseId (p), count).has_value());
            EXPECT_EQ (pauseOf (pauseId (p)), p);
        }
        for (int position : {0, count / 2, count - 1})
            if (position >= 0 && position < count)
            {
                EXPECT_EQ (openPosition (openId (position), count), position);
                EXPECT_FALSE (pauseOf (openId (position)).has_value());
            }
        EXPECT_FALSE (openPosition (openId (count), count).has_value());
        for (int fixed : {0, newSet, rename, deleteSet, addSongs, showFolder})
        {
            EXPECT_FALSE (openPosition (fixed, count).has_value());
            EXPECT_FALSE (pauseOf (fixed).has_value());
        }
    }
}
} // namespace kv
