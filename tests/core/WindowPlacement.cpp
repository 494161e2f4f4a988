#include <gtest/gtest.h>

#include "app/WindowGeometry.h"

namespace
{
namespace wg = kv::windowgeometry;
using Rect = juce::Rectangle<int>;
using Pos = std::optional<juce::Point<int>>;

wg::Display display (Rect total, int menuBar = 0)
{
    return {total, total.withTrimmedTop (menuBar)};
}

TEST (WindowPlacement, ChooseDisplay)
{
    // A laptop (primary) with a larger monitor to its right and one above it.
    const std::vector<wg::Display> three = {display ({0, 0, 1440, 900}, 25),
                                            display ({1440, -180, 2560, 1440}),
                                            display ({0, -1080, 1920, 1080})};
    // Two equal monitors left and right of x = 0, primary second.
    const std::vector<wg::Display> pair = {display ({-1000, 0, 1000, 800}), display ({0, 0, 1000, 800})};

    struct Case
    {
        const char* name;
        const std::vector<wg::Display>* displays;
        int primary;
        Pos saved;
        int expected;
    };
    const std::vector<wg::Display> none;
    const Case cases[] = {
        {"nothing saved: primary", &three, 0, std::nullopt, 0},
        {"nothing saved, primary second", &pair, 1, std::nullopt, 1},
        {"probe inside the second", &three, 0, juce::Point<int> (1500, 100), 1},
        {"probe inside the third", &three, 0, juce::Point<int> (100, -1000), 2},
        {"corner on the first but probe on the second", &three, 0, juce::Point<int> (1420, 10), 1},
        {"probe on a left edge counts", &pair, 1, juce::Point<int> (-40, 10), 1},
        {"probe on a right edge does not", &pair, 1, juce::Point<int> (-41, 10), 0},
        {"display gone: nearest centre", &three, 0, juce::Point<int> (5000, 0), 1},
        {"far below: nearest centre", &three, 0, juce::Point<int> (600, 3000), 0},
        {"equal distance: later wins", &pair, 0, juce::Point<int> (-40, 5000), 1},
        {"no displays", &none, 0, juce::Point<int> (10, 10), -1},
        {"no displays, nothing saved", &none, 0, std::nullopt, -1},
        {"no primary", &pair, -1, std::nullopt, -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (wg::chooseDisplay (*c.displays, c.primary, c.saved), c.expected);
    }
}

TEST (WindowPlacement, ScaleFitting)
{
    struct Case
    {
        Rect userArea;
        double saved, opened;
        int width, height, percent;
    };
    const Case cases[] = {
        {{0, 25, 1440, 875}, 2.0, 1.4638, 1347, 808, 117},  {{0, 25, 1440, 875}, 1.25, 1.25, 1150, 690, 100},
        {{0, 0, 1920, 1080}, 2.0, 1.8203, 1675, 1005, 146}, {{0, 0, 3840, 2160}, 2.0, 2.0, 1840, 1104, 160},
        {{0, 0, 640, 480}, 1.25, 0.75, 690, 414, 60}, // never below 0.75, even if too big
        {{0, 0, 800, 600}, 1.25, 0.8348, 768, 461, 67},     {{0, 0, 640, 480}, 0.75, 0.75, 690, 414, 60},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.userArea.toString() + " saved " + juce::String (c.saved));
        const auto scale = wg::fittedScale (c.saved, c.userArea);
        EXPECT_NEAR (scale, c.opened, 1e-4);
        EXPECT_EQ (wg::contentSizeFor (scale), juce::Point<int> (c.width, c.height));
        EXPECT_EQ (wg::percentOf (wg::clampScale (scale)), c.percent);
    }
    EXPECT_EQ (wg::percentOf (1.25), 100);
    // The gear menu's sizes; halves round away from zero.
    EXPECT_EQ (wg::contentSizeFor (1.875), juce::Point<int> (1725, 1035)); // 150 %
    EXPECT_EQ (wg::contentSizeFor (0.9375), juce::Point<int> (863, 518));  // 75 %: 862.5 × 517.5
    EXPECT_EQ (wg::percentOf (1.25 * 0.625), 63);                          // 62.5 %
}

TEST (WindowPlacement, Position)
{
    const Rect user{0, 25, 1440, 875};
    const juce::Point<int> size{1150, 690};
    const juce::Point<int> centred{720 - 575, 25 + 437 - 345};
    struct Case
    {
        const char* name;
        Pos saved;
        juce::Point<int> expected;
    };
    const Case cases[] = {
        {"saved and fits", juce::Point<int> (100, 80), {100, 80}},
        {"nothing saved", std::nullopt, centred},
        {"too close to the top", juce::Point<int> (100, 56), centred},
        {"exactly 32 below the top", juce::Point<int> (100, 57), {100, 57}},
        {"right edge outside", juce::Point<int> (291, 80), centred},
        {"right edge on the border", juce::Point<int> (290, 80), {290, 80}},
        {"bottom outside", juce::Point<int> (100, 211), centred},
        {"left of the area", juce::Point<int> (-1, 80), centred},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (wg::placeWindow (c.saved, size, user), c.expected);
    }
    // Odd sizes: each half truncates separately.
    EXPECT_EQ (wg::placeWindow (std::nullopt, {101, 51}, {0, 0, 201, 101}),
               juce::Point<int> (100 - 50, 50 - 25));
}

TEST (WindowPlacement, CheckBounds)
{
    const juce::BorderSize<int> noFrame;
    const juce::BorderSize<int> frame{28, 1, 1, 1};
    struct Case
    {
        const char* name;
        Rect proposed;
        juce::BorderSize<int> frame;
        bool top, left, bottom, right;
        Rect expected;
    };
    const Case cases[] = {
        {"bottom edge: width follows height",
         {100, 100, 1150, 900},
         noFrame,
         false,
         false,
         true,
         false,
         {100, 100, 1500, 900}},
        {"top edge: bottom stays",
         {100, 100, 1150, 600},
         noFrame,
         true,
         false,
         false,
         false,
         {100, 100, 1000, 600}},
        {"corner: height follows width",
         {100, 100, 1200, 300},
         noFrame,
         false,
         false,
         true,
         true,
         {100, 100, 1200, 720}},
        {"right edge: height follows width",
         {100, 100, 1000, 690},
         noFrame,
         false,
         false,
         false,
         true,
         {100, 100, 1000, 600}},
        {"left edge below minimum: right edge stays",
         {700, 100, 500, 690},
         noFrame,
         false,
         true,
         false,
         false,
         {510, 100, 690, 414}},
        {"too wide", {0, 0, 3000, 690}, noFrame, false, false, false, true, {0, 0, 1840, 1104}},
        {"top-left corner: bottom-right stays",
         {200, 200, 1000, 300},
         noFrame,
         true,
         true,
         false,
         false,
         {200, -100, 1000, 600}},
        {"frame counted around the content",
         {0, 0, 1002, 500},
         frame,
         false,
         false,
         true,
         true,
         {0, 0, 1002, 629}},
        {"bottom edge with frame", {0, 0, 500, 629}, frame, false, false, true, false, {0, 0, 1002, 629}},
        {"no edge (a plain move)",
         {10, 10, 1150, 700},
         noFrame,
         false,
         false,
         false,
         false,
         {10, 10, 1150, 690}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EXPECT_EQ (wg::constrainBounds (c.proposed, c.frame, wg::aspect, wg::minContentWidth,
                                        wg::maxContentWidth, c.top, c.left, c.bottom, c.right),
                   c.expected);
    }
}

TEST (WindowPlacement, ScaledContent)
{
    struct Case
    {
        int width, height;
        float scale, x, y;
    };
    const Case cases[] = {
        {1150, 690, 1.25f, 0.0f, 0.0f},
        {1920, 1080, 1080.0f / 552.0f, (1920.0f - 920.0f * 1080.0f / 552.0f) / 2.0f,
         0.0f},                          // bars left and right
        {920, 1000, 1.0f, 0.0f, 224.0f}, // bars above and below
    };
    for (const auto& c : cases)
    {
        const auto p = wg::scaledPlacement (c.width, c.height);
        EXPECT_NEAR (p.scale, c.scale, 1e-6);
        EXPECT_NEAR (p.x, c.x, 1e-3);
        EXPECT_NEAR (p.y, c.y, 1e-3);
        const auto corner = juce::Point<float> (920.0f, 552.0f).transformedBy (p.transform());
        EXPECT_NEAR (corner.x, c.width - c.x, 1e-2);
        EXPECT_NEAR (corner.y, c.height - c.y, 1e-2);
    }
    EXPECT_EQ (wg::clampScale (3.0), 2.0);
    EXPECT_EQ (wg::clampScale (0.1), 0.75);
}
} // namespace
