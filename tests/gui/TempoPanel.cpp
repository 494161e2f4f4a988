// The tempo panel on a real player: typed, tapped (with a test clock), halved
// and doubled tempos, FIXED and AUTO, bar 1, the song start and the meter,
// checked against the grid the player ends up with; its texts and a picture.
#include "panels/TempoPanel.h"
#include "support/SignalFixtures.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
constexpr double rate = 48000.0;
const juce::String dashes = juce::String::fromUTF8 ("\xe2\x80\x93 \xe2\x80\x93 \xe2\x80\x93");

// A detected grid whose tempo drifts from 118 to about 126 BPM.
BeatGrid driftingGrid()
{
    BeatGrid grid;
    double t = 0.4, period = 60.0 / 118.0;
    while (t < 20.0)
    {
        grid.beats.push_back (t);
        t += period;
        period *= 0.999;
    }
    grid.detected = true;
    grid.update();
    return grid;
}

class TempoPanelTest : public uitest::LookFixture
{
protected:
    void SetUp() override
    {
        LookFixture::SetUp();
        player.setSampleRate (rate);
    }

    void giveSong (double seconds)
    {
        song = makeSong (test::makeSine (1, rate, seconds, 220.0, 0.3f), rate, juce::File(), rate);
        song->start = 0.25;
        player.setSong (song);
    }

    std::unique_ptr<TempoPanel> make()
    {
        auto panel = std::make_unique<TempoPanel> (player);
        panel->setSize (420, 238);
        panel->clockSeconds = [this] { return now; };
        panel->onChange = [this] { ++changes; };
        panel->onAnalyse = [this] { ++analyses; };
        panel->isAnalysing = [this] { return analysing; };
        return panel;
    }

    void install (const BeatGrid& grid) { player.setGrid (std::make_shared<const BeatGrid> (grid)); }

    Player player;
    std::shared_ptr<Song> song;
    double now = 100.0;
    int changes = 0, analyses = 0;
    bool analysing = false;
};
} // namespace

TEST_F (TempoPanelTest, TypedTempo)
{
    giveSong (20.0);
    auto panel = make();
    struct Case
    {
        const char* text;
        double bpm; // 0: ignored
    };
    const Case cases[] = {{"120,5", 120.5},   {"29.9", 0.0},  {"300.1", 0.0}, {"abc", 0.0},
                          {"  90 bpm", 90.0}, {"300", 300.0}, {"30", 30.0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.text);
        const auto before = player.grid;
        panel->typedTempo (c.text);
        if (c.bpm == 0.0)
        {
            EXPECT_EQ (player.grid, before);
            EXPECT_EQ (panel->tempoLabel.getText(),
                       before != nullptr ? TempoPanel::bpmText (before->bpmAt (0.0)) : dashes);
            continue;
        }
        ASSERT_NE (player.grid, nullptr);
        EXPECT_FALSE (player.grid->detected);
        EXPECT_NEAR (player.grid->bpmAt (5.0), c.bpm, 1e-6);
        EXPECT_NEAR (player.grid->beatTime (player.grid->firstDownbeatAtOrAfter (0.0)), 0.0, 1e-6)
            << "the first typed grid is anchored at the song start";
    }

    SCOPED_TRACE ("without a song a typed grid runs 600 s");
    player.setSong (nullptr);
    player.setGrid (nullptr);
    panel->typedTempo ("100");
    ASSERT_NE (player.grid, nullptr);
    EXPECT_GT (player.grid->beats.back(), 599.0);
}

TEST_F (TempoPanelTest, TappedTempo)
{
    giveSong (20.0);
    player.songStart = 1.0;
    auto panel = make();

    panel->tap();
    EXPECT_EQ (player.grid, nullptr) << "one tap is no tempo";
    now += 0.5;
    panel->tap();
    ASSERT_NE (player.grid, nullptr);
    EXPECT_NEAR (player.grid->bpmAt (5.0), 120.0, 1e-6);
    EXPECT_NEAR (player.grid->beatTime (player.grid->firstDownbeatAtOrAfter (0.9)), 1.0, 1e-6);
    EXPECT_EQ (changes, 1);

    {
        SCOPED_TRACE ("a pause of more than 2 s starts a new series");
        now += 2.5;
        panel->tap();
        EXPECT_EQ (panel->taps.size(), 1u);
        EXPECT_NEAR (player.grid->bpmAt (5.0), 120.0, 1e-6);
    }
    {
        SCOPED_TRACE ("of nine taps only the last eight count");
        panel->taps.clear();
        const double gaps[] = {1.0, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6};
        for (double gap : gaps)
        {
            now += gap;
            panel->tap();
        }
        EXPECT_EQ (panel->taps.size(), 8u);
        EXPECT_NEAR (player.grid->bpmAt (5.0), 100.0, 1e-6);
    }
    {
        SCOPED_TRACE ("taps faster than 300 BPM make no grid");
        const auto before = player.grid;
        panel->taps.clear();
        for (int i = 0; i < 4; ++i)
        {
            now += 0.15;
            panel->tap();
        }
        EXPECT_EQ (player.grid, before);
    }
    {
        SCOPED_TRACE ("while playing, the last tap falls on a beat");
        panel->taps.clear();
        player.isPlaying = true;
        player.shownPosition = (juce::int64) (7.3 * rate);
        now += 3.0;
        panel->tap();
        now += 0.5;
        panel->tap();
        player.isPlaying = false;
        const auto& grid = *player.grid;
        const double beat = grid.position (7.3);
        EXPECT_NEAR (beat, std::round (beat), 1e-6);
        EXPECT_NEAR (grid.beatTime (grid.firstDownbeatAtOrAfter (0.5)), 0.8, 1e-6)
            << "the beat nearest the song start";
    }
}

TEST_F (TempoPanelTest, GridEdits)
{
    giveSong (20.0);
    install (BeatGrid::uniform (120.0, 0.5, 20.0, 4));
    auto panel = make();

    panel->doubleTempo();
    EXPECT_NEAR (player.grid->bpmAt (5.0), 240.0, 1e-6);
    panel->halve();
    panel->halve();
    EXPECT_NEAR (player.grid->bpmAt (5.0), 60.0, 1e-6);
    panel->doubleTempo();

    const auto offset = player.grid->barOffset, shift = player.grid->barShift;
    panel->barLaterButton.triggerClick();
    EXPECT_TRUE (uitest::deliverPosted());
    EXPECT_EQ (player.grid->barOffset, offset + 1);
    EXPECT_EQ (player.grid->barShift, shift + 1);
    panel->moveBar (-1);
    panel->moveBar (-1);
    EXPECT_EQ (player.grid->barOffset, offset - 1);
    EXPECT_EQ (player.grid->barShift, shift - 1);
    panel->moveBar (1);

    const auto beats = player.grid->beats;
    panel->chooseMeter (2);
    EXPECT_EQ (player.grid->beatsPerBar, 6);
    EXPECT_EQ (player.grid->beats, beats);
    EXPECT_EQ (panel->meterChoice.selected, 2);
    panel->chooseMeter (1);
    EXPECT_EQ (player.grid->beatsPerBar, 3);
    auto five = *player.grid;
    five.beatsPerBar = 5;
    five.update();
    install (five);
    panel->refresh();
    EXPECT_EQ (panel->meterChoice.selected, 0);

    SCOPED_TRACE ("without a grid the grid edits do nothing");
    player.setGrid (nullptr);
    changes = 0;
    panel->halve();
    panel->doubleTempo();
    panel->moveBar (1);
    panel->chooseMeter (2);
    EXPECT_EQ (player.grid, nullptr);
    EXPECT_EQ (changes, 0);
}

TEST_F (TempoPanelTest, SongStart)
{
    giveSong (20.0);
    install (BeatGrid::uniform (120.0, 0.5, 20.0, 4));
    auto panel = make();
    struct Case
    {
        double asked, stored;
    };
    const Case cases[] = {{-0.3, 0.0}, {2.2, 2.2}, {25.0, 19.9}, {19.95, 19.9}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.asked);
        panel->setSongStart (c.asked);
        EXPECT_NEAR (player.songStart.load(), c.stored, 1e-9);
        // A steady grid follows: its first downbeat sits on the start.
        EXPECT_NEAR (player.grid->beatTime (player.grid->firstDownbeatAtOrAfter (c.stored - 0.01)), c.stored,
                     1e-6);
    }

    panel->setSongStart (2.0);
    panel->startLaterButton.triggerClick();
    EXPECT_TRUE (uitest::deliverPosted());
    EXPECT_NEAR (player.songStart.load(), 2.05, 1e-9);
    panel->startResetButton.triggerClick();
    EXPECT_TRUE (uitest::deliverPosted());
    EXPECT_NEAR (player.songStart.load(), 0.25, 1e-9) << "RESET goes to the first sound";

    SCOPED_TRACE ("a detected grid stays where it is");
    install (driftingGrid());
    const auto detected = player.grid;
    panel->setSongStart (3.0);
    EXPECT_EQ (player.grid, detected);

    SCOPED_TRACE ("without a song the start goes up to 599.9 s");
    player.setSong (nullptr);
    panel->setSongStart (1000.0);
    EXPECT_NEAR (player.songStart.load(), 599.9, 1e-9);
}

TEST_F (TempoPanelTest, FixedAndAuto)
{
    giveSong (20.0);
    auto panel = make();

    panel->fixed();
    EXPECT_EQ (player.grid, nullptr) << "FIXED without a grid only opens the tempo field";

    install (driftingGrid());
    const auto detected = player.grid;
    panel->fixed();
    ASSERT_NE (player.grid, nullptr);
    EXPECT_FALSE (player.grid->detected);
    EXPECT_NEAR (player.grid->bpmAt (10.0), std::round (detected->bpmAt (0.0) * 10.0) / 10.0, 1e-6);
    EXPECT_NEAR (player.grid->beatTime (player.grid->firstDownbeatAtOrAfter (0.3)),
                 detected->beatTime (detected->firstDownbeatAtOrAfter (-0.08)), 1e-6);

    const auto steady = player.grid;
    panel->fixed();
    EXPECT_EQ (player.grid, steady) << "FIXED on a steady grid does nothing";

    panel->autoGrid();
    ASSERT_NE (player.grid, nullptr);
    EXPECT_TRUE (player.grid->detected) << "AUTO returns to the detected grid of this song";
    EXPECT_EQ (player.grid->beats, detected->beats);
    EXPECT_EQ (analyses, 0);
    panel->autoGrid();
    EXPECT_EQ (analyses, 1) << "AUTO on a detected grid analyses anew";

    giveSong (12.0); // another song: the kept detected grid is not its own
    install (BeatGrid::uniform (100.0, 0.0, 12.0, 4));
    panel->autoGrid();
    EXPECT_EQ (analyses, 2);
}

TEST_F (TempoPanelTest, Texts)
{
    struct BpmCase
    {
        double bpm;
        const char* text;
    };
    for (const auto& c : {BpmCase{120.0, "120"}, BpmCase{120.5, "120.5"}, BpmCase{120.04, "120"},
                          BpmCase{119.96, "120"}, BpmCase{99.94, "99.9"}})
        EXPECT_EQ (TempoPanel::bpmText (c.bpm), c.text) << c.bpm;

    struct StartCase
    {
        double seconds;
        const char* text;
    };
    for (const auto& c :
         {StartCase{0.0, "0:00.0"}, StartCase{5.3, "0:05.3"}, StartCase{130.0, "2:10.0"},
          StartCase{59.96, "1:00.0"}, StartCase{59.94, "0:59.9"}, StartCase{119.99, "2:00.0"}})
        EXPECT_EQ (TempoPanel::startText (c.seconds), c.text) << c.seconds;

    giveSong (20.0);
    auto panel = make();
    EXPECT_EQ (panel->tempoLabel.getText(), dashes);
    EXPECT_EQ (panel->statusText(),
               juce::String::fromUTF8 ("No steady beat found \xe2\x80\x93 type or tap the tempo."));
    EXPECT_FALSE (panel->halfButton.isEnabled());
    EXPECT_FALSE (panel->meterChoice.isEnabled());
    EXPECT_TRUE (panel->autoButton.isEnabled());
    analysing = true;
    EXPECT_EQ (panel->statusText(), juce::String::fromUTF8 ("analysing the song\xe2\x80\xa6"));
    analysing = false;

    install (driftingGrid());
    panel->refresh();
    EXPECT_TRUE (panel->statusText().startsWith (juce::String::fromUTF8 ("tempo here \xc2\xb7 song 11")))
        << panel->statusText();
    EXPECT_TRUE (panel->autoButton.getToggleState());
    EXPECT_FALSE (panel->fixedButton.getToggleState());

    install (BeatGrid::uniform (120.5, 0.0, 20.0, 4));
    panel->refresh();
    EXPECT_EQ (panel->statusText(), juce::String::fromUTF8 ("steady 120.5 BPM \xc2\xb7 set by hand"));
    EXPECT_EQ (panel->tempoLabel.getText(), "120.5");
    EXPECT_TRUE (panel->fixedButton.getToggleState());

    player.songStart = 59.96;
    panel->refresh();
    EXPECT_EQ (panel->startLabel.getText(), "1:00.0");
}

TEST_F (TempoPanelTest, Pictures)
{
    giveSong (20.0);
    auto panel = make();
    uitest::keepPicture (uitest::render (*panel), "TempoPanel-NoGrid");

    auto grid = BeatGrid::uniform (120.0, 0.5, 20.0, 4);
    grid.barShift = 1;
    grid.barOffset += 1;
    install (grid);
    player.songStart = 0.5;
    panel->refresh();
    const auto image = uitest::render (*panel);
    uitest::keepPicture (image, "TempoPanel-Steady");
    EXPECT_TRUE (uitest::pixelIs (image, 300, 100, palette::head));

    // Every text and control draws on the body.
    struct Place
    {
        const char* what;
        juce::Rectangle<int> area;
    };
    const int w = panel->getWidth();
    const auto field = panel->tempoLabel.getBounds();
    const Place places[] = {
        {"TEMPO", {16, 10, 200, 18}},
        {"BPM", {field.getRight() + 6, 46, 40, 16}},
        {"FINE TUNE", {16, 116, 200, 16}},
        {"BAR 1", {16, 136, 118, 32}},
        {"SONG START", {16, 168, 118, 32}},
        {"TIME SIGNATURE", {16, 200, 118, 32}},
        {"where the song starts", {214, 137, w - 230, 18}},
        {"the bar's shift", {214, 155, w - 230, 13}},
        {"first sound", {panel->startResetButton.getRight() + 8, 168, 90, 32}},
        {"tempo", field},
        {"tap", panel->tapButton.getBounds()},
        {"half", panel->halfButton.getBounds()},
        {"double", panel->doubleButton.getBounds()},
        {"detect", panel->autoButton.getBounds()},
        {"fixed", panel->fixedButton.getBounds()},
        {"bar 1 earlier", panel->barEarlierButton.getBounds()},
        {"bar 1 later", panel->barLaterButton.getBounds()},
        {"song start", panel->startLabel.getBounds()},
        {"start earlier", panel->startEarlierButton.getBounds()},
        {"start later", panel->startLaterButton.getBounds()},
        {"start reset", panel->startResetButton.getBounds()},
        {"time signature", panel->meterChoice.getBounds()},
    };
    for (const auto& p : places)
        EXPECT_TRUE (uitest::drawnIn (image, p.area, palette::head)) << p.what;
}
} // namespace kv
