// The tuner panel on a real engine (no device): the FIFO read by its tick, the
// reference and mute controls, the tuning menu, the status texts, the note
// names and drawn accidentals, and pictures of its readings.
#include "audio/Tunings.h"
#include "panels/NoteText.h"
#include "panels/TunerPanel.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kv
{
namespace
{
class TunerPanelTest : public uitest::LookFixture
{
protected:
    std::unique_ptr<TunerPanel> make (double a4 = 440.0, bool muted = false, int tuning = 0)
    {
        auto panel = std::make_unique<TunerPanel> (engine, a4, muted, tuning);
        panel->setSize (440, 296);
        panel->stopTimer(); // ticks are driven by hand
        panel->clockMs = [this] { return now; };
        panel->onA4Changed = [this] (double hz) { a4Reports.push_back (hz); };
        panel->onMuteChanged = [this] (bool m) { muteReports.push_back (m); };
        panel->onTuningChanged = [this] (const juce::String& id) { tuningReports.add (id); };
        return panel;
    }

    // What the audio thread does while the tuner is open: the mono input into the FIFO.
    void feed (double hz, double seconds)
    {
        const int n = (int)(seconds * engine.sampleRate);
        int s1, n1, s2, n2;
        engine.tunerFifo.prepareToWrite (n, s1, n1, s2, n2);
        for (int i = 0; i < n1 + n2; ++i)
        {
            phase += hz / engine.sampleRate;
            const double x = 0.3 * std::sin (juce::MathConstants<double>::twoPi * phase) +
                             0.2 * std::sin (juce::MathConstants<double>::twoPi * 2.0 * phase);
            engine.tunerBuffer[(size_t)(i < n1 ? s1 + i : s2 + i - n1)] = (float)x;
        }
        engine.tunerFifo.finishedWrite (n1 + n2);
    }

    static double noteHz (double midi, double a4 = 440.0)
    {
        return a4 * std::pow (2.0, (midi - 69.0) / 12.0);
    }

    AudioEngine engine;
    double now = 1000.0, phase = 0.0;
    std::vector<double> a4Reports;
    std::vector<bool> muteReports;
    juce::StringArray tuningReports;
};
} // namespace

TEST_F (TunerPanelTest, ReadsTheFifoAndHolds)
{
    feed (100.0, 0.05); // left over from before: emptied by the constructor
    engine.tunerMute = false;
    auto panel = make (440.0, true, tuningIndexForId ("g6-standard"));
    EXPECT_TRUE (engine.tunerMute.load());
    EXPECT_EQ (engine.tunerFifo.getNumReady(), 0);

    feed (noteHz (45 + 0.12), 0.05);
    panel->timerCallback();
    EXPECT_FALSE (panel->tracker.hasPitch) << "less than a tenth of a second so far";
    feed (noteHz (45 + 0.12), 0.06);
    now += 33.0;
    panel->timerCallback();
    ASSERT_TRUE (panel->tracker.hasPitch);
    EXPECT_EQ (panel->tracker.note, 45);
    EXPECT_EQ (panel->tracker.stringIndex, 1);
    EXPECT_NEAR (panel->tracker.cents, 12.0, 1.0);
    EXPECT_EQ (engine.tunerFifo.getNumReady(), 0);
    EXPECT_TRUE (
        panel->statusText().endsWith (juce::String::fromUTF8 ("+12 cent \xc2\xb7 tune down \xe2\x86\x93")))
        << panel->statusText();
    uitest::keepPicture (uitest::render (*panel), "TunerPanel-A-String");

    // The string stops: silence fills the window.
    const double lastReading = now;
    std::fill (engine.tunerBuffer.begin(), engine.tunerBuffer.end(), 0.0f);
    int s1, n1, s2, n2;
    engine.tunerFifo.prepareToWrite ((int)(0.11 * engine.sampleRate), s1, n1, s2, n2);
    engine.tunerFifo.finishedWrite (n1 + n2);
    now = lastReading + 700.0;
    panel->timerCallback();
    EXPECT_TRUE (panel->tracker.hasPitch);
    now += 1.0;
    panel->timerCallback();
    EXPECT_FALSE (panel->tracker.hasPitch) << "nothing new for 700 ms";
    EXPECT_EQ (panel->statusText(), "Play a single string");
}

TEST_F (TunerPanelTest, ReferenceMuteAndTuning)
{
    auto panel = make (425.0);
    EXPECT_DOUBLE_EQ (panel->tracker.a4, 430.0);
    panel->a4DownButton.triggerClick();
    EXPECT_TRUE (uitest::deliverPosted());
    EXPECT_EQ (a4Reports, std::vector<double>{430.0});
    panel->stepA4 (1);
    EXPECT_DOUBLE_EQ (panel->tracker.a4, 431.0);

    panel->muteSwitch.triggerClick();
    EXPECT_TRUE (uitest::deliverPosted());
    EXPECT_TRUE (engine.tunerMute.load());
    panel->toggleMute();
    EXPECT_FALSE (engine.tunerMute.load());
    EXPECT_EQ (muteReports, (std::vector<bool>{true, false}));

    panel->tracker.hasPitch = true;
    panel->tracker.lastString = 2;
    const int eb = tuningIndexForId ("g6-eb");
    panel->chooseTuning (eb + 1);
    EXPECT_EQ (panel->tracker.tuningIndex, eb);
    EXPECT_FALSE (panel->tracker.hasPitch);
    EXPECT_EQ (panel->tracker.lastString, -1);
    EXPECT_EQ (tuningReports, juce::StringArray{"g6-eb"});
    EXPECT_TRUE (panel->flats());
    panel->chooseTuning (0);
    EXPECT_EQ (tuningReports.size(), 1) << "a dismissed menu changes nothing";

    auto unknown = make (440.0, false, 999);
    EXPECT_EQ (unknown->tracker.tuningIndex, clampTuningIndex (999));
}

TEST_F (TunerPanelTest, TuningMenu)
{
    auto panel = make (440.0, false, tuningIndexForId ("g6-eb"));
    const auto menu = panel->tuningMenu();
    juce::StringArray top, shortcuts;
    bool ebTicked = false;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        auto& item = it.getItem();
        top.add (item.isSeparator ? juce::String ("-") : item.text);
        if (item.subMenu != nullptr)
            for (juce::PopupMenu::MenuItemIterator sub (*item.subMenu); sub.next();)
            {
                auto& row = sub.getItem();
                if (row.text == "Standard" && item.text == "Guitar 6")
                    shortcuts.add (row.shortcutKeyDescription);
                if (row.text == "Eb Standard" && item.text == "Guitar 6")
                {
                    shortcuts.add (row.shortcutKeyDescription);
                    ebTicked = row.isTicked && item.isTicked;
                    EXPECT_EQ (row.itemID, tuningIndexForId ("g6-eb") + 1);
                }
            }
    }
    EXPECT_EQ (top.joinIntoString ("|"),
               "Chromatic|-|Guitar 6|Guitar 7|Guitar 8|Baritone|-|Bass 4|Bass 5|Bass 6");
    EXPECT_EQ (shortcuts.joinIntoString ("|"), "E A D G B E|Eb Ab Db Gb Bb Eb");
    EXPECT_TRUE (ebTicked);
}

TEST_F (TunerPanelTest, StatusTexts)
{
    auto panel = make();
    struct Case
    {
        double cents;
        const char* deviation;
        const char* advice;
    };
    const Case cases[] = {
        {0.4, "0 cent", "in tune"},
        {-0.5, "0 cent", "in tune"},
        {1.0, "+1 cent", "in tune"},
        {-2.0, "-2 cent", "in tune"},
        {3.0, "+3 cent", "tune down \xe2\x86\x93"},
        {-99.0, "-99 cent", "tune up \xe2\x86\x91"},
        {75.0, "+75 cent", "tune down \xe2\x86\x93"},
        {-250.0, "2 semitones low", "tune up \xe2\x86\x91"},
        {100.0, "1 semitone high", "tune down \xe2\x86\x93"},
        {350.0, "4 semitones high", "tune down \xe2\x86\x93"},
    };
    panel->tracker.hasPitch = true;
    panel->tracker.frequency = 110.04;
    for (const auto& c : cases)
    {
        panel->tracker.cents = c.cents;
        EXPECT_EQ (panel->statusText(), juce::String::fromUTF8 ("110.0 Hz \xc2\xb7 ") + c.deviation +
                                            juce::String::fromUTF8 (" \xc2\xb7 ") +
                                            juce::String::fromUTF8 (c.advice))
            << c.cents;
    }

    panel->tracker.note = 42; // F#2, sharp and far off the scale
    panel->tracker.cents = 75.0;
    uitest::keepPicture (uitest::render (*panel), "TunerPanel-OffScale");
}

TEST_F (TunerPanelTest, NoteNamesAndSigns)
{
    struct Case
    {
        int note;
        bool flats;
        const char* name;
    };
    for (const auto& c : {Case{60, false, "C"}, Case{69, false, "A"}, Case{61, false, "C#"},
                          Case{61, true, "Db"}, Case{-1, false, "B"}, Case{70, true, "Bb"}})
        EXPECT_EQ (noteLetter (c.note, c.flats), c.name) << c.note;

    for (auto* yes : {"C#", "Eb", "Ab"})
        EXPECT_TRUE (notetext::isAccidental (yes)) << yes;
    for (auto* no : {"E", "C##", "H#", "eb", ""})
        EXPECT_FALSE (notetext::isAccidental (no)) << no;

    const auto font = uiFont (20.0f, true);
    EXPECT_NEAR (notetext::noteTextWidth (font, "C#", false), textWidth (font, "C") + 8.64f, 1e-3);
    EXPECT_NEAR (notetext::noteTextWidth (font, "Eb STANDARD", false),
                 notetext::noteTextWidth (font, "Eb Standard", true), 1e-3);
    EXPECT_EQ (notetext::noteTextWidth (font, "", true), 0.0f);

    // Drawn the same way whatever the case of the plain words.
    juce::Image a (juce::Image::ARGB, 200, 40, true), b (juce::Image::ARGB, 200, 40, true);
    {
        juce::Graphics g (a);
        g.setColour (juce::Colours::white);
        const float end = notetext::drawNoteText (g, font, "Eb STANDARD", 4.0f, 30.0f, true);
        EXPECT_NEAR (end - 4.0f, notetext::noteTextWidth (font, "Eb STANDARD", true), 1.0f);
    }
    {
        juce::Graphics g (b);
        g.setColour (juce::Colours::white);
        notetext::drawNoteText (g, font, "Eb Standard", 4.0f, 30.0f, true);
    }
    int differing = 0;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x)
            differing += a.getPixelAt (x, y) != b.getPixelAt (x, y) ? 1 : 0;
    EXPECT_EQ (differing, 0);
    uitest::keepPicture (a, "NoteText-EbStandard", 3);
}
} // namespace kv
