// Tear-down of the main screen with background jobs: a job that ends when
// asked is waited for; one that never ends (a plug-in hanging inside a take
// export) is abandoned after the wait, and the process is ended before
// anything the job uses is torn down. What the user changed last is on
// disk before that wait begins, and a set save that failed is tried again.
#include "app/Settings.h"
#include "main/MainComponent.h"
#include "support/SmallDisk.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace kv
{
TEST (MainQuit, HungJobIsAbandonedAndTheProcessEndedWhileItRuns)
{
    struct Case
    {
        const char* what;
        bool hangs;
        bool ended; ///< the process is ended with the job abandoned
    };
    const Case cases[] = {
        {"a job that ends when asked", false, false},
        {"a job that hangs", true, true},
    };
    for (const auto& c : cases)
    {
        const test::TempFolder folder{"kv-main-quit"};
        auto main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
        // A job that ends when asked gets all the time a loaded machine needs; the
        // wait for one that hangs runs out all the same.
        main->quitJobWaitMs = c.hangs ? 1000 : 60000;

        auto release = std::make_shared<std::atomic<bool>> (false);
        auto running = std::make_shared<std::atomic<bool>> (false);
        auto cancel = main->quitting;
        const bool hangs = c.hangs;
        main->exportPool.addJob (
            [release, running, cancel, hangs]
            {
                running->store (true);
                while (!release->load() && (hangs || !cancel->load()))
                    std::this_thread::sleep_for (std::chrono::milliseconds (5));
                running->store (false);
            });
        while (!running->load())
            std::this_thread::sleep_for (std::chrono::milliseconds (5));

        bool ended = false, runningAtEnd = false;
        main->endProcessAbandoningJobs = [&, release]
        {
            ended = true;
            runningAtEnd = running->load();
            release->store (true); // the test's process goes on: let the job go
        };
        // Without a bound the tear-down would wait for ever; this lets it go
        // in the end so that the test fails instead of hanging.
        std::thread safety (
            [release]
            {
                for (int i = 0; i < 12000 && !release->load(); ++i)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
                release->store (true);
            });
        main.reset();
        release->store (true);
        safety.join();

        EXPECT_EQ (ended, c.ended) << c.what;
        EXPECT_EQ (runningAtEnd, c.ended) << c.what << ": the job still runs when the process ends";
    }
}
} // namespace kv

namespace kv
{
// A user who gives up on a quit that waits for a slow job (and kills the program)
// must not lose the last changes: the settings and the session are on disk while the
// main screen still waits. The job itself looks at the files during that wait.
TEST (MainQuit, TheSettingsAndTheSessionAreSavedBeforeTheWaitForJobs)
{
    const test::TempFolder folder{"kv-main-quit-save"};
    const auto data = folder["data"];
    // A normal run, as the program's own, but without a plug-in scan or an update check.
    ::setenv ("KORVALINT_VST3_FOLDERS", "", 1);
    {
        auto settings = Settings::open (data);
        settings->setValue ("updateAuto", false);
        ASSERT_TRUE (settings->save());
    }
    auto main = std::make_unique<MainComponent> (MainComponent::Options{true, data});
    main->quitJobWaitMs = 120000;

    // The last changes, not saved yet.
    main->engine.blend = 0.3f;
    main->sessionDirty = true;
    const juce::String lastSong = "/music/The Last Song.wav";
    main->recentFiles.insert (0, lastSong);

    const auto sessionFile = data.getChildFile ("session.korvalint");
    const auto settingsFile = data.getChildFile ("Korvalint.settings");
    auto seen = std::make_shared<std::atomic<int>> (-1);
    main->exportPool.addJob (
        [cancel = main->quitting, seen, sessionFile, settingsFile]
        {
            while (!cancel->load())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
            // The main screen now waits for this job. Bounded: without the early
            // save nothing comes until the job ends.
            bool saved = false;
            for (int i = 0; i < 2000 && !saved; ++i)
            {
                const auto session = Project::load (sessionFile);
                saved = session.has_value() && std::abs (session->blend - 0.3f) < 1e-6f &&
                        settingsFile.loadFileAsString().contains ("The Last Song.wav");
                if (!saved)
                    std::this_thread::sleep_for (std::chrono::milliseconds (10));
            }
            seen->store (saved ? 1 : 0);
        });
    main.reset();
    ::unsetenv ("KORVALINT_VST3_FOLDERS");

    EXPECT_EQ (seen->load(), 1) << "the settings and the session were saved only after the wait";
    const auto session = Project::load (sessionFile);
    ASSERT_TRUE (session.has_value());
    EXPECT_FLOAT_EQ (session->blend, 0.3f);
}

// An export asked for a moment before the quit is written, as one already running
// is: the quit runs the export job that had not begun yet instead of dropping it.
TEST (MainQuit, AnExportNotBegunAtTheQuitIsWrittenAllTheSame)
{
    const test::TempFolder folder{"kv-main-quit-export"};
    ::setenv ("KORVALINT_VST3_FOLDERS", "", 1);
    auto main = std::make_unique<MainComponent> (MainComponent::Options{false, folder["data"]});
    main->quitJobWaitMs = 120000;
    // The export thread is busy until the quit, so the export waits in the queue.
    auto begun = std::make_shared<std::atomic<bool>> (false);
    main->exportPool.addJob (
        [cancel = main->quitting, begun]
        {
            begun->store (true);
            while (!cancel->load())
                std::this_thread::sleep_for (std::chrono::milliseconds (5));
        });
    for (int i = 0; i < 60000 && !begun->load(); i += 5)
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    ASSERT_TRUE (begun->load());
    const auto exported = folder["Take.wav"];
    main->exportPool.addJob ([exported] { exported.replaceWithText ("audio"); });
    main.reset();
    ::unsetenv ("KORVALINT_VST3_FOLDERS");
    EXPECT_TRUE (exported.existsAsFile()) << "the export waiting at the quit was dropped";
}

// A set whose save failed on a full disk (a real 2 MB tmpfs filled to its last byte) is
// written by the quit once the disk has room, though nothing changed after the failure.
TEST (MainQuit, ASetSaveThatFailedIsTriedAgainAtQuit)
{
    test::SmallDisk disk;
    ASSERT_TRUE (disk.ok()) << "mounting a tmpfs needs root";
    const auto data = disk["data"];
    // A normal run, without a plug-in scan or an update check, its sets on the small disk.
    const auto previousDataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    ::setenv ("XDG_DATA_HOME", disk["share"].getFullPathName().toRawUTF8(), 1);
    ::setenv ("KORVALINT_VST3_FOLDERS", "", 1);
    {
        auto settings = Settings::open (data);
        settings->setValue ("updateAuto", false);
        ASSERT_TRUE (settings->save());
    }
    auto main = std::make_unique<MainComponent> (MainComponent::Options{true, data});
    main->newSet ("Gig");
    const auto file = main->setFile;
    ASSERT_TRUE (file.isAChildOf (disk.get()));
    ASSERT_TRUE (readSetFile (file).has_value());

    SetSong song;
    song.settings.file = "/music/The Last Song.wav";
    main->setList.songs.push_back (song);
    ASSERT_TRUE (disk.fill());
    EXPECT_FALSE (main->saveSet());
    ASSERT_TRUE (disk.makeRoom());
    main.reset();
    ::unsetenv ("KORVALINT_VST3_FOLDERS");
    if (previousDataHome.isEmpty())
        ::unsetenv ("XDG_DATA_HOME");
    else
        ::setenv ("XDG_DATA_HOME", previousDataHome.toRawUTF8(), 1);

    const auto saved = readSetFile (file);
    ASSERT_TRUE (saved.has_value());
    EXPECT_EQ (saved->songs.size(), 1u) << "the quit did not try the failed save again";
}
} // namespace kv
