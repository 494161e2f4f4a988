// The real program with a set from its last run: the set comes back at start
// from the settings, its song without a grid is analysed, and the set file is
// saved with the grid; at quit the set keys stay.
#include "ProgramSupport.h"
#include "sets/SetList.h"
#include "support/SignalFixtures.h"

namespace
{
using namespace kv::programtest;

class SetProgram : public ProgramFixture
{
protected:
    SetProgram() : ProgramFixture ("setprogram") {}
};
} // namespace

TEST_F (SetProgram, TheLastSetComesBackAndItsSongIsAnalysedAndSaved)
{
    const auto song = root.getChildFile ("songs/Clicks.wav");
    song.getParentDirectory().createDirectory();
    ASSERT_TRUE (kv::test::writeAudioFile (song, kv::test::makeSine (1, 44100.0, 6.0, 440.0, 0.4f), 44100.0));

    // The sets folder of a normal run, under the projects folder.
    const auto setFile = kv::setFileFor ("Gig");
    ASSERT_TRUE (setFile.getFullPathName().startsWith (root.getFullPathName())) << setFile.getFullPathName();
    kv::SetList set;
    set.name = "Gig";
    kv::SetSong s;
    s.settings.file = song.getFullPathName();
    set.songs.push_back (s);
    ASSERT_TRUE (kv::writeSetFile (set, setFile));

    dataFolder.createDirectory();
    dataFolder.getChildFile ("Korvalint.settings")
        .replaceWithText (
            "<PROPERTIES><VALUE name=\"setFile\" val=\"" + setFile.getFullPathName() +
            "\"/><VALUE name=\"setCur\" val=\"7\"/><VALUE name=\"setTab\" val=\"1\"/></PROPERTIES>");

    Program program ({});
    ASSERT_TRUE (program.started());
    const auto log = logFolder.getChildFile ("Korvalint.log");
    ASSERT_TRUE (waitForLogLine (log, "Set opened: Gig (1 songs)")) << log.loadFileAsString();

    // The analysis measures the song and the set is saved with what it found.
    bool measured = false;
    for (int waited = 0; waited < patienceMs && !measured; waited += 100)
    {
        if (auto read = kv::readSetFile (setFile); read.has_value() && read->songs.size() == 1)
            measured = std::abs (read->songs[0].length - 6.0) < 0.01;
        if (!measured)
            juce::Thread::sleep (100);
    }
    EXPECT_TRUE (measured) << setFile.loadFileAsString();

    program.signal (SIGTERM);
    const auto status = program.waitForExit();
    ASSERT_TRUE (status.has_value()) << "SIGTERM did not end the program";
    EXPECT_EQ (*status, 0);

    const auto settings = juce::parseXML (dataFolder.getChildFile ("Korvalint.settings"));
    ASSERT_NE (settings, nullptr);
    const auto value = [&settings] (const char* key)
    {
        auto* e = settings->getChildByAttribute ("name", key);
        return e != nullptr ? e->getStringAttribute ("val") : juce::String ("(none)");
    };
    EXPECT_EQ (value ("setFile"), setFile.getFullPathName());
    EXPECT_EQ (value ("setTab"), "1");
    EXPECT_TRUE (kv::readSetFile (setFile).has_value());
}
