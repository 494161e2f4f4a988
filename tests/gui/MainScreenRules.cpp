#include "UiTestSupport.h"
#include "audio/BeatGrid.h"
#include "main/MainLayout.h"

// The main screen's layout and display rules, checked as plain functions.
using namespace kv;
using namespace kv::uitest;

namespace
{
class MainScreenRules : public LookFixture
{
};

const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92");
const juce::String middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");
} // namespace

TEST_F (MainScreenRules, ChooserWidthsFollowTheirTexts)
{
    struct Case
    {
        const char* what;
        int (*rule) (int);
        int text, width;
    };
    const Case cases[] = {
        {"short song name", layout::fileButtonWidth, 119, 150},
        {"song name at the threshold", layout::fileButtonWidth, 120, 150},
        {"long song name", layout::fileButtonWidth, 200, 230},
        {"very long song name", layout::fileButtonWidth, 900, 360},
        {"short set name", layout::setMenuButtonWidth, 40, 150},
        {"very long set name", layout::setMenuButtonWidth, 900, 300},
        {"back to set, long", layout::backToSetButtonWidth, 900, 220},
        {"back to set, short", layout::backToSetButtonWidth, 50, 76},
        {"input, short", layout::inputPickWidth, 79, 110},
        {"input, long", layout::inputPickWidth, 120, 150},
        {"input, very long", layout::inputPickWidth, 400, 220},
        {"output, short", layout::outputPickWidth, 43, 70},
        {"output, long", layout::outputPickWidth, 60, 86},
        {"output, very long", layout::outputPickWidth, 300, 120},
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.rule (c.text), c.width) << c.what;
}

TEST_F (MainScreenRules, PlacesEveryWidget)
{
    layout::Measures m;
    m.fileText = 60; // a short name: 150 wide
    m.setMenuText = 60;
    m.inputText = 70;
    m.outputText = 40;
    m.playbackTitle = 80;
    m.tabsPreferred = 90;
    m.speedKeyLabels = 60;
    m.speedKeyValues = 50;
    const auto p = layout::place (m);

    using R = juce::Rectangle<int>;
    const std::pair<const char*, std::pair<R, R>> table[] = {
        {"gear", {p.gear, R (864, 12, 34, 28)}},
        {"badge", {p.updateBadge, R (887, 7, 15, 15)}},
        {"help", {p.help, R (824, 12, 34, 28)}},
        {"tips", {p.tips, R (784, 12, 34, 28)}},
        {"tabs", {p.tabs, R (128, 69, 90, 22)}},
        {"speed/key", {p.speedKey, R (228, 69, 132, 22)}},
        {"song button", {p.file, R (736, 69, 150, 22)}},
        {"set menu", {p.setMenu, R (736, 69, 150, 22)}},
        {"set view", {p.setView, R (20, 96, 880, 118)}},
        {"waveform", {p.waveform, R (34, 104, 852, 70)}},
        {"to start", {p.toStart, R (34, 180, 34, 28)}},
        {"play", {p.play, R (74, 180, 34, 28)}},
        {"stop", {p.stop, R (114, 180, 34, 28)}},
        {"loop", {p.loop, R (154, 180, 34, 28)}},
        {"return", {p.returnButton, R (194, 180, 34, 28)}},
        {"take", {p.take, R (234, 180, 64, 28)}},
        {"clear take", {p.clearTake, R (302, 180, 28, 28)}},
        {"count-in settings", {p.countInSettings, R (852, 180, 34, 28)}},
        {"click", {p.click, R (814, 180, 34, 28)}},
        {"count-in", {p.countIn, R (776, 180, 34, 28)}},
        {"tempo", {p.tempo, R (658, 180, 112, 28)}},
        {"input", {p.inputPick, R (572, 233, 110, 22)}},
        {"tuner", {p.tuner, R (488, 233, 76, 22)}},
        {"input meter", {p.inputMeter, R (40, 286, 10, 170)}},
        {"mute", {p.mute, R (35, 463, 20, 18)}},
        {"slot 1", {p.slots[0], R (74, 276, 132, 186)}},
        {"slot 2", {p.slots[1], R (226, 276, 132, 186)}},
        {"slot 3", {p.slots[2], R (378, 276, 132, 186)}},
        {"slot 4", {p.slots[3], R (530, 276, 132, 186)}},
        {"blend", {p.blend, R (740, 281, 130, 130)}},
        {"level", {p.level, R (740, 436, 44, 44)}},
        {"output", {p.outputPick, R (818, 233, 70, 22)}},
        {"footer", {p.footer, R (598, 506, 300, 46)}},
        {"meter L", {p.outputMeterL, R (842, 434, 10, 48)}},
        {"meter R", {p.outputMeterR, R (856, 434, 10, 48)}},
        {"previous project", {p.prevProject, R (84, 514, 30, 30)}},
        {"next project", {p.nextProject, R (116, 514, 30, 30)}},
        {"project", {p.project, R (152, 514, 220, 30)}},
        {"save", {p.save, R (378, 514, 64, 30)}},
    };
    for (const auto& [what, rects] : table)
        EXPECT_EQ (rects.first, rects.second) << what;
    EXPECT_TRUE (p.backToSet.isEmpty()); // hidden: not placed
}

TEST_F (MainScreenRules, BackToSetAndTheChipPushTheSongButton)
{
    layout::Measures m;
    m.fileText = 400; // capped at 330: 360 wide, from 526
    m.playbackTitle = 80;
    m.tabsPreferred = 90;
    m.speedKeyLabels = 60;
    m.speedKeyValues = 50;

    auto p = layout::place (m);
    EXPECT_EQ (p.file, juce::Rectangle<int> (526, 69, 360, 22));

    // A long back-to-set text: 220 wide, the chip follows it 8 later and the
    // song button starts 10 after the chip, ending 14 before the panel's edge.
    m.backToSetVisible = true;
    m.backToSetText = 500;
    p = layout::place (m);
    EXPECT_EQ (p.backToSet, juce::Rectangle<int> (228, 69, 220, 22));
    EXPECT_EQ (p.speedKey.getX(), 456);
    EXPECT_EQ (p.file, juce::Rectangle<int> (598, 69, 900 - 588 - 24, 22));
    EXPECT_EQ (p.file.getRight(), 886);
}

TEST_F (MainScreenRules, FixedDigitWidthAndStatusPill)
{
    const auto font = uiFont (13.0f, false);
    const float zero = textWidth (font, "0");
    EXPECT_FLOAT_EQ (layout::fixedDigitWidth (font, "11:11"), 4.0f * zero + textWidth (font, ":"));
    EXPECT_FLOAT_EQ (layout::fixedDigitWidth (font, "1:11"), layout::fixedDigitWidth (font, "8:88"));
    EXPECT_FLOAT_EQ (layout::fixedDigitWidth (font, "-"), textWidth (font, "-"));

    // 12 left of the tuner, level with it.
    const auto pill = layout::statusPill ({488, 233, 76, 22}, 66);
    EXPECT_EQ (pill, juce::Rectangle<int> (488 - 12 - 100, 233, 100, 22));

    const juce::Rectangle<int> returnButton (194, 180, 34, 28), take (234, 180, 64, 28),
        clear (302, 180, 28, 28);
    EXPECT_EQ (layout::timeStartX (clear, take, returnButton), 342);
    EXPECT_EQ (layout::timeStartX (std::nullopt, take, returnButton), 310);
    EXPECT_EQ (layout::timeStartX (std::nullopt, std::nullopt, returnButton), 240);
}

TEST_F (MainScreenRules, MixValues)
{
    const auto [inCentre, playCentre] = mixGains (0.0);
    EXPECT_EQ (gainText (inCentre), minus + "3.0 dB");
    EXPECT_EQ (gainText (playCentre), minus + "3.0 dB");

    // The input end: 0.0 dB without any sign, the song off; out of range is limited.
    for (const double blend : {-1.0, -5.0})
    {
        const auto [in, play] = mixGains (blend);
        EXPECT_EQ (gainText (in), "0.0 dB");
        EXPECT_EQ (gainText (play), "off");
    }
    EXPECT_EQ (gainText (0.0005), "off");
    EXPECT_EQ (gainText (1e-6 + 0.0005), minus + "66.0 dB");
    EXPECT_EQ (gainText (0.999999), "0.0 dB"); // "-0.0" never shows

    // Fully visible while dragging and until 400 ms before the hold ends, then fading.
    EXPECT_DOUBLE_EQ (mixOpacity (true, 0.0, 5000.0), 1.0);
    EXPECT_DOUBLE_EQ (mixOpacity (false, 2000.0, 1000.0), 1.0);
    EXPECT_DOUBLE_EQ (mixOpacity (false, 2000.0, 1800.0), 0.5);
    EXPECT_DOUBLE_EQ (mixOpacity (false, 2000.0, 2100.0), 0.0);
}

TEST_F (MainScreenRules, SetSummary)
{
    EXPECT_EQ (setSummaryText (12, 2825.0), "12 SONGS" + middleDot + "47:05");
    EXPECT_EQ (setSummaryText (1, 59.6), "1 SONG" + middleDot + "1:00");
    EXPECT_EQ (setSummaryText (3, 3725.2), "3 SONGS" + middleDot + "62:05");
}

TEST_F (MainScreenRules, TempoChipAndTimeText)
{
    const auto sixEight = BeatGrid::uniform (92.4, 0.5, 60.0, 6);
    const auto threeFour = BeatGrid::uniform (120.0, 0.5, 60.0, 3);
    BeatGrid oneBeat;
    oneBeat.beats = {1.0};

    EXPECT_EQ (tempoChipText (false, false, nullptr, 0.0), "TEMPO");
    EXPECT_EQ (tempoChipText (false, true, nullptr, 0.0), "NO TEMPO");
    EXPECT_EQ (tempoChipText (false, true, &oneBeat, 0.0), "NO TEMPO");
    EXPECT_EQ (tempoChipText (true, true, &sixEight, 0.0), juce::String::fromUTF8 ("ANALYSING\xe2\x80\xa6"));
    EXPECT_EQ (tempoChipText (false, true, &sixEight, 10.0), "92 BPM" + middleDot + "6/8");
    EXPECT_EQ (tempoChipText (false, true, &threeFour, 10.0), "120 BPM" + middleDot + "3/4");

    // 120 BPM in 3/4 from 0.5 s: bar 3 starts at 3.5 s; beat 2 of it at 4.0 s.
    EXPECT_EQ (transportTimeText (&threeFour, 4.1, 0.5, 232.0), "3.2|0:04|3:52");
    EXPECT_EQ (transportTimeText (&threeFour, 0.2, 0.5, 232.0), "-|0:00|3:52");
    EXPECT_EQ (transportTimeText (nullptr, 41.7, 0.0, 232.0), "0:41|3:52");
    EXPECT_EQ (transportTimeText (&oneBeat, 41.7, 0.0, 232.0), "0:41|3:52");
}

TEST_F (MainScreenRules, ShortVersion)
{
    const std::pair<const char*, const char*> cases[] = {
        {"1.2.0", "1.2"},   {"1.2.3", "1.2.3"}, {"2.0", "2.0"},
        {"1.1.1", "1.1.1"}, {"3.0.0", "3.0"},   {"1.2.0.0", "1.2.0.0"},
    };
    for (const auto& [version, shown] : cases)
        EXPECT_EQ (shortVersionOf (version), shown) << version;
}

TEST_F (MainScreenRules, FooterLatency)
{
    // 48 kHz, 64 in, 32 out, a 128-sample buffer: 4.0 + 3.3 ms.
    const auto device = deviceLatency (48000.0, 64, 32, 128);
    EXPECT_NEAR (device.inMs, 4.0, 1e-9);
    EXPECT_NEAR (device.outMs, 10.0 / 3.0, 1e-9);
    EXPECT_EQ (footerText (device, 0.0, "1.1.1"), "7.3 ms" + middleDot + "v1.1.1");
    EXPECT_EQ (footerText ({}, 5.0, "1.2"), "v1.2");
    EXPECT_EQ (footerText (deviceLatency (0.0, 64, 32, 128), 0.0, "1.2"), "v1.2");

    EXPECT_DOUBLE_EQ (pluginLatencyMs (48000.0, 480), 10.0);
    EXPECT_DOUBLE_EQ (pluginLatencyMs (48000.0, -64), 0.0);
    EXPECT_DOUBLE_EQ (pluginLatencyMs (0.0, 480), 0.0);

    EXPECT_EQ (footerTooltip ({}, 3.0, {}), "");
    EXPECT_EQ (footerTooltip (device, 10.0, {"ZamComp", "Fake"}),
               "Instrument to output: 17.3 ms\n"
               "Interface in (incl. buffer): 4.0 ms\n"
               "Plugins (ZamComp, Fake): 10.0 ms\n"
               "Interface out (incl. buffer): 3.3 ms\n"
               "Like standing 5.9 m from your amp (sound travels 34 cm per ms)");
    EXPECT_TRUE (footerTooltip (device, 0.0, {}).contains ("\nPlugins: 0.0 ms\n"));

    EXPECT_EQ (loadLampTooltip (0), "Load: fine");
    EXPECT_TRUE (loadLampTooltip (1).startsWith ("Load: tight"));
    EXPECT_TRUE (loadLampTooltip (2).endsWith ("or fewer plugins"));
}

TEST_F (MainScreenRules, ChooserTexts)
{
    EXPECT_EQ (inputPickText (true, true, 0, false), "Input 1 (mono)");
    EXPECT_EQ (inputPickText (true, true, 2, true), "Input 3+4 (stereo)");
    EXPECT_EQ (inputPickText (false, false, 5, true), "Input 1 (mono)");
    EXPECT_EQ (inputPickText (false, true, 0, false), "No audio device");
    EXPECT_EQ (outputPickText (false, false, 4, false), "Out 1+2");
    EXPECT_EQ (outputPickText (false, true, 4, false), "No output");
    EXPECT_EQ (outputPickText (true, true, 2, false), "Out 3");
    EXPECT_EQ (outputPickText (true, true, 0, true), "Out 1+2");
}

TEST_F (MainScreenRules, SlotCardTags)
{
    EXPECT_EQ (formatTag ("AudioUnit"), "AU");
    EXPECT_EQ (formatTag ("Built-in"), "BUILT-IN");
    EXPECT_EQ (formatTag ("VST3"), "VST3");
    EXPECT_EQ (formatTag (""), "");
    EXPECT_EQ (channelTag (1, 1), "MONO");
    EXPECT_EQ (channelTag (1, 2), juce::String::fromUTF8 ("M\xe2\x86\x92S"));
    EXPECT_EQ (channelTag (2, 2), "ST");
    EXPECT_EQ (channelTag (2, 1), "ST");
    EXPECT_EQ (failedNotice (""),
               "Plugin error while processing audio. Bypassed. Click the name to reload it.");
    EXPECT_EQ (failedNotice ("changing its preset (no such preset)"),
               "Plugin error while changing its preset. Bypassed. Click the name to reload it.");
}

TEST_F (MainScreenRules, TooltipPieces)
{
    EXPECT_EQ (keyPiece (-1, "L"), "");
    EXPECT_EQ (keyPiece (76, "L"), " [L]");

    struct Case
    {
        const char *back, *forward;
        double seconds;
        juce::String expected;
    };
    const Case cases[] = {
        {" [<]", " [>]", 5.0, middleDot + "[<] [>] jump 5 s"},
        {" [<]", " [>]", 2.5, middleDot + "[<] [>] jump 2.5 s"},
        {" [<]", " [>]", 10.0, middleDot + "[<] [>] jump 10 s"},
        {"", " [>]", 5.0, middleDot + " [>] jump 5 s"}, // the dot, two blanks, the key
        {" [<]", "", 5.0, middleDot + "[<] jump 5 s"},
        {"", "", 5.0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ (jumpPiece (c.back, c.forward, c.seconds), c.expected) << c.back << c.forward << c.seconds;

    EXPECT_EQ (songLevelTip (-8.8, -14.2), "Level " + minus + "8.8 dB" + middleDot + "song " + minus +
                                               "14.2 LUFS, plays at " + minus + "23 LUFS");
    EXPECT_TRUE (songLevelTip (0.0, -23.0).startsWith ("Level 0.0 dB"));
}
