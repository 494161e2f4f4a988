#include "UiTestSupport.h"
#include "ui/Draw.h"

using namespace kv;
using namespace kv::uitest;

namespace
{
class LookTest : public LookFixture
{
};

juce::String latoFile (const char* name)
{
    return "/usr/share/fonts/truetype/lato/" + juce::String (name);
}

juce::Image paintButtonBackground (Look& look, juce::TextButton& b, bool hover, bool down)
{
    juce::Image image (juce::Image::ARGB, b.getWidth(), b.getHeight(), true);
    juce::Graphics g (image);
    look.drawButtonBackground (g, b, juce::Colours::red, hover, down);
    return image;
}
} // namespace

TEST_F (LookTest, FontsVariableChoosesFilesOnlyWithExactlyTwoPaths)
{
    struct Case
    {
        juce::String value;
        juce::String regularStyle, boldStyle; // "" means null
    };
    const auto italic = latoFile ("Lato-Italic.ttf");
    const auto black = latoFile ("Lato-Black.ttf");
    const Case cases[] = {
        {"", "Regular", "Bold"},
        {italic, "Regular", "Bold"},
        {italic + ";" + black + ";" + italic, "Regular", "Bold"},
        {italic + ";" + black, "Italic", "Black"},
        {"/nowhere/missing.ttf;" + black, "", "Black"},
        {italic + ";/nowhere/missing.ttf", "Italic", ""},
        {italic + ";", "Italic", ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.value.toStdString());
        auto [regular, bold] = Look::readUiFonts (c.value);
        EXPECT_EQ (regular == nullptr ? juce::String() : regular->getStyle(), c.regularStyle);
        EXPECT_EQ (bold == nullptr ? juce::String() : bold->getStyle(), c.boldStyle);
        if (regular != nullptr)
        {
            EXPECT_EQ (regular->getName(), "Lato");
        }
    }

    // An empty file, or one that is no font, counts as missing.
    auto dir = juce::File::createTempFile ("kvfonts");
    dir.createDirectory();
    auto empty = dir.getChildFile ("empty.ttf");
    empty.create();
    auto notAFont = dir.getChildFile ("notes.ttf");
    notAFont.replaceWithText ("these are not the glyphs you are looking for");
    for (const auto& file : {empty, notAFont})
    {
        SCOPED_TRACE (file.getFileName().toStdString());
        auto [regular, bold] = Look::readUiFonts (file.getFullPathName() + ";" + black);
        EXPECT_EQ (regular, nullptr);
        EXPECT_NE (bold, nullptr);
    }
    dir.deleteRecursively();
}

TEST_F (LookTest, FontsResolveByStyleName)
{
    auto regular = Look::regularUiFace();
    auto bold = Look::boldUiFace();
    ASSERT_NE (regular, nullptr);
    ASSERT_NE (bold, nullptr);

    auto styled = [] (const char* style)
    {
        auto f = uiFont (12.0f, false);
        f.setTypefaceStyle (style);
        return f;
    };
    EXPECT_EQ (look.getTypefaceForFont (uiFont (12.0f, true)), bold);
    EXPECT_EQ (look.getTypefaceForFont (uiFont (12.0f, false)), regular);
    EXPECT_EQ (look.getTypefaceForFont (styled ("SemiBold")), bold);
    EXPECT_EQ (look.getTypefaceForFont (styled ("Semibold")), bold);
    EXPECT_EQ (look.getTypefaceForFont (styled ("Medium")), regular);

    juce::Font named ("Some Family", 12.0f, juce::Font::bold);
    auto other = look.getTypefaceForFont (named);
    EXPECT_NE (other, bold);
    EXPECT_NE (other, regular);

    // Only the bold file missing: bold text falls back to the regular face.
    Look::setUiFonts (regular, nullptr);
    EXPECT_EQ (look.getTypefaceForFont (uiFont (12.0f, true)), regular);

    // No regular face: everything goes to the base class.
    Look::setUiFonts (nullptr, bold);
    EXPECT_NE (look.getTypefaceForFont (uiFont (12.0f, true)), bold);
    EXPECT_NE (look.getTypefaceForFont (uiFont (12.0f, false)), regular);
    Look::setUiFonts (regular, bold);
}

TEST_F (LookTest, ColoursOfTheStockWidgets)
{
    EXPECT_EQ (look.findColour (juce::ResizableWindow::backgroundColourId), palette::page);
    EXPECT_EQ (look.findColour (juce::TextEditor::backgroundColourId), juce::Colours::floralwhite);
    EXPECT_EQ (look.findColour (juce::TextEditor::highlightColourId), juce::Colour (0x4c8a7a3a));
    EXPECT_EQ (look.findColour (juce::PopupMenu::highlightedBackgroundColourId), palette::rust);
    EXPECT_EQ (look.findColour (juce::Slider::trackColourId), palette::teal);
    EXPECT_EQ (look.findColour (juce::Slider::textBoxOutlineColourId), juce::Colour (0x00000000));
    EXPECT_EQ (look.findColour (juce::ScrollBar::thumbColourId), juce::Colour (0x996b6156));
}

TEST_F (LookTest, ButtonBackgroundPerStyleAndState)
{
    struct Case
    {
        const char* style;
        bool on, enabled, hover, down;
        juce::uint32 fill;
    };
    const Case cases[] = {
        {"", false, true, false, false, 0xff3a352f},
        {"chip", true, true, false, false, 0xff2f6e6a},
        {"seg", true, false, true, true, 0x662f6e6a}, // disabled: alpha 102, no hover or press
        {"seg", false, true, true, false, 0x0d2b2621},
        {"outline", false, true, false, true, 0x142b2621},
        {"segLight", true, true, false, false, 0xff8a7a3a},
        {"pick", false, true, false, false, 0x33000000},
        {"accent", false, true, false, false, 0x00000000}, // no accent property
        {"accent", false, true, true, false, 0x0d2b2621},
        {"", false, true, false, true, juce::Colour (0xff3a352f).darker (0.2f).getARGB()},
        {"", false, true, true, false, juce::Colour (0xff3a352f).brighter (0.12f).getARGB()},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.style) + (c.on ? " on" : " off") + (c.enabled ? "" : " disabled") +
                      (c.hover ? " hover" : "") + (c.down ? " down" : ""));
        juce::TextButton b ("x");
        b.setSize (60, 24);
        b.getProperties().set ("style", c.style);
        b.setToggleState (c.on, juce::dontSendNotification);
        b.setEnabled (c.enabled);
        auto image = paintButtonBackground (look, b, c.hover, c.down);
        EXPECT_TRUE (pixelIs (image, 30, 12, juce::Colour (c.fill)));
    }

    // Edges where the fill is clear: outline off is line, on is brass.
    for (const bool on : {false, true})
    {
        juce::TextButton b ("x");
        b.setSize (60, 24);
        b.getProperties().set ("style", "outline");
        b.setToggleState (on, juce::dontSendNotification);
        auto image = paintButtonBackground (look, b, false, false);
        EXPECT_TRUE (pixelIs (image, 30, 0, on ? palette::brass : palette::line, 3));
    }

    // An accent colour from the property; a disabled parent dims the child.
    juce::Component parent;
    juce::TextButton b ("x");
    parent.addAndMakeVisible (b);
    b.setSize (60, 24);
    styleButton (b, "accent", palette::rust, 12.0f, true);
    EXPECT_TRUE (pixelIs (paintButtonBackground (look, b, false, false), 30, 12, palette::rust));
    parent.setEnabled (false);
    EXPECT_TRUE (pixelIs (paintButtonBackground (look, b, false, false), 30, 12,
                          palette::rust.withAlpha ((juce::uint8)102)));
    EXPECT_EQ (b.getMouseCursor(), juce::MouseCursor (juce::MouseCursor::PointingHandCursor));
}

TEST_F (LookTest, ButtonTextHonoursPadLeft)
{
    juce::TextButton b ("PLAY");
    b.setSize (80, 24);
    styleButton (b, "outline", juce::Colour(), 12.0f, true);
    auto painted = [&]
    {
        juce::Image image (juce::Image::ARGB, 80, 24, true);
        juce::Graphics g (image);
        look.drawButtonText (g, b, false, false);
        int count = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 80; ++x)
                count += image.getPixelAt (x, y).getAlpha() > 0 ? 1 : 0;
        return count;
    };
    EXPECT_GT (painted(), 20);
    b.getProperties().set ("padLeft", 69);
    EXPECT_EQ (painted(), 0);
}

TEST_F (LookTest, ToggleButtonBoxStaysAtTheTop)
{
    juce::ToggleButton t ("Keep the take");
    t.setSize (160, 40);
    for (const bool on : {false, true})
    {
        t.setToggleState (on, juce::dontSendNotification);
        juce::Image image (juce::Image::ARGB, 160, 40, true);
        juce::Graphics g (image);
        look.drawToggleButton (g, t, false, false);
        EXPECT_TRUE (pixelIs (image, 2, 11, on ? palette::brass : palette::cream, 3));
        EXPECT_EQ (image.getPixelAt (8, 1).getAlpha(), 0);
        EXPECT_EQ (image.getPixelAt (8, 22).getAlpha(), 0);
        if (on)
            keepPicture (image, "toggle-on");
    }
}

TEST (TipMarkup, ParsesRuns)
{
    const juce::String dot = juce::String::fromUTF8 (" \xc2\xb7 ");
    const juce::String cmd = juce::String::fromUTF8 ("\xe2\x8c\x98");
    struct Case
    {
        juce::String tip;
        std::vector<TipRun> runs;
    };
    const Case cases[] = {
        {"Zoom in" + dot + "pinch or [" + cmd + "] + scroll",
         {{"Zoom in", false, false},
          {"   pinch or ", false, true},
          {cmd, true, true},
          {" + scroll", false, true}}},
        {"plain", {{"plain", false, false}}},
        {"a [b] c", {{"a ", false, false}, {"b", true, false}, {" c", false, false}}},
        {"[b]", {{"b", true, false}}},
        {"x [", {{"x [", false, false}}},
        {"[]", {{"", true, false}}},
        {"a" + dot + "b" + dot + "c", {{"a", false, false}, {"   b" + dot + "c", false, true}}},
        {dot + "later", {{"   later", false, true}}},
        {"", {}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.tip.toStdString());
        const auto runs = parseTip (c.tip);
        ASSERT_EQ (runs.size(), c.runs.size());
        for (size_t i = 0; i < runs.size(); ++i)
        {
            EXPECT_EQ (runs[i].text, c.runs[i].text);
            EXPECT_EQ (runs[i].key, c.runs[i].key);
            EXPECT_EQ (runs[i].dim, c.runs[i].dim);
        }
    }
}

TEST_F (LookTest, TooltipBoundsAndDrawing)
{
    EXPECT_FLOAT_EQ (runWidth ({"", true, false}), 16.0f);
    EXPECT_EQ (look.getTooltipBounds ("", {100, 100}, {0, 0, 920, 552}),
               juce::Rectangle<int> (112, 118, 20, 26));

    const juce::String tip = juce::String::fromUTF8 ("Zoom in \xc2\xb7 pinch or [\xe2\x8c\x98] + scroll");
    float total = 20.0f;
    for (const auto& run : parseTip (tip))
        total += runWidth (run);
    const int w = (int)std::ceil (total);

    const juce::Rectangle<int> area (0, 0, 920, 552);
    EXPECT_EQ (look.getTooltipBounds (tip, {100, 100}, area), juce::Rectangle<int> (112, 118, w, 26));
    // Near the right and bottom edges it is moved inside.
    EXPECT_EQ (look.getTooltipBounds (tip, {910, 545}, area),
               juce::Rectangle<int> (920 - w, 552 - 26, w, 26));
    // Wider than the area: the area's width, from its left edge.
    EXPECT_EQ (look.getTooltipBounds (tip, {50, 5}, {10, 0, 60, 552}), juce::Rectangle<int> (10, 23, 60, 26));
    // A line break goes to the base class.
    EXPECT_NE (look.getTooltipBounds ("two\nlines", {100, 100}, area).getHeight(), 26);

    juce::Image image (juce::Image::ARGB, w, 26, true);
    {
        juce::Graphics g (image);
        look.drawTooltip (g, tip, w, 26);
    }
    keepPicture (image, "tooltip", 3);
    EXPECT_TRUE (pixelIs (image, 4, 13, juce::Colour (0xf726231f)));
    // The key cap: a cap in the dim colours somewhere to the right of the plain runs.
    const auto runs = parseTip (tip);
    const float capX = 10.0f + runWidth (runs[0]) + runWidth (runs[1]);
    EXPECT_TRUE (pixelIs (image, capX + 3.0f, 6.0f, juce::Colour (0xffaba28c), 3));
    EXPECT_TRUE (pixelIs (image, capX + 3.0f, 20.5f, over (juce::Colour (0xf726231f), palette::headText), 3));
}

TEST_F (LookTest, PanelsAndIcons)
{
    juce::Image image (juce::Image::ARGB, 200, 120, true);
    {
        juce::Graphics g (image);
        drawPanel (g, {10, 10, 180, 90}, palette::teal, "MIX");
        drawPanel (g, {10, 104, 80, 12}, palette::rust, "LOW");
    }
    keepPicture (image, "panel");
    EXPECT_TRUE (pixelIs (image, 100, 30, palette::teal));              // header band
    EXPECT_TRUE (pixelIs (image, 100, 70, palette::panel));             // body
    EXPECT_TRUE (pixelIs (image, 100, 101, juce::Colour (0x40000000))); // shadow below the body
    EXPECT_TRUE (pixelIs (image, 50, 114, palette::rust)); // low panel: band as high as the panel

    // Icons stretch onto their area; a non-positive stroke width fills.
    juce::Image icon (juce::Image::ARGB, 80, 40, true);
    {
        juce::Graphics g (icon);
        drawIcon (g, icons::gear(), {0, 0, 40, 40}, palette::ink, 0.0f);
        drawIcon (g, icons::pause(), {40, 0, 40, 20}, palette::rust, -1.0f);
        drawIcon (g, icons::cross(), {40, 20, 40, 20}, palette::teal, 2.0f);
    }
    keepPicture (icon, "icons", 4);
    EXPECT_EQ (icon.getPixelAt (20, 20).getAlpha(), 0);       // the gear's hole
    EXPECT_TRUE (pixelIs (icon, 20, 9, palette::ink));        // its body between hole and teeth
    EXPECT_TRUE (pixelIs (icon, 40 + 10, 10, palette::rust)); // left bar, 0.12..0.40 of 40 wide
    EXPECT_EQ (icon.getPixelAt (40 + 20, 10).getAlpha(), 0);  // gap between the bars
    EXPECT_TRUE (pixelIs (icon, 60, 30, palette::teal));      // crossing of the stroked cross
    EXPECT_EQ (icon.getPixelAt (60, 22).getAlpha(), 0);
}

TEST_F (LookTest, ButtonTextColourPerStyle)
{
    struct Case
    {
        const char* style;
        bool on, enabled;
        juce::Colour colour;
    };
    const Case cases[] = {
        {"outline", false, true, palette::inkSoft},
        {"outline", true, true, palette::brass},
        {"segLight", false, true, palette::ink},
        {"segLight", true, true, palette::cream},
        {"seg", false, true, palette::cream},
        {"", true, true, palette::cream},
        {"outline", false, false, palette::inkSoft.withAlpha ((juce::uint8)128)},
        {"chip", false, false, palette::cream.withAlpha ((juce::uint8)128)},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.style) + (c.on ? " on" : " off") + (c.enabled ? "" : " disabled"));
        juce::TextButton b ("PLAY");
        b.setSize (80, 24);
        styleButton (b, c.style, juce::Colour(), 14.0f, true);
        b.setToggleState (c.on, juce::dontSendNotification);
        b.setEnabled (c.enabled);
        juce::Image image (juce::Image::ARGB, 80, 24, true);
        {
            juce::Graphics g (image);
            look.drawButtonText (g, b, false, false);
        }
        // The most solid pixel of the text carries its colour.
        juce::Colour solid;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 80; ++x)
                if (image.getPixelAt (x, y).getAlpha() > solid.getAlpha())
                    solid = image.getPixelAt (x, y);
        EXPECT_TRUE (near (solid, c.colour, 3)) << solid.toDisplayString (true);
    }
}

TEST_F (LookTest, StockWidgetsInThePalette)
{
    juce::Image image (juce::Image::ARGB, 120, 24, true);
    auto fresh = [&] { image.clear (image.getBounds()); };

    juce::ComboBox combo;
    combo.setSize (120, 24);
    fresh();
    {
        juce::Graphics g (image);
        look.drawComboBox (g, 120, 24, false, 0, 0, 0, 0, combo);
    }
    keepPicture (image, "combobox");
    EXPECT_TRUE (pixelIs (image, 10, 12, palette::cream));
    EXPECT_TRUE (pixelIs (image, 60, 0, palette::border));
    EXPECT_TRUE (pixelIs (image, 106, 10, palette::inkSoft)); // the arrow, just under its top edge
    EXPECT_TRUE (pixelIs (image, 106, 14, palette::cream));   // below its tip

    juce::Slider slider;
    slider.setSize (120, 24);
    fresh();
    {
        juce::Graphics g (image);
        look.drawLinearSlider (g, 10, 0, 100, 24, 60.0f, 0.0f, 0.0f, juce::Slider::LinearHorizontal, slider);
    }
    EXPECT_TRUE (pixelIs (image, 30, 12, palette::teal));       // filled part
    EXPECT_TRUE (pixelIs (image, 90, 12, palette::chipBorder)); // rest of the track
    EXPECT_TRUE (pixelIs (image, 60, 6, palette::cream));       // thumb, diameter 14
    EXPECT_EQ (image.getPixelAt (30, 6).getAlpha(), 0);         // the track is 4 high

    juce::TextEditor editor;
    editor.setSize (120, 24);
    fresh();
    {
        juce::Graphics g (image);
        look.fillTextEditorBackground (g, 120, 24, editor);
        look.drawTextEditorOutline (g, 120, 24, editor);
    }
    EXPECT_TRUE (pixelIs (image, 60, 12, juce::Colours::floralwhite));
    EXPECT_TRUE (pixelIs (image, 60, 0, palette::border));

    fresh();
    {
        juce::Graphics g (image);
        look.drawPopupMenuBackground (g, 120, 24);
    }
    EXPECT_TRUE (pixelIs (image, 60, 12, palette::head));
    EXPECT_TRUE (pixelIs (image, 0, 12, palette::menuLine));
    EXPECT_TRUE (pixelIs (image, 119, 12, palette::menuLine));

    // A menu opens in the given parent, else in its target's window, else on its own.
    juce::Component top, child, other;
    top.addAndMakeVisible (child);
    EXPECT_EQ (
        look.getParentComponentForMenuOptions (juce::PopupMenu::Options().withTargetComponent (&child)),
        &top);
    EXPECT_EQ (look.getParentComponentForMenuOptions (
                   juce::PopupMenu::Options().withTargetComponent (&child).withParentComponent (&other)),
               &other);
    EXPECT_EQ (look.getParentComponentForMenuOptions (juce::PopupMenu::Options()), nullptr);
}

TEST_F (LookTest, ToggleButtonHoverAndDisabled)
{
    juce::ToggleButton t ("Loop");
    t.setSize (120, 22);
    auto paint = [&] (bool hover)
    {
        juce::Image image (juce::Image::ARGB, 120, 22, true);
        juce::Graphics g (image);
        look.drawToggleButton (g, t, hover, false);
        return image;
    };
    // Box at y = 3; its edge at x 0..1.5, fill inside.
    EXPECT_TRUE (pixelIs (paint (false), 0, 11, palette::inkSoft, 40));
    EXPECT_TRUE (pixelIs (paint (true), 0, 11, palette::ink, 40));
    t.setEnabled (false);
    const auto image = paint (false);
    EXPECT_TRUE (pixelIs (image, 8, 11, palette::cream.withAlpha ((juce::uint8)0x73)));
}
