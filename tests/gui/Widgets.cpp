#include "UiTestSupport.h"
#include "ui/Draw.h"
#include "ui/Widgets.h"

using namespace kv;
using namespace kv::uitest;

namespace
{
class WidgetsTest : public LookFixture
{
};

template<typename ButtonType> juce::Image paintButtonState (ButtonType& b, bool hover, bool down)
{
    juce::Image image (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
    juce::Graphics g (image);
    b.paintButton (g, hover, down);
    return image;
}

int ceilWidth (const juce::Font& f, const juce::String& s)
{
    return (int)std::ceil (textWidth (f, s));
}
} // namespace

TEST_F (WidgetsTest, IconButtonStates)
{
    // No icon and no label: only the box.
    IconButton bare ({}, {}, false);
    bare.setSize (30, 24);
    auto image = render (bare);
    for (int y = 3; y < 21; ++y)
        for (int x = 3; x < 27; ++x)
            ASSERT_TRUE (pixelIs (image, (float)x, (float)y, palette::chip));

    // Disabled and on: teal at alpha 89, cream content at alpha 128.
    IconButton stop (icons::stop(), {}, false);
    stop.setSize (30, 24);
    stop.setToggleState (true, juce::dontSendNotification);
    stop.setEnabled (false);
    image = render (stop);
    const auto fill = palette::teal.withAlpha ((juce::uint8)89);
    EXPECT_TRUE (pixelIs (image, 4, 4, fill));
    EXPECT_TRUE (pixelIs (image, 15, 12, over (fill, palette::cream.withAlpha ((juce::uint8)128)), 3));

    // Pressed and hovered tints of the normal look; the translucent look.
    stop.setEnabled (true);
    stop.setToggleState (false, juce::dontSendNotification);
    EXPECT_TRUE (pixelIs (paintButtonState (stop, false, true), 4, 4, palette::chip.darker (0.2f)));
    EXPECT_TRUE (pixelIs (paintButtonState (stop, true, false), 4, 4, palette::chip.brighter (0.12f)));
    stop.translucent = true;
    EXPECT_TRUE (pixelIs (paintButtonState (stop, false, false), 4, 4, juce::Colour (0x33000000)));
    EXPECT_TRUE (pixelIs (paintButtonState (stop, true, false), 4, 4, juce::Colour (0x1f000000)));
    stop.setToggleState (true, juce::dontSendNotification);
    image = paintButtonState (stop, false, false);
    EXPECT_TRUE (pixelIs (image, 4, 4, palette::cream));
    EXPECT_TRUE (pixelIs (image, 15, 12, palette::rust));

    IconButton loop (icons::loop(), "LOOP", true);
    loop.setSize (80, 26);
    loop.setToggleState (true, juce::dontSendNotification);
    keepPicture (render (loop), "iconbutton-loop");
    IconButton count ({},
                      juce::String::fromUTF8 ("1\xe2\x80\xaf"
                                              "2\xe2\x80\xaf"
                                              "3\xe2\x80\xaf"
                                              "4"),
                      false);
    count.setSize (54, 26);
    keepPicture (render (count), "iconbutton-text");
}

TEST_F (WidgetsTest, TabSwitchWidthsAndClicks)
{
    TabSwitch tabs ({"SONG", "SET"});
    const auto font = uiFont (10.5f, true).withExtraKerningFactor (0.12f);
    const int tSong = ceilWidth (font, "SONG"), tSet = ceilWidth (font, "SET");
    EXPECT_EQ (tabs.getPreferredWidth(), 4 + (tSong + 22) + (tSet + 22));
    tabs.dotIndex = 1;
    EXPECT_EQ (tabs.getPreferredWidth(), 4 + (tSong + 22) + (tSet + 22 + 13));
    tabs.setSize (tabs.getPreferredWidth(), 24);
    EXPECT_EQ (tabs.tabArea (1),
               juce::Rectangle<float> ((float)(2 + tSong + 20 + 2), 2.0f, (float)(tSet + 33), 20.0f));

    std::vector<int> changes;
    tabs.onChange = [&] (int i) { changes.push_back (i); };
    tabs.mouseDown (mouse (tabs, {10, 12}, leftButton)); // already selected
    tabs.mouseDown (mouse (tabs, {1, 12}, leftButton));  // outside every tab
    EXPECT_TRUE (changes.empty());
    const auto second = tabs.tabArea (1).getCentre();
    tabs.mouseDown (mouse (tabs, second, leftButton));
    EXPECT_EQ (changes, std::vector<int>{1});
    EXPECT_EQ (tabs.selected, 1);

    tabs.mouseMove (mouse (tabs, {10, 12}));
    EXPECT_EQ (tabs.hover, 0);
    tabs.dotColour = palette::meterHot;
    auto image = render (tabs);
    keepPicture (image, "tabswitch");
    EXPECT_TRUE (pixelIs (image, tabs.tabArea (1).getRight() - 3, 12, palette::cream));
    EXPECT_TRUE (pixelIs (image, tabs.tabArea (1).getX() + 13.5f, 12, palette::meterHot));
    tabs.mouseExit (mouse (tabs, {10, 12}));
    EXPECT_EQ (tabs.hover, -1);
}

TEST_F (WidgetsTest, SpeedKeyChip)
{
    const juce::String minus = juce::String::fromUTF8 ("\xe2\x88\x92");
    const std::pair<double, juce::String> keys[] = {
        {0.0, "0"},
        {2.0, "+2"},
        {-1.5, minus + "2 +50 ct"},
        {0.25, "0 +25 ct"},
        {-0.1, "0 " + minus + "10 ct"},
        {0.004, "0"},
        {11.996, "+12"},
        {-12.0, minus + "12"},
    };
    for (const auto& [x, text] : keys)
        EXPECT_EQ (SpeedKeyChip::keyText (x), text) << x;

    SpeedKeyChip chip;
    chip.setSize (200, 24);
    EXPECT_TRUE (pixelIs (render (chip), 3, 12, juce::Colour (0x33000000)));
    chip.speed = 0.85;
    auto image = render (chip);
    keepPicture (image, "speedkey");
    EXPECT_TRUE (pixelIs (image, 3, 12, palette::cream));
    bool teal = false;
    for (int x = 0; x < 200; ++x)
        teal = teal || near (image.getPixelAt (x, 12), palette::teal, 30);
    EXPECT_TRUE (teal);
    chip.preparing = true;
    keepPicture (render (chip), "speedkey-preparing");

    // Box fills: the neutral look reacts to the mouse, the changed one does not;
    // both fade when disabled.
    struct Case
    {
        double speed;
        bool enabled, hover, down;
        juce::Colour fill;
    };
    const Case fills[] = {
        {1.0, true, false, true, juce::Colour (0x4c000000)},
        {1.0, true, true, false, juce::Colour (0x1f000000)},
        {1.0, false, false, false, juce::Colour (0x1a000000)}, // 51 x 0.5, rounded
        {0.85, true, true, true, palette::cream},
        {0.85, false, false, false, palette::cream.withAlpha ((juce::uint8)128)},
    };
    chip.preparing = false;
    for (const auto& c : fills)
    {
        SCOPED_TRACE (juce::String (c.speed) + (c.enabled ? "" : " disabled") + (c.hover ? " hover" : "") +
                      (c.down ? " down" : ""));
        chip.speed = c.speed;
        chip.setEnabled (c.enabled);
        EXPECT_TRUE (pixelIs (paintButtonState (chip, c.hover, c.down), 3, 12, c.fill));
    }
}

TEST_F (WidgetsTest, IconButtonWithIconAndLabel)
{
    IconButton stop (icons::stop(), "STOP", false);
    stop.setSize (90, 27);
    const int t = ceilWidth (uiFont (11.0f, true).withExtraKerningFactor (0.08f), "STOP");
    const float x0 = 89.0f / 2.0f + 0.5f - (16.0f + (float)t) / 2.0f;
    auto image = render (stop);
    keepPicture (image, "iconbutton-stop");
    // The 11-unit icon at (x0, 8), centred vertically; a 5-unit gap before the label.
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 13.5f, palette::cream));
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 8.5f, palette::cream));
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 18.5f, palette::cream));
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 6.5f, palette::chip));
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 20.5f, palette::chip));
    EXPECT_TRUE (pixelIs (image, x0 + 13.0f, 13.5f, palette::chip));

    // Translucent and off, disabled: the content fades; on, it is rust whatever the state.
    stop.translucent = true;
    stop.setEnabled (false);
    image = render (stop);
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 13.5f,
                          over (juce::Colour (0x33000000), palette::cream.withAlpha ((juce::uint8)128)), 3));
    stop.setToggleState (true, juce::dontSendNotification);
    image = render (stop);
    EXPECT_TRUE (pixelIs (image, x0 + 5.5f, 13.5f, palette::rust));
}

TEST_F (WidgetsTest, TakeButtonMenuClickDoesNotPress)
{
    TakeButton take;
    take.setSize (70, 26);
    take.setVisible (true);
    int menus = 0;

    take.mouseDown (mouse (take, {10, 10}, rightButton));
    EXPECT_FALSE (take.isDown());
    take.onContextMenu = [&] { ++menus; };
    take.mouseDown (mouse (take, {10, 10}, rightButton));
    take.mouseDown (mouse (take, {10, 10}, ctrlLeft));
    EXPECT_EQ (menus, 2);
    EXPECT_FALSE (take.isDown());
    take.mouseDown (mouse (take, {10, 10}, leftButton));
    EXPECT_TRUE (take.isDown());
    EXPECT_EQ (menus, 2);
    take.setState (juce::Button::buttonNormal);

    for (int state = 0; state < 3; ++state)
    {
        take.state = state;
        auto image = render (take);
        const juce::Colour fills[] = {palette::chip, palette::meterHot, palette::teal};
        EXPECT_TRUE (pixelIs (image, 3, 13, fills[state]));
        keepPicture (image, "take-" + juce::String (state));
    }
}

// Through a real window, so that the button takes the focus and knows the mouse
// is over it: a menu press, moved or not, must not become a click.
TEST_F (WidgetsTest, TakeButtonMenuPressInAWindowIsNoClick)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        GTEST_SKIP() << "needs a display (run under xvfb-run)";

    TakeButton take;
    take.setBounds (100, 100, 70, 26);
    take.setClickingTogglesState (true);
    int clicks = 0, menus = 0;
    take.onClick = [&] { ++clicks; };
    take.onContextMenu = [&] { ++menus; };
    take.addToDesktop (0);
    take.setVisible (true);
    auto* peer = take.getPeer();
    ASSERT_NE (peer, nullptr);
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300); // let the window map
    // The button asks the system where the pointer is.
    juce::Desktop::setMousePosition (take.getScreenBounds().getCentre());

    auto time = juce::Time::currentTimeMillis();
    auto press = [&] (juce::ModifierKeys buttons)
    {
        // Mouse events take the keys held from the global state, as the window would.
        juce::ModifierKeys::currentModifiers = buttons.withoutMouseButtons();
        const auto type = juce::MouseInputSource::InputSourceType::mouse;
        peer->handleMouseEvent (type, {10, 10}, buttons, 0.0f, 0.0f, time += 400);
        peer->handleMouseEvent (type, {14, 12}, buttons, 0.0f, 0.0f, time += 10);
        peer->handleMouseEvent (type, {14, 12}, buttons.withoutMouseButtons(), 0.0f, 0.0f, time += 10);
        juce::ModifierKeys::currentModifiers = {};
    };
    struct Case
    {
        juce::ModifierKeys buttons;
        int menus, clicks;
    };
    const Case cases[] = {
        {rightButton, 1, 0},
        {ctrlLeft, 2, 0},
        {leftButton, 2, 1}, // a plain press still clicks: the window path works
    };
    for (const auto& c : cases)
    {
        press (c.buttons);
        EXPECT_EQ (menus, c.menus);
        EXPECT_EQ (clicks, c.clicks);
        EXPECT_EQ (take.getToggleState(), c.clicks % 2 == 1);
        EXPECT_FALSE (take.isDown());
    }
    take.removeFromDesktop();
}

TEST_F (WidgetsTest, SmallIndicators)
{
    MuteButton mute;
    mute.setSize (20, 18);
    EXPECT_TRUE (pixelIs (render (mute), 3, 3, palette::cream));
    mute.setToggleState (true, juce::dontSendNotification);
    EXPECT_TRUE (pixelIs (render (mute), 3, 3, palette::meterHot));
    keepPicture (render (mute), "mute");
    {
        // The glow reaches one unit beyond the box on every side, no further.
        juce::Image glow (juce::Image::ARGB, 30, 28, true);
        juce::Graphics g (glow);
        g.setOrigin (5, 5);
        mute.paintButton (g, false, false);
        const auto veil = palette::meterHot.withAlpha ((juce::uint8)0x59);
        EXPECT_TRUE (pixelIs (glow, 5 + 10, 5 - 1, veil));
        EXPECT_TRUE (pixelIs (glow, 5 + 20, 5 + 9, veil));
        EXPECT_TRUE (pixelIs (glow, 5 + 10, 5 + 18, veil));
        EXPECT_EQ (glow.getPixelAt (5 + 21, 5 + 9).getAlpha(), 0);
        EXPECT_EQ (glow.getPixelAt (5 + 10, 5 + 19).getAlpha(), 0);
        EXPECT_EQ (glow.getPixelAt (5 - 2, 5 + 9).getAlpha(), 0);
    }

    CountBadge badge;
    badge.text = "1";
    badge.setSize (14, 14);
    auto image = render (badge);
    keepPicture (image, "badge", 4);
    EXPECT_TRUE (pixelIs (image, 4, 7, palette::rust));
    EXPECT_TRUE (pixelIs (image, 7, 0.5f, palette::head, 60));

    ChipSwitch chipSwitch;
    chipSwitch.setSize (30, 18);
    EXPECT_TRUE (pixelIs (render (chipSwitch), 2 + 7, 2 + 7, juce::Colour (0xffcfc8bb)));
    chipSwitch.setToggleState (true, juce::dontSendNotification);
    image = render (chipSwitch);
    keepPicture (image, "chipswitch", 4);
    EXPECT_TRUE (pixelIs (image, 2 + 19, 2 + 7, palette::cream));
    EXPECT_TRUE (pixelIs (image, 2 + 7, 2 + 7, juce::Colour (0xff1e4644)));

    LoadLamp lamp;
    lamp.setSize (LoadLamp::preferredWidth(), 20);
    const juce::Colour dots[] = {juce::Colour (0xff649390), palette::meterMid, palette::meterHot};
    for (int state = 0; state < 3; ++state)
    {
        lamp.state = state;
        image = render (lamp);
        EXPECT_TRUE (pixelIs (image, 6, 10, dots[state]));
    }
    keepPicture (image, "loadlamp", 3);
    EXPECT_GT (LoadLamp::preferredWidth(), 30);
}

TEST_F (WidgetsTest, MeterZones)
{
    Meter meter;
    meter.setSize (8, 100);
    struct Case
    {
        float level;
        std::vector<std::pair<int, juce::Colour>> rows; // y, colour
    };
    const Case cases[] = {
        {-90.0f, {{5, palette::chip}, {50, palette::chip}, {95, palette::chip}}},
        {-60.0f, {{5, palette::chip}, {95, palette::chip}}},
        {-18.0f, {{29, palette::chip}, {31, palette::teal}, {95, palette::teal}}},
        {-10.0f,
         {{15, palette::chip}, {18, palette::meterMid}, {29, palette::meterMid}, {31, palette::teal}}},
        {0.0f,
         {{5, palette::meterHot}, {11, palette::meterHot}, {13, palette::meterMid}, {50, palette::teal}}},
        {6.0f, {{5, palette::meterHot}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.level);
        meter.level = c.level;
        auto image = render (meter);
        for (const auto& [y, colour] : c.rows)
            EXPECT_TRUE (pixelIs (image, 4, (float)y, colour));
        if (c.level == 0.0f)
            keepPicture (image, "meter", 3);
    }
}
