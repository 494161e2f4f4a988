#include "UiTestSupport.h"
#include "app/WindowGeometry.h"
#include "app/gui/ScaledContent.h"
#include "audio/BeatGrid.h"
#include "main/MainComponent.h"
#include "support/FakeProcessors.h"
#include "support/SignalFixtures.h"
#include "support/TempFolder.h"
#include "ui/Draw.h"

// The main screen built for real (no device, session or set): its layout in
// design units and through the window's scaling, its painting, tooltips and
// the displays that follow the player, the chain and the device.
using namespace kv;
using namespace kv::uitest;

namespace
{
const juce::String middleDot = juce::String::fromUTF8 (" \xc2\xb7 ");
constexpr double rate = 48000.0;

class MainScreenTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        screen = std::make_unique<MainComponent> (MainComponent::Options{false, folder.get()});
    }

    void TearDown() override { screen.reset(); }

    /** A generated song of `seconds`, applied as a load would apply it. */
    std::shared_ptr<Song> loadSong (double seconds = 20.0, double gainDb = 0.0, double loudness = 0.0)
    {
        auto song = makeSong (test::makeSine (2, rate, seconds, 220.0, 0.5f), rate, folder["song.wav"], rate);
        song->gainDb = gainDb;
        song->loudness = loudness;
        screen->applySong (song, {}, std::nullopt, screen->songGeneration, song);
        return song;
    }

    /** A 92.4 BPM grid in 6/8 from 0.5 s, the playhead at `seconds`. */
    void useGrid (double seconds)
    {
        screen->tempoAnalysing = false;
        screen->applyGrid (std::make_shared<const BeatGrid> (BeatGrid::uniform (92.4, 0.5, 20.0, 6)));
        screen->engine.player.shownPosition = (juce::int64) (seconds * rate);
        screen->updateTransport();
    }

    test::TempFolder folder{"kv-main-screen"};
    std::unique_ptr<MainComponent> screen;
};

bool isInk (juce::Colour c)
{
    return c.getAlpha() > 200 && c.getBrightness() < 0.45f;
}

/** Leftmost column in [from, to) of the transport row that holds text-dark pixels; -1 when none. */
int firstInkColumn (const juce::Image& image, int from, int to)
{
    for (int x = from; x < to; ++x)
        for (int y = layout::transportRowY + 4; y < layout::transportRowY + layout::transportRowHeight - 4;
             ++y)
            if (isInk (image.getPixelAt (x, y)))
                return x;
    return -1;
}
} // namespace

TEST_F (MainScreenTest, WidgetsSitWhereTheLayoutPutsThem)
{
    auto& s = *screen;
    const auto pickFont = uiFont (12.0f, false);
    const auto inputWidth =
        layout::inputPickWidth (layout::ceilWidth (pickFont, s.inputPick.getButtonText()));
    const auto outputWidth =
        layout::outputPickWidth (layout::ceilWidth (pickFont, s.outputPick.getButtonText()));
    EXPECT_EQ (s.inputPick.getButtonText(), "Input 1 (mono)");
    EXPECT_EQ (s.outputPick.getButtonText(), "Out 1+2");

    using R = juce::Rectangle<int>;
    const std::pair<juce::Component*, R> table[] = {
        {&s.gearButton, R (864, 12, 34, 28)},
        {&s.updateBadge, R (887, 7, 15, 15)},
        {&s.helpButton, R (824, 12, 34, 28)},
        {&s.tipsButton, R (784, 12, 34, 28)},
        {&s.fileButton, R (736, 69, 150, 22)}, // "No file" is short
        {&s.setMenuButton, R (736, 69, 150, 22)},
        {&s.setView, R (20, 96, 880, 118)},
        {&s.waveform, R (34, 104, 852, 70)},
        {&s.toStartButton, R (34, 180, 34, 28)},
        {&s.playButton, R (74, 180, 34, 28)},
        {&s.stopButton, R (114, 180, 34, 28)},
        {&s.loopButton, R (154, 180, 34, 28)},
        {&s.returnButton, R (194, 180, 34, 28)},
        {&s.takeButton, R (234, 180, 64, 28)},
        {&s.clearTakeButton, R (302, 180, 28, 28)},
        {&s.countInSettingsButton, R (852, 180, 34, 28)},
        {&s.clickButton, R (814, 180, 34, 28)},
        {&s.countInButton, R (776, 180, 34, 28)},
        {&s.tempoButton, R (658, 180, 112, 28)},
        {&s.inputPick, R (682 - inputWidth, 233, inputWidth, 22)},
        {&s.tunerButton, R (682 - inputWidth - 84, 233, 76, 22)},
        {&s.inputMeter, R (40, 286, 10, 170)},
        {&s.muteButton, R (35, 463, 20, 18)},
        {s.slotCards[0].get(), R (74, 276, 132, 186)},
        {s.slotCards[1].get(), R (226, 276, 132, 186)},
        {s.slotCards[2].get(), R (378, 276, 132, 186)},
        {s.slotCards[3].get(), R (530, 276, 132, 186)},
        {&s.blendKnob, R (740, 281, 130, 130)},
        {&s.levelKnob, R (740, 436, 44, 44)},
        {&s.outputPick, R (888 - outputWidth, 233, outputWidth, 22)},
        {&s.footerLabel, R (598, 506, 300, 46)},
        {&s.outputMeterL, R (842, 434, 10, 48)},
        {&s.outputMeterR, R (856, 434, 10, 48)},
        {&s.prevProjectButton, R (84, 514, 30, 30)},
        {&s.nextProjectButton, R (116, 514, 30, 30)},
        {&s.projectButton, R (152, 514, 220, 30)},
        {&s.saveButton, R (378, 514, 64, 30)},
    };
    for (const auto& [widget, expected] : table)
        EXPECT_EQ (widget->getBounds(), expected) << widget->getName() << " " << widget->getComponentID();

    // The tabs sit right of the panel title; the speed/key chip right of them.
    const int title = layout::ceilWidth (uiFont (13.0f, true).withExtraKerningFactor (0.14f), "PLAYBACK");
    EXPECT_EQ (s.tabs.getBounds(), R (20 + title + 28, 69, s.tabs.getPreferredWidth(), 22));
    EXPECT_EQ (s.speedKeyChip.getX(), s.tabs.getRight() + 10);

    // The load lamp stands just left of the right-aligned footer text; the scan status fills up to it.
    EXPECT_EQ (s.footerLabel.getText(), "v" + shortVersion());
    EXPECT_EQ (s.loadLamp.getY(), 506);
    EXPECT_LT (s.loadLamp.getRight(), s.footerLabel.getRight());
    EXPECT_EQ (s.scanStatusLabel.getX(), s.saveButton.getRight() + 16);
    EXPECT_EQ (s.scanStatusLabel.getRight(), s.loadLamp.getX() - 14);
}

TEST_F (MainScreenTest, LongSongNameAndBackToSetButton)
{
    auto& s = *screen;
    s.fileButton.setButtonText (juce::String::repeatedString ("A very long song file name ", 8));
    s.resized();
    EXPECT_EQ (s.fileButton.getBounds(), juce::Rectangle<int> (526, 69, 360, 22));

    s.backToSetButton.setButtonText (juce::String::repeatedString ("Back to a set with a long name ", 6));
    s.backToSetButton.setVisible (true);
    s.resized();
    EXPECT_EQ (s.backToSetButton.getBounds(), juce::Rectangle<int> (s.tabs.getRight() + 10, 69, 220, 22));
    EXPECT_EQ (s.speedKeyChip.getX(), s.backToSetButton.getRight() + 8);
    // The chip reaches into the song button, which now starts after it and ends 14 before the edge.
    EXPECT_EQ (s.fileButton.getX(), s.speedKeyChip.getRight() + 10);
    EXPECT_EQ (s.fileButton.getRight(), 886);
}

TEST_F (MainScreenTest, ScaledWindowMapsTheLayoutToPixels)
{
    namespace wg = windowgeometry;
    ScaledContent content;
    content.mainComponent = std::move (screen);
    content.addAndMakeVisible (*content.mainComponent);
    auto& s = *content.mainComponent;

    for (const double scale : {0.75, 1.25, 2.0})
    {
        SCOPED_TRACE (scale);
        const auto size = wg::contentSizeFor (scale);
        content.setSize (size.x, size.y);
        EXPECT_DOUBLE_EQ (s.uiScale, scale);
        EXPECT_EQ (s.getBounds(), juce::Rectangle<int> (0, 0, 920, 552)); // laid out in design units

        for (juce::Component* widget : {(juce::Component*)&s.gearButton, (juce::Component*)&s.playButton,
                                        (juce::Component*)&s.waveform, (juce::Component*)s.slotCards[3].get(),
                                        (juce::Component*)&s.saveButton, (juce::Component*)&s.blendKnob})
        {
            const auto design = widget->getBounds().toFloat();
            const auto shown = content.getLocalArea (widget, widget->getLocalBounds().toFloat());
            EXPECT_NEAR (shown.getX(), design.getX() * scale, 0.01);
            EXPECT_NEAR (shown.getY(), design.getY() * scale, 0.01);
            EXPECT_NEAR (shown.getWidth(), design.getWidth() * scale, 0.01);
            EXPECT_NEAR (shown.getHeight(), design.getHeight() * scale, 0.01);
        }

        // The picture at this size: the play button's chip where the layout says.
        const auto image = content.createComponentSnapshot (content.getLocalBounds());
        keepPicture (image, "MainScreen-scale-" + juce::String (scale, 2), 1);
        const auto play = s.playButton.getBounds().toFloat() * (float)scale;
        EXPECT_FALSE (near (image.getPixelAt ((int)(play.getX() + 3.0f * scale), (int)play.getCentreY()),
                            palette::panel, 8));
        EXPECT_TRUE (pixelIs (image, 5.0f * (float)scale, 5.0f * (float)scale, palette::head));
    }
}

TEST_F (MainScreenTest, PaintsWithoutAndWithASong)
{
    auto& s = *screen;
    auto image = render (s);
    keepPicture (image, "MainScreen-empty", 1);
    EXPECT_TRUE (pixelIs (image, 5, 5, palette::head));
    EXPECT_TRUE (pixelIs (image, 5, 540, palette::head));
    EXPECT_TRUE (pixelIs (image, 5, 58, palette::page));
    EXPECT_EQ (firstInkColumn (image, 310, 640), -1); // no time, no dot, no " / "

    loadSong();
    useGrid (7.3);
    s.mixDragging = true;
    s.engine.blend = -0.5f;
    s.engine.inputMute = true;
    s.repaint();
    image = render (s);
    keepPicture (image, "MainScreen-song", 1);
    EXPECT_NE (firstInkColumn (image, 310, 640), -1);

    // The mix values show while the blend is worked: ink in the value row under INPUT and PLAYBACK.
    auto inkIn = [&image] (juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (isInk (image.getPixelAt (x, y)))
                    return true;
        return false;
    };
    EXPECT_TRUE (inkIn ({718, 414, 84, 14}));
    EXPECT_TRUE (inkIn ({808, 414, 84, 14}));
    s.mixDragging = false;
    s.mixHoldUntilMs = 0.0;
    image = render (s);
    EXPECT_FALSE (inkIn ({718, 414, 84, 14}));
}

TEST_F (MainScreenTest, SetTabShowsTheSetSummaryInsteadOfTheTime)
{
    auto& s = *screen;
    loadSong();
    useGrid (5.0);
    s.setTab = true;
    s.setMenuButton.setVisible (true);
    const juce::Rectangle<int> summary (s.setMenuButton.getX() - 230, 64, 220, 32);
    auto creamIn = [&summary] (const juce::Image& image)
    {
        int n = 0;
        for (int y = summary.getY(); y < summary.getBottom(); ++y)
            for (int x = summary.getX(); x < summary.getRight(); ++x)
                n += image.getPixelAt (x, y).getBrightness() > 0.7f ? 1 : 0;
        return n;
    };

    // An empty set: nothing in the header band, no time in the body.
    auto image = render (s);
    EXPECT_EQ (creamIn (image), 0);
    EXPECT_EQ (firstInkColumn (image, 310, 640), -1);

    SetSong song;
    song.length = 100.0;
    s.setList.songs = {song, song};
    image = render (s);
    keepPicture (image.getClippedImage (layout::playPanel), "MainScreen-set-summary");
    EXPECT_GT (creamIn (image), 20);
}

TEST_F (MainScreenTest, SpeedKeyChipMakesRoom)
{
    auto& s = *screen;
    loadSong();
    const int narrow = s.speedKeyChip.getWidth();
    s.wantedSpeed = 0.75;
    s.wantedSemitones = -2.5;
    s.updateTransport();
    EXPECT_GT (s.speedKeyChip.getWidth(), narrow);
    EXPECT_GE (s.fileButton.getX(), s.speedKeyChip.getRight() + 10);
}

TEST_F (MainScreenTest, TimeDisplay)
{
    auto& s = *screen;
    EXPECT_EQ (s.timeText(), "");

    loadSong (232.0);
    s.engine.player.shownPosition = (juce::int64) (41.5 * rate);
    EXPECT_EQ (s.timeText(), "0:41|3:52");

    // 92.4 BPM in 6/8 from 0.5 s: a bar lasts 6 × 60 / 92.4 s.
    useGrid (0.5 + 2.0 * 6.0 * 60.0 / 92.4 + 0.01);
    EXPECT_EQ (s.timeText(), "3.1|0:08|3:52");
    s.engine.player.shownPosition = (juce::int64) (0.2 * rate);
    EXPECT_EQ (s.timeText(), "-|0:00|3:52");

    // Without a grid the position starts where the bar.beat block would: right of
    // the clear-take button, else the take button, else the return button.
    s.applyGrid (nullptr);
    s.engine.player.shownPosition = (juce::int64) (5.0 * rate);
    struct Case
    {
        bool take, clearTake;
        int x;
    };
    for (const auto& c : {Case{true, true, 342}, Case{true, false, 310}, Case{false, false, 240}})
    {
        SCOPED_TRACE (c.x);
        s.takeButton.setVisible (c.take);
        s.clearTakeButton.setVisible (c.clearTake);
        const auto image = render (s);
        const int first = firstInkColumn (image, c.x - 4, 640);
        EXPECT_GE (first, c.x);
        EXPECT_LE (first, c.x + 4);
    }
}

TEST_F (MainScreenTest, StatusPill)
{
    auto& s = *screen;
    const auto font = uiFont (10.5f, true).withExtraKerningFactor (0.1f);
    struct Case
    {
        bool muted, takeInstead;
        const char* text; // nullptr: no pill
        juce::Colour pill, mark;
    };
    const auto takePill = juce::Colour ((juce::uint8) (palette::rust.getRed() * 0.8f),
                                        (juce::uint8) (palette::rust.getGreen() * 0.8f),
                                        (juce::uint8) (palette::rust.getBlue() * 0.8f));
    const Case cases[] = {
        {false, false, nullptr, {}, {}},
        {true, false, "INPUT MUTED", palette::cream, palette::meterHot},
        {false, true, "PLAYING YOUR TAKE", takePill, palette::cream},
        {true, true, "INPUT MUTED", palette::cream, palette::meterHot},
    };
    const auto empty = render (s);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.text != nullptr ? c.text : "none"));
        s.engine.inputMute = c.muted;
        s.takeInsteadShown = c.takeInstead;
        const auto image = render (s);
        if (c.text == nullptr)
        {
            const auto pill = layout::statusPill (s.tunerButton.getBounds(), 80).toFloat();
            EXPECT_TRUE (pixelIs (image, pill.getRight() - 6.0f, pill.getCentreY(),
                                  empty.getPixelAt ((int)pill.getRight() - 6, (int)pill.getCentreY())));
            continue;
        }
        const auto pill =
            layout::statusPill (s.tunerButton.getBounds(), layout::ceilWidth (font, c.text)).toFloat();
        EXPECT_EQ (pill.getRight(), (float)s.tunerButton.getX() - 12.0f);
        EXPECT_TRUE (pixelIs (image, pill.getX() + 6.0f, pill.getY() + 11.0f, c.pill, 3));
        EXPECT_TRUE (pixelIs (image, pill.getX() + 14.0f, pill.getY() + 11.0f, c.mark, 3));
        EXPECT_TRUE (pixelIs (image, pill.getRight() - 4.0f, pill.getY() + 11.0f, c.pill, 3));
        keepPicture (image.getClippedImage (layout::inputPanel), juce::String ("MainScreen-pill-") + c.text);
    }
}

TEST_F (MainScreenTest, Tooltips)
{
    auto& s = *screen;
    s.keys = KeyBindings::defaults();
    s.updateTips();
    const auto& strokes = s.keys.strokes;
    auto keyOf = [&strokes] (KeyBindings::Action a) { return "[" + strokes[(size_t)a].label + "]"; };

    EXPECT_EQ (s.loopButton.getTooltip(),
               "Loop on / off " + keyOf (KeyBindings::loop) + middleDot + "drag in the waveform to set it");
    EXPECT_EQ (s.toStartButton.getTooltip(), "To the start (loop start) " + keyOf (KeyBindings::toStart) +
                                                 middleDot + keyOf (KeyBindings::back) + " " +
                                                 keyOf (KeyBindings::forward) + " jump 5 s");
    EXPECT_EQ (s.setView.nextButton.getTooltip(), "Next song " + keyOf (KeyBindings::nextSong));
    EXPECT_EQ (s.fileButton.getTooltip(), "Load a song (or drop a file onto the window)");
    EXPECT_EQ (s.tipsButton.getTooltip(), "Tips on / off");

    struct Case
    {
        const char* what;
        std::function<void (MainComponent&)> change;
        juce::SettableTooltipClient* widget;
        juce::String expected;
    };
    const Case cases[] = {
        {"loop key unassigned", [] (MainComponent& m) { m.keys.strokes[KeyBindings::loop] = {}; },
         &s.loopButton, "Loop on / off" + middleDot + "drag in the waveform to set it"},
        {"jump step 2.5", [] (MainComponent& m) { m.keys.jumpSeconds = 2.5; }, &s.toStartButton,
         "To the start (loop start) " + keyOf (KeyBindings::toStart) + middleDot + keyOf (KeyBindings::back) +
             " " + keyOf (KeyBindings::forward) + " jump 2.5 s"},
        {"jump step 10", [] (MainComponent& m) { m.keys.jumpSeconds = 10.0; }, &s.toStartButton,
         "To the start (loop start) " + keyOf (KeyBindings::toStart) + middleDot + keyOf (KeyBindings::back) +
             " " + keyOf (KeyBindings::forward) + " jump 10 s"},
        {"no back and forward keys",
         [] (MainComponent& m)
         { m.keys.strokes[KeyBindings::back] = m.keys.strokes[KeyBindings::forward] = {}; },
         &s.toStartButton, "To the start (loop start) " + keyOf (KeyBindings::toStart)},
        {"input muted", [] (MainComponent& m) { m.engine.inputMute = true; }, &s.muteButton,
         "Your instrument is muted " + keyOf (KeyBindings::mute) + middleDot + "the song keeps playing"},
        {"recording", [] (MainComponent& m) { m.engine.take.state = 1; }, &s.takeButton,
         "Recording your input while the song plays " + keyOf (KeyBindings::record) + middleDot +
             "click: play your take"},
        {"take plays", [] (MainComponent& m) { m.engine.take.state = 2; }, &s.takeButton,
         "Your take plays instead of your input " + keyOf (KeyBindings::record) + middleDot + "click: off" +
             middleDot + "right-click: clear or export"},
        {"tips off", [] (MainComponent& m) { m.tips = false; }, &s.playButton, ""},
        {"tips off, tips button", [] (MainComponent& m) { m.tips = false; }, &s.tipsButton,
         "Tips are off. Click to show tips with keys."},
        {"tips off, set view", [] (MainComponent& m) { m.tips = false; }, &s.setView.practiseButton, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        s.keys = KeyBindings::defaults();
        s.tips = true;
        s.engine.inputMute = false;
        s.engine.take.state = 0;
        c.change (s);
        s.updateTips();
        EXPECT_EQ (c.widget->getTooltip(), c.expected);
    }
    EXPECT_FALSE (s.waveform.showTips);
    EXPECT_FALSE (s.slotCards[2]->showTips);

    s.tips = true;
    loadSong (10.0, -8.8, -14.2);
    const auto minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    EXPECT_EQ (s.fileButton.getTooltip(), "Level " + minus + "8.8 dB" + middleDot + "song " + minus +
                                              "14.2 LUFS, plays at " + minus + "23 LUFS");
}

TEST_F (MainScreenTest, TransportDisplayStates)
{
    auto& s = *screen;
    auto transportEnabled = [&s]
    {
        int n = 0;
        for (auto* b : {&s.toStartButton, &s.playButton, &s.stopButton, &s.loopButton, &s.returnButton})
            n += b->isEnabled() ? 1 : 0;
        return n;
    };

    EXPECT_EQ (transportEnabled(), 0);
    EXPECT_EQ (s.tempoButton.getButtonText(), "TEMPO");
    EXPECT_FALSE (s.tempoButton.isEnabled());
    EXPECT_FALSE (s.speedKeyChip.isEnabled());
    EXPECT_FALSE (s.clickButton.isEnabled());

    loadSong();
    EXPECT_EQ (transportEnabled(), 5);
    EXPECT_TRUE (s.tempoButton.isEnabled());
    EXPECT_TRUE (s.speedKeyChip.isEnabled());
    EXPECT_EQ (s.tempoButton.getButtonText(),
               juce::String::fromUTF8 ("ANALYSING\xe2\x80\xa6")); // detection runs
    EXPECT_FALSE (s.clickButton.isEnabled());

    s.tempoAnalysing = false;
    s.updateTransport();
    EXPECT_EQ (s.tempoButton.getButtonText(), "NO TEMPO");
    EXPECT_FALSE (s.clickButton.isEnabled());

    useGrid (5.0);
    EXPECT_EQ (s.tempoButton.getButtonText(), "92 BPM" + middleDot + "6/8");
    EXPECT_TRUE (s.clickButton.isEnabled());

    // A new analysis over an existing grid keeps the click usable.
    s.tempoAnalysing = true;
    s.updateTransport();
    EXPECT_EQ (s.tempoButton.getButtonText(), juce::String::fromUTF8 ("ANALYSING\xe2\x80\xa6"));
    EXPECT_TRUE (s.clickButton.isEnabled());
    s.tempoAnalysing = false;

    // The play button shows pause while playing is asked for.
    s.engine.player.play(); // asks for playing at once; the audio side takes the command later
    s.updateTransport();
    EXPECT_TRUE (s.playButton.icon == icons::pause());
    EXPECT_TRUE (s.playButton.getToggleState());
    s.engine.player.pause();
    s.updateTransport();
    EXPECT_FALSE (s.playButton.icon == icons::pause());

    // The speed/key chip follows the wanted values and shows the re-render.
    s.wantedSpeed = 0.8;
    s.wantedSemitones = -2.0;
    s.speedKeyDue = true;
    s.updateTransport();
    EXPECT_DOUBLE_EQ (s.speedKeyChip.speed, 0.8);
    EXPECT_DOUBLE_EQ (s.speedKeyChip.semitones, -2.0);
    EXPECT_TRUE (s.speedKeyChip.preparing);
    s.songLoading = true;
    s.updateTransport();
    EXPECT_FALSE (s.speedKeyChip.isEnabled());
}

TEST_F (MainScreenTest, WaveformFollowsTheLoop)
{
    auto& s = *screen;
    loadSong (60.0);
    useGrid (0.0);
    auto& player = s.engine.player;
    s.waveform.fitToLoop = true;
    s.waveform.followPlayhead = false;

    player.loop = true;
    player.loopStart = 10.0;
    player.loopEnd = 20.0;
    s.updateTransport();
    EXPECT_TRUE (s.waveform.loopOn);
    EXPECT_DOUBLE_EQ (s.waveform.loopEnd, 20.0);
    EXPECT_TRUE (s.waveform.zoomedIn());
    const auto fitted = s.waveform.viewStart;

    // Only switching the loop off moves nothing.
    player.loop = false;
    s.updateTransport();
    EXPECT_FALSE (s.waveform.loopOn);
    EXPECT_DOUBLE_EQ (s.waveform.viewStart, fitted);

    // Not while the user drags.
    s.waveform.dragging = Waveform::Drag::loopEnd;
    player.loopEnd = 40.0;
    s.updateTransport();
    EXPECT_DOUBLE_EQ (s.waveform.viewStart, fitted);
    s.waveform.dragging = Waveform::Drag::idle;

    // Clearing the loop shows the whole song and releases the fit.
    player.loopEnd = 10.0;
    s.updateTransport();
    EXPECT_FALSE (s.waveform.fitToLoop);
    EXPECT_TRUE (s.waveform.followPlayhead);
    EXPECT_FALSE (s.waveform.zoomedIn());
}

TEST_F (MainScreenTest, SlotCards)
{
    auto& s = *screen;
    using test::FakeProcessor;
    auto& chain = s.engine.chain;

    // Mono in, stereo out only.
    auto monoToStereo = std::make_unique<FakeProcessor> (
        FakeProcessor::Buses()
            .withInput ("Input", juce::AudioChannelSet::mono())
            .withOutput ("Output", juce::AudioChannelSet::stereo()),
        [] (const juce::AudioProcessor::BusesLayout& l)
        {
            return l.getMainInputChannelSet() == juce::AudioChannelSet::mono() &&
                   l.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
        },
        "Widener");
    juce::PluginDescription widener;
    widener.name = "Widener";
    widener.manufacturerName = "Tests";
    widener.pluginFormatName = "VST3";
    chain.setPlugin (0, std::move (monoToStereo), widener, {});

    juce::PluginDescription amp;
    amp.name = "Amp";
    amp.pluginFormatName = "AudioUnit";
    chain.setPlugin (1, std::make_unique<FakeProcessor> (FakeProcessor::stereoBuses()), amp, {});
    chain.slots[1].failed = true;

    juce::PluginDescription gone;
    gone.name = "Gone";
    chain.setMissing (2, gone, {});

    s.refreshCards();
    const auto& first = s.slotCards[0]->state;
    EXPECT_FALSE (first.empty);
    EXPECT_EQ (first.name, "Widener");
    EXPECT_EQ (first.maker, "Tests");
    EXPECT_EQ (first.detail, "VST3" + middleDot + juce::String::fromUTF8 ("M\xe2\x86\x92S"));
    EXPECT_FALSE (first.hasPrograms);
    EXPECT_EQ (s.slotProgramText[0], "0:");
    EXPECT_TRUE (s.slotCards[0]->openButton.isVisible());
    EXPECT_TRUE (s.slotCards[0]->bypassButton.isVisible());
    EXPECT_FALSE (s.slotCards[0]->presetButton.isVisible());

    const auto& failed = s.slotCards[1]->state;
    EXPECT_TRUE (failed.failed);
    EXPECT_EQ (failed.detail, "AU" + middleDot + "ST");
    EXPECT_EQ (failed.notice, "Plugin error while processing audio. Bypassed. Click the name to reload it.");
    EXPECT_FALSE (s.slotCards[1]->openButton.isVisible());
    EXPECT_FALSE (s.slotCards[1]->bypassButton.isVisible());

    EXPECT_TRUE (s.slotCards[2]->state.missing);
    EXPECT_FALSE (s.slotCards[2]->state.empty);
    EXPECT_FALSE (s.slotCards[2]->openButton.isVisible());
    EXPECT_TRUE (s.slotCards[3]->state.empty);
    EXPECT_EQ (s.slotCards[3]->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
    EXPECT_EQ (s.slotCards[0]->getMouseCursor(), juce::MouseCursor (juce::MouseCursor::NormalCursor));

    // Bypassed shows on the card's bypass button.
    chain.slots[0].bypass = true;
    s.refreshCards();
    EXPECT_TRUE (s.slotCards[0]->state.bypassed);
    EXPECT_TRUE (s.slotCards[0]->bypassButton.getToggleState());
}

TEST_F (MainScreenTest, SlotCardPresets)
{
    struct WithPrograms : test::FakeProcessor
    {
        WithPrograms() : FakeProcessor (stereoBuses()) {}
        int getNumPrograms() override { return 3; }
        int getCurrentProgram() override { return 2; }
        const juce::String getProgramName (int i) override { return i == 2 ? "Clean" : "Other"; }
    };
    struct Throwing : test::FakeProcessor
    {
        Throwing() : FakeProcessor (stereoBuses()) {}
        int getNumPrograms() override { throw std::runtime_error ("busy"); }
    };

    auto& s = *screen;
    juce::PluginDescription d;
    d.name = "Presets";
    d.pluginFormatName = "VST3";
    s.engine.chain.setPlugin (0, std::make_unique<WithPrograms>(), d, {});
    d.name = "Throws";
    s.engine.chain.setPlugin (1, std::make_unique<Throwing>(), d, {});
    s.refreshCards();

    EXPECT_TRUE (s.slotCards[0]->state.hasPrograms);
    EXPECT_EQ (s.slotProgramText[0], "2:Clean");
    EXPECT_TRUE (s.slotCards[0]->presetButton.isVisible());
    EXPECT_EQ (s.slotCards[0]->presetButton.getButtonText(), juce::String::fromUTF8 ("Clean \xe2\x96\xbe"));

    // A plug-in that throws while asked for its presets is taken out and shown as failed.
    EXPECT_TRUE (s.engine.chain.slots[1].failed.load());
    EXPECT_TRUE (s.slotCards[1]->state.failed);
    EXPECT_EQ (s.slotCards[1]->state.notice,
               "Plugin error while reading its presets. Bypassed. Click the name to reload it.");
}

TEST_F (MainScreenTest, FooterAndChoosersWithADevice)
{
    auto& s = *screen;
    auto& dm = s.engine.deviceManager;
    dm.addAudioDeviceType (std::make_unique<test::FakeAudioDeviceType> (4, 4, 48000.0, 128));
    dm.setCurrentAudioDeviceType ("Fake", false);
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.inputDeviceName = setup.outputDeviceName = "Fake device";
    ASSERT_TRUE (dm.setAudioDeviceSetup (setup, false).isEmpty());
    ASSERT_NE (dm.getCurrentAudioDevice(), nullptr);

    // A plug-in reporting 480 samples at the engine's 48 kHz adds 10 ms; a bypassed one adds nothing.
    auto late = std::make_unique<test::FakeProcessor> (test::FakeProcessor::stereoBuses(), nullptr, "Late");
    late->setLatencySamples (480);
    juce::PluginDescription d;
    d.name = "Late";
    s.engine.chain.setPlugin (0, std::move (late), d, {});
    auto bypassed = std::make_unique<test::FakeProcessor> (test::FakeProcessor::stereoBuses());
    bypassed->setLatencySamples (4800);
    d.name = "Off";
    s.engine.chain.setPlugin (1, std::move (bypassed), d, {});
    s.engine.chain.slots[1].bypass = true;

    s.updateFooter();
    // Two 128-sample buffers at 48 kHz, no device latency: 5.3 ms, plus the plug-in's 10.
    EXPECT_EQ (s.footerLabel.getText(), "15.3 ms" + middleDot + "v" + shortVersion());
    EXPECT_TRUE (s.footerLabel.getTooltip().startsWith ("Instrument to output: 15.3 ms\n"));
    EXPECT_TRUE (s.footerLabel.getTooltip().contains ("\nPlugins (Late): 10.0 ms\n"));
    EXPECT_EQ (s.loadLamp.getTooltip(), "Load: fine");
    EXPECT_EQ (s.scanStatusLabel.getRight(), s.loadLamp.getX() - 14);

    s.engine.setInput ({2, true});
    s.engine.setOutput ({2, false});
    s.updateInputPick();
    s.updateOutputPick();
    EXPECT_EQ (s.inputPick.getButtonText(), "Input 3+4 (stereo)");
    EXPECT_EQ (s.outputPick.getButtonText(), "Out 3");
    // The chooser's width follows its new text.
    EXPECT_EQ (s.inputPick.getRight(), 682);
    EXPECT_EQ (s.inputPick.getWidth(),
               layout::inputPickWidth (layout::ceilWidth (uiFont (12.0f, false), "Input 3+4 (stereo)")));
    EXPECT_EQ (s.tunerButton.getX(), s.inputPick.getX() - 84);

    dm.closeAudioDevice();
}

TEST_F (MainScreenTest, ProjectButton)
{
    auto& s = *screen;
    EXPECT_EQ (s.projectButton.getButtonText(), "Untitled");
    s.projectName = "Blues in A";
    s.updateProjectButton();
    EXPECT_EQ (s.projectButton.getButtonText(), "Blues in A");
}

TEST_F (MainScreenTest, StartMarkDrawsItsPlayTriangle)
{
    auto& s = *screen;
    loadSong (20.0);
    useGrid (0.0);
    s.waveform.startMarkTime = 10.0;
    s.waveform.startMarkText = juce::String::fromUTF8 ("\xe2\x96\xb6 BAR 3");
    const auto image = render (s.waveform);
    keepPicture (image, "MainScreen-start-mark", 3);

    // The whole song in view: the mark at x 426; its label box spans the bottom
    // 14..2 units and the triangle fills its left end (x 430..435, y 59..65).
    const float xm = 852.0f * 10.0f / 20.0f;
    EXPECT_TRUE (pixelIs (image, xm + 5.0f, 62.0f, palette::rust, 40));
    // A glyph box would leave the triangle's middle hollow; a blank would leave it unpainted.
    EXPECT_TRUE (pixelIs (image, xm + 4.5f, 61.0f, palette::rust, 40));
    // The text follows the triangle.
    int rustColumns = 0;
    for (int x = (int)xm + 12; x < (int)xm + 40; ++x)
        for (int y = 57; y < 68; ++y)
            if (near (image.getPixelAt (x, y), palette::rust, 40))
            {
                ++rustColumns;
                break;
            }
    EXPECT_GT (rustColumns, 8);

    // A loop around the mark puts its length pill where the label is: the pill
    // stands above it, and the label still reads.
    s.waveform.loopStart = 8.0;
    s.waveform.loopEnd = 12.0;
    s.waveform.loopOn = true;
    const auto looped = render (s.waveform);
    keepPicture (looped, "MainScreen-start-mark-in-loop", 3);
    // Left of the mark, at the label's height, the waveform shows (light); the
    // pill's dark body lies above that.
    EXPECT_GT (looped.getPixelAt ((int)xm - 30, 62).getBrightness(), 0.5f);
    EXPECT_LT (looped.getPixelAt ((int)xm - 30, 41).getBrightness(), 0.4f);
    EXPECT_TRUE (pixelIs (looped, xm + 5.0f, 62.0f, palette::rust, 40));
}

TEST_F (MainScreenTest, TooltipWindowIsSeeThrough)
{
    auto& s = *screen;
    EXPECT_FALSE (s.tooltipWindow.isOpaque());
    EXPECT_EQ (s.tooltipWindow.getParentComponent(), &s);

    // A tip over the input panel: its rounded corners show the panel, not a hole.
    const auto before = render (s);
    s.tooltipWindow.displayTip (s.localPointToGlobal (juce::Point<int> (300, 300)), "Play / pause [Space]");
    s.tooltipWindow.setVisible (true);
    const auto tip = s.tooltipWindow.getBounds();
    ASSERT_FALSE (tip.isEmpty());
    const auto image = render (s);
    keepPicture (image.getClippedImage (tip.expanded (20)), "MainScreen-tooltip", 3);
    EXPECT_TRUE (
        pixelIs (image, (float)tip.getX(), (float)tip.getY(), before.getPixelAt (tip.getX(), tip.getY())));
    EXPECT_TRUE (pixelIs (image, (float)tip.getRight() - 1.0f, (float)tip.getBottom() - 1.0f,
                          before.getPixelAt (tip.getRight() - 1, tip.getBottom() - 1)));
    EXPECT_TRUE (pixelIs (image, (float)tip.getCentreX(), (float)tip.getY() + 2.0f, palette::head, 8));
    s.tooltipWindow.hideTip();
}
