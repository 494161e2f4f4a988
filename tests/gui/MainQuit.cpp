// Tear-down of the main screen with background jobs: a job that ends when
// asked is waited for; one that never ends (a plug-in hanging inside a take
// export) is abandoned after the wait, and the process is ended before
// anything the job uses is torn down.
#include "main/MainComponent.h"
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
        main->quitJobWaitMs = 1000;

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
                for (int i = 0; i < 6000 && !release->load(); ++i)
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
