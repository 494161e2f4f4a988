#include "UiTestSupport.h"
#include "ui/Knob.h"

using namespace kv;
using namespace kv::uitest;

namespace
{
struct Recorder
{
    std::vector<float> changes;
    std::vector<bool> gestures;
    void attach (Knob& k)
    {
        k.onChange = [this] (float v) { changes.push_back (v); };
        k.onGesture = [this] (bool b) { gestures.push_back (b); };
    }
};

void drag (Knob& k, float dy, juce::ModifierKeys mods = leftButton)
{
    const juce::Point<float> down{20, 50};
    k.mouseDown (mouse (k, down, mods));
    k.mouseDrag (mouse (k, down.translated (0, dy), mods, down));
    k.mouseUp (mouse (k, down.translated (0, dy), mods, down));
}
} // namespace

TEST (Knob, DraggingTable)
{
    struct Case
    {
        bool bipolar;
        float start, dy;
        bool shift;
        float expected;
        bool changed;
    };
    const Case cases[] = {
        {true, 0.5f, 80.0f, false, 0.5f - 80.0f * 2.0f / 240.0f, true},
        {true, 0.5f, 80.0f, true, 0.5f - 20.0f * 2.0f / 240.0f, true},
        {true, 0.5f, 58.0f, false, 0.0f, true}, // 0.0167 from the centre: caught
        {true, -0.9f, 60.0f, false, -1.0f, true},
        {false, 1.0f, -30.0f, false, 1.0f, false}, // already at the top
        {false, 0.2f, -40.0f, false, 0.4f, true},
        {false, 0.2f, -40.0f, true, 0.25f, true},
        {false, 0.2f, 0.4f, false, 0.2f, false}, // rounds to no movement
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.bipolar ? "bipolar " : "unipolar ") + juce::String (c.start) + " dy " +
                      juce::String (c.dy) + (c.shift ? " shift" : ""));
        Knob k (c.bipolar, false);
        k.setSize (40, 40);
        k.value = c.start;
        Recorder r;
        r.attach (k);
        drag (k, c.dy, c.shift ? shiftLeft : leftButton);
        EXPECT_NEAR (k.value, c.expected, 1e-5);
        EXPECT_EQ (r.changes.empty(), !c.changed);
        EXPECT_EQ (r.gestures, (std::vector<bool>{true, false}));
    }
}

TEST (Knob, DoubleClickAndWheel)
{
    Knob level (false, false);
    level.setSize (40, 40);
    level.value = level.defaultValue = 0.75f;
    Recorder r;
    r.attach (level);
    level.mouseDoubleClick (mouse (level, {20, 20}, leftButton, {20, 20}, 2));
    EXPECT_TRUE (r.changes.empty());
    EXPECT_EQ (r.gestures, (std::vector<bool>{true, false}));

    level.value = 0.1f;
    level.mouseDoubleClick (mouse (level, {20, 20}, leftButton, {20, 20}, 2));
    EXPECT_EQ (r.changes, std::vector<float>{0.75f});

    juce::MouseWheelDetails wheel{};
    wheel.deltaY = 0.5f;
    level.mouseWheelMove (mouse (level, {20, 20}), wheel);
    EXPECT_NEAR (level.value, 0.81f, 1e-6);
    wheel.deltaY = 5.0f;
    level.mouseWheelMove (mouse (level, {20, 20}), wheel);
    EXPECT_FLOAT_EQ (level.value, 1.0f);

    Knob blend (true, true);
    blend.value = 0.1f;
    wheel.deltaY = -0.3f; // lands at 0.025: the centre catches it
    blend.mouseWheelMove (mouse (blend, {20, 20}), wheel);
    EXPECT_FLOAT_EQ (blend.value, 0.0f);
    blend.defaultValue = 3.0f; // a default out of range is limited
    blend.mouseDoubleClick (mouse (blend, {20, 20}, leftButton, {20, 20}, 2));
    EXPECT_FLOAT_EQ (blend.value, 1.0f);
}

TEST (Knob, PointerAngleShowsTheValue)
{
    struct Case
    {
        bool bipolar;
        float value;
        float degrees;
    };
    const Case cases[] = {
        {false, 0.0f, -135.0f}, {false, 0.5f, 0.0f},    {false, 1.0f, 135.0f},
        {true, 0.0f, 0.0f},     {true, -1.0f, -135.0f}, {true, 0.5f, 67.5f},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.value));
        Knob k (c.bipolar, false);
        k.setSize (40, 40); // r = 20, body 14.4, pointer from 4.4 to 13.2
        k.value = c.value;
        EXPECT_NEAR (juce::radiansToDegrees (k.pointerAngle()), c.degrees, 1e-3);
        auto image = render (k);
        const float a = juce::degreesToRadians (c.degrees);
        auto at = [&] (float angle, float d)
        { return juce::Point<float> (20 + d * std::sin (angle), 20 - d * std::cos (angle)); };
        const auto tip = at (a, 9.0f);
        EXPECT_TRUE (pixelIs (image, tip.x, tip.y, palette::cream, 40));
        const auto away = at (a + juce::MathConstants<float>::pi, 9.0f);
        EXPECT_FALSE (near (image.getPixelAt ((int)away.x, (int)away.y), palette::cream, 40));
        // The brass ring just outside the body.
        const auto ring = at (a + 1.0f, 15.4f);
        EXPECT_TRUE (pixelIs (image, ring.x, ring.y, palette::brass, 60));
    }
}

TEST (Knob, ValueArcWithTicks)
{
    Knob k (true, true);
    k.setSize (100, 100); // r = 35, arc at 38
    auto at = [] (float degrees, float d)
    {
        const float a = juce::degreesToRadians (degrees);
        return juce::Point<float> (50 + d * std::sin (a), 50 - d * std::cos (a));
    };
    auto brassAt = [&] (const juce::Image& image, float degrees)
    {
        const auto p = at (degrees, 38.0f);
        return near (image.getPixelAt ((int)p.x, (int)p.y), palette::brass, 40);
    };
    auto image = render (k);
    EXPECT_FALSE (brassAt (image, -60.0f));
    EXPECT_FALSE (brassAt (image, 60.0f));

    k.value = -1.0f;
    image = render (k);
    keepPicture (image, "knob-bipolar");
    EXPECT_TRUE (brassAt (image, -60.0f));
    EXPECT_TRUE (brassAt (image, -120.0f));
    EXPECT_FALSE (brassAt (image, 60.0f));

    // Major ticks reach further out than the minor ones.
    const auto majorTip = at (0.0f, 35.0f + 13.0f);
    const auto minorTip = at (27.0f, 35.0f + 13.0f);
    EXPECT_TRUE (pixelIs (image, majorTip.x, majorTip.y, palette::inkSoft, 80));
    EXPECT_EQ (image.getPixelAt ((int)minorTip.x, (int)minorTip.y).getAlpha(), 0);

    Knob level (false, false);
    level.setSize (60, 60);
    level.value = 0.75f;
    keepPicture (render (level), "knob-level");
}
