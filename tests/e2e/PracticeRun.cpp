#include "E2eSupport.h"

// A guitarist's practice run through the built program: it starts from a
// session written by the test, opens the private JACK server as its sound
// card, is driven by key strokes, and what it plays is recorded from its
// output ports and measured. Each case leaves a picture of the window.
namespace kv::e2e
{
namespace
{
int seconds (double s)
{
    return (int)std::lround (s * rate);
}

// A stereo song of seeded noise under a low tone: no stretch of it looks like another.
juce::AudioBuffer<float> noiseSong (double length)
{
    auto song = kv::test::makeNoise (2, rate, length, 0.25f, 20261216);
    const auto tone = kv::test::makeSine (2, rate, length, 110.0, 0.2f);
    for (int c = 0; c < 2; ++c)
        song.addFrom (c, 0, tone, c, 0, song.getNumSamples());
    return song;
}

// Clicks at 120 BPM in the left channel; in the right channel `tone` Hz (or silence).
juce::AudioBuffer<float> clickSong (double length, double tone)
{
    juce::AudioBuffer<float> song (2, seconds (length));
    song.clear();
    for (int at = 0; at < song.getNumSamples(); at += seconds (0.5))
        addClick (song, 0, at, 0.8f);
    if (tone > 0.0)
        song.copyFrom (1, 0, kv::test::makeSine (1, rate, length, tone, 0.3f), 0, 0, song.getNumSamples());
    return song;
}
} // namespace

TEST_F (EndToEnd, TheRestoredSongPlaysAfterSpaceAtItsNormalisedLevel)
{
    const auto songFile = root["Noise Song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (songFile, noiseSong (4.0), rate));
    const auto song = readAudio (songFile); // as the file holds it (24 bits)
    writeSession (sessionFor (songFile, 4.0));
    start();

    Capture capture (root["capture.wav"], 5.5);
    ASSERT_TRUE (capture.waitUntilListening());
    press ("space");
    juce::Thread::sleep (1500);
    screenshot ("song-plays");
    const auto heard = capture.finish();
    ASSERT_EQ (heard.getNumChannels(), 2) << "nothing recorded";

    // The song's second second, found in the recording, lines the two up.
    const auto found = findInside (heard.getReadPointer (0), heard.getNumSamples(),
                                   song.getReadPointer (0, seconds (1.0)), seconds (1.0));
    ASSERT_GT (found.score, 0.99) << "the song is not in the recording";
    const int offset = found.lag - seconds (1.0);
    ASSERT_GE (offset, 0);
    ASSERT_LE (offset + seconds (3.9), heard.getNumSamples()) << "the recording stops before the song";

    // Sample by sample over the song, after the start's fade: the song at the level
    // its loudness normalisation gives, and nothing else.
    const float expected = heardGain (song, 1.0f);
    for (int c = 0; c < 2; ++c)
    {
        SCOPED_TRACE (c);
        double cross = 0.0, songEnergy = 0.0, residual = 0.0;
        for (int i = seconds (0.1); i < seconds (3.9); ++i)
        {
            const double s = song.getSample (c, i);
            const double h = heard.getSample (c, offset + i);
            cross += s * h;
            songEnergy += s * s;
            residual += (h - expected * s) * (h - expected * s);
        }
        const double gain = cross / songEnergy;
        EXPECT_NEAR (juce::Decibels::gainToDecibels (gain), juce::Decibels::gainToDecibels ((double)expected),
                     0.1);
        EXPECT_LT (std::sqrt (residual / (songEnergy * expected * expected)), 0.01) << "more than the song";
    }
}

TEST_F (EndToEnd, ALoopIsCountedInAtTheSongsTempoAndRepeats)
{
    const auto songFile = root["Loop Song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (songFile, noiseSong (8.0), rate));
    const auto song = readAudio (songFile);
    auto session = sessionFor (songFile, 8.0);
    session.playback.loop = true;
    session.playback.loopStart = 2.0; // a bar at 120 BPM
    session.playback.loopEnd = 4.0;
    session.playback.position = 2.0;
    session.playback.countInOn = true;
    session.playback.countInBars = 1;
    writeSession (session);
    start();

    Capture capture (root["capture.wav"], 8.5);
    ASSERT_TRUE (capture.waitUntilListening());
    press ("space");
    juce::Thread::sleep (3000);
    screenshot ("loop-count-in");
    const auto heard = capture.finish();
    ASSERT_EQ (heard.getNumChannels(), 2) << "nothing recorded";

    // The loop's first half, found again every two seconds.
    const auto* loopStart = song.getReadPointer (0, seconds (2.0));
    const auto first =
        findInside (heard.getReadPointer (0), heard.getNumSamples(), loopStart, seconds (1.0), 0, 0.99);
    ASSERT_GT (first.score, 0.99) << "the loop is not in the recording";
    const auto again = findInside (heard.getReadPointer (0), heard.getNumSamples(), loopStart, seconds (1.0),
                                   first.lag + seconds (1.5), 0.99);
    EXPECT_GT (again.score, 0.99) << "the loop did not repeat";
    EXPECT_NEAR (again.lag - first.lag, seconds (2.0), 2) << "the repeat is not one loop later";

    // Before the loop only the count-in sounds: a bar of clicks at 120 BPM, the last a beat before the loop.
    const float* before = heard.getReadPointer (0);
    float loudest = 0.0f;
    for (int i = 0; i < first.lag; ++i)
        loudest = std::max (loudest, std::abs (before[i]));
    ASSERT_GT (loudest, 0.05f) << "no count-in before the loop";
    const auto clicks = onsets (before, first.lag - 48, loudest * 0.3f, seconds (0.2));
    ASSERT_EQ (clicks.size(), 4u) << "one bar of 4/4 is four clicks";
    std::vector<double> gaps;
    for (size_t k = 1; k < clicks.size(); ++k)
        gaps.push_back ((clicks[k] - clicks[k - 1]) / rate);
    EXPECT_NEAR (60.0 / median (gaps), 120.0, 1.0) << "count-in tempo";
    EXPECT_NEAR ((first.lag - clicks.back()) / rate, 0.5, 0.005)
        << "the loop starts a beat after the last click";
}

TEST_F (EndToEnd, SpeedAndKeyFromTheSessionSlowTheClicksAndRaiseTheTone)
{
    const auto songFile = root["Click Song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (songFile, clickSong (8.0, 440.0), rate));
    auto session = sessionFor (songFile, 8.0);
    session.playback.speed = 0.75;
    session.playback.pitch = 2.0;
    writeSession (session);
    start();

    Capture capture (root["capture.wav"], 6.0);
    ASSERT_TRUE (capture.waitUntilListening());
    press ("space");
    juce::Thread::sleep (2000);
    screenshot ("speed-key");
    const auto heard = capture.finish();
    ASSERT_EQ (heard.getNumChannels(), 2) << "nothing recorded";

    float loudest = heard.getMagnitude (0, 0, heard.getNumSamples());
    ASSERT_GT (loudest, 0.05f) << "no clicks heard";
    const auto clicks =
        onsets (heard.getReadPointer (0), heard.getNumSamples(), loudest * 0.4f, seconds (0.3));
    ASSERT_GE (clicks.size(), 5u);
    std::vector<double> gaps;
    for (size_t k = 1; k < clicks.size(); ++k)
        gaps.push_back ((clicks[k] - clicks[k - 1]) / rate);
    EXPECT_NEAR (60.0 / median (gaps), 90.0, 1.0) << "three quarters of 120 BPM";

    // The tone, from where it sounds steadily.
    juce::AudioBuffer<float> tone (1, seconds (2.0));
    tone.copyFrom (0, 0, heard, 1, clicks.front() + seconds (0.5), tone.getNumSamples());
    EXPECT_NEAR (kv::test::dominantFrequency (tone, 0, rate), 440.0 * std::pow (2.0, 2.0 / 12.0), 2.0);
}

TEST_F (EndToEnd, ARecordedTakeReplaysInStepWithTheSong)
{
    const auto songFile = root["Take Song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (songFile, clickSong (6.0, 0.0), rate));
    auto session = sessionFor (songFile, 6.0);
    session.blend = 0.0f; // guitar and song
    session.playback.loop = true;
    session.playback.loopStart = 0.0;
    session.playback.loopEnd = 2.0;
    writeSession (session);
    start();

    // A 3 kHz note for every click heard, played as the click reaches the player's ears.
    juce::AudioBuffer<float> note (1, seconds (0.04));
    for (int i = 0; i < note.getNumSamples(); ++i)
        note.setSample (0, i,
                        0.5f * (float)(std::cos (juce::MathConstants<double>::twoPi * 3000.0 * i / rate) *
                                       std::exp (-i / 960.0)));
    Player player;
    ASSERT_TRUE (player.isReady());
    player.answer (note);
    ASSERT_TRUE (player.connect());
    ASSERT_GT (player.roundTrip, 0);

    press ("r");
    ASSERT_TRUE (waitForLogLine (log, "Take: REC")) << log.loadFileAsString();
    Capture capture (root["capture.wav"], 6.0);
    ASSERT_TRUE (capture.waitUntilListening());
    press ("space");
    juce::Thread::sleep (3000);
    screenshot ("take");
    const auto heard = capture.finish();
    ASSERT_EQ (heard.getNumChannels(), 2) << "nothing recorded";
    ASSERT_GE (player.heard(), 4) << "the player heard no clicks";

    // The song's clicks are left only; the guitar (the live notes in the first pass,
    // the take in the second) sounds on both sides.
    std::vector<float> song ((size_t)heard.getNumSamples()), guitar ((size_t)heard.getNumSamples());
    for (int i = 0; i < heard.getNumSamples(); ++i)
    {
        song[(size_t)i] = heard.getSample (0, i) - heard.getSample (1, i);
        guitar[(size_t)i] = heard.getSample (1, i);
    }
    const auto clicks = onsets (song.data(), (int)song.size(), 0.1f, seconds (0.2));
    ASSERT_GE (clicks.size(), 8u) << "two passes of the loop";

    // The second pass (clicks 5 to 8; the first of them is where the take fades in) replays the take.
    std::vector<double> offsets;
    for (size_t k = 5; k < 8; ++k)
    {
        const auto notes =
            onsets (guitar.data() + clicks[k] - seconds (0.05), seconds (0.1), 0.05f, seconds (0.2));
        ASSERT_EQ (notes.size(), 1u) << "click " << k;
        offsets.push_back ((notes[0] - seconds (0.05)) * 1000.0 / rate);
    }
    const auto logText = log.loadFileAsString();
    EXPECT_LT (std::abs (median (offsets)), 2.0)
        << "take against the song, ms: " << offsets[0] << " " << offsets[1] << " " << offsets[2]
        << "; the player's round trip " << player.roundTrip << " samples; "
        << logText.fromFirstOccurrenceOf ("Take: REC", true, false)
               .upToFirstOccurrenceOf ("\n", false, false);
}

// What a plug-in in slot 1, set from the session, does to a held note that
// alternates between loud and quiet every half second.
struct SlotCase
{
    const char* name;
    juce::String format, identifier;
    /** Parameters set before the plug-in's state goes into the session: name, value as text. */
    std::vector<std::pair<juce::String, juce::String>> parameters;
    std::function<void (double distortion, double loudToQuietDb, double loudLevel)> check;
};

// CTest's list names a case by what gtest prints for it.
void PrintTo (const SlotCase& c, std::ostream* os)
{
    *os << c.name;
}

// The state of a plug-in with some parameters set, as the plug-in itself writes it.
juce::MemoryBlock stateWith (juce::AudioPluginFormat& format, const juce::PluginDescription& description,
                             const std::vector<std::pair<juce::String, juce::String>>& parameters,
                             juce::String& report)
{
    juce::String error;
    auto plugin = format.createInstanceFromDescription (description, rate, period, error);
    if (plugin == nullptr)
    {
        report = error;
        return {};
    }
    for (const auto& [name, text] : parameters)
        for (auto* parameter : plugin->getParameters())
            if (parameter->getName (100) == name)
            {
                parameter->setValueNotifyingHost (parameter->getValueForText (text));
                report << name << " " << parameter->getCurrentValueAsText() << "; ";
            }
    // A hosted plug-in takes parameter changes in its processing: one block hands them over.
    plugin->prepareToPlay (rate, period);
    juce::AudioBuffer<float> block (
        std::max (plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), period);
    block.clear();
    juce::MidiBuffer midi;
    plugin->processBlock (block, midi);
    plugin->releaseResources();
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

class EndToEndSlot : public EndToEnd, public ::testing::WithParamInterface<SlotCase>
{
};

TEST_P (EndToEndSlot, ThePlugInInSlotOneChangesTheInputAsItsEffectShould)
{
    const auto& c = GetParam();
    const auto songFile = root["Quiet Song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (songFile, kv::test::makeSine (2, rate, 4.0, 110.0, 0.1f), rate));
    auto session = sessionFor (songFile, 4.0);
    session.blend = -1.0f; // only the guitar
    if (c.identifier.isNotEmpty())
    {
        auto& d = session.slots[0].description;
        if (c.format == "VST3")
        {
            // The program scans a folder holding this bundle alone: the list of every
            // installed one would take long on a busy machine and tests nothing here.
            const auto folder = root["vst3"];
            ASSERT_TRUE (folder.createDirectory());
            const auto bundle = folder.getChildFile (juce::File (c.identifier).getFileName());
            ASSERT_TRUE (juce::File (c.identifier).createSymbolicLink (bundle, true));
            ::setenv ("KORVALINT_VST3_FOLDERS", folder.getFullPathName().toRawUTF8(), 1);

            // The plug-in's identity as the host reads it from the bundle.
            juce::VST3PluginFormat vst3;
            juce::OwnedArray<juce::PluginDescription> found;
            vst3.findAllTypesForFile (found, bundle.getFullPathName());
            ASSERT_FALSE (found.isEmpty()) << "the test machine needs zam-plugins: " << c.identifier;
            d = *found[0];
            if (!c.parameters.empty())
            {
                juce::String report;
                session.slots[0].state = stateWith (vst3, d, c.parameters, report);
                ASSERT_GT (session.slots[0].state.getSize(), 0u) << report;
            }
        }
        else
        {
            d.name = c.name;
            d.pluginFormatName = c.format;
            d.fileOrIdentifier = c.identifier;
        }
        session.slots[0].used = true;
    }
    writeSession (session);
    start();
    if (c.identifier.isNotEmpty())
    {
        // Hosted plug-ins load once the plug-in list is read; built-in ones at once.
        const auto loaded =
            c.format == "VST3" ? "Plugin loaded: " + juce::String (c.name) : "Loading plugin: ";
        ASSERT_TRUE (waitForLogLine (log, loaded)) << log.loadFileAsString();
    }

    // A 220 Hz note: half a second at 0.5, half a second at 0.05, over and over.
    auto note = kv::test::makeSine (1, rate, 1.0, 220.0, 0.5f);
    note.applyGain (seconds (0.5), seconds (0.5), 0.1f);
    Player player;
    ASSERT_TRUE (player.isReady());
    player.loop (note);
    ASSERT_TRUE (player.connect());
    juce::Thread::sleep (1000);
    ASSERT_FALSE (log.loadFileAsString().contains ("Plugin failed")) << log.loadFileAsString();
    Capture capture (root["capture.wav"], 3.0);
    ASSERT_TRUE (capture.waitUntilListening());
    const auto heard = capture.finish();
    ASSERT_EQ (heard.getNumChannels(), 2) << "nothing recorded";
    screenshot (juce::String ("slot-") + c.name);

    // The loud and quiet halves, found by the note's own envelope in the recording.
    const auto* x = heard.getReadPointer (0);
    const int half = seconds (0.5), window = seconds (0.3);
    int loudStart = -1;
    double best = 0.0;
    for (int at = 0; at + 2 * half < heard.getNumSamples(); at += 480)
    {
        const double level =
            kv::test::rms (heard, 0, at, at + half) - kv::test::rms (heard, 0, at + half, at + 2 * half);
        if (level > best)
            best = level, loudStart = at;
    }
    ASSERT_GE (loudStart, 0) << "no note in the recording";
    const int loud = loudStart + (half - window) / 2, quiet = loud + half;
    const double fundamental = toneAmplitude (x, loud, window, 220.0);
    double harmonics = 0.0;
    for (int h = 2; h <= 8; ++h)
        harmonics += std::pow (toneAmplitude (x, loud, window, 220.0 * h), 2.0);
    const double distortion = std::sqrt (harmonics) / std::max (fundamental, 1e-9);
    const double ratioDb =
        juce::Decibels::gainToDecibels (kv::test::rms (heard, 0, loud, loud + window) /
                                        std::max (kv::test::rms (heard, 0, quiet, quiet + window), 1e-9));
    SCOPED_TRACE ("distortion " + juce::String (distortion, 4) + ", loud to quiet " +
                  juce::String (ratioDb, 2) + " dB, loud level " + juce::String (fundamental, 4));
    c.check (distortion, ratioDb, fundamental);
}

INSTANTIATE_TEST_SUITE_P (
    Slots, EndToEndSlot,
    ::testing::Values (SlotCase{"empty",
                                {},
                                {},
                                {},
                                [] (double distortion, double ratioDb, double level)
                                {
                                    EXPECT_LT (distortion, 0.01) << "the empty chain changed the note";
                                    EXPECT_NEAR (ratioDb, 20.0, 0.3);
                                    EXPECT_NEAR (level, 0.5 * kv::AudioEngine::guitarGainFor (-1.0f), 0.02);
                                }},
                       SlotCase{"Kalmstak",
                                "Built-in",
                                "builtin:kalmstak",
                                {},
                                [] (double distortion, double, double level)
                                {
                                    EXPECT_GT (level, 0.01) << "the amplifier let nothing through";
                                    EXPECT_GT (distortion, 0.1) << "the amplifier did not distort the note";
                                }},
                       SlotCase{"ZamComp",
                                "VST3",
                                "/usr/lib/vst3/ZamComp.vst3",
                                {{"Threshold", "-30"}, {"Ratio", "4"}},
                                [] (double distortion, double ratioDb, double level)
                                {
                                    // 20 dB apart at the input, both above the threshold: a 4:1
                                    // compressor leaves about a quarter of that, cleanly.
                                    EXPECT_GT (level, 0.01);
                                    EXPECT_LT (ratioDb, 10.0)
                                        << "the compressor did not narrow the loud and quiet halves";
                                    EXPECT_GT (ratioDb, 3.0);
                                    EXPECT_LT (distortion, 0.05);
                                }}),
    [] (const ::testing::TestParamInfo<SlotCase>& info) { return std::string (info.param.name); });

TEST_F (EndToEnd, AfterAKillTheNextStartSaysSoAndBringsTheSessionBack)
{
    const auto songFile = root["Kill Song.wav"];
    ASSERT_TRUE (kv::test::writeAudioFile (songFile, noiseSong (8.0), rate));
    auto session = sessionFor (songFile, 8.0);
    session.playback.loop = true;
    session.playback.loopStart = 2.0;
    session.playback.loopEnd = 4.0;
    session.playback.speed = 0.75;
    session.slots[0].used = true;
    session.slots[0].description.name = "Kalmstak";
    session.slots[0].description.pluginFormatName = "Built-in";
    session.slots[0].description.fileOrIdentifier = "builtin:kalmstak";
    writeSession (session);

    start();
    ASSERT_TRUE (waitForLogLine (log, "Loading plugin: Brammock Guitars: Kalmstak"))
        << log.loadFileAsString();
    // Playing, the loop switched off by its key, the session saved by itself a while later: then killed.
    const auto sessionFile = dataFolder.getChildFile ("session.korvalint");
    press ("space");
    press ("l");
    bool saved = false;
    for (int waited = 0; waited < 2 * patienceMs && !saved; waited += 100)
    {
        const auto now = kv::Project::load (sessionFile);
        saved = now.has_value() && now->hasPlayback && !now->playback.loop;
        if (!saved)
            juce::Thread::sleep (100);
    }
    ASSERT_TRUE (saved) << "the loop switched off never reached the session\n" << log.loadFileAsString();
    program->signal (SIGKILL);
    ASSERT_TRUE (program->waitForExit().has_value());
    program.reset();

    start();
    ASSERT_TRUE (waitForLogLine (log, "Loading plugin: Brammock Guitars: Kalmstak"))
        << log.loadFileAsString();
    const auto text = log.loadFileAsString();
    EXPECT_TRUE (text.contains ("Last run ended unexpectedly")) << text;
    EXPECT_TRUE (text.contains ("Restoring last session")) << text;
    screenshot ("after-kill");
    quit();

    const auto back = kv::Project::load (sessionFile);
    ASSERT_TRUE (back.has_value());
    ASSERT_TRUE (back->hasPlayback);
    EXPECT_EQ (back->playback.file, songFile.getFullPathName());
    EXPECT_FALSE (back->playback.loop);
    EXPECT_NEAR (back->playback.loopStart, 2.0, 1e-6);
    EXPECT_NEAR (back->playback.loopEnd, 4.0, 1e-6);
    EXPECT_NEAR (back->playback.speed, 0.75, 1e-6);
    EXPECT_TRUE (back->slots[0].used);
    EXPECT_EQ (back->slots[0].description.fileOrIdentifier, "builtin:kalmstak");
    EXPECT_GT (back->slots[0].state.getSize(), 0u) << "the amplifier was not running to give its state";
}
} // namespace kv::e2e
