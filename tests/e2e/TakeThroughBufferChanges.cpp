// The audio engine on a real JACK server (the dummy back end) records a take
// while the server's buffer size changes five times in a row, as jack_bufsize
// changes it. A client of the test's own plays numbered samples into the
// engine's input, so the take shows every song sample that got no input and
// every stretch of input placed twice.
#include "E2eSupport.h"
#include "audio/Song.h"

namespace kv::e2e
{
namespace
{
// Polls the engine as the main screen does, until the condition holds.
bool waitFor (AudioEngine& engine, const std::function<bool()>& condition)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32)patienceMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        engine.followDevice();
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}
} // namespace

TEST (TakeThroughBufferChanges, ATakeRecordedThroughFiveNewBufferSizesHasNoHoleAndNoRepeat)
{
    ASSERT_TRUE (runTool ({"which", "jack_bufsize"}).isNotEmpty()) << "the test machine needs jackd2";
    // Synchronous: no cycle of the input is lost on a busy machine.
    JackServer jack ("kvz" + juce::String (::getpid()), true, (int)rate, 1024);
    ASSERT_TRUE (jack.ready()) << "the JACK server did not start";

    AudioEngine engine;
    engine.blend = 1.0f;
    auto& dm = engine.deviceManager;
    dm.initialise (1, 2, nullptr, false);
    dm.setCurrentAudioDeviceType ("JACK", true);
    auto* device = dm.getCurrentAudioDevice();
    ASSERT_TRUE (device != nullptr && device->isPlaying());
    dm.addAudioCallback (&engine);
    engine.deviceOpen = true;

    // Numbered from 1 (a take sample never written reads 0), 87 s before they repeat.
    juce::AudioBuffer<float> numbers (1, 1 << 22);
    for (int i = 0; i < numbers.getNumSamples(); ++i)
        numbers.setSample (0, i, (float)(i + 1));
    Player feed;
    ASSERT_TRUE (feed.isReady());
    feed.loop (std::move (numbers));
    ASSERT_TRUE (feed.connect());
    engine.inputPeak = 0.0f;
    ASSERT_TRUE (waitFor (engine, [&] { return engine.inputPeak.load() > 0.0f; })) << "no input arrives";

    auto& player = engine.player;
    auto& take = engine.take;
    juce::AudioBuffer<float> silence (2, (int)(60.0 * rate));
    silence.clear();
    const auto song = makeSong (std::move (silence), rate, juce::File(), rate);
    player.setSong (song);
    player.countInOn = false;
    take.install (Take::makeData (song->audio.getNumSamples(), 1));
    take.resetRequest = true;
    const int passes = take.passes.load();
    take.state = 1;
    player.seek (0.0);
    player.play();

    // A second of song between changes, counted in song samples played.
    double at = 1.0;
    for (const int size : {256, 2048, 512, 64, 1024})
    {
        SCOPED_TRACE (size);
        ASSERT_TRUE (
            waitFor (engine, [&] { return player.shownPosition.load() >= (juce::int64) (at * rate); }));
        runTool ({"jack_bufsize", juce::String (size)});
        ASSERT_TRUE (waitFor (engine, [&]
                              { return engine.maxBlock.load() == std::max (size, AudioEngine::minBlock); }))
            << "the engine kept blocks of " << engine.maxBlock.load();
        at = (double)player.shownPosition.load() / rate + 1.0;
    }
    ASSERT_TRUE (waitFor (engine, [&] { return player.shownPosition.load() >= (juce::int64) (at * rate); }));
    player.stop();
    ASSERT_TRUE (waitFor (engine, [&] { return take.passes.load() != passes; })) << "the pass never ended";
    const auto ranges = take.sampleRanges();
    ASSERT_EQ (ranges.size(), 1u) << "a hole in the take"
                                  << (ranges.size() > 1 ? ": it ends at " + std::to_string (ranges[0].second)
                                                        : "");

    // The first and last samples written, then everything between them.
    const auto heard = [&] (juce::int64 p) { return (juce::int64)take.data->read (0, p); };
    auto first = ranges[0].first, last = ranges[0].second - 1;
    while (first < last && heard (first) == 0)
        ++first;
    while (last > first && heard (last) == 0)
        --last;
    EXPECT_LT (first, 4096) << "the take starts late";
    EXPECT_GT (last, (juce::int64) (5.0 * rate)) << "the take ends early";

    // Input runs on from one song sample to the next. Where the round trip
    // moves to a new buffer size a single sample is left out or used twice;
    // while the engine's callback restarts, the device's input goes nowhere,
    // which shows as a jump forward once per restart.
    int jumps = 0;
    for (auto p = first + 1; p <= last; ++p)
    {
        ASSERT_NE (heard (p), 0) << "a hole at song sample " << p;
        const auto step = heard (p) - heard (p - 1);
        ASSERT_GE (step, 0) << "input placed twice at song sample " << p;
        if (step > 2)
        {
            std::fprintf (stderr, "input jumps by %lld at song sample %lld\n", (long long)step, (long long)p);
            ++jumps;
        }
    }
    EXPECT_LE (jumps, 5) << "more jumps than restarts of the callback";

    dm.removeAudioCallback (&engine);
}
} // namespace kv::e2e
