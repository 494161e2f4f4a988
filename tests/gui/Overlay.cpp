#include "UiTestSupport.h"
#include "ui/Overlay.h"

using namespace kv;
using namespace kv::uitest;

namespace
{
class OverlayTest : public LookFixture
{
};

struct Hosted
{
    juce::Component parent;
    Overlay* overlay = nullptr;
    std::unique_ptr<Overlay> owner;
    int dismissed = 0;

    Hosted (bool dim, bool outside)
    {
        parent.setSize (300, 200);
        auto content = std::make_unique<juce::Component>();
        content->setBounds (100, 50, 100, 80);
        owner = std::make_unique<Overlay> (std::move (content), dim, outside);
        overlay = owner.get();
        overlay->onDismiss = [this] { ++dismissed; };
        parent.addAndMakeVisible (*overlay);
    }
    ~Hosted() { parent.removeAllChildren(); }
};
} // namespace

TEST_F (OverlayTest, TakesTheParentsSizeAndPaintsTheVeil)
{
    Hosted h (true, true);
    EXPECT_EQ (h.overlay->getBounds(), juce::Rectangle<int> (0, 0, 300, 200));
    auto image = render (*h.overlay);
    keepPicture (image, "overlay-dim", 1);
    EXPECT_TRUE (pixelIs (image, 10, 10, juce::Colour (0x9e141210)));

    Hosted clear (false, true);
    image = render (*clear.overlay);
    EXPECT_EQ (image.getPixelAt (10, 10).getAlpha(), 0);
}

TEST_F (OverlayTest, EscapeRules)
{
    Hosted h (false, true);
    using KP = juce::KeyPress;
    struct Case
    {
        KP key;
        bool consumed;
    };
    const Case cases[] = {
        {KP (KP::escapeKey), true},
        {KP (KP::escapeKey, juce::ModifierKeys::commandModifier, 0), false},
        {KP (KP::escapeKey, juce::ModifierKeys::shiftModifier, 0), false},
        {KP (KP::escapeKey, juce::ModifierKeys::altModifier, 0), false},
        {KP (KP::returnKey), false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.key.getTextDescription().toStdString());
        const int before = h.dismissed;
        EXPECT_EQ (h.overlay->keyPressed (c.key), c.consumed);
        EXPECT_EQ (h.dismissed - before, c.consumed ? 1 : 0);
    }
    h.overlay->onDismiss = nullptr;
    EXPECT_FALSE (h.overlay->keyPressed (KP (KP::escapeKey)));
    EXPECT_TRUE (h.overlay->getWantsKeyboardFocus());
}

TEST_F (OverlayTest, ClickOutsideRules)
{
    for (const bool outside : {true, false})
    {
        Hosted h (true, outside);
        h.overlay->mouseDown (mouse (*h.overlay, {150, 90}, leftButton)); // inside the content
        EXPECT_EQ (h.dismissed, 0);
        h.overlay->mouseDown (mouse (*h.overlay, {20, 20}, leftButton));
        EXPECT_EQ (h.dismissed, outside ? 1 : 0);
    }
}

TEST_F (OverlayTest, DialogFrame)
{
    DialogPanel dialog;
    dialog.title = "SETTINGS";
    dialog.setSize (240, 120);
    auto image = render (dialog);
    keepPicture (image, "dialog");
    EXPECT_TRUE (pixelIs (image, 120, 38, palette::head));
    EXPECT_TRUE (pixelIs (image, 120, 42, palette::panel));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0); // rounded corner

    dialog.setSize (240, 30);
    image = render (dialog);
    EXPECT_TRUE (pixelIs (image, 120, 28, palette::head));
}

TEST_F (OverlayTest, SegmentedWidthsAndSelection)
{
    Segmented byLabel ({"COUNT-IN", "CLICK"}, false);
    byLabel.setSize (200, 24);
    ASSERT_EQ (byLabel.buttons.size(), 2);
    const double a = std::ceil (textWidth (uiFont (12.0f, false), "COUNT-IN")) + 18.0;
    const double b = std::ceil (textWidth (uiFont (12.0f, false), "CLICK")) + 18.0;
    const int split = juce::roundToInt (200.0 * a / (a + b));
    EXPECT_EQ (byLabel.buttons[0]->getBounds(), juce::Rectangle<int> (0, 0, split + 1, 24));
    EXPECT_EQ (byLabel.buttons[1]->getBounds(), juce::Rectangle<int> (split, 0, 200 - split, 24));
    EXPECT_EQ (byLabel.buttons[0]->getProperties()["style"].toString(), "seg");
    EXPECT_FALSE (byLabel.buttons[0]->getToggleState());
    EXPECT_FALSE (byLabel.buttons[1]->getToggleState());
    EXPECT_EQ (byLabel.selected, -1);

    Segmented equal ({"A", "LONGER LABEL"}, true, "segLight");
    equal.setSize (200, 24);
    EXPECT_EQ (equal.buttons[0]->getBounds(), juce::Rectangle<int> (0, 0, 98, 24));
    EXPECT_EQ (equal.buttons[1]->getBounds(), juce::Rectangle<int> (102, 0, 98, 24));
    EXPECT_EQ ((double)equal.buttons[1]->getProperties()["fontSize"], 11.0);

    std::vector<int> changes;
    equal.onChange = [&] (int i) { changes.push_back (i); };
    equal.buttons[1]->onClick();
    equal.buttons[1]->onClick();
    EXPECT_EQ (changes, (std::vector<int>{1, 1}));
    EXPECT_TRUE (equal.buttons[1]->getToggleState());
    equal.setSelected (0);
    EXPECT_EQ (changes.size(), 2u);
    EXPECT_TRUE (equal.buttons[0]->getToggleState());
    EXPECT_FALSE (equal.buttons[1]->getToggleState());
    keepPicture (render (equal), "segmented");

    juce::Label label;
    styleLabel (label, 13.0f, palette::inkSoft, true, 0.0f);
    EXPECT_EQ (label.findColour (juce::Label::textColourId), palette::inkSoft);
    EXPECT_EQ (label.getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (label.getFont().getHeight(), 13.0f);
}
