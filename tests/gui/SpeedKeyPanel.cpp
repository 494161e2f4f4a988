// The speed and key panel: every step rule as a table, the chips, the cents
// slider, the enabled states and texts, and a picture of it.
#include "panels/SpeedKeyPanel.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

namespace kv
{
namespace
{
class SpeedKeyPanelTest : public uitest::LookFixture
{
protected:
    std::unique_ptr<SpeedKeyPanel> make (double speed, double semitones, double bpm = 120.0)
    {
        auto panel = std::make_unique<SpeedKeyPanel> (speed, semitones, bpm);
        panel->setSize (330, 300);
        panel->onChange = [this] (double s, double k) { reports.push_back ({s, k}); };
        return panel;
    }
    std::vector<std::pair<double, double>> reports;
};
} // namespace

TEST_F (SpeedKeyPanelTest, StepRules)
{
    enum Action
    {
        slower,
        faster,
        slowerAlt,
        fasterAlt,
        keyDown,
        keyUp,
        chip0,
        chip1,
        chip3,
        reset
    };
    struct Case
    {
        double speed, semitones;
        Action action;
        double newSpeed, newSemitones;
    };
    const Case cases[] = {
        {1.00, 0.0, faster, 1.05, 0.0}, {1.03, 0.0, faster, 1.05, 0.0},    {1.05, 0.0, slower, 1.00, 0.0},
        {1.03, 0.0, slower, 1.00, 0.0}, {1.00, 0.0, fasterAlt, 1.01, 0.0}, {0.51, 0.0, slowerAlt, 0.50, 0.0},
        {0.50, 0.0, slower, 0.50, 0.0}, {1.50, 0.0, faster, 1.50, 0.0},    {1.48, 0.0, faster, 1.50, 0.0},
        {0.85, 0.0, slower, 0.80, 0.0}, {1.0, 2.3, keyUp, 1.0, 3.3},       {1.0, 2.3, keyDown, 1.0, 1.3},
        {1.0, 12.0, keyUp, 1.0, 12.0},  {1.0, -11.7, keyDown, 1.0, -11.7}, {1.0, 2.5, keyUp, 1.0, 3.5},
        {0.9, 1.0, chip1, 0.75, 1.0},   {0.9, 1.0, chip0, 0.5, 1.0},       {0.9, 1.0, chip3, 1.25, 1.0},
        {1.0, 0.0, reset, 1.0, 0.0},    {0.7, -3.2, reset, 1.0, 0.0},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.speed << " / " << c.semitones << ", action " << (int)c.action);
        reports.clear();
        auto panel = make (c.speed, c.semitones);
        EXPECT_TRUE (reports.empty()) << "nothing is reported when it opens";
        switch (c.action)
        {
        case slower:
            panel->stepSpeed (false, false);
            break;
        case faster:
            panel->stepSpeed (true, false);
            break;
        case slowerAlt:
            panel->stepSpeed (false, true);
            break;
        case fasterAlt:
            panel->stepSpeed (true, true);
            break;
        case keyDown:
            panel->stepKey (false);
            break;
        case keyUp:
            panel->stepKey (true);
            break;
        case chip0:
            panel->speedChips.buttons[0]->triggerClick();
            break;
        case chip1:
            panel->speedChips.buttons[1]->triggerClick();
            break;
        case chip3:
            panel->speedChips.buttons[3]->triggerClick();
            break;
        case reset:
            panel->resetButton.triggerClick();
            break;
        }
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        ASSERT_EQ (reports.size(), 1u);
        EXPECT_NEAR (reports[0].first, c.newSpeed, 1e-9);
        EXPECT_NEAR (reports[0].second, c.newSemitones, 1e-9);
        EXPECT_NEAR (panel->speed, c.newSpeed, 1e-9);
    }
}

TEST_F (SpeedKeyPanelTest, StatesAndTexts)
{
    struct Case
    {
        double speed, semitones;
        int chip;
        bool slowerOn, fasterOn, downOn, upOn;
        double slider;
        const char* speedText;
        const char* keyText;
        const char* centsText;
    };
    const Case cases[] = {
        {0.75, 0.0, 1, true, true, true, true, 0.0, "75 %", "original key", "0 ct"},
        {0.76, 0.0, -1, true, true, true, true, 0.0, "76 %", "original key", "0 ct"},
        {0.5, 1.8, 0, false, true, true, true, -20.0, "50 %", "a whole tone up", "-20 ct"},
        {1.5, 2.5, -1, true, false, true, true, -50.0, "150 %", "3 semitones up", "-50 ct"},
        {1.25, 12.0, 3, true, true, true, false, 0.0, "125 %", "12 semitones up", "0 ct"},
        {1.0, -11.7, 2, true, true, false, true, 30.0, "100 %", "12 semitones down", "+30 ct"},
        {1.0, -1.0, 2, true, true, true, true, 0.0, "100 %", "a semitone down", "0 ct"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.speed << " / " << c.semitones);
        auto panel = make (c.speed, c.semitones);
        EXPECT_EQ (panel->speedChips.selected, c.chip);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ (panel->speedChips.buttons[i]->getToggleState(), i == c.chip);
        EXPECT_EQ (panel->slowerButton.isEnabled(), c.slowerOn);
        EXPECT_EQ (panel->fasterButton.isEnabled(), c.fasterOn);
        EXPECT_EQ (panel->keyDownButton.isEnabled(), c.downOn);
        EXPECT_EQ (panel->keyUpButton.isEnabled(), c.upOn);
        EXPECT_DOUBLE_EQ (panel->centsSlider.getValue(), c.slider);
        EXPECT_EQ (panel->speedText(), c.speedText);
        EXPECT_EQ (panel->keyDescription(), c.keyText);
        EXPECT_EQ (panel->centsText(), c.centsText);
    }

    auto panel = make (0.85, 0.0, 120.0);
    EXPECT_EQ (panel->tempoText(), juce::String::fromUTF8 ("120 \xe2\x86\x92 102 BPM"));
    EXPECT_EQ (make (1.0, 0.0, 0.0)->tempoText(), "no tempo yet");
}

TEST_F (SpeedKeyPanelTest, CentsSliderKeepsTheWholeSemitones)
{
    auto panel = make (1.0, 2.3);
    panel->centsSlider.setValue (-20.0, juce::sendNotificationSync);
    ASSERT_FALSE (reports.empty());
    EXPECT_NEAR (reports.back().second, 1.8, 1e-9);
    EXPECT_EQ (panel->keyDescription(), "a whole tone up");
    EXPECT_EQ (panel->centsText(), "-20 ct");

    reports.clear();
    panel->set (1.1, 0.0, false);
    EXPECT_TRUE (reports.empty());
    panel->set (1.1, 0.0, true);
    EXPECT_EQ (reports.size(), 1u);
}

TEST_F (SpeedKeyPanelTest, DraggingTheCentsSliderToItsEndsStaysInTheChosenSemitone)
{
    // Each drag runs through the slider's own mouse handlers: press at one end, drag past the
    // other, back again, and release in the middle; the key buttons' semitone holds throughout.
    struct Case
    {
        double semitones;
        int whole;
        const char* description;
    };
    const Case cases[] = {
        {0.0, 0, "original key"},      {2.3, 2, "a whole tone up"},       {-1.0, -1, "a semitone down"},
        {12.0, 12, "12 semitones up"}, {-11.7, -12, "12 semitones down"}, {2.5, 3, "3 semitones up"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "key " << c.semitones);
        reports.clear();
        auto panel = make (1.0, c.semitones);
        auto& slider = panel->centsSlider;
        const float y = slider.getHeight() / 2.0f;
        const float left = -40.0f, right = slider.getWidth() + 40.0f;
        const float middle = slider.getPositionOfValue (0.0);
        for (int round = 0; round < 4; ++round)
        {
            const juce::Point<float> down{round % 2 == 0 ? left : right, y};
            slider.mouseDown (uitest::mouse (slider, down, uitest::leftButton));
            for (float x : {right, left, right, left, middle})
                slider.mouseDrag (uitest::mouse (slider, {x, y}, uitest::leftButton, down));
            slider.mouseUp (uitest::mouse (slider, {middle, y}, uitest::leftButton, down));
        }
        ASSERT_GT (reports.size(), 10u) << "the drags moved the slider";
        double lowest = 1e9, highest = -1e9;
        for (const auto& r : reports)
        {
            lowest = std::min (lowest, r.second);
            highest = std::max (highest, r.second);
        }
        EXPECT_NEAR (lowest, c.whole - 0.5, 1e-9);
        EXPECT_NEAR (highest, c.whole + 0.5, 1e-9);
        EXPECT_NEAR (reports.back().second, c.whole, 1e-9) << "back in the middle, no cents";
        EXPECT_EQ (panel->keyDescription(), c.description);
        EXPECT_EQ (panel->centsText(), "0 ct");

        // A key button after the drags still steps from the held semitone.
        panel->stepKey (false);
        EXPECT_NEAR (reports.back().second, std::max (c.whole - 1, -12), 1e-9);
    }
}

TEST_F (SpeedKeyPanelTest, Picture)
{
    auto panel = make (0.85, 2.3, 120.0);
    const auto image = uitest::render (*panel);
    uitest::keepPicture (image, "SpeedKeyPanel");
    // The body is the dark head colour.
    EXPECT_TRUE (uitest::pixelIs (image, 300, 140, palette::head));

    // Every text and control draws on it.
    struct Place
    {
        const char* what;
        juce::Rectangle<int> area;
    };
    const int w = panel->getWidth();
    const Place places[] = {
        {"SPEED & KEY", {16, 10, 200, 22}},
        {"SPEED", {16, 40, 200, 16}},
        {"KEY", {16, 146, 200, 16}},
        {"FINE", {16, 226, 50, 16}},
        {"the speed", {50, 58, 150, 22}},
        {"the tempo at that speed", {50, 78, 150, 16}},
        {"the key", {50, 164, 150, 22}},
        {"the key's words", {50, 184, 150, 16}},
        {"the cents", {w - 66, 222, 50, 24}},
        {"the note", {16, 254, w - 32, 34}},
        {"reset", panel->resetButton.getBounds()},
        {"slower", panel->slowerButton.getBounds()},
        {"faster", panel->fasterButton.getBounds()},
        {"speed chips", panel->speedChips.getBounds()},
        {"key down", panel->keyDownButton.getBounds()},
        {"key up", panel->keyUpButton.getBounds()},
        {"fine slider", panel->centsSlider.getBounds()},
    };
    for (const auto& p : places)
        EXPECT_TRUE (uitest::drawnIn (image, p.area, palette::head)) << p.what;
}
} // namespace kv
